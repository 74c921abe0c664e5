"""Loading "pic.bmp" through the real program: its messages and exit statuses."""

import os
import re
import shutil
import socket
import subprocess
from unittest import mock

import harness
from bmp_cases import CASES, header_only
from harness import OLD, WindowTest, bmp

GOOD = bmp(8, 4)


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(path)


class PictureLoading(WindowTest):
    def test_the_table_of_pictures(self):
        for case in CASES:
            if not case.program:
                continue
            with self.subTest(case.name):
                run = self.run_program(picture=case.file, files={"outraw": OLD})
                if case.status == 0:
                    run.key("q")
                self.assertEqual(run.finish(), (case.status, case.out))
                self.assertEqual(run.read("outraw"), OLD)

    def test_pictures_load_and_q_ends_the_run(self):
        # Bottom row first, rows padded to 4 bytes, top row first.
        for width, height, rows in ((8, 4, 4), (5, 3, 3), (8, -4, 4)):
            with self.subTest(width=width, height=height):
                run = self.run_program(picture=bmp(width, height))
                run.key("q")
                out = b"Width of pic.bmp: %d\nHeight of pic.bmp: %d\n" % (width, rows)
                self.assertEqual(run.finish(), (0, out))

    def test_pictures_larger_than_opengl_takes(self):
        # A header alone: the picture is refused before its pixel data is
        # read, which would fail.
        for width, height, picture in ((16385, 1, bmp(16385, 1)),
                                       (32768, 43690, header_only(32768, 43690))):
            with self.subTest(width=width, height=height):
                run = self.run_program(picture=picture)
                status, out = run.finish()
                self.assertEqual(status, 1)
                progress = b"Width of pic.bmp: %d\nHeight of pic.bmp: %d\n" % (width, height)
                self.assertTrue(out.startswith(progress), out)
                match = re.fullmatch(
                    rb"OpenGL cannot take pic.bmp as a texture: %d x %d pixels, more than "
                    rb"GL_MAX_TEXTURE_SIZE \((\d+)\) in width or height.\n" % (width, height),
                    out[len(progress):])
                self.assertIsNotNone(match, out)
                self.assertLess(int(match.group(1)), max(width, height))

    def test_a_pic_bmp_that_is_not_a_regular_file(self):
        # Refused at once: a named pipe would otherwise block the open.
        kinds = {"a directory": os.mkdir, "a named pipe": os.mkfifo,
                 "a socket": make_socket,
                 "a character device": lambda path: os.symlink("/dev/null", path)}
        for kind, make in kinds.items():
            with self.subTest(kind):
                run = self.run_program(setup=lambda d: make(os.path.join(d, "pic.bmp")))
                self.assertEqual(run.finish(), (
                    1, b"pic.bmp is not a regular file but %s.\n" % kind.encode()))

    def test_a_pic_bmp_that_cannot_be_opened(self):
        # Only a missing file is "not found"; any other failure says why.
        # Root reads every file, so the program runs as another user.
        cases = {"unreadable": (lambda path: os.chmod(path, 0), b"Permission denied"),
                 "a link to itself": (lambda path: (os.remove(path), os.symlink("pic.bmp", path)),
                                      b"Too many levels of symbolic links")}
        for name, (make, reason) in cases.items():
            with self.subTest(name):
                run = self.run_program(picture=GOOD, other_user=True,
                                       setup=lambda d: make(os.path.join(d, "pic.bmp")))
                self.assertEqual(run.finish(), (1, b"Cannot open pic.bmp: %s\n" % reason))

    def test_a_picture_with_the_12_byte_header_of_imagemagicks_bmp2(self):
        if shutil.which("convert") is None:
            self.skipTest("ImageMagick's convert is not installed")

        def rose(directory):
            subprocess.run(["convert", "rose:", "BMP2:pic.bmp"], cwd=directory, check=True)
        run = self.run_program(setup=rose)
        self.assertEqual(run.finish(), (
            1, b"Information header of pic.bmp has 12 bytes, fewer than the 40 this reader "
               b"takes.\n"))

    def test_a_link_to_a_picture_is_followed(self):
        def linked(directory):
            with open(os.path.join(directory, "picture.bmp"), "wb") as f:
                f.write(GOOD)
            os.symlink("picture.bmp", os.path.join(directory, "pic.bmp"))
        run = self.run_program(setup=linked)
        run.key("q")
        self.assertEqual(run.finish(), (0, b"Width of pic.bmp: 8\nHeight of pic.bmp: 4\n"))

    def test_no_storage_for_the_record(self):
        library = os.path.join(os.path.dirname(os.environ.get("PREWARP", "")),
                               "libfail_record_alloc.so")
        if not os.path.exists(library):
            self.skipTest("libfail_record_alloc.so is not built next to the program")
        with mock.patch.dict(os.environ, {"LD_PRELOAD": library}):
            run = self.run_program(picture=GOOD)
        self.assertEqual(run.finish(), (1, b"Error allocating space for image\n"))


if __name__ == "__main__":
    harness.main()
