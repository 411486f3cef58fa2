#!/usr/bin/env python3
"""One traced update as a time line, in seconds since the launcher started.

    trace.py START LAUNCHER_LOG STRACE_LOG MEMINFO_LOG

Merges the launcher's phase lines (stamped as they arrived), the slow or
telling system calls strace saw (renames, programs started, and syncfs and
fsync calls of 50 ms or more, the others only counted; strace -ttt -T) and the kernel's dirty and writeback memory sampled from
/proc/meminfo, so that a stage's time can be put down to writing back.
"""
import re
import sys

start = float(sys.argv[1])
events = []
with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
    for raw in f:
        stamp, _, text = raw.rstrip("\n").partition(" ")
        if "Phase: " in text or "Patching " in text or "Installed version " in text:
            events.append((float(stamp), "log    " + text.split("] ", 1)[-1]))

call = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*<(\d+\.\d+)>$")
fsyncs = {}
flush = None
aside = None
with open(sys.argv[3], encoding="utf-8", errors="replace") as f:
    for raw in f:
        m = call.match(raw.strip())
        if not m:
            continue
        pid, stamp, name, args, result, took = m.groups()
        stamp, took = float(stamp), float(took)
        if name == "syncfs":
            flush = took
        if name in ("fsync", "fdatasync", "syncfs"):
            count, total = fsyncs.get(name, (0, 0.0))
            fsyncs[name] = (count + 1, total + took)
            if took < 0.05:
                continue
        if name == "rename" and "/.old-" in args:
            aside = stamp + took
        if name == "execve":
            args = args.split(",")[0]
        events.append((stamp, "call   %s(%s) = %s, %.3f s" % (name, args[:90], result, took)))

# Memory only where it moved by 64 MiB or more: the rest is noise.
with open(sys.argv[4]) as f:
    shown = None
    for raw in f:
        fields = raw.split()
        if len(fields) < 3:
            continue
        stamp, dirty, writeback = float(fields[0]), int(fields[1]) // 1024, int(fields[2]) // 1024
        if shown is None or abs(dirty - shown[0]) >= 64 or abs(writeback - shown[1]) >= 64:
            shown = (dirty, writeback)
            events.append((stamp, "memory dirty %5d MiB, writeback %5d MiB" % (dirty, writeback)))

for stamp, text in sorted(events):
    print("  %7.3f  %s" % (stamp - start, text))
for name, (count, total) in sorted(fsyncs.items()):
    print("  %s: %d calls, %.3f s in all" % (name, count, total))
installed = [stamp for stamp, text in events if text.startswith("log    Installed version ")]
if flush is not None:
    print("  the last flush (syncfs) before the swap: %.3f s" % flush)
if aside is not None and installed:
    print("  the old build's removal (set aside to \"Installed version\"): %.3f s" % (installed[-1] - aside))
