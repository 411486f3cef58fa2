#!/usr/bin/python3
"""The launcher window as a screen reader sees it, through the real stack.

Runs inside a private D-Bus session (dbus-run-session): the AT-SPI bus and
registry of at-spi2-core, the real quorbel-launcher on the test X server with
Qt's accessibility bridge on, and this client reading it with pyatspi. A local
HTTP server publishes a release made by quorbel-sign: its version answer fails
at first (RETRY), is slow the second time (the busy bar can be read) and its
archive is sent slowly (the download's percentages can be read).

Prints what a screen reader is told in each phase; exits 0 on success, 77
(skipped) without an X server.
"""

import os
import re
import signal
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

import launcher_session  # noqa: E402
from launcher_session import UNREACHABLE, UP_TO_DATE, WINDOW_NAME, check  # noqa: E402

APP_NAME = "quorbel-launcher"
CHECKING = "Checking for updates…"
STARTING = "Starting…"
INSTALL_STEPS = {"Installing…", "Unpacking…", "Checking signature…"}
DOWNLOAD_TEXT = re.compile(r"^(\d+)% \((\d+\.\dMB)/(\d+\.\dMB)\)$")


# --- reading the tree -------------------------------------------------------

def pump(seconds=0.0):
    """Delivers pending AT-SPI events to the listeners, for `seconds` at least."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def waitFor(what, predicate, limit=30.0):
    def read():
        pump()
        try:
            return predicate()
        except GLib.Error:
            return None
    return launcher_session.waitFor(what, read, limit, interval=0.02)


def fresh(accessible):
    # Read what the application says now, not a cached copy.
    accessible.clear_cache()
    return accessible


def states(accessible):
    return {pyatspi.stateToString(s) for s in fresh(accessible).getState().getStates()}


def children(accessible):
    fresh(accessible)
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def describe(accessible):
    role = accessible.getRoleName()
    text = "%s %r" % (role, accessible.name)
    value = accessible.queryValue() if role == "progress bar" else None
    if value is not None:
        text += " value %g (min %g, max %g)" % (value.currentValue, value.minimumValue, value.maximumValue)
    flags = states(accessible) & {"busy", "enabled", "sensitive", "focusable", "focused"}
    if flags:
        text += " [" + ", ".join(sorted(flags)) + "]"
    return text


def findApplication():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == APP_NAME:
            return app
    return None


def findWindow():
    app = findApplication()
    if app is None:
        return None
    for child in children(app):
        if child.name == WINDOW_NAME:
            return child
    return None


def part(window, role):
    for child in children(window):
        if child.getRoleName() == role:
            return child
    return None


def statusText(window):
    """The label that follows the button (the version text comes first)."""
    afterButton = False
    for child in children(window):
        role = child.getRoleName()
        if role == "push button":
            afterButton = True
        elif role == "label" and afterButton:
            return child
    return None


# --- events a screen reader would speak from --------------------------------

events = []


def onEvent(event):
    try:
        source = event.source
        role = source.getRoleName()
        name = source.name
    except Exception:  # the source may be gone already
        role, name = "?", "?"
    detail = event.type
    if event.type.startswith("object:state-changed"):
        detail += "=%d" % event.detail1
    events.append((detail, role, name))


def announcementsSince(mark):
    """The events from `mark` on that a screen reader speaks from, with the
    source's role and name as read when the event arrived; repeats folded."""
    spoken = []
    for kind, role, name in events[mark:]:
        if kind.startswith(("object:property-change:accessible-name", "object:property-change:accessible-value", "focus:",
                            "object:state-changed:enabled", "object:state-changed:focused")):
            line = "%s: %s %r" % (kind, role, name)
            if spoken and spoken[-1][0] == line:
                spoken[-1][1] += 1
            else:
                spoken.append([line, 1])
    return [line + (" (x%d)" % count if count > 1 else "") for line, count in spoken]


def announced(mark, kind, role, name=None):
    """Whether an event of `kind` came from a `role` object (named `name`) since `mark`."""
    return any(k.startswith(kind) and r == role and (name is None or n == name) for k, r, n in events[mark:])


def printPhase(title, window, mark):
    print("== %s" % title)
    for child in children(window):
        print("   " + describe(child))
    for line in announcementsSince(mark):
        print("   event " + line)
    sys.stdout.flush()


