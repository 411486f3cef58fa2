// Times a program from its exec to the first frame of its window: the first
// drawing the X server sees in a new top-level window of the given size.
//   first-frame <width> <height> <program> [arguments...]
// Prints the milliseconds on standard output, then ends the program (SIGTERM).
// The X server is the one DISPLAY names; the Damage extension reports the
// drawing, so nothing is polled and no pixel is read.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: first-frame <width> <height> <program> [arguments...]\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first-frame: no X display\n");
        return 2;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "first-frame: the X server has no Damage extension\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = seconds();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    if (child < 0)
        return 2;

    int status = 1;
    double frame = -1;
    while (frame < 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            const XCreateWindowEvent &created = event.xcreatewindow;
            // Qt also makes small helper windows that are never drawn.
            if (created.width == width && created.height == height)
                XDamageCreate(display, created.window, XDamageReportNonEmpty);
        } else if (event.type == damageEvent + XDamageNotify) {
            frame = seconds();
        }
    }
    std::printf("%.1f\n", (frame - start) * 1000);
    std::fflush(stdout);
    kill(child, SIGTERM);
    if (waitpid(child, &status, 0) == child)
        status = 0;
    XCloseDisplay(display);
    return status;
}
