"""The window the program opens and the frame it draws there."""

import os
import shutil
import subprocess
import unittest

import harness
from harness import (BLACK_ROWS, FIRST_FULL_ROW, HEIGHT, ROW_BYTES, TITLE, WIDTH, WindowTest,
                     bmp, first_mismatch, geometry, one_colour_bmp, pixel)


def coded_rows(width, height):
    """Rows (bottom first) whose red is the column and green the row, so a
    frame pixel tells which texture coordinates were drawn there."""
    return [bytes(v for x in range(width) for v in (0, row * 255 // (height - 1),
                                                    x * 255 // (width - 1)))
            for row in range(height)]


def coded_bmp(width=256, height=256):
    return bmp(width, height, coded_rows(width, height))


def coded_top_down_bmp(width=256, height=256):
    return bmp(width, -height, list(reversed(coded_rows(width, height))))


def coded_bmp_by_imagemagick(directory, width=255, height=256):
    """The same picture as a PPM (top row first), turned into a 24-bit BMP
    by ImageMagick: a file written by another tool, at an odd width."""
    rows = coded_rows(width, height)
    ppm = os.path.join(directory, "coded.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        for row in reversed(rows):
            f.write(bytes(row[i + 2 - 2 * (i % 3)] for i in range(len(row))))
    target = os.path.join(directory, "pic.bmp")
    subprocess.run(["convert", ppm, "-type", "TrueColor", "BMP3:" + target], check=True)
    os.remove(ppm)


def written_by_imagemagick(source, prefix):
    def convert(directory):
        subprocess.run(["convert", *source, prefix + os.path.join(directory, "pic.bmp")],
                       check=True)
    return convert


def texture_coordinates(frame, x, y):
    r, g, _ = pixel(frame, x, y)
    return r / 255, g / 255


class Window(WindowTest):
    def test_one_window_with_its_title_size_and_position(self):
        for args in ((), ("-geometry", "300x200+50+50")):
            with self.subTest(args=args):
                run = self.run_program(picture=one_colour_bmp(8, 8, (200, 100, 50)), args=args)
                wid = run.shown_window()
                self.assertEqual(geometry(wid), (TITLE, 10, 10, WIDTH, HEIGHT))
                run.key("q")
                self.assertEqual(run.finish()[0], 0)


class WhatTheFrameShows(WindowTest):
    """A picture coded with its own texture coordinates shows where the
    matrix and the warp put each part of it."""

    def frame_of(self, **kwargs):
        return self.capture(self.run_program(**kwargs))

    def test_two_runs_write_the_same_bytes(self):
        frames = [self.capture(self.run_program(picture=coded_bmp())) for _ in range(2)]
        self.assertIsNone(first_mismatch(*frames))

    def test_where_the_picture_lands(self):
        # Clearly wider and taller than square: width and height mixed up
        # anywhere on the way to the texture streak the frame.
        pictures = {"bottom row first": coded_bmp(), "top row first": coded_top_down_bmp(),
                    "192 x 128": coded_bmp(192, 128), "128 x 192": coded_bmp(128, 192),
                    "190 x 96, rows padded": coded_bmp(190, 96),
                    "96 x 190 top row first": coded_top_down_bmp(96, 190)}
        for name, picture in pictures.items():
            with self.subTest(name):
                self.check_coordinates(self.frame_of(picture=picture))

    @unittest.skipIf(shutil.which("convert") is None, "ImageMagick is not installed")
    def test_pictures_as_imagemagick_writes_them_by_default(self):
        # Its default BMP has a 124-byte header; BMP3 the 40-byte one.
        for source in (["rose:"], ["logo:", "-resize", "64x48", "-type", "truecolor"]):
            with self.subTest(source=source[0]):
                frames = [self.frame_of(setup=written_by_imagemagick(source, prefix))
                          for prefix in ("", "BMP3:")]
                self.assertIsNone(first_mismatch(*frames))
                self.assertNotEqual(frames[0][-ROW_BYTES:], bytes(ROW_BYTES))

    def test_a_picture_written_by_imagemagick_at_an_odd_width(self):
        self.check_coordinates(self.frame_of(setup=coded_bmp_by_imagemagick))

    def check_coordinates(self, frame):
        near = 0.02
        top = HEIGHT - 1
        # The mesh's centre lands on the middle of the top edge, where a
        # narrow band about the picture's middle spans the whole width.
        expected = {(WIDTH // 2, top): (0.5, 1 / 3),
                    (0, top): (0.48, 1 / 3), (WIDTH - 1, top): (0.52, 1 / 3),
                    # The mesh's top row, the highest picture row drawn,
                    # reaches row 110 at the window's sides.
                    (0, BLACK_ROWS): (0.19, 2 / 3), (WIDTH - 1, BLACK_ROWS): (0.81, 2 / 3)}
        for (x, y), (s, t) in expected.items():
            with self.subTest(x=x, y=y):
                got_s, got_t = texture_coordinates(frame, x, y)
                self.assertAlmostEqual(got_s, s, delta=near)
                self.assertAlmostEqual(got_t, t, delta=near)
        # Growing y (and t) runs down the window.
        column = [texture_coordinates(frame, WIDTH // 2, y)[1]
                  for y in range(FIRST_FULL_ROW, HEIGHT, 40)]
        self.assertEqual(column, sorted(column, reverse=True))
        self.assertGreater(column[0], column[-1])

if __name__ == "__main__":
    harness.main()
