#!/usr/bin/env python3
"""Writes the binary property-list seeds of the plist harness into a folder.

Binary lists are made here rather than committed, so that every seed can be
read as the code that made it. tools/fuzz runs this before each fuzz run.
"""
import datetime
import pathlib
import plistlib
import struct
import sys


def trailer(offset_size, ref_size, count, top, table):
    return struct.pack(">6xBBQQQ", offset_size, ref_size, count, top, table)


def shared_references():
    # One string referenced by every slot of a chain of arrays: small on
    # disk, large once each reference is copied out.
    objects = [b"\x51x"]  # object 0: the one-character string "x"
    for level in range(1, 6):
        objects.append(bytes([0xA4]) + bytes([level - 1]) * 4)
    objects.append(b"\xD1" + bytes([6]) + bytes([5]))  # dict { "k": top array }
    objects.insert(6, b"\x51k")
    body = b"bplist00"
    offsets = []
    for obj in objects:
        offsets.append(len(body))
        body += obj
    table = len(body)
    body += bytes(offsets)
    return body + trailer(1, 1, len(objects), len(objects) - 1, table)


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    seeds = {
        "info": {
            "CFBundleIdentifier": "com.quorbel.game",
            "CFBundleShortVersionString": "1.2.3",
            "CFBundleExecutable": "Quorbel",
        },
        "kinds": {
            "string": "Quorbel ü ☺",
            "integer": -42,
            "large": 2**64 - 1,
            "real": 3.25e10,
            "yes": True,
            "no": False,
            "date": datetime.datetime(2024, 2, 29, 12, 34, 56),
            "data": b"Quorbel!",
            "uid": plistlib.UID(7),
            "empty": {},
            "list": ["a", ["a", 1], {"k": ""}],
        },
        "nested": {"a": [[[[[{"b": [1, 2, 3]}]]]]]},
    }
    for name, value in seeds.items():
        (out / f"{name}.bplist").write_bytes(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=True))
    (out / "shared.bplist").write_bytes(shared_references())


if __name__ == "__main__":
    main()
