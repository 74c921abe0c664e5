"""Writes the seed corpus for fuzz_bmp: small valid and malformed BMP files.

    python3 make_seeds.py DIRECTORY
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
from bmpfile import headers, with_offset  # noqa: E402


def bmp(width, height, bpp=24, planes=1, offset=54, signature=b"BM", extra=b"",
        cut=None, header_size=None, compression=0):
    """A BMP file with rows padded to 4 bytes; cut keeps only its first bytes
    (the rows of a huge picture are then never made)."""
    rows = abs(height)
    row_bytes = (abs(width) * 3 + 3) // 4 * 4
    if header_size is None:
        header_size = offset - 14
    head = headers(width, height, row_bytes * rows, bpp, planes, header_size, offset,
                   signature, compression)
    if cut is not None and 0 <= cut <= len(head):
        return head[:cut]
    row = bytes((x * 7 + 1) & 0xff for x in range(abs(width) * 3))
    row += bytes(-len(row) % 4)
    data = b"".join(bytes((b + r) & 0xff for b in row) for r in range(rows))
    whole = head + data + extra
    return whole if cut is None else whole[:cut]


SEEDS = {
    "8x4": bmp(8, 4),
    "5x3-padded": bmp(5, 3),
    "1x1": bmp(1, 1),
    "7x5-top-down": bmp(7, -5),
    "4x-1-top-down": bmp(4, -1),
    "no-signature": bmp(8, 4, signature=b"XY"),
    "offset-58": bmp(8, 4, offset=58),
    "trailing": bmp(3, 2, extra=b"\x77" * 16),
    "32bpp": bmp(4, 4, bpp=32),
    "planes-0": bmp(4, 4, planes=0),
    "width-0": bmp(0, 4),
    "height-0": bmp(4, 0),
    "one-byte-short": bmp(6, 2, cut=-1),
    "cut-20": bmp(8, 4, cut=20),
    "cut-24": bmp(8, 4, cut=24),
    "cut-28": bmp(8, 4, cut=28),
    "headers-only": bmp(8, 4, cut=54),
    "too-large": bmp(65536, 65536, cut=54),
    "below-2^32": bmp(1, (1 << 30) - 1, cut=54),
    "int32-min-rows": bmp(1, -(1 << 31), cut=54),
    "negative-width": bmp(-4, 4, cut=54),
    "rle8": bmp(4, 4, compression=1),
    "bit-fields-32bpp": bmp(4, 4, bpp=32, compression=3),
    "cut-30": bmp(8, 4, cut=30),
    "header-12": bmp(4, 4, header_size=12),
    "header-124-offset-138": bmp(4, 4, offset=138),
    "header-124-offset-100": bmp(4, 4, offset=100, header_size=124),
    "header-40-offset-0": with_offset(bmp(4, 4), 0),
}


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    for name, content in SEEDS.items():
        with open(os.path.join(directory, name + ".bmp"), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
