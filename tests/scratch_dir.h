// A fresh directory for one test to work in. It is removed afterwards, and
// also when the run is interrupted (Ctrl-C, a hang-up, ctest's stop), so that
// no run leaves it behind.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scratch {

// The directory of the test that runs now; a process runs one at a time.
inline char current[4096];

inline int openUp(const char *path, const struct stat *, int type, FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, 0700);
    return 0;
}

inline int removeOne(const char *path, const struct stat *, int type, FTW *)
{
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

// Whatever the test made in it: files, links, pipes, sockets, directories,
// also those it made unreadable.
inline void removeTree(const char *path)
{
    nftw(path, openUp, 16, FTW_PHYS);
    nftw(path, removeOne, 16, FTW_PHYS | FTW_DEPTH);
}

inline void removeAndStop(int signalNumber)
{
    if (current[0])
        removeTree(current);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace scratch

// Makes the directory in TMPDIR (else /tmp), named after prefix.
inline std::string makeScratchDirectory(const char *prefix)
{
    const char *base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(&name[0]) || name.size() >= sizeof scratch::current)
        return "";
    std::snprintf(scratch::current, sizeof scratch::current, "%s", name.c_str());
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, scratch::removeAndStop);
    return name;
}

inline void removeScratchDirectory(const std::string &name)
{
    scratch::removeTree(name.c_str());
    scratch::current[0] = '\0';
}
