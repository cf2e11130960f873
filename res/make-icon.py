#!/usr/bin/env python3
"""Draws the program's icon (resource 128): a memory card with a down arrow on
a rounded blue tile. Writes fenrow.png (128 x 128, RGBA) with the standard
library only."""
import struct
import zlib

SIZE = 128


def inside_rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x < right and top <= y < bottom):
        return False
    cx = min(max(x, left + radius), right - radius - 1)
    cy = min(max(y, top + radius), bottom - radius - 1)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_card(x, y):
    # a card with its top right corner cut off
    if not (34 <= x < 94 and 22 <= y < 106):
        return False
    return (x - 74) <= (y - 22)


def inside_arrow(x, y):
    shaft = 58 <= x < 70 and 38 <= y < 70
    head = 70 <= y < 90 and abs(x - 63.5) <= (90 - y) * 1.1
    return shaft or head


def pixel(x, y):
    if not inside_rounded(x, y, 4, 4, 124, 124, 22):
        return (0, 0, 0, 0)
    if inside_card(x, y):
        if inside_arrow(x, y):
            return (0, 127, 127, 255)
        if 40 <= x < 88 and 96 <= y < 100 and (x - 40) % 8 < 5:
            return (200, 170, 40, 255)
        return (250, 250, 250, 255)
    return (30, 90, 170, 255)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open("fenrow.png", "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
