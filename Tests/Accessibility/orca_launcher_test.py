#!/usr/bin/python3
"""What Orca says of the launcher window, phase by phase.

Runs inside a private D-Bus session (dbus-run-session): Orca itself, with its
speech output read from its debug log (its speech is off: the log holds every
utterance it would send to the speech server, and no audio device is needed),
and the real quorbel-launcher on the test X server. The release host of
atspi_launcher_test.py fails the first version request (RETRY) and sends the
archive slowly (a download Orca can follow). Orca presents every change of a
progress bar here (an interval of 0 seconds instead of 10), so that what it
says during the download does not depend on how fast the machine is.

Checks that Orca speaks the failure sentence, the percentages of the download
after RETRY, "Game is up to date!" and the PLAY button. Exits 0 on success,
77 (skipped) without an X server or without Orca.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from atspi_launcher_test import Site

WINDOW_NAME = "Quorbel! Launcher"
UNREACHABLE = "Couldn't reach the game server. Check your connection and try again."
UP_TO_DATE = "Game is up to date!"
SPOKEN = re.compile(r"^\S+ - SPEECH OUTPUT: '(.*)'(?:\s*voice=\w+)?\{.*\}$")
PERCENT = re.compile(r"^(\d+) percent\.?$")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)
    return condition


class Orca:
    """Orca on the session's accessibility bus, speech and braille off, its
    debug lines the record of what it says."""

    def __init__(self, work, env):
        prefs = os.path.join(work, "orca-prefs")
        os.makedirs(prefs)
        # Read by Orca at start-up, after its settings. Its debug lines go to
        # its standard error, a line at a time (its --debug-file is written a
        # block at a time, too late to follow).
        with open(os.path.join(prefs, "orca-customizations.py"), "w") as f:
            f.write("import orca.debug\nimport orca.settings\n"
                    "orca.settings.progressBarUpdateInterval = 0\n"
                    "orca.debug.debugLevel = orca.debug.LEVEL_INFO\n")
        self.log = os.path.join(work, "orca.debug")
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["orca", "--replace", "--disable", "speech", "--disable", "braille", "--disable", "braille-monitor",
                 "--disable", "main-window", "--disable", "splash-window", "--user-prefs", prefs],
                env=dict(env, PYTHONUNBUFFERED="1"), stdout=subprocess.DEVNULL, stderr=log)

    def text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def listening(self):
        return "ORCA: Starting registry" in self.text()

    def spoken(self):
        """Every utterance so far, in order."""
        return [m.group(1) for m in map(SPOKEN.match, self.text().splitlines()) if m]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def waitFor(what, predicate, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    check(False, "timed out waiting for " + what)
    return None


def saidSince(orca, mark, text):
    return any(line == text or line.rstrip(".") == text.rstrip(".") for line in orca.spoken()[mark:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary-dir", required=True)
    options = parser.parse_args()
    display = os.environ.get("QB_TEST_DISPLAY")
    if not display:
        print("needs the X server of tools/test (QB_TEST_DISPLAY)")
        return 77
    if not shutil.which("orca"):
        print("needs Orca (tools/setup installs the orca package)")
        return 77
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("must run inside dbus-run-session")
        return 2

    bindir = options.binary_dir
    work = tempfile.mkdtemp(prefix="qb-orca-")
    launcher = None
    orca = None
    site = None
    try:
        siteRoot = os.path.join(work, "site")
        games = os.path.join(work, "games")
        subprocess.run([os.path.join(bindir, "bin", "quorbel-sign"), "publish", "--pki", os.path.join(bindir, "pki"),
                        os.path.join(bindir, "demo", "Quorbel!.app"), siteRoot, "--version", "1.0.0"],
                       check=True, stdout=subprocess.DEVNULL)
        site = Site(siteRoot)
        config = os.path.join(work, "config", "com.quorbel.launcher")
        os.makedirs(config)
        with open(os.path.join(config, "defaults.ini"), "w") as f:
            f.write("[General]\nVersionURL=%s\nDownloadURLTemplate=%s\nInstallDirectory=%s\n"
                    % (site.url("/api/version"), site.url("/builds/{version}/Quorbel.zip"), games))
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "GSETTINGS_BACKEND": "memory",
        })
        orca = Orca(work, env)
        if not waitFor("Orca to listen", orca.listening, 60):
            print(orca.text()[-3000:])
            return 1

        logPath = os.path.join(work, "launcher.log")
        log = open(logPath, "wb")
        launcher = subprocess.Popen([os.path.join(bindir, "bin", "quorbel-launcher")],
                                    env=dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                                    stderr=log, stdout=subprocess.DEVNULL)

        # 1. The first check fails: the focus is on RETRY, described by the failure.
        waitFor("Orca to speak the failure", lambda: saidSince(orca, 0, UNREACHABLE))
        print("== failed\n   " + "\n   ".join(orca.spoken()), flush=True)
        check(saidSince(orca, 0, "RETRY push button"), "Orca said \"RETRY push button\"")
        check(saidSince(orca, 0, UNREACHABLE), "Orca said the failure sentence")

        # 2. RETRY from the keyboard, as a player would: the download, its percentages.
        site.failVersion = False
        mark = len(orca.spoken())
        subprocess.run(["xdotool", "search", "--sync", "--name", "^" + WINDOW_NAME + "$", "windowfocus", "--sync",
                        "key", "Return"], env=dict(os.environ, DISPLAY=display), check=True, stdout=subprocess.DEVNULL)
        waitFor("Orca to speak PLAY", lambda: saidSince(orca, mark, "PLAY push button"), 90)
        spoken = orca.spoken()[mark:]
        print("== after RETRY\n   " + "\n   ".join(spoken), flush=True)
        percents = [int(m.group(1)) for m in map(PERCENT.match, spoken) if m]
        check(len([p for p in percents if 0 < p < 100]) >= 3,
              "Orca spoke at least three percentages between 0 and 100 during the download: %s" % percents)
        check(percents == sorted(percents), "the percentages never go back: %s" % percents)

        # 3. Ready: PLAY, described by the status line.
        check(saidSince(orca, mark, "PLAY push button"), "Orca said \"PLAY push button\"")
        check(saidSince(orca, mark, UP_TO_DATE), "Orca said \"%s\"" % UP_TO_DATE)
    finally:
        if launcher is not None and launcher.poll() is None:
            launcher.send_signal(signal.SIGTERM)
            try:
                launcher.wait(15)
            except subprocess.TimeoutExpired:
                launcher.kill()
                launcher.wait()
        if orca is not None:
            orca.stop()
        if failures and launcher is not None:
            with open(os.path.join(work, "launcher.log"), "rb") as f:
                print("== the launcher's log\n" + f.read().decode("utf-8", "replace")[-4000:])
        if site is not None:
            site.close()
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
