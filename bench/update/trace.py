#!/usr/bin/env python3
"""One traced update as a time line, in seconds since the launcher started.

    trace.py START LAUNCHER_LOG STRACE_LOG MEMINFO_LOG

Merges the launcher's phase lines (stamped as they arrived), the slow or
telling system calls strace saw (syncfs, fsync, renames, programs started;
strace -ttt -T) and the kernel's dirty and writeback memory sampled from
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
with open(sys.argv[3], encoding="utf-8", errors="replace") as f:
    for raw in f:
        m = call.match(raw.strip())
        if not m:
            continue
        pid, stamp, name, args, result, took = m.groups()
        stamp, took = float(stamp), float(took)
        if name in ("fsync", "fdatasync"):
            count, total = fsyncs.get(name, (0, 0.0))
            fsyncs[name] = (count + 1, total + took)
            if took < 0.05:
                continue
        if name == "execve":
            args = args.split(",")[0]
        events.append((stamp, "call   %s(%s) = %s, %.3f s" % (name, args[:90], result, took)))

with open(sys.argv[4]) as f:
    last = -1.0
    for raw in f:
        fields = raw.split()
        if len(fields) < 3:
            continue
        stamp = float(fields[0])
        if stamp - last < 0.5:
            continue
        last = stamp
        events.append((stamp, "memory dirty %5d MiB, writeback %5d MiB" % (int(fields[1]) // 1024, int(fields[2]) // 1024)))

for stamp, text in sorted(events):
    print("  %7.3f  %s" % (stamp - start, text))
for name, (count, total) in sorted(fsyncs.items()):
    print("  %s: %d calls, %.3f s in all" % (name, count, total))
