// A stand-in for games that are awkward to see from outside, started by the
// inspection tests. The first argument picks the shape; further arguments are
// ignored, so a test can put any path among them.
//
//   main-thread-exits  the main thread ends, another thread plays on: /proc
//                      shows the leader as a zombie whose links lead nowhere
//   not-dumpable       the process hides its links (exe, cwd, fd, maps) from
//                      unprivileged processes of its own user, as some
//                      anti-cheat code does
//
// Either way the process then waits until killed.

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

namespace {

void *waitForever(void *)
{
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "main-thread-exits") == 0) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, waitForever, nullptr) != 0)
            return 1;
        pthread_exit(nullptr);
    }
    if (argc >= 2 && std::strcmp(argv[1], "not-dumpable") == 0) {
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
            return 1;
        waitForever(nullptr);
    }
    return 2;
}
