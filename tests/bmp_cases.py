#!/usr/bin/env python3
"""The one table of "pic.bmp" files, good and malformed, with what reading
each prints and the program's exit status.

The window tests import CASES and run the real program on each file. The
unit tests of the reader read the same table through the files that
`bmp_cases.py DIR` writes: DIR/cases.tsv has one line a case (name, file,
standard output in hex, exit status, the pixel block the reader hands on),
the files beside it.

Usage: bmp_cases.py DIR
"""

import os
import sys
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pictures import bmp, core_bmp, with_offset  # noqa: E402

# file: the bytes of "pic.bmp", None for no file. out: standard output.
# status: the program's exit status, 0 for a picture that is read. block:
# the pixel block that the reader hands on for a picture that is read.
# program: False when the program itself refuses the file sooner, as a
# texture larger than OpenGL takes.
Case = namedtuple("Case", "name file out status block program")

PAD = 0xEE


def stored_rows(width, rows):
    """B, G, R bytes that differ from pixel to pixel and row to row, each row
    padded to 4 bytes with PAD."""
    stored = []
    for r in range(rows):
        row = bytes((1 + x * 3 + c + r * 50) & 0xFF for x in range(width) for c in range(3))
        stored.append(row + bytes([PAD]) * (-len(row) % 4))
    return stored


def red_green_blue(stored, width):
    """What the reader makes of stored rows: blue and red exchanged in each
    pixel, the padding as it was."""
    block = bytearray()
    for row in stored:
        row = bytearray(row)
        for x in range(width):
            row[3 * x], row[3 * x + 2] = row[3 * x + 2], row[3 * x]
        block += row
    return bytes(block)


def picture(width=8, height=4, **fields):
    return bmp(width, height, stored_rows(width, abs(height)), pad_rows=False, **fields)


def header_only(width, height, **fields):
    return bmp(width, height, pixel_rows=[], **fields)


def progress(width, height):
    return b"Width of pic.bmp: %d\nHeight of pic.bmp: %d\n" % (width, height)


def too_large(width, height, count):
    return progress(width, height) + (
        b"Picture in pic.bmp is too large: %d x %d pixels need %d bytes.\n"
        % (width, height, count))


def pixel_data_at(offset, signature=b"BM", header_size=40, first_bytes=b"\x01\x02\x03\x04"):
    """The 8 x 4 picture with its pixel data at offset, the bytes between
    the 40-byte header and the pixel data filled with first_bytes."""
    data = b"".join(stored_rows(8, 4))
    head = bmp(8, 4, [], header_size=header_size, offset=offset, signature=signature)
    gap = (first_bytes * offset)[:offset - 54]
    return head[:54] + gap + data


def compressed(value, name):
    return b"Compression of pic.bmp is not 0 (none): %d (%s)\n" % (value, name)


def empty(width, height):
    return progress(width, height) + (
        b"Picture in pic.bmp is empty: %d x %d pixels.\n" % (width, height))


def negative_width(width):
    return b"Width of pic.bmp is negative: %d\n" % width


# Every value with a name, and some without.
COMPRESSIONS = [(1, b"RLE8"), (2, b"RLE4"), (3, b"bit fields"), (4, b"JPEG"), (5, b"PNG"),
                (6, b"alpha bit fields"), (11, b"CMYK"), (12, b"CMYK RLE8"),
                (13, b"CMYK RLE4"), (7, b"unknown"), (10, b"unknown"), (14, b"unknown"),
                (99, b"unknown"), (0xFFFFFFFF, b"unknown")]


def short_header(size):
    return (b"Information header of pic.bmp has %d bytes, fewer than the 40 this reader "
            b"takes.\n" % size)


def inside_the_headers(offset, headers_end):
    return (b"Pixel data of pic.bmp would start at byte %d, inside its %d bytes of "
            b"headers.\n" % (offset, headers_end))


GOOD = picture()
GOOD_BLOCK = red_green_blue(stored_rows(8, 4), 8)
CORE = core_bmp(8, 4, stored_rows(8, 4))
P84 = progress(8, 4)
UNREADABLE = b"Error reading image data from pic.bmp.\n"

