"""The window the program opens."""

import unittest

import harness
from harness import HEIGHT, TITLE, WIDTH, WindowTest, geometry, one_colour_bmp


class Window(WindowTest):
    def test_one_window_with_its_title_size_and_position(self):
        for args in ((), ("-geometry", "300x200+50+50")):
            with self.subTest(args=args):
                run = self.run_program(picture=one_colour_bmp(8, 8, (200, 100, 50)), args=args)
                wid = run.shown_window()
                self.assertEqual(geometry(wid), (TITLE, 10, 10, WIDTH, HEIGHT))
                run.key("q")
                self.assertEqual(run.finish()[0], 0)


if __name__ == "__main__":
    harness.main()
