#!/usr/bin/env python3
"""Writes the content of a game-like package into FOLDER: about 1 GiB in a
few thousand files of mixed sizes and kinds, the same bytes on every run.

  make_package.py FOLDER

Kinds: packed assets (random bytes, which deflate cannot shrink), binaries
(16 byte values, about half size deflated) and text (words and lines, highly
compressible)."""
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


def main():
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
