"""What the accessibility tests share: the record of their checks, the release
host with its scripted faults, and the real quorbel-launcher on the test X
server reading a release from it.

The tests run inside a private D-Bus session (dbus-run-session), whose AT-SPI
bus and registry are theirs alone; their scripts import this module from
their own folder.
"""

import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WINDOW_NAME = "Quorbel! Launcher"
UNREACHABLE = "Couldn't reach the game server. Check your connection and try again."
UP_TO_DATE = "Game is up to date!"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)
    return condition


def waitFor(what, predicate, limit=30.0, interval=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    check(False, "timed out waiting for " + what)
    return None


class Site:
    """The release host: /api/version and the archive, with scripted faults."""

    def __init__(self, root):
        self.root = root
        self.failVersion = True
        self.versionDelay = 0.0
        self.archiveSeconds = 6.0
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.answer(withBody=False)

            def do_GET(self):
                self.answer(withBody=True)

            def answer(self, withBody):
                site.requests.append(self.command + " " + self.path)
                path = os.path.normpath(self.path.split("?")[0]).lstrip("/")
                file = os.path.join(site.root, path)
                if path == "api/version":
                    if site.failVersion:
                        self.send_error(503)
                        return
                    time.sleep(site.versionDelay)
                if not os.path.isfile(file):
                    self.send_error(404)
                    return
                with open(file, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/json" if path == "api/version" else "application/zip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if not withBody:
                    return
                if path == "api/version":
                    self.wfile.write(body)
                    return
                # The archive in 100 pieces over archiveSeconds.
                piece = max(1, len(body) // 100)
                pause = site.archiveSeconds / 100
                for start in range(0, len(body), piece):
                    try:
                        self.wfile.write(body[start:start + piece])
                        self.wfile.flush()
                    except (BrokenPipeError, ConnectionResetError):
                        return
                    time.sleep(pause)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.server_port, path)

    def close(self):
        self.server.shutdown()


class Session:
    """A throw-away folder for one launcher: release 1.0.0 made by
    quorbel-sign and published on a Site, the launcher's settings pointing at
    it, and the environment the launcher runs in (the test display, the
    folder's XDG directories). Tests add to `env` before `launch`."""

    def __init__(self, bindir, display, prefix):
        self.bindir = bindir
        self.display = display
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.games = os.path.join(self.work, "games")
        self.logPath = os.path.join(self.work, "launcher.log")
        self.site = None
        self.env = None
        self.launcher = None
        # Run when the launcher has stopped, in order: what the test started beside it.
        self.atClose = []
        self._log = None
        self._terminate = False
        self._logTail = None

    def __enter__(self):
        try:
            self.publish()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exception):
        self.close()

    def publish(self):
        siteRoot = os.path.join(self.work, "site")
        subprocess.run([os.path.join(self.bindir, "bin", "quorbel-sign"), "publish", "--pki",
                        os.path.join(self.bindir, "pki"), os.path.join(self.bindir, "demo", "Quorbel!.app"), siteRoot,
                        "--version", "1.0.0"],
                       check=True, stdout=subprocess.DEVNULL)
        self.site = Site(siteRoot)
        config = os.path.join(self.work, "config", "com.quorbel.launcher")
        os.makedirs(config)
        with open(os.path.join(config, "defaults.ini"), "w") as f:
            f.write("[General]\nVersionURL=%s\nDownloadURLTemplate=%s\nInstallDirectory=%s\n"
                    % (self.site.url("/api/version"), self.site.url("/builds/{version}/Quorbel.zip"), self.games))
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_RUNTIME_DIR": runtime,
        })

    def launch(self, terminate=False, logTail=None):
        """Starts the launcher with Qt's accessibility bridge on, its standard
        error in `logPath`. At close, one still running is killed, or with
        `terminate` asked to stop first; on failure its log is printed, or the
        last `logTail` characters of it."""
        self._terminate = terminate
        self._logTail = logTail
        self._log = open(self.logPath, "wb")
        self.launcher = subprocess.Popen([os.path.join(self.bindir, "bin", "quorbel-launcher")],
                                         env=dict(self.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                                         stderr=self._log, stdout=subprocess.DEVNULL)
        return self.launcher

    def logText(self):
        with open(self.logPath, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def pressKey(self, key):
        """Presses `key` in the launcher's window, as a player would."""
        subprocess.run(["xdotool", "search", "--sync", "--name", "^" + WINDOW_NAME + "$", "windowfocus", "--sync",
                        "key", key], env=dict(os.environ, DISPLAY=self.display), check=True, stdout=subprocess.DEVNULL)

    def close(self):
        launcher = self.launcher
        if launcher is not None and launcher.poll() is None:
            if self._terminate:
                launcher.terminate()
                try:
                    launcher.wait(15)
                except subprocess.TimeoutExpired:
                    launcher.kill()
                    launcher.wait()
            else:
                launcher.kill()
                launcher.wait()
        for stop in self.atClose:
            stop()
        if self._log is not None:
            self._log.close()
        if failures and launcher is not None:
            text = self.logText()
            print("== the launcher's log\n" + (text[-self._logTail:] if self._logTail else text))
        if self.site is not None:
            self.site.close()
        shutil.rmtree(self.work, ignore_errors=True)


def start(prefix, needs=()):
    """The Session of a test, in a folder named after `prefix`; to be used in
    a `with` block, which publishes the release first and closes it at the
    end. Ends the test as skipped (77) without the test X server or without
    one of `needs` ((present, why) pairs), and with 2 outside a private D-Bus
    session."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary-dir", required=True)
    options = parser.parse_args()
    display = os.environ.get("QB_TEST_DISPLAY")
    if not display:
        print("needs the X server of tools/test (QB_TEST_DISPLAY)")
        sys.exit(77)
    for present, why in needs:
        if not present:
            print(why)
            sys.exit(77)
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("must run inside dbus-run-session")
        sys.exit(2)
    return Session(options.binary_dir, display, prefix)


def summary():
    """The exit status of a test that ran to its end."""
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0
