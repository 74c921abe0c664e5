"""The headers of a 24-bit BMP file, shared by the scripts and the tests that
write pictures."""

import struct


def headers(width, height, data_size, bpp=24, planes=1, header_size=40,
            offset=54, signature=b"BM", compression=0):
    """The 14-byte file header and a 40-byte information header, then zeros
    up to offset. Sizes too large for their fields wrap as they would in a
    file."""
    file_size = (offset + data_size) & 0xffffffff
    file_header = signature + struct.pack("<IHHI", file_size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, planes, bpp,
                       compression, data_size & 0xffffffff, 2835, 2835, 0, 0)
    return file_header + info + bytes(max(0, offset - 54))


def with_offset(file, offset):
    """A BMP file with another offset of its pixel data."""
    return file[:10] + struct.pack("<I", offset) + file[14:]
