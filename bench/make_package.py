#!/usr/bin/env python3
"""Writes the content of a game-like package into FOLDER: about 1 GiB in a
few thousand files of mixed sizes and kinds, the same bytes on every run.

  make_package.py FOLDER
  make_package.py --next OLD NEW
  make_package.py --small COUNT FOLDER
  make_package.py --touch PERCENT SEED OLD NEW

Kinds: packed assets (random bytes, which deflate cannot shrink), binaries
(16 byte values, about half size deflated) and text (words and lines, highly
compressible).

--next writes the following release of OLD into NEW, as a game's next build
looks: a quarter of the files of 1 MiB and more and a tenth of the smaller
ones edited (assets with a few regions replaced and one inserted, binaries
with small changes all over and one insertion, text with lines added), one
file in a hundred removed, a few new files. Unchanged files are hard links to
OLD's, so NEW costs only what changed.

--small writes COUNT small files instead (200 B to 8 KiB, the same kinds),
about 200 to a folder, three folders deep: the configuration, script and
icon files of which some games ship hundreds of thousands.

--touch writes into NEW a release in which PERCENT of OLD's files, drawn
with SEED whatever their size, are edited as --next edits them; the rest are
hard links to OLD's."""
import os
import random
import sys

TOTAL = 1 << 30
KIB, MIB = 1 << 10, 1 << 20
# Size ranges and the share of files in each.
SIZES = [(1 * KIB, 32 * KIB), (32 * KIB, 1 * MIB), (1 * MIB, 8 * MIB), (16 * MIB, 48 * MIB)]
SIZE_SHARES = [0.80, 0.17, 0.027, 0.003]
KINDS = [".pak", ".dll", ".json"]
KIND_SHARES = [0.45, 0.35, 0.20]
BINARY = bytes((b & 0x0F) * 17 for b in range(256))
WORDS = [b"alpha", b"brave", b"cargo", b"delta", b"ember", b"frost", b"glyph", b"haven", b"ivory", b"jolly",
         b"karma", b"lunar", b"maple", b"noble", b"orbit", b"prism", b"quest", b"raven", b"solar", b"tidal"]


def content(rng, kind, size):
    if kind == ".pak":
        return rng.randbytes(size)
    if kind == ".dll":
        return rng.randbytes(size).translate(BINARY)
    line = b" ".join(rng.choice(WORDS) for _ in range(12)) + b"\n"
    lines = [line]
    while sum(map(len, lines)) < 64 * KIB:
        lines.append(b" ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))) + b"\n")
    block = b"".join(lines)
    return (block * (size // len(block) + 1))[:size]


def edited(rng, kind, data):
    data = bytearray(data)
    if kind == ".pak":
        for _ in range(rng.randint(2, 4)):
            size = min(rng.randint(4 * KIB, 64 * KIB), len(data))
            at = rng.randrange(len(data) - size + 1)
            data[at:at + size] = rng.randbytes(size)
        at = rng.randrange(len(data) + 1)
        data[at:at] = rng.randbytes(16 * KIB)
    elif kind == ".dll":
        for _ in range(max(1, len(data) // (64 * KIB))):
            size = min(rng.randint(1, 8), len(data))
            at = rng.randrange(len(data) - size + 1)
            data[at:at + size] = rng.randbytes(size).translate(BINARY)
        at = rng.randrange(len(data) + 1)
        data[at:at] = rng.randbytes(4 * KIB).translate(BINARY)
    else:
        lines = bytes(data).split(b"\n")
        for _ in range(rng.randint(1, 8)):
            lines.insert(rng.randrange(len(lines) + 1), b" ".join(rng.choice(WORDS) for _ in range(8)))
        data = b"\n".join(lines)
    return bytes(data)


def next_release(old, new):
    rng = random.Random(20240602)
    names = sorted(os.path.relpath(os.path.join(folder, name), old)
                   for folder, _, files in os.walk(old) for name in files)
    counts = {"unchanged": 0, "edited": 0, "removed": 0, "added": 0}
    for name in names:
        source, target = os.path.join(old, name), os.path.join(new, name)
        size = os.path.getsize(source)
        draw = rng.random()
        if draw < 0.01:
            counts["removed"] += 1
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if draw < 0.01 + (0.25 if size >= MIB else 0.10):
            with open(source, "rb") as original, open(target, "wb") as out:
                out.write(edited(rng, os.path.splitext(name)[1], original.read()))
            counts["edited"] += 1
        else:
            os.link(source, target)
            counts["unchanged"] += 1
    folders = sorted({os.path.dirname(name) for name in names})
    for n in range(40):
        low, high = rng.choices(SIZES, SIZE_SHARES)[0]
        kind = rng.choices(KINDS, KIND_SHARES)[0]
        path = os.path.join(new, rng.choice(folders), "added%03d%s" % (n, kind))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content(rng, kind, rng.randint(low, high)))
        counts["added"] += 1
    print(", ".join("%d %s" % (count, what) for what, count in counts.items()))


def small_files(count, root):
    rng = random.Random(20240603)
    # One text block shared by every text file: building one per file would
    # cost more than writing it.
    text = content(rng, ".json", 64 * KIB)
    written = 0
    for n in range(count):
        folder = os.path.join(root, "s%02d" % (n // 20000), "d%03d" % (n // 200 % 100))
        if n % 200 == 0:
            os.makedirs(folder, exist_ok=True)
        size = rng.randint(200, 8 * KIB)
        kind = rng.choices(KINDS, KIND_SHARES)[0]
        if kind == ".json":
            at = rng.randrange(len(text) - size)
            data = text[at:at + size]
        else:
            data = content(rng, kind, size)
        with open(os.path.join(folder, "f%06d%s" % (n, kind)), "wb") as out:
            out.write(data)
        written += size
    print("%d files, %d bytes" % (count, written))
def touched_release(percent, seed, old, new):
    rng = random.Random(seed)
    names = sorted(os.path.relpath(os.path.join(folder, name), old)
                   for folder, _, files in os.walk(old) for name in files)
    chosen = set(rng.sample(names, round(len(names) * percent / 100)))
    for name in names:
        source, target = os.path.join(old, name), os.path.join(new, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if name in chosen:
            with open(source, "rb") as original, open(target, "wb") as out:
                out.write(edited(rng, os.path.splitext(name)[1], original.read()))
        else:
            os.link(source, target)
    print("%d of %d files edited" % (len(chosen), len(names)))


def main():
    if sys.argv[1] == "--next":
        next_release(sys.argv[2], sys.argv[3])
        return
    if sys.argv[1] == "--small":
        small_files(int(sys.argv[2]), sys.argv[3])
        return
    if sys.argv[1] == "--touch":
        touched_release(float(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
        return
    root = sys.argv[1]
    rng = random.Random(20240601)
    folders = [""]
    for n in range(200):
        folders.append(os.path.join(rng.choice(folders[: max(1, n // 2)]), "dir%03d" % n))
    written = files = 0
    while written < TOTAL:
        low, high = rng.choices(SIZES, SIZE_SHARES)[0]
        size = min(rng.randint(low, high), TOTAL - written)
        kind = rng.choices(KINDS, KIND_SHARES)[0]
        path = os.path.join(root, rng.choice(folders), "file%05d%s" % (files, kind))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content(rng, kind, size))
        written += size
        files += 1
    print("%d files, %d bytes" % (files, written))


main()
