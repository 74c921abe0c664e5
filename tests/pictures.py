"""Pictures for the tests, as bytes of BMP files."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from bmpfile import headers, with_offset  # noqa: E402,F401  (bmp_cases takes it from here)


def bmp(width, height, pixel_rows=None, bpp=24, planes=1, header_size=40,
        offset=54, signature=b"BM", extra=b"", pad_rows=True, compression=0):
    """A BMP file. pixel_rows are the stored rows (bottom row first unless
    height < 0), each a bytes object of width * 3 bytes in B, G, R order;
    rows are padded to 4 bytes like any BMP writer does."""
    rows = abs(height)
    if pixel_rows is None:
        pixel_rows = [bytes(abs(width) * 3)] * rows
    pad = (-len(pixel_rows[0]) % 4) if (pixel_rows and pad_rows) else 0
    data = b"".join(row + bytes(pad) for row in pixel_rows)
    return headers(width, height, len(data), bpp, planes, header_size, offset,
                   signature, compression) + data + extra


def core_bmp(width, height, pixel_rows):
    """A BMP file with the 12-byte information header of OS/2 and Windows 2,
    its sizes in 16 bits, as ImageMagick's BMP2 writes it. pixel_rows are
    the stored rows, padded."""
    data = b"".join(pixel_rows)
    offset = 14 + 12
    return (b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
            + struct.pack("<IHHHH", 12, width, height, 1, 24) + data)
