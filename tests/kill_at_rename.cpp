// Preloaded into the program by a window test: the process is killed the
// moment it renames a file, the worst instant for a kill during a capture.
#include <signal.h>
#include <unistd.h>

namespace {

int killed()
{
    kill(getpid(), SIGKILL);
    return -1;
}

} // namespace

extern "C" int rename(const char *, const char *)
{
    return killed();
}

extern "C" int renameat(int, const char *, int, const char *)
{
    return killed();
}

extern "C" int renameat2(int, const char *, int, const char *, unsigned)
{
    return killed();
}
