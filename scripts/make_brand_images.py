#!/usr/bin/env python3
"""Draws a brand's splash background (24-bit BMP) and icon (32x32 ICO).

usage: make_brand_images.py OUT_DIR R G B
The colour is the brand's accent; the background is a dark vertical gradient
towards it with a thin accent line, sized 416 x 250 like the default window.
"""
import struct
import sys


def bmp(width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - width * 3)
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def ico(size, pixel):
    pixels = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b, a = pixel(x, y)
            pixels += bytes((b, g, r, a))
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def main():
    out, r, g, b = sys.argv[1], *map(int, sys.argv[2:5])
    width, height = 416, 250

    def background(x, y):
        t = y / (height - 1)
        base = (18, 20, 26)
        colour = tuple(int(base[i] + (c - base[i]) * 0.35 * t) for i, c in enumerate((r, g, b)))
        if abs(y - height // 2) < 2 and width // 4 < x < 3 * width // 4:
            return (r, g, b)
        return colour

    def icon(x, y):
        dx, dy = x - 15.5, y - 15.5
        inside = dx * dx + dy * dy <= 15 * 15
        return (r, g, b, 255) if inside else (0, 0, 0, 0)

    with open(f"{out}/Launcher_bg.bmp", "wb") as f:
        f.write(bmp(width, height, background))
    with open(f"{out}/favicon.ico", "wb") as f:
        f.write(ico(32, icon))


if __name__ == "__main__":
    main()
