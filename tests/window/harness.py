"""Runs the real program in a real window and drives it from outside.

Each test file runs on an X server of its own: main() starts a private Xvfb
(it picks a free display with -displayfd) and points DISPLAY at it, whatever
DISPLAY said before, so a test never sees or touches a window of the user's
desktop, and test files can run in parallel. Every run starts the program in
a fresh directory under one temporary directory of the test file's own,
which main() removes at the end, also after a failure or an interruption
(and which the next test run removes if the process was killed outright).

A run as another user (Run(other_user=True), for root, whom no file
refuses) lives where that user can enter: the test file's temporary
directory when the temporary directory is open to others, else a directory
of the test file's own in /tmp, /var/tmp or /dev/shm, removed with the rest.

Nothing here depends on timing to pass: every wait polls for a condition and
gives up, failing, only after a generous bound. On the private server the
program's window is the only one, so a run fails at once when its program
ends or its window shows another title; a run that gives up ends its
program.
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
# Where a run as another user goes when the temporary directory is closed to
# that user.
OPEN_BASES = ("/tmp", "/var/tmp", "/dev/shm")
NOBODY = 65534  # the other user, for a test run as root

_root = None  # the test file's temporary directory, made by main()
_others_root = None  # where runs as another user go, once one has run


def program():
    path = os.environ.get("PREWARP")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("set PREWARP to the built program (ctest does this)")
    return os.path.abspath(path)


def become_other_user():
    """Runs in a child: from root to the user nobody."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def _other_user_can_enter(path):
    entered = subprocess.run(["/bin/sh", "-c", 'cd "$1"', "sh", path],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=become_other_user)
    return entered.returncode == 0


def _place_for_others():
    """A directory of the test file's own that the user nobody can enter,
    holding a copy of the program, which the build tree may keep from that
    user. Skips the test where there is none."""
    global _others_root
    if _others_root is None:
        _others_root = ""
        os.chmod(_root, 0o755)
        if _other_user_can_enter(_root):
            _others_root = _root
        else:
            os.chmod(_root, 0o700)
            for base in OPEN_BASES:
                try:
                    candidate = _make_temporary_directory(base)
                except OSError:
                    continue
                os.chmod(candidate, 0o755)
                if _other_user_can_enter(candidate):
                    _others_root = candidate
                    break
                _remove_tree(candidate)
        if _others_root:
            copy = os.path.join(_others_root, "prewarp")
            shutil.copy2(program(), copy)
            os.chmod(copy, 0o755)
    if not _others_root:
        raise unittest.SkipTest("no directory that the user nobody can enter: neither %s nor %s"
                                % (tempfile.gettempdir(), ", ".join(OPEN_BASES)))
    return _others_root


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
                 env=None, other_user=False):
        """picture: the bytes of "pic.bmp"; files: more files by relative
        name; setup: called with the directory before the program starts;
        preexec_fn: called in the child before the program starts; env:
        more environment variables; other_user: run the program as a user
        other than root, in a directory open to every user (the program
        then runs as the test's user when that isn't root)."""
        wait_until_no_window()
        executable = program()
        base = _root
        as_nobody = other_user and os.geteuid() == 0
        if as_nobody:
            base = _place_for_others()
            executable = os.path.join(base, "prewarp")
        self.dir = tempfile.mkdtemp(prefix="run-", dir=base)
        if other_user:
            os.chmod(self.dir, 0o777)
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
            if as_nobody:
                become_other_user()

        environment = dict(os.environ, MESA_SHADER_CACHE_DISABLE="true", **(env or {}))
        self.proc = subprocess.Popen(
            [executable, *args], cwd=self.dir, env=environment, stdin=subprocess.DEVNULL,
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
        program ends first. A mapped window with another title fails at
        once: on the test's server it can only be the program's."""
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            for wid, title in top_level_windows():
                if not viewable(wid):
                    continue
                if title != TITLE:
                    self.give_up("the program's window is titled %r, not %r" % (title, TITLE))
                return wid
            if self.proc.poll() is not None:
                return None
            time.sleep(0.05)
        self.give_up("the program's window did not appear within %d s" % BOUND)

    def give_up(self, why):
        """Fails the run, ending its program first."""
        self.stop()
        raise AssertionError(why)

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
                self.give_up("the program did not end within %d s" % BOUND)
            self.status = self.proc.returncode
        return self.status, self.stdout

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        """Ends the program if it still runs."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()

    def close(self):
        self.stop()
        _remove_tree(self.dir)


def wait_until_no_window():
    """The server drops a window a moment after its program is gone; a new
    run must not find the last run's."""
    deadline = time.monotonic() + BOUND
    while top_level_windows():
        if time.monotonic() > deadline:
            raise AssertionError("the last run's window did not go away")
        time.sleep(0.05)


def top_level_windows():
    """(id, title) of every top-level window, the title None for a window
    without one."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                          text=True, check=True).stdout
    windows = []
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)):', line)
        if match:
            windows.append((match.group(1), match.group(2)))
    return windows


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
        """A new run; the last one's program, if a failed case left it
        running, is ended first."""
        last = getattr(self, "_last_run", None)
        if last is not None:
            last.stop()
        run = self._last_run = Run(**kwargs)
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


def _make_temporary_directory(base):
    return tempfile.mkdtemp(prefix="%s%d-" % (TEMP_PREFIX, os.getpid()), dir=base)


def _sweep_left_behind():
    """Removes the directories of test runs that were killed outright (a
    timeout of ctest, say), which had no chance to remove their own."""
    for base in (tempfile.gettempdir(), *OPEN_BASES):
        try:
            names = os.listdir(base)
        except OSError:
            continue
        for name in names:
            match = re.fullmatch(re.escape(TEMP_PREFIX) + r"(\d+)-.*", name)
            if not match:
                continue
            path = os.path.join(base, name)
            try:
                os.kill(int(match.group(1)), 0)
            except ProcessLookupError:
                _remove_tree(path)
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
    _root = _make_temporary_directory(None)
    server = None
    try:
        server = _start_xvfb()
        result = unittest.main(module="__main__", exit=False, verbosity=2).result
        status = 0 if result.wasSuccessful() else 1
    finally:
        if server is not None:
            _stop(server)
        if _others_root and _others_root != _root:
            _remove_tree(_others_root)
        _remove_tree(_root)
    sys.exit(status)