# --- the game started by PLAY -----------------------------------------------

def processesUnder(folder):
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.path.realpath("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe.startswith(os.path.realpath(folder) + "/"):
            found.append(int(pid))
    return found


def main():
    with launcher_session.start("qb-atspi-") as session:
        pyatspi.Registry.registerEventListener(
            onEvent, "object:property-change:accessible-name", "object:property-change:accessible-value",
            "object:state-changed", "object:children-changed", "focus:")

        launcher = session.launch()

        def logLines(prefix):
            lines = session.logText().splitlines()
            return [l for l in lines if re.sub(r"^\[[^\]]*\] ", "", l).startswith(prefix)]

        # 1. The window and the failed first check: RETRY.
        window = waitFor("the launcher's window in the accessibility tree", findWindow)
        if window is None:
            return 1
        check(window.getRoleName() in ("frame", "window"), "window role " + window.getRoleName())
        mark = 0
        button = waitFor("a RETRY button", lambda: (b := part(window, "push button")) and b.name == "RETRY" and b)
        if button is None:
            return 1
        pump(0.3)
        printPhase("failed", window, mark)
        check({"enabled", "sensitive", "focusable"} <= states(button), "RETRY is enabled: %s" % states(button))
        check(button.queryAction().nActions == 1 and button.queryAction().getName(0) == "Press",
              "the button offers Press")
        status = statusText(window)
        check(status is not None and status.name == UNREACHABLE, "status line %r" % (status and status.name))
        check(part(window, "progress bar") is None, "no progress bar while RETRY is shown")
        check(button.description == UNREACHABLE, "RETRY is described by the status line: %r" % button.description)
        # The focus is on the button from the start, and a screen reader is told.
        check("focused" in states(button), "RETRY holds the focus: %s" % states(button))
        check(announced(mark, "focus:", "push button", "RETRY"), "a focus event for RETRY")
        check(announced(mark, "object:property-change:accessible-name", "label", UNREACHABLE), "the failure was announced")

        # 2. RETRY starts a new check: the busy bar.
        session.site.failVersion = False
        session.site.versionDelay = 2.0
        versionRequests = session.site.requests.count("GET /api/version")
        mark = len(events)
        button.queryAction().doAction(0)
        bar = waitFor("the busy progress bar", lambda: part(window, "progress bar"))
        if bar is None:
            return 1
        pump(0.2)
        printPhase("checking", window, mark)
        check(bar.name == CHECKING, "checking text %r" % bar.name)
        check("busy" in states(bar), "the checking bar is busy")
        value = bar.queryValue()
        check((value.minimumValue, value.maximumValue) == (0, 0), "a busy bar has the range 0 to 0")
        check(part(window, "push button") is None, "no button while checking")
        check(announced(mark, "object:property-change:accessible-name", "progress bar", CHECKING), "the check was announced")
        check(session.site.requests.count("GET /api/version") == versionRequests + 1, "RETRY asked the server again")

        # 3. The download: percentages read while the archive arrives.
        mark = len(events)
        seen = []
        end = time.monotonic() + 60
        while time.monotonic() < end:
            pump()
            bar = part(window, "progress bar")
            if bar is None:
                break
            name = fresh(bar).name
            match = DOWNLOAD_TEXT.match(name)
            if match:
                value = bar.queryValue()
                reading = (value.currentValue, name, value.minimumValue, value.maximumValue, states(bar))
                # Name and value are separate calls: a reading counts only when
                # no progress report came between them.
                if fresh(bar).name != name:
                    continue
                if not seen or seen[-1][1] != name:
                    seen.append(reading)
            elif name in INSTALL_STEPS:
                break
            time.sleep(0.05)
        print("== downloading (%d readings)" % len(seen))
        for current, name, low, high, flags in seen:
            print("   progress bar %r value %g (min %g, max %g)" % (name, current, low, high))
        check(len(seen) >= 3, "at least three download readings, got %d" % len(seen))
        for current, name, low, high, flags in seen:
            percent = int(DOWNLOAD_TEXT.match(name).group(1))
            check(current == percent, "value %g matches text %r" % (current, name))
            check((low, high) == (0, 100), "download range %g..%g" % (low, high))
            check("busy" not in flags, "a download with a known size is not busy")
        check(any(0 < r[0] < 100 for r in seen), "a reading between 0 and 100")
        check([r[0] for r in seen] == sorted(r[0] for r in seen), "the readings never go back")
        check(announced(mark, "object:property-change:accessible-value", "progress bar"), "value changes were announced")

        # 4. Installing, then ready: PLAY.
        button = waitFor("the PLAY button", lambda: (b := part(window, "push button")) and b.name == "PLAY" and b, 60)
        if button is None:
            return 1
        pump(0.3)
        installing = [n for k, r, n in events[mark:] if r == "progress bar" and n in INSTALL_STEPS]
        print("== installing (from the name-change events)")
        for name in dict.fromkeys(installing):
            print("   progress bar %r" % name)
        # The install steps can take a few milliseconds each: by the time the client asks an
        # event's source for its role and name, the bar may be gone and its slot read as what the
        # ready window holds there. Such a name change still counts when it came after the
        # download's last reading and is not one of the ready window's own announcements.
        lastDownload = max((i for i, (k, r, n) in enumerate(events) if r == "progress bar" and "%" in n), default=mark)
        readyParts = {("label", "Version 1.0.0"), ("push button", "PLAY"), ("label", UP_TO_DATE)}
        vanished = [k for k, r, n in events[lastDownload + 1:] if k.startswith("object:property-change:accessible-name")
                    and (r, n) not in readyParts]
        if not installing and vanished:
            print("   (%d name changes whose source no longer read as the bar)" % len(vanished))
        check(installing or vanished, "the install steps were announced")
        printPhase("ready", window, mark)
        status = statusText(window)
        check(status is not None and status.name == UP_TO_DATE, "ready status %r" % (status and status.name))
        check(any(k.startswith("object:property-change:accessible-name") and n == UP_TO_DATE
                  for k, r, n in events[mark:]), "\"Game is up to date!\" was announced")
        check({"enabled", "sensitive"} <= states(button), "PLAY is enabled")
        check(button.description == UP_TO_DATE, "PLAY is described by the status line: %r" % button.description)
        first = children(window)[0]
        check((first.getRoleName(), first.name) == ("label", "Version 1.0.0"), "the version text reads %r" % first.name)

        # The button that came back holds the focus it had, and says so; Tab
        # from the keyboard leaves it there.
        check("focused" in states(button), "PLAY holds the focus")
        check(announced(mark, "focus:", "push button", "PLAY"), "a focus event for PLAY")
        mark = len(events)
        session.pressKey("Tab")
        pump(0.2)
        check("focused" in states(button), "PLAY keeps the focus after Tab")
        printPhase("ready, after Tab", window, mark)

        # 5. PLAY starts the game; the disabled button's action does nothing.
        mark = len(events)
        button.queryAction().doAction(0)
        disabled = waitFor("the disabled button while starting",
                           lambda: (s := statusText(window)) and s.name == STARTING
                           and "sensitive" not in states(part(window, "push button")), 10)
        if disabled:
            printPhase("launching", window, mark)
            button = part(window, "push button")
            check(button.name == "PLAY", "the starting button still reads PLAY")
            check("enabled" not in states(button), "the starting button is unavailable")
            check(announced(mark, "object:state-changed:enabled", "push button", "PLAY"), "PLAY going unavailable was announced")
            check(announced(mark, "object:property-change:accessible-name", "label", STARTING), "\"Starting…\" was announced")
            button.queryAction().doAction(0)
            pump(0.2)
        check(waitFor("the launcher to quit after starting the game", lambda: launcher.poll() is not None, 15),
              "the launcher quit")
        check(launcher.returncode == 0, "launcher exit status %s" % launcher.returncode)
        check(len(logLines("Launched ")) == 1, "the game was launched once: %s" % logLines("Launched "))
        # Qt's bridge said nothing of its own: standard error holds log lines only.
        stray = [l for l in session.logText().splitlines()
                 if not re.match(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] ", l)]
        check(not stray, "standard error holds only log lines: %r" % stray)
        game = processesUnder(session.games)
        check(game, "a game process runs from the install folder")
        for pid in game:
            os.kill(pid, signal.SIGTERM)
        print("== the game: process %s from %s" % (game, session.games))
    return launcher_session.summary()


if __name__ == "__main__":
    sys.exit(main())
