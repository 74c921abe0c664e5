"""The keyboard commands and the capture of the frame to "outraw"."""

import resource
import signal

import harness
from harness import (BLACK_ROWS, FIRST_FULL_ROW, HEIGHT, OLD, ROW_BYTES, WindowTest, bmp,
                     first_difference, one_colour_bmp, resize)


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
    def test_s_writes_the_frame_over_a_picture_of_one_colour(self):
        colour = (200, 100, 50)
        run = self.run_program(picture=one_colour_bmp(8, 8, colour), files={"outraw": OLD})
        frame = self.capture(run)
        self.assertEqual(run.listdir(), ["outraw", "pic.bmp"])
        self.assertIsNone(first_difference(frame[:BLACK_ROWS * ROW_BYTES], 0, bytes(3)))
        self.assertIsNone(first_difference(frame, FIRST_FULL_ROW * ROW_BYTES, bytes(colour)))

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


if __name__ == "__main__":
    harness.main()
