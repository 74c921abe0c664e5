"""Runs the real program in a real window and drives it from outside.

Each test file runs on an X server of its own: main() starts a private Xvfb
(it picks a free display with -displayfd) and points DISPLAY at it, whatever
DISPLAY said before, so a test never sees or touches a window of the user's
desktop, and test files can run in parallel. Every run starts the program in
a fresh directory under one temporary directory of the test file's own,
which main() removes at the end, also after a failure or an interruption
(and which the next test run removes if the process was killed outright).

Nothing here depends on timing to pass: every wait polls for a condition and
gives up, failing, only after a generous bound.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from pictures import bmp  # noqa: E402,F401  (the test files take it from here)

TITLE = "Velmorandite!"
WIDTH, HEIGHT = 900, 600
FRAME_BYTES = WIDTH * HEIGHT * 3
ROW_BYTES = WIDTH * 3
BLACK_ROWS = 110     # the window's bottom rows that the mesh never reaches
FIRST_FULL_ROW = 112  # from here up every pixel shows the picture
OLD = b"an earlier capture\n"  # an "outraw" from before the run
BOUND = 60  # seconds; only ever reached when something is broken

# ctest reports a test that exits with this status as skipped.
SKIPPED = 77
TOOLS = {"Xvfb": "xvfb", "xdotool": "xdotool", "xwininfo": "x11-utils"}
TEMP_PREFIX = "prewarp-test-"

_root = None  # the test file's temporary directory, made by main()


def program():
    path = os.environ.get("PREWARP")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set PREWARP to the built program (ctest does this)")
    return path


def program_for_others():
    """A copy of the program that another user may run too: the build tree
    may lie in a directory that only its owner can enter."""
    path = os.path.join(_root, "prewarp")
    if not os.path.exists(path):
        shutil.copy2(program(), path)
        os.chmod(_root, 0o755)
    return path


def one_colour_bmp(width, height, rgb):
    r, g, b = rgb
    return bmp(width, height, [bytes((b, g, r)) * width] * height)


def pixel(frame, x, y):
    """(r, g, b) of window pixel (x, y), y counted from the bottom edge."""
    at = (y * WIDTH + x) * 3
    return tuple(frame[at:at + 3])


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


def _die_with_parent(signal_number):
    """Runs in a child before it starts: the child gets signal_number when
    this process ends, however it ends, so no server or program outlives
    the test."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal_number)


class Run:
    """One run of the program in its own temporary directory."""

    def __init__(self, picture=None, args=(), files=None, setup=None, preexec_fn=None,
                 executable=None):
        """picture: the bytes of "pic.bmp"; files: more files by relative
        name; setup: called with the directory before the program starts;
        preexec_fn: called in the child before the program starts;
        executable: the program to run, if not the one built."""
        wait_until_no_window()
        self.dir = tempfile.mkdtemp(prefix="run-", dir=_root)
        if picture is not None:
            self.write("pic.bmp", picture)
        for name, content in (files or {}).items():
            self.write(name, content)
        if setup is not None:
            setup(self.dir)

        def before_start():
            _die_with_parent(signal.SIGKILL)
            if preexec_fn is not None:
                preexec_fn()

        env = dict(os.environ, MESA_SHADER_CACHE_DISABLE="true")
        self.proc = subprocess.Popen(
            [executable or program(), *args], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=before_start)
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

    def running(self):
        return self.proc.poll() is None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()
        _remove_tree(self.dir)


def wait_until_no_window():
    """The server drops a window a moment after its program is gone; a new
    run must not find the last run's."""
    deadline = time.monotonic() + BOUND
    while find_window(TITLE):
        if time.monotonic() > deadline:
            raise AssertionError("the last run's window did not go away")
        time.sleep(0.05)


def find_window(title):
    """The id of the top-level window with exactly this title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                          text=True, check=True).stdout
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


def resize(wid, width, height):
    """Resizes a window and waits until the server has done it."""
    subprocess.run(["xdotool", "windowsize", wid, str(width), str(height)], check=True)
    deadline = time.monotonic() + BOUND
    while geometry(wid)[3:] != (width, height):
        if time.monotonic() > deadline:
            raise AssertionError("the window was not resized")
        time.sleep(0.05)


class WindowTest(unittest.TestCase):
    """Base of the window tests: runs are closed after each test."""

    def run_program(self, **kwargs):
        run = Run(**kwargs)
        self.addCleanup(run.close)
        return run

    def capture(self, run):
        """Presses "s"; returns the frame written to "outraw"."""
        run.key("s")
        status, stdout = run.finish()
        self.assertEqual(status, 0, stdout)
        frame = run.read("outraw")
        self.assertEqual(len(frame), FRAME_BYTES)
        return frame


def _remove_tree(path):
    """Removes a directory that a test may have made read-only in parts."""
    def writable_again(function, failed, _):
        os.chmod(os.path.dirname(failed), 0o700)
        function(failed)

    if os.path.lexists(path):
        shutil.rmtree(path, onerror=writable_again)


def _sweep_left_behind():
    """Removes the directories of test runs that were killed outright (a
    timeout of ctest, say), which had no chance to remove their own."""
    base = tempfile.gettempdir()
    for name in os.listdir(base):
        match = re.fullmatch(re.escape(TEMP_PREFIX) + r"(\d+)-.*", name)
        if not match:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            _remove_tree(os.path.join(base, name))
        except PermissionError:
            pass  # alive, someone else's


def _start_xvfb():
    """A private Xvfb on a free display; returns the server's process."""
    reader, writer = os.pipe()
    try:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, preexec_fn=lambda: _die_with_parent(signal.SIGTERM))
    finally:
        os.close(writer)
    try:
        number = b""
        deadline = time.monotonic() + BOUND
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([reader], [], [], left)[0]:
                raise RuntimeError("Xvfb did not start within %d s" % BOUND)
            chunk = os.read(reader, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start: %s"
                                   % server.communicate()[1].decode(errors="replace"))
            number += chunk
    except BaseException:
        _stop(server)
        raise
    finally:
        os.close(reader)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    return server


def _stop(server):
    if server.poll() is None:
        server.terminate()
    try:
        server.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        server.kill()
        server.communicate()


def _interrupted(signal_number, _):
    raise KeyboardInterrupt("signal %d" % signal_number)


def main():
    """Runs the test file's tests on a private X server. Exits with the
    status that ctest reports as skipped when the tools are missing."""
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        packages = " ".join(sorted({TOOLS[tool] for tool in missing}))
        print("Skipped: %s not found. Install with: apt-get install %s "
              "(or run scripts/test, which installs them)" % (", ".join(missing), packages))
        sys.exit(SKIPPED)

    global _root
    # Ctrl-C, a hang-up or ctest's stop unwind like an exception, so every
    # clean-up below runs.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _interrupted)
    _sweep_left_behind()
    _root = tempfile.mkdtemp(prefix="%s%d-" % (TEMP_PREFIX, os.getpid()))
    server = None
    try:
        server = _start_xvfb()
        result = unittest.main(module="__main__", exit=False, verbosity=2).result
        status = 0 if result.wasSuccessful() else 1
    finally:
        if server is not None:
            _stop(server)
        _remove_tree(_root)
    sys.exit(status)
