"""The keyboard commands and the capture of the frame to "outraw"."""

import os
import resource
import shutil
import signal
import subprocess
import unittest

import harness
from harness import (FRAME_BYTES, HEIGHT, WIDTH, WindowTest, bmp,
                     one_colour_bmp, resize)

ROW_BYTES = WIDTH * 3
BLACK_ROWS = 110     # the window's bottom rows that the mesh never reaches
FIRST_FULL_ROW = 112  # from here up every pixel shows the picture
OLD = b"an earlier capture\n"


def pixel(frame, x, y):
    """(r, g, b) of window pixel (x, y), y counted from the bottom edge."""
    at = (y * WIDTH + x) * 3
    return tuple(frame[at:at + 3])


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


def first_difference(frame, start, expected_pixel):
    """The first window pixel from byte start on that differs, or None."""
    for at in range(start, len(frame), 3):
        if frame[at:at + 3] != expected_pixel:
            return ((at // 3) % WIDTH, (at // 3) // WIDTH, tuple(frame[at:at + 3]))
    return None


def first_mismatch(frame, other):
    """The first window pixel where two frames differ, with both values, or
    None: a readable failure instead of two megabytes of bytes."""
    for at in range(0, len(frame), 3):
        if frame[at:at + 3] != other[at:at + 3]:
            return ((at // 3) % WIDTH, (at // 3) // WIDTH, tuple(frame[at:at + 3]),
                    tuple(other[at:at + 3]))
    return None


def texture_coordinates(frame, x, y):
    r, g, _ = pixel(frame, x, y)
    return r / 255, g / 255


def file_size_limit(limit):
    """Runs in the child: writes past limit bytes fail with an error instead
    of killing the process."""
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limited


def checker_bmp(width, height):
    """Black and white cells of one texel each."""
    black, white = bytes(3), b"\xff" * 3
    even, odd = (black + white) * (width // 2), (white + black) * (width // 2)
    return bmp(width, height, [odd if row % 2 else even for row in range(height)])


def grey_share(frame, first_row, end_row):
    """The share of the pixels in these window rows whose red is neither
    near black nor near white."""
    reds = [frame[at] for row in range(first_row, end_row)
            for at in range(row * ROW_BYTES, (row + 1) * ROW_BYTES, 3)]
    return sum(16 <= red <= 239 for red in reds) / len(reds)


class Capture(WindowTest):
    def capture(self, run):
        run.key("s")
        status, stdout = run.finish()
        self.assertEqual(status, 0, stdout)
        frame = run.read("outraw")
        self.assertEqual(len(frame), FRAME_BYTES)
        return frame

    def test_s_writes_the_frame_over_a_picture_of_one_colour(self):
        colour = (200, 100, 50)
        run = self.run_program(picture=one_colour_bmp(8, 8, colour), files={"outraw": OLD})
        frame = self.capture(run)
        self.assertEqual(run.listdir(), ["outraw", "pic.bmp"])
        self.assertIsNone(first_difference(frame[:BLACK_ROWS * ROW_BYTES], 0, bytes(3)))
        self.assertIsNone(first_difference(frame, FIRST_FULL_ROW * ROW_BYTES, bytes(colour)))

    def test_two_runs_write_the_same_bytes(self):
        frames = [self.capture(self.run_program(picture=coded_bmp())) for _ in range(2)]
        self.assertIsNone(first_mismatch(*frames))

    def test_other_keys_end_the_run_and_leave_outraw_alone(self):
        for key in ("S", "q", "Escape", "Return", "BackSpace"):
            with self.subTest(key=key):
                run = self.run_program(picture=one_colour_bmp(8, 8, (1, 2, 3)),
                                       files={"outraw": OLD})
                run.key(key)
                self.assertEqual(run.finish()[0], 0)
                self.assertEqual(run.read("outraw"), OLD)
                self.assertEqual(run.listdir(), ["outraw", "pic.bmp"])

    def test_keys_that_reach_no_callback_leave_the_program_running(self):
        run = self.run_program(picture=one_colour_bmp(8, 8, (1, 2, 3)))
        for key in ("Left", "F1"):
            run.key(key)
        self.capture(run)

    def test_a_resized_window_still_gives_a_whole_frame(self):
        # The captured 900 x 600 are the bottom-left of the frame drawn at
        # the window's new size: the black strip grows with the height.
        colour = (200, 100, 50)
        cases = {(400, 300): None, (1200, 800): (146, 150)}
        for size, strip in cases.items():
            with self.subTest(size=size):
                run = self.run_program(picture=one_colour_bmp(8, 8, colour))
                resize(run.shown_window(), *size)
                frame = self.capture(run)
                if strip:
                    black_rows, first_full_row = strip
                    self.assertIsNone(first_difference(frame[:black_rows * ROW_BYTES], 0,
                                                       bytes(3)))
                    self.assertIsNone(first_difference(frame, first_full_row * ROW_BYTES,
                                                       bytes(colour)))

    def test_the_picture_is_filtered_linearly(self):
        # Texels are magnified near the top edge and shrunk near the black
        # strip; either way linear filtering makes greys between black and
        # white texels, where nearest would keep black and white alone.
        frame = self.capture(self.run_program(picture=checker_bmp(4096, 256)))
        for rows in ((FIRST_FULL_ROW, FIRST_FULL_ROW + 40), (HEIGHT - 40, HEIGHT)):
            with self.subTest(rows=rows):
                self.assertGreater(grey_share(frame, *rows), 0.5)

    def test_a_failed_capture_leaves_the_old_file(self):
        cases = {
            "outraw is a directory": dict(files={"outraw/inside": OLD}),
            "the write fails": dict(files={"outraw": OLD}, preexec_fn=file_size_limit(8192)),
            # The direct writes pass; the rest, buffered, fails at the close.
            "the close fails": dict(files={"outraw": OLD},
                                    preexec_fn=file_size_limit(1_619_000)),
        }
        for name, setting in cases.items():
            with self.subTest(name):
                run = self.run_program(picture=one_colour_bmp(8, 8, (1, 2, 3)), **setting)
                run.key("s")
                status, stdout = run.finish()
                self.assertEqual(status, 1)
                self.assertRegex(stdout.decode().splitlines()[-1], r"^Cannot write outraw: .+")
                self.assertEqual(run.listdir(), ["outraw", "pic.bmp"])
                old = "outraw/inside" if "outraw/inside" in setting["files"] else "outraw"
                self.assertEqual(run.read(old), OLD)


def with_umask(mask):
    return lambda: os.umask(mask)


def as_other_user():
    """Runs in the child: as root every file is writable, so a root test
    runs the program as nobody."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


NOBODY = 65534


def open_to_others(directory):
    """The run's directory, and those above it that the tests made, open
    to the user nobody."""
    os.chmod(directory, 0o777)
    os.chmod(os.path.dirname(directory), 0o755)


class ReplacingOutraw(WindowTest):
    """outraw is replaced as opening it for writing would treat the name."""

    def press_s(self, **kwargs):
        run = self.run_program(picture=one_colour_bmp(8, 8, (1, 2, 3)), **kwargs)
        run.key("s")
        return run, run.finish()

    def test_the_mode_of_a_new_and_of_a_replaced_outraw(self):
        # umask, the mode of the old outraw (None: no old file), the mode after.
        cases = [(0o027, None, 0o640), (0o022, None, 0o644), (0o022, 0o640, 0o640),
                 (0o077, 0o604, 0o604)]
        for mask, old_mode, mode in cases:
            with self.subTest(umask=oct(mask), old=old_mode and oct(old_mode)):
                def old_file(directory):
                    if old_mode is not None:
                        path = os.path.join(directory, "outraw")
                        with open(path, "wb") as f:
                            f.write(OLD)
                        os.chmod(path, old_mode)
                run, (status, _) = self.press_s(setup=old_file, preexec_fn=with_umask(mask))
                self.assertEqual(status, 0)
                self.assertEqual(os.stat(run.path("outraw")).st_mode & 0o7777, mode)
                self.assertEqual(len(run.read("outraw")), FRAME_BYTES)

    def test_a_link_named_outraw_has_its_target_replaced(self):
        for target in ("frames/last.raw", "ABSOLUTE"):
            with self.subTest(target=target):
                def linked(directory):
                    path = (os.path.join(directory, "elsewhere", "frame")
                            if target == "ABSOLUTE" else target)
                    real = os.path.join(directory, path)
                    os.makedirs(os.path.dirname(real))
                    with open(real, "wb") as f:
                        f.write(OLD)
                    os.symlink(path, os.path.join(directory, "outraw"))
                run, (status, _) = self.press_s(setup=linked)
                self.assertEqual(status, 0)
                self.assertTrue(os.path.islink(run.path("outraw")))
                self.assertEqual(len(run.read("outraw")), FRAME_BYTES)
                target_dir = os.path.dirname(os.path.realpath(run.path("outraw")))
                self.assertEqual(os.listdir(target_dir), [os.path.basename(
                    os.path.realpath(run.path("outraw")))])

    def test_a_write_protected_outraw_is_refused(self):
        def protected(directory):
            open_to_others(directory)
            path = os.path.join(directory, "outraw")
            with open(path, "wb") as f:
                f.write(OLD)
            os.chmod(path, 0o444)
        run, (status, stdout) = self.press_s(setup=protected, preexec_fn=as_other_user)
        self.assertEqual((status, stdout.splitlines()[-1]),
                         (1, b"Cannot write outraw: Permission denied"))
        self.assertEqual(run.read("outraw"), OLD)
        self.assertEqual(run.listdir(), ["outraw", "pic.bmp"])

    def test_a_capture_killed_while_writing_leaves_no_stray_file(self):
        def killed_past_8_kib():
            resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
        run, (status, _) = self.press_s(files={"outraw": OLD}, preexec_fn=killed_past_8_kib)
        self.assertEqual(status, -signal.SIGXFSZ)
        self.assertEqual(run.listdir(), ["outraw", "pic.bmp"])
        self.assertEqual(run.read("outraw"), OLD)


class WhatTheFrameShows(WindowTest):
    """A picture coded with its own texture coordinates shows where the
    matrix and the warp put each part of it."""

    def frame_of(self, **kwargs):
        run = self.run_program(**kwargs)
        run.key("s")
        self.assertEqual(run.finish()[0], 0)
        return run.read("outraw")

    def test_where_the_picture_lands(self):
        pictures = {"bottom row first": coded_bmp(), "top row first": coded_top_down_bmp()}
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
