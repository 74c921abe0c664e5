#include "outfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const char *name, const char *what, int error)
{
    std::printf("Cannot write %s: %s: %s\n", name, what, std::strerror(error));
    return 0;
}

// mkstemp creates the file with mode 0600; give it the mode fopen would.
void useDefaultMode(int fd)
{
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

} // namespace

int writeWholeFile(const char *name, const unsigned char *bytes, size_t count)
{
    std::string temporary = std::string(name) + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        return fail(name, "cannot create a temporary file", errno);
    useDefaultMode(fd);

    FILE *file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return fail(name, "cannot open the temporary file", error);
    }
    errno = 0;
    bool written = std::fwrite(bytes, 1, count, file) == count;
    int error = errno ? errno : EIO;
    bool closed = std::fclose(file) == 0;
    if (written && !closed)
        error = errno ? errno : EIO;
    if (!written || !closed) {
        unlink(temporary.c_str());
        return fail(name, "write failed", error);
    }
    if (std::rename(temporary.c_str(), name) != 0) {
        error = errno;
        unlink(temporary.c_str());
        return fail(name, "cannot replace it", error);
    }
    return 1;
}
