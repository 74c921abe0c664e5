"""Loading "pic.bmp" through the real program: its messages and exit statuses."""

import os
import re
import unittest
from unittest import mock

import harness
from harness import WindowTest, bmp

PROGRESS_8_4 = b"Width of pic.bmp: 8\nHeight of pic.bmp: 4\n"
GOOD = bmp(8, 4)


def header_only(width, height, **fields):
    return bmp(width, height, pixel_rows=[], **fields)


def later_pixel_data():
    """The pixel data at byte 58 behind a 44-byte information header."""
    return bmp(8, 4, header_size=44, offset=58)


# name, "pic.bmp" (None: no file), standard output, exit status. The files
# that load are closed with "q".
FILES = [
    ("no file", None, b"File Not Found : pic.bmp\n", 1),
    ("20 bytes", GOOD[:20], b"Error reading width from pic.bmp.\n", 1),
    ("24 bytes", GOOD[:24], b"Width of pic.bmp: 8\nError reading height from pic.bmp.\n", 1),
    ("planes 0", bmp(8, 4, planes=0), PROGRESS_8_4 + b"Planes from pic.bmp is not 1: 0\n", 1),
    ("32 bpp", bmp(8, 4, bpp=32), PROGRESS_8_4 + b"Bpp from pic.bmp is not 24: 32\n", 1),
    ("pixel data one byte short", GOOD[:-1],
     PROGRESS_8_4 + b"Error reading image data from pic.bmp.\n", 1),
    ("width 0", bmp(0, 4),
     b"Width of pic.bmp: 0\nHeight of pic.bmp: 4\nError reading image data from pic.bmp.\n", 1),
    ("height 0", bmp(8, 0),
     b"Width of pic.bmp: 8\nHeight of pic.bmp: 0\nError reading image data from pic.bmp.\n", 1),
    ("no signature", bmp(8, 4, signature=b"XY"), PROGRESS_8_4, 0),
    ("pixel data after byte 54", later_pixel_data(), PROGRESS_8_4, 0),
    ("trailing bytes", bmp(8, 4, extra=b"\x77" * 100), PROGRESS_8_4, 0),
    ("2^32 bytes", header_only(65536, 65536),
     b"Width of pic.bmp: 65536\nHeight of pic.bmp: 65536\n"
     b"Picture in pic.bmp is too large: 65536 x 65536 pixels need 12884901888 bytes.\n", 1),
    ("2^32 bytes stored top row first", header_only(1, -(1 << 30)),
     b"Width of pic.bmp: 1\nHeight of pic.bmp: 1073741824\n"
     b"Picture in pic.bmp is too large: 1 x 1073741824 pixels need 4294967296 bytes.\n", 1),
]


class PictureLoading(WindowTest):
    def test_malformed_files(self):
        for name, picture, out, status in FILES:
            with self.subTest(name):
                run = self.run_program(picture=picture)
                if status == 0:
                    run.key("q")
                self.assertEqual(run.finish(), (status, out))

    def test_pictures_load_and_q_ends_the_run(self):
        # Bottom row first, rows padded to 4 bytes, top row first.
        for width, height, rows in ((8, 4, 4), (5, 3, 3), (8, -4, 4)):
            with self.subTest(width=width, height=height):
                run = self.run_program(picture=bmp(width, height))
                run.key("q")
                out = b"Width of pic.bmp: %d\nHeight of pic.bmp: %d\n" % (width, rows)
                self.assertEqual(run.finish(), (0, out))

    def test_picture_wider_than_opengl_takes(self):
        run = self.run_program(picture=bmp(16385, 1))
        status, out = run.finish()
        self.assertEqual(status, 1)
        progress = b"Width of pic.bmp: 16385\nHeight of pic.bmp: 1\n"
        self.assertTrue(out.startswith(progress), out)
        match = re.fullmatch(
            rb"OpenGL cannot take pic.bmp as a texture: 16385 x 1 pixels, more than "
            rb"GL_MAX_TEXTURE_SIZE \((\d+)\) in width or height.\n", out[len(progress):])
        self.assertIsNotNone(match, out)
        self.assertLess(int(match.group(1)), 16385)

    def test_no_storage_for_the_record(self):
        library = os.path.join(os.path.dirname(os.environ.get("PREWARP", "")),
                               "libfail_record_alloc.so")
        if not os.path.exists(library):
            self.skipTest("libfail_record_alloc.so is not built next to the program")
        with mock.patch.dict(os.environ, {"LD_PRELOAD": library}):
            run = self.run_program(picture=GOOD)
        self.assertEqual(run.finish(), (1, b"Error allocating space for image"))


if __name__ == "__main__":
    harness.main()
