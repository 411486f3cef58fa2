#!/usr/bin/python3
"""What Orca says of the launcher window, phase by phase.

Runs inside a private D-Bus session (dbus-run-session): Orca itself, with its
speech output read from its debug log (its speech is off: the log holds every
utterance it would send to the speech server, and no audio device is needed),
and the real quorbel-launcher on the test X server. The release host of
launcher_session.py fails the first version request (RETRY) and sends the
archive slowly (a download Orca can follow). Orca presents every change of a
progress bar here (an interval of 0 seconds instead of 10), so that what it
says during the download does not depend on how fast the machine is.

Checks that Orca speaks the failure sentence, the percentages of the download
after RETRY, "Game is up to date!" and the PLAY button. Exits 0 on success,
77 (skipped) without an X server or without Orca.
"""

import os
import re
import shutil
import subprocess
import sys

import launcher_session
from launcher_session import UNREACHABLE, UP_TO_DATE, check, waitFor

SPOKEN = re.compile(r"^\S+ - SPEECH OUTPUT: '(.*)'(?:\s*voice=\w+)?\{.*\}$")
PERCENT = re.compile(r"^(\d+) percent\.?$")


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


def saidSince(orca, mark, text):
    return any(line == text or line.rstrip(".") == text.rstrip(".") for line in orca.spoken()[mark:])


def main():
    needs = [(shutil.which("orca"), "needs Orca (tools/setup installs the orca package)")]
    with launcher_session.start("qb-orca-", needs) as session:
        home = os.path.join(session.work, "home")
        os.makedirs(home)
        session.env.update({"HOME": home, "GSETTINGS_BACKEND": "memory"})
        orca = Orca(session.work, session.env)
        session.atClose.append(orca.stop)
        if not waitFor("Orca to listen", orca.listening, 60):
            print(orca.text()[-3000:])
            return 1

        session.launch(terminate=True, logTail=4000)

        # 1. The first check fails: the focus is on RETRY, described by the failure.
        waitFor("Orca to speak the failure", lambda: saidSince(orca, 0, UNREACHABLE))
        print("== failed\n   " + "\n   ".join(orca.spoken()), flush=True)
        check(saidSince(orca, 0, "RETRY push button"), "Orca said \"RETRY push button\"")
        check(saidSince(orca, 0, UNREACHABLE), "Orca said the failure sentence")

        # 2. RETRY from the keyboard, as a player would: the download, its percentages.
        session.site.failVersion = False
        mark = len(orca.spoken())
        session.pressKey("Return")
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
    return launcher_session.summary()


if __name__ == "__main__":
    sys.exit(main())