CASES = [
    Case("no file", None, b"File Not Found : pic.bmp\n", 1, None, True),
    Case("20 bytes", GOOD[:20], b"Error reading width from pic.bmp.\n", 1, None, True),
    Case("24 bytes", GOOD[:24], b"Width of pic.bmp: 8\nError reading height from pic.bmp.\n",
         1, None, True),
    Case("26 bytes", GOOD[:26], P84 + b"Error reading planes from pic.bmp.\n", 1, None, True),
    Case("28 bytes", GOOD[:28], P84 + b"Error reading bpp from pic.bmp.\n", 1, None, True),
    Case("30 bytes", GOOD[:30], P84 + b"Error reading compression from pic.bmp.\n", 1, None,
         True),
    Case("30 bytes without the signature", picture(signature=b"XY")[:30], P84 + UNREADABLE, 1,
         None, True),
    Case("planes 0", picture(planes=0), P84 + b"Planes from pic.bmp is not 1: 0\n", 1, None,
         True),
    Case("32 bpp", picture(bpp=32), P84 + b"Bpp from pic.bmp is not 24: 32\n", 1, None, True),
    # Compressed pixel data: refused after the planes and bits a pixel, and
    # not looked at in a file without the signature.
    *[Case("compression %d" % value, picture(compression=value), P84 + compressed(value, name),
           1, None, True) for value, name in COMPRESSIONS],
    Case("32 bpp with bit fields", picture(bpp=32, compression=3),
         P84 + b"Bpp from pic.bmp is not 24: 32\n", 1, None, True),
    Case("planes 0 with RLE8", picture(planes=0, compression=1),
         P84 + b"Planes from pic.bmp is not 1: 0\n", 1, None, True),
    Case("compression 1 without the signature", picture(signature=b"XY", compression=1), P84,
         0, GOOD_BLOCK, True),
    Case("pixel data one byte short", GOOD[:-1], P84 + UNREADABLE, 1, None, True),
    Case("headers only", GOOD[:54], P84 + UNREADABLE, 1, None, True),
    # No pixels: refused after the checks of the pixel format, even with
    # pixel data behind the headers.
    Case("width 0", header_only(0, 4), empty(0, 4), 1, None, True),
    Case("height 0", header_only(8, 0), empty(8, 0), 1, None, True),
    Case("height 0 with pixel data", header_only(8, 0) + GOOD[54:], empty(8, 0), 1, None,
         True),
    Case("width 0 without the signature", header_only(0, 4, signature=b"XY"), empty(0, 4), 1,
         None, True),
    Case("width 0 with RLE8", header_only(0, 4, compression=1),
         progress(0, 4) + compressed(1, b"RLE8"), 1, None, True),
    Case("height 0, 32 bpp", header_only(8, 0, bpp=32),
         progress(8, 0) + b"Bpp from pic.bmp is not 24: 32\n", 1, None, True),
    # A negative width is refused as it is read, in place of its line.
    Case("width -100", header_only(-100, 4), negative_width(-100), 1, None, True),
    Case("width -1", picture(-1, 4), negative_width(-1), 1, None, True),
    Case("the most negative width", header_only(-(1 << 31), 4), negative_width(-(1 << 31)), 1,
         None, True),
    Case("width -100, no height", header_only(-100, 4)[:22], negative_width(-100), 1, None,
         True),
    Case("width -100 without the signature", header_only(-100, 4, signature=b"XY"),
         negative_width(-100), 1, None, True),
    Case("trailing bytes", GOOD + b"\x77" * 100, P84, 0, GOOD_BLOCK, True),
    # Where the pixel data starts: at the file's offset when it has the
    # signature and the offset lies past the headers, at byte 54 when it
    # has none or a 40-byte header with a smaller offset.
    Case("no signature", picture(signature=b"XY"), P84, 0, GOOD_BLOCK, True),
    Case("pixel data at byte 58", pixel_data_at(58), P84, 0, GOOD_BLOCK, True),
    Case("ImageMagick's 124-byte header", pixel_data_at(138, header_size=124), P84, 0,
         GOOD_BLOCK, True),
    Case("a colour table before the pixel data", pixel_data_at(54 + 1024), P84, 0,
         GOOD_BLOCK, True),
    Case("an offset but no signature", pixel_data_at(58, signature=b"XY"), P84, 0,
         red_green_blue([pixel_data_at(58, signature=b"XY")[54:150]], 32), True),
    Case("an offset below 54", picture(offset=26), P84, 0, GOOD_BLOCK, True),
    Case("an offset of 0", picture(offset=0), P84, 0, GOOD_BLOCK, True),
    Case("an offset one byte late", with_offset(GOOD, 55), P84 + UNREADABLE, 1, None, True),
    Case("an offset past the end", with_offset(GOOD, 1000), P84 + UNREADABLE, 1, None, True),
    Case("the largest offset", with_offset(GOOD, 0xFFFFFFFF), P84 + UNREADABLE, 1, None, True),
    # Past a header larger than 40 bytes an offset inside the headers is
    # refused; the end of the headers may lie beyond 32 bits.
    Case("a 124-byte header, offset 100", pixel_data_at(100, header_size=124),
         inside_the_headers(100, 138), 1, None, True),
    Case("a 124-byte header, offset 137", pixel_data_at(137, header_size=124),
         inside_the_headers(137, 138), 1, None, True),
    Case("a 108-byte header, offset 0", picture(header_size=108, offset=0),
         inside_the_headers(0, 122), 1, None, True),
    Case("the largest header size and offset",
         with_offset(picture(header_size=0xFFFFFFFF), 0xFFFFFFFF),
         inside_the_headers(4294967295, 4294967309), 1, None, True),
    # An information header shorter than 40 bytes has its fields elsewhere.
    Case("a 12-byte header", CORE, short_header(12), 1, None, True),
    Case("a 39-byte header", picture(header_size=39), short_header(39), 1, None, True),
    Case("a 0-byte header", picture(header_size=0), short_header(0), 1, None, True),
    Case("a 12-byte header, first 18 bytes", CORE[:18], short_header(12), 1, None, True),
    Case("a 12-byte header, first 17 bytes", CORE[:17],
         b"Error reading width from pic.bmp.\n", 1, None, True),
    Case("a 12-byte header size but no signature", picture(signature=b"XY", header_size=12),
         P84, 0, GOOD_BLOCK, True),
    # Too short for the file header: no signature, and no new failure.
    Case("empty", b"", b"Error reading width from pic.bmp.\n", 1, None, True),
    Case("12 bytes", GOOD[:12], b"Error reading width from pic.bmp.\n", 1, None, True),
    # Padded rows count: 1 pixel is 4 bytes a row.
    Case("2^32 bytes", header_only(1, 1 << 30), too_large(1, 1 << 30, 1 << 32), 1, None, True),
    Case("2^32 bytes stored top row first", header_only(1, -(1 << 30)),
         too_large(1, 1 << 30, 1 << 32), 1, None, True),
    Case("65536 x 65536", header_only(65536, 65536), too_large(65536, 65536, 12884901888), 1,
         None, True),
    Case("widest", header_only((1 << 31) - 1, 1), too_large(2147483647, 1, 6442450944), 1,
         None, True),
    # Stored top row first with 2^31 rows: the most bytes a picture asks for,
    # more than 2^63.
    Case("widest with the most rows", header_only((1 << 31) - 1, -(1 << 31)),
         too_large(2147483647, 2147483648, 13835058055282163712), 1, None, True),
    Case("32 bpp too large", header_only(65536, 65536, bpp=32),
         progress(65536, 65536) + b"Bpp from pic.bmp is not 24: 32\n", 1, None, True),
    # Just below 2^32 the block is allocated; the short file then fails.
    # The program refuses it sooner, as too tall for a texture.
    Case("2^32 - 4 bytes", header_only(1, (1 << 30) - 1),
         progress(1, (1 << 30) - 1) + UNREADABLE, 1, None, False),
]


def write(directory):
    os.makedirs(directory, exist_ok=True)
    lines = []
    for number, case in enumerate(CASES):
        file = block = ""
        if case.file is not None:
            file = "%02d.bmp" % number
            with open(os.path.join(directory, file), "wb") as f:
                f.write(case.file)
        if case.block is not None:
            block = "%02d.block" % number
            with open(os.path.join(directory, block), "wb") as f:
                f.write(case.block)
        lines.append("\t".join((case.name, file, case.out.hex(), str(case.status), block)))
    with open(os.path.join(directory, "cases.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: bmp_cases.py DIR")
    write(sys.argv[1])
