// Running a piece of a test in a forked child: for limits and signals that
// must not reach the test program itself, and for calls that might never
// return.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildRun {
    std::string out; // what the child printed on standard output
    int status;      // as waitpid gives it
};

// Runs body in a child whose standard output goes to the parent, and waits
// for it; the child exits with body's result. A child that hangs is ended by
// the alarm, so that a broken call fails the test instead of stopping it.
inline ChildRun runInChild(const std::function<int()> &body)
{
    ChildRun run{"", -1};
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[1]);
        alarm(30);
        int result = body();
        std::fflush(stdout);
        _exit(result);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, size_t(got));
    close(pipeFds[0]);
    if (pid > 0)
        waitpid(pid, &run.status, 0);
    return run;
}

inline bool exitedWith(const ChildRun &run, int result)
{
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == result;
}

// Root may read and write any file: a child that must not drops to nobody
// first. Dropping makes /proc/self/fd root's, unless the child says it may
// be inspected. Returns false when that fails.
inline bool becomeUnprivileged()
{
    if (geteuid() != 0)
        return true;
    const uid_t nobody = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0;
}
