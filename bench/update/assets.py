#!/usr/bin/env python3
"""The update bench's game shaped like a real one: a few large asset archives
of incompressible bytes and a few dozen smaller files.

    assets.py make RESOURCES TOTAL   writes version 1.0.0's files
    assets.py change RESOURCES       turns them into 1.1.0's
    assets.py tree FOLDER            one line per entry below FOLDER (an
                                     install folder: its dot-files left out)
    assets.py archive ZIP            the same lines for a ZIP's entries

Every byte comes from seeded generators, so two runs publish the same game.
The random bytes are drawn afresh throughout, never a block repeated: a
repeated block would hand a content-defined chunker the same chunk over and
over, and a patch would find most of a "changed" file already installed.
"""
import hashlib
import os
import random
import stat
import sys
import zipfile

MIB = 1 << 20
PIECE = 8 * MIB
ASSETS = 3
MEDIUM = 9
SMALL = 28
# Half the smaller files compress to about 57 %: 16 letters drawn at random,
# far from anything deflate could call a repeat.
LETTERS = bytes(0x61 + (i & 15) for i in range(256))


def asset_path(base, i):
    return os.path.join(base, "paks", "assets%d.pak" % i)


def write_random(f, rng, size, compressible=False):
    left = size
    while left > 0:
        piece = rng.randbytes(min(left, PIECE))
        f.write(piece.translate(LETTERS) if compressible else piece)
        left -= len(piece)


def make(base, total):
    rng = random.Random(7)
    asset = total // 4 // 4096 * 4096
    # The smaller files take the last quarter: some below the 4 MiB from which
    # files are chunked, a few from 4 to 32 MiB.
    rest = total - ASSETS * asset
    scale = min(1.0, total / (1 << 30))
    small = [int(rng.uniform(64 * 1024, 4 * MIB - 1) * scale) for _ in range(SMALL)]
    weights = [rng.uniform(0.6, 1.4) for _ in range(MEDIUM)]
    room = rest - sum(small)
    medium = [int(room * w / sum(weights)) for w in weights]
    medium[-1] += room - sum(medium)
    os.makedirs(os.path.join(base, "paks"), exist_ok=True)
    os.makedirs(os.path.join(base, "data"), exist_ok=True)
    for i in range(ASSETS):
        with open(asset_path(base, i), "wb") as f:
            write_random(f, random.Random(100 + i), asset)
    for i, size in enumerate(medium + small):
        with open(os.path.join(base, "data", "f%02d.bin" % i), "wb") as f:
            write_random(f, random.Random(200 + i), size, compressible=i % 2 == 1)
    print("making the fixture: %d files, %d bytes: %d asset archives of %d bytes, %d from %d to %d bytes, %d from %d to %d"
          % (ASSETS + MEDIUM + SMALL, total, ASSETS, asset, MEDIUM, min(medium), max(medium),
             SMALL, min(small), max(small)))


def change(base):
    game = 0
    for folder, _, names in os.walk(os.path.dirname(os.path.dirname(base))):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                game += os.path.getsize(path)
    rng = random.Random(11)
    fresh = random.Random(1100)
    changed = 0

    # Eight 1 MiB regions rewritten in place, one in each eighth of the file.
    path = asset_path(base, 0)
    size = os.path.getsize(path)
    eighth = size // 8
    with open(path, "r+b") as f:
        for i in range(8):
            f.seek(i * eighth + rng.randrange(eighth - MIB))
            write_random(f, fresh, MIB)
            changed += MIB

    # 4 MiB inserted near the middle, off any round offset: everything after
    # it moves.
    path = asset_path(base, 1)
    middle = os.path.getsize(path) // 2 + rng.randrange(MIB)
    with open(path, "rb") as old, open(path + ".new", "wb") as new:
        left = middle
        while left > 0:
            piece = old.read(min(left, PIECE))
            new.write(piece)
            left -= len(piece)
        write_random(new, fresh, 4 * MIB)
        changed += 4 * MIB
        while True:
            piece = old.read(PIECE)
            if not piece:
                break
            new.write(piece)
    os.replace(path + ".new", path)

    with open(os.path.join(base, "data", "new.bin"), "wb") as f:
        write_random(f, fresh, 8 * MIB)
        changed += 8 * MIB
    game += 8 * MIB + 4 * MIB

    # Three of the files below 4 MiB, each rewritten whole at its size.
    for i in rng.sample(range(MEDIUM, MEDIUM + SMALL), 3):
        path = os.path.join(base, "data", "f%02d.bin" % i)
        size = os.path.getsize(path)
        with open(path, "wb") as f:
            write_random(f, fresh, size, compressible=i % 2 == 1)
        changed += size
    print("1.1.0 rewrites eight 1 MiB regions of one asset archive, inserts 4 MiB into another, adds an 8 MiB file "
          "and changes three small ones: %d of %d bytes (%.2f %% of the game)" % (changed, game, 100 * changed / game))


def digest(stream):
    h = hashlib.sha256()
    while True:
        piece = stream.read(PIECE)
        if not piece:
            return h.hexdigest()
        h.update(piece)


# Kind, path, then the file's SHA-256 and whether its owner may run it, or the
# link's target: what a player's game is made of, without times or owners.
def tree(top):
    lines = []
    for folder, folders, names in os.walk(top):
        if folder == top:
            # The launcher's own leftovers and records beside the game.
            folders[:] = [name for name in folders if not name.startswith(".")]
            names = [name for name in names if not name.startswith(".")]
        for name in folders + names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                lines.append("l %s -> %s" % (rel, os.readlink(path)))
            elif stat.S_ISDIR(info.st_mode):
                lines.append("d %s" % rel)
            else:
                with open(path, "rb") as f:
                    lines.append("f %s %s %s" % (rel, digest(f), "x" if info.st_mode & 0o100 else "-"))
    return lines


def archive(path):
    lines = []
    with zipfile.ZipFile(path) as zf:
        for info in zf.infolist():
            mode = info.external_attr >> 16
            rel = info.filename.rstrip("/")
            if stat.S_ISLNK(mode):
                lines.append("l %s -> %s" % (rel, zf.read(info).decode("utf-8")))
            elif info.is_dir():
                lines.append("d %s" % rel)
            else:
                # Reading to the end checks the entry's CRC-32 as well.
                with zf.open(info) as f:
                    lines.append("f %s %s %s" % (rel, digest(f), "x" if mode & 0o100 else "-"))
    return lines


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif command == "change":
        change(sys.argv[2])
    elif command in ("tree", "archive"):
        for line in sorted(tree(sys.argv[2]) if command == "tree" else archive(sys.argv[2])):
            print(line)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
