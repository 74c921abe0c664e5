"""Runs the real program in a real window and drives it from outside.

Every run starts the program in a fresh temporary directory, finds its window
by its exact title (freeglut sets no process id on it, so ctest runs the
window tests one at a time), sends keys with `xdotool key --window` and waits
for the exit with a bound. Nothing here depends on timing to pass: every wait
polls for a condition and gives up only after a generous bound.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
from bmpfile import headers  # noqa: E402

TITLE = "Velmorandite!"
WIDTH, HEIGHT = 900, 600
FRAME_BYTES = WIDTH * HEIGHT * 3
BOUND = 60  # seconds; only ever reached when something is broken


def program():
    path = os.environ.get("PREWARP")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set PREWARP to the built program (ctest does this)")
    if not os.environ.get("DISPLAY"):
        raise RuntimeError("no X display: run the tests through scripts/test")
    return path


def bmp(width, height, pixel_rows=None, bpp=24, planes=1, header_size=40,
        offset=54, signature=b"BM", extra=b"", pad_rows=True):
    """A BMP file. pixel_rows are the stored rows (bottom row first unless
    height < 0), each a bytes object of width * 3 bytes in B, G, R order;
    rows are padded to 4 bytes like any BMP writer does."""
    rows = abs(height)
    if pixel_rows is None:
        pixel_rows = [bytes(abs(width) * 3)] * rows
    pad = (-len(pixel_rows[0]) % 4) if (pixel_rows and pad_rows) else 0
    data = b"".join(row + bytes(pad) for row in pixel_rows)
    return headers(width, height, len(data), bpp, planes, header_size, offset,
                   signature) + data + extra


def one_colour_bmp(width, height, rgb):
    r, g, b = rgb
    return bmp(width, height, [bytes((b, g, r)) * width] * height)


class Run:
    """One run of the program in its own temporary directory."""

    def __init__(self, picture=None, args=(), files=None, setup=None, preexec_fn=None):
        """picture: the bytes of "pic.bmp"; files: more files by relative
        name; setup: called with the directory before the program starts."""
        wait_until_no_window()
        self.dir = tempfile.mkdtemp(prefix="prewarp-test-")
        if picture is not None:
            self.write("pic.bmp", picture)
        for name, content in (files or {}).items():
            self.write(name, content)
        if setup is not None:
            setup(self.dir)
        env = dict(os.environ, MESA_SHADER_CACHE_DISABLE="true")
        self.proc = subprocess.Popen(
            [program(), *args], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.stdout = None
        self.stderr = None
        self.status = None

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(content)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listdir(self):
        return sorted(os.listdir(self.dir))

    def window(self):
        """The id of the program's window once it is mapped; None if the
        program ends first."""
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            wid = find_window(TITLE)
            if wid and viewable(wid):
                return wid
            if self.proc.poll() is not None:
                return None
            time.sleep(0.05)
        raise AssertionError("the program's window did not appear")

    def shown_window(self):
        """The id of the program's window; fails if the program ends first."""
        wid = self.window()
        if wid is None:
            status, out = self.finish()
            raise AssertionError("the program ended without a window: status %r, stdout %r, "
                                 "stderr %r" % (status, out, self.stderr))
        return wid

    def key(self, key):
        wid = self.shown_window()
        # The window may already be gone by the time xdotool looks it up
        # again after the key; that BadWindow error is expected.
        subprocess.run(["xdotool", "key", "--window", wid, key],
                       capture_output=True)

    def finish(self):
        """Waits for the exit; returns (status, stdout as bytes)."""
        if self.status is None:
            try:
                self.stdout, self.stderr = self.proc.communicate(timeout=BOUND)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()
                raise AssertionError("the program did not end")
            self.status = self.proc.returncode
        return self.status, self.stdout

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_until_no_window():
    """The server drops a window a moment after its program is gone; a new
    run must not find the last run's."""
    deadline = time.monotonic() + BOUND
    while find_window(TITLE) and time.monotonic() < deadline:
        time.sleep(0.05)


def find_window(title):
    """The id of the top-level window with exactly this title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                          text=True).stdout
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) "(.*)":', line)
        if match and match.group(2) == title:
            return match.group(1)
    return None


def viewable(wid):
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True,
                          text=True).stdout
    return "Map State: IsViewable" in info


def geometry(wid):
    """(title, x, y, width, height) of a window, as xwininfo reads them."""
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True,
                          text=True, check=True).stdout
    title = re.search(r'Window id: \S+ "(.*)"', info).group(1)

    def field(name):
        return int(re.search(name + r":\s+(-?\d+)", info).group(1))

    return (title, field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


class WindowTest(unittest.TestCase):
    """Base of the window tests: runs are closed after each test."""

    def run_program(self, **kwargs):
        run = Run(**kwargs)
        self.addCleanup(run.close)
        return run
