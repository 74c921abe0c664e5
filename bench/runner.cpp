// Times whole runs of the program and of the floor, in turn, on the X
// server of $DISPLAY:
//   bench_runner RUNS DIR PROGRAM FLOOR
// Each run starts its program in DIR (which holds "pic.bmp"), sends it "s"
// as soon as its window shows its first frame, and lasts until the program
// has exited; it must exit 0 leaving an "outraw" of 1,620,000 bytes. One
// untimed pair comes first, then RUNS pairs. Prints one line:
//   program_ms floor_ms time_ratio time_ratio_min time_ratio_max
//   program_rss_kib floor_rss_kib rss_ratio rss_ratio_min rss_ratio_max
// the figures medians over the pairs, the ratios medians of the pairs'
// ratios, followed by the smallest and the largest of those.
// Any failed run ends it with status 1 and a message on stderr.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paired_runs.h"

namespace {

using Clock = std::chrono::steady_clock;

const off_t outrawBytes = 1620000;
const auto eventTimeout = std::chrono::seconds(60);

Display *display;
Window root;
KeyCode keyS;
int damageEventBase;
std::string runDir;

struct Run {
    double milliseconds;
    long peakKib;
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_runner: %s\n", what.c_str());
    std::exit(1);
}

// A window may be gone by the time the server handles a request about it
// (the key release reaches a program that has already quit): not an error
// of the benchmark.
int ignoreVanishedWindows(Display *, XErrorEvent *error)
{
    if (error->error_code == BadWindow)
        return 0;
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    fail(std::string("X error: ") + text);
}

void openDisplay()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        fail("cannot open the X display");
    // The programs started later must not inherit this connection.
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    XSetErrorHandler(ignoreVanishedWindows);
    int damageErrorBase, major = 1, minor = 1;
    if (!XDamageQueryExtension(display, &damageEventBase, &damageErrorBase) ||
        !XDamageQueryVersion(display, &major, &minor))
        fail("the X server has no DAMAGE extension");
    root = DefaultRootWindow(display);
    keyS = XKeysymToKeycode(display, XK_s);
    if (keyS == 0)
        fail("the X server has no key for s");
    // New top-level windows show up as MapNotify on the root.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);
}

pid_t startProgram(const char *program)
{
    pid_t pid = fork();
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        if (chdir(runDir.c_str()) == 0 && devNull >= 0 && dup2(devNull, 1) >= 0)
            execl(program, program, static_cast<char *>(nullptr));
        std::fprintf(stderr, "bench_runner: cannot run %s in %s: %s\n", program, runDir.c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    return pid;
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended oddly";
}

// The next event from the server; fails if the program ends first or
// nothing comes in time.
XEvent nextEvent(const char *program, pid_t pid, const char *awaited)
{
    Clock::time_point deadline = Clock::now() + eventTimeout;
    for (;;) {
        if (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            return event;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            fail(std::string(program) + " " + describeStatus(status) + " before " + awaited);
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail(std::string(program) + ": no " + awaited + " in time");
        }
        pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 20);
    }
}

Window waitForMappedWindow(const char *program, pid_t pid)
{
    for (;;) {
        XEvent event = nextEvent(program, pid, "its window was mapped");
        if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect)
            return event.xmap.window;
    }
}

// The toolkit handles every event it has queued before it draws, so a key
// sent at the mapping would be handled before the first frame. Waiting for
// the window's first damage, the first frame shown, makes each run what a
// user does: see the frame, then press "s".
// A new damage object reports the whole window at once; that report is
// older than the repair that clears it, which tells it apart from the
// frame's.
void waitForFirstFrame(const char *program, pid_t pid, Window window)
{
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    unsigned long repaired = NextRequest(display);
    XDamageSubtract(display, damage, None, None);
    XFlush(display);
    for (;;) {
        XEvent event = nextEvent(program, pid, "its first frame was drawn");
        if (event.type == damageEventBase + XDamageNotify && event.xany.serial >= repaired &&
            reinterpret_cast<XDamageNotifyEvent *>(&event)->drawable == window)
            break;
    }
    XDamageDestroy(display, damage);
}

// Presses and releases "s" in the window, as xdotool key --window does.
void sendKeyS(Window window)
{
    XKeyEvent key = {};
    key.display = display;
    key.window = window;
    key.root = root;
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.state = 0;
    key.keycode = keyS;
    key.same_screen = True;
    key.type = KeyPress;
    XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent *>(&key));
    key.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent *>(&key));
    XFlush(display);
}

void checkOutraw(const char *program)
{
    struct stat info;
    std::string outraw = runDir + "/outraw";
    if (stat(outraw.c_str(), &info) != 0)
        fail(std::string(program) + " wrote no outraw");
    if (info.st_size != outrawBytes)
        fail(std::string(program) + " wrote an outraw of " + std::to_string(info.st_size) +
             " bytes instead of " + std::to_string(outrawBytes));
}

Run runOnce(const char *program)
{
    std::string outraw = runDir + "/outraw";
    unlink(outraw.c_str());
    Clock::time_point start = Clock::now();
    pid_t pid = startProgram(program);
    Window window = waitForMappedWindow(program, pid);
    waitForFirstFrame(program, pid, window);
    sendKeyS(window);
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        fail(std::string("wait4: ") + std::strerror(errno));
    Clock::time_point end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(std::string(program) + " " + describeStatus(status));
    checkOutraw(program);
    // Drop what the ended window left in the queue.
    XSync(display, True);
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_runner RUNS DIR PROGRAM FLOOR\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    if (runs < 1)
        fail("RUNS must be at least 1");
    runDir = argv[2];
    const char *program = argv[3];
    const char *floor = argv[4];
    openDisplay();

    runOnce(program);
    runOnce(floor);
    PairedRuns milliseconds, peakKib;
    for (int i = 0; i < runs; ++i) {
        Run a = runOnce(program);
        Run b = runOnce(floor);
        milliseconds.add(a.milliseconds, b.milliseconds);
        peakKib.add(a.peakKib, b.peakKib);
    }
    unlink((runDir + "/outraw").c_str());
    milliseconds.print(stdout, 1);
    std::printf(" ");
    peakKib.print(stdout, 0);
    std::printf("\n");
    XCloseDisplay(display);
    return 0;
}
