#!/usr/bin/env python3
"""Where the time of one update went.

    breakdown.py START LAUNCHER_LOG ACCESS_LOG

START is the wall-clock second the launcher was started. LAUNCHER_LOG holds
the launcher's standard error with each line prefixed by the wall-clock second
it arrived (the launcher's own stamps are whole seconds). ACCESS_LOG is
nginx's log in the bench's format: msec, method, uri, status, body bytes,
request time, range. Prints one line per stage with its seconds; stages whose
mark is missing from the logs are left out, so the lines always add up to the
time from START to the last mark.
"""
import sys


def load_log(path):
    lines = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            stamp, _, text = raw.rstrip("\n").partition(" ")
            try:
                lines.append((float(stamp), text))
            except ValueError:
                continue
    return lines


def load_access(path):
    requests = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            fields = raw.split()
            if len(fields) < 6:
                continue
            requests.append({
                "end": float(fields[0]),
                "method": fields[1],
                "uri": fields[2],
                "bytes": int(fields[4]),
                "seconds": float(fields[5]),
                "range": fields[6] if len(fields) > 6 else "-",
            })
    return requests


def main():
    start = float(sys.argv[1])
    log = load_log(sys.argv[2])
    access = load_access(sys.argv[3])

    def first(pattern, after, nth=1):
        for stamp, text in log:
            if stamp >= after and pattern in text:
                nth -= 1
                if nth == 0:
                    return stamp
        return None

    marks = [("launcher started", start)]

    def mark(label, stamp):
        if stamp is not None:
            marks.append((label, max(stamp, marks[-1][1])))

    mark("process up: first log line", log[0][0] if log else None)
    mark("lock, leftovers swept, installed version read", first("Installed version: ", start))
    mark("version asked and answered (GET /api/version)", first("Server version: ", start))
    heads = [r for r in access if r["method"] == "HEAD" and r["uri"].startswith("/builds/")]
    if heads:
        mark("archive HEAD answered", heads[0]["end"])
    patching = first("Patching ", start)
    if patching is not None:
        reads = [r for r in access
                 if r["method"] == "GET" and r["uri"].startswith("/builds/") and r["end"] <= patching]
        if reads:
            mark("central directory and seal read (%d range request%s, %d bytes)"
                 % (len(reads), "" if len(reads) == 1 else "s", sum(r["bytes"] for r in reads)),
                 reads[-1]["end"])
        mark("installed files compared (\"Patching …\" line)", patching)
        fetches = [r for r in access
                   if r["method"] == "GET" and r["uri"].startswith("/builds/") and r["end"] > patching]
        label = "changed entries fetched (%d request%s, %d bytes)" % (
            len(fetches), "" if len(fetches) == 1 else "s", sum(r["bytes"] for r in fetches))
    else:
        mark("\"Downloading …\" line", first("Downloading ", start))
        fetches = [r for r in access if r["method"] == "GET" and r["uri"].startswith("/builds/")]
        label = "archive fetched (%d request%s, %d bytes)" % (
            len(fetches), "" if len(fetches) == 1 else "s", sum(r["bytes"] for r in fetches))
    installing = first('Phase: installing("Installing…")', start)
    mark(label, installing)
    if installing is not None:
        unpacking = first('Phase: installing("Unpacking…")', installing)
        mark("installer thread started", unpacking)
        checking = first('Phase: installing("Checking signature…")', installing)
        mark("\"Unpacking…\": staging filled" + (" from the installed game and the fetched entries"
                                                   if patching is not None else " from the archive"), checking)
        swapping = first('Phase: installing("Installing…")', installing, nth=2)
        mark("\"Checking signature…\": identifier, version, seal, signature, ticket", swapping)
        mark("\"Installing…\": staging flushed to disk, swapped, old build removed",
             first("Installed version ", swapping or installing))
    mark("ready", first('Phase: ready("Game is up to date!")', start))

    total = marks[-1][1] - start
    width = max(len(label) for label, _ in marks)
    for (_, before), (label, stamp) in zip(marks, marks[1:]):
        seconds = stamp - before
        print("  %-*s %7.3f s  %5.1f %%" % (width, label, seconds, 100 * seconds / total if total > 0 else 0))
    print("  %-*s %7.3f s" % (width, "total", total))


if __name__ == "__main__":
    main()
