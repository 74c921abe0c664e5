"""How "outraw" is replaced: as opening it for writing would treat the name,
and never left half-written or beside a stray file."""

import os
import resource
import signal

import harness
from harness import FRAME_BYTES, OLD, WindowTest, one_colour_bmp


def with_umask(mask):
    return lambda: os.umask(mask)


def preloaded(name):
    """The environment that preloads a library built next to the program."""
    library = os.path.join(os.path.dirname(harness.program()), name)
    if not os.path.exists(library):
        raise AssertionError("%s is not built next to the program" % library)
    return {"LD_PRELOAD": library}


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
        # Root may write any file: the program runs as another user.
        def protected(directory):
            path = os.path.join(directory, "outraw")
            with open(path, "wb") as f:
                f.write(OLD)
            os.chmod(path, 0o444)
        run, (status, stdout) = self.press_s(setup=protected, other_user=True)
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


    def test_a_capture_killed_as_it_renames(self):
        # A first capture is named outraw directly and never renamed; an
        # old outraw stays whole, and the new frame waits beside it under
        # its temporary name.
        for old in (False, True):
            with self.subTest(old_outraw=old):
                run, (status, _) = self.press_s(files={"outraw": OLD} if old else None,
                                                env=preloaded("libkill_at_rename.so"))
                names = run.listdir()
                if not old:
                    self.assertEqual((status, names), (0, ["outraw", "pic.bmp"]))
                    self.assertEqual(len(run.read("outraw")), FRAME_BYTES)
                    continue
                self.assertEqual(status, -signal.SIGKILL)
                self.assertEqual(run.read("outraw"), OLD)
                self.assertEqual(len(names), 3, names)
                self.assertRegex(names[1], r"^outraw\.[A-Za-z0-9]{6}$")
                self.assertEqual(len(run.read(names[1])), FRAME_BYTES)


if __name__ == "__main__":
    harness.main()
