#!/usr/bin/env python3
"""Writes the project's test pattern as a 24-bit BMP file.

A colour ramp (red grows to the right, green upwards) under a grid of white
lines, so that the pre-warp's curves and the picture's orientation show at a
glance. Usage: testpattern.py OUTPUT.bmp [SIZE]
"""

import sys

from bmpfile import headers

CELL = 16  # pixels between grid lines
LINE = 2   # width of a grid line in pixels


def pixel(x, y, size):
    if x % CELL < LINE or y % CELL < LINE:
        return (255, 255, 255)
    return (x * 255 // (size - 1), y * 255 // (size - 1), 96)


def bmp(size):
    rows = []
    for y in range(size):  # bottom row first, as BMP files store them
        row = bytearray()
        for x in range(size):
            r, g, b = pixel(x, y, size)
            row += bytes((b, g, r))
        row += bytes(-len(row) % 4)
        rows.append(bytes(row))
    data = b"".join(rows)
    return headers(size, size, len(data)) + data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: testpattern.py OUTPUT.bmp [SIZE]")
    size = int(sys.argv[2]) if len(sys.argv) == 3 else 1024
    with open(sys.argv[1], "wb") as f:
        f.write(bmp(size))


if __name__ == "__main__":
    main()
