#include "outfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
const int mostLinks = 40;

int fail(const char *name, const char *what, int error)
{
    std::printf("Cannot write %s: %s: %s\n", name, what, std::strerror(error));
    return 0;
}

// What opening the file for writing says: it is not written at all.
int refuse(const char *name, int error)
{
    std::printf("Cannot write %s: %s\n", name, std::strerror(error));
    return 0;
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file at the end of the chain of links that starts at name: that file
// is replaced, the links stay. A link's relative target is taken from the
// link's own directory. Returns 0, or the error that stopped the chain; at
// the end, status is the file's when exists is set.
int finalTarget(const char *name, std::string *target, struct stat *status, bool *exists)
{
    std::string path = name;
    for (int links = 0;; ++links) {
        if (lstat(path.c_str(), status) != 0) {
            if (errno != ENOENT)
                return errno;
            // A dangling link: the file it names is created.
            *exists = false;
            *target = path;
            return 0;
        }
        if (!S_ISLNK(status->st_mode)) {
            *exists = true;
            *target = path;
            return 0;
        }
        if (links == mostLinks)
            return ELOOP;
        char linked[PATH_MAX];
        ssize_t length = readlink(path.c_str(), linked, sizeof linked);
        if (length < 0)
            return errno;
        if (size_t(length) == sizeof linked)
            return ENAMETOOLONG;
        std::string next(linked, size_t(length));
        path = next[0] == '/' ? next : directoryOf(path) + "/" + next;
    }
}

// Writes the bytes in one call and closes the file. Returns 0, or the error
// of the write, of the last flush or of the close.
int writeAndClose(FILE *file, const unsigned char *bytes, size_t count)
{
    errno = 0;
    bool written = std::fwrite(bytes, 1, count, file) == count;
    int error = errno ? errno : EIO;
    bool closed = std::fclose(file) == 0;
    if (written && !closed)
        error = errno ? errno : EIO;
    return written && closed ? 0 : error;
}

// A device or a named pipe is not a file to replace (renaming over
// /dev/null would replace the device itself): it takes the bytes as any
// writer's. fd is open on it for writing.
int writeInto(const char *name, int fd, const unsigned char *bytes, size_t count)
{
    int flags = fcntl(fd, F_GETFL);
    FILE *file = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        return fail(name, "cannot open it", error);
    }
    int error = writeAndClose(file, bytes, count);
    return error ? fail(name, "write failed", error) : 1;
}

// mkstemp creates the file with mode 0600; give it the mode fopen would.
void useDefaultMode(int fd)
{
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// The temporary file's name, beside the file it replaces. Not a secret,
// only unlikely to be taken; a name that is taken is drawn again.
std::string temporaryName(const std::string &base)
{
    static std::minstd_rand random(unsigned(std::time(nullptr)) ^ unsigned(getpid()) << 12 ^
                                   unsigned(clock()));
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = base + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return name;
}

// Gives the unnamed file open at fd the name path. Returns 0 or the error.
int linkUnnamed(int fd, const std::string &path)
{
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return errno;
    // AT_EMPTY_PATH may need a privilege; the link in /proc does not.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// Closes the file open at fd, which has just been given the name path; a
// failing close takes the name away again. Returns 1 on success.
int closeNamed(const char *name, int fd, const std::string &path)
{
    if (close(fd) == 0)
        return 1;
    int error = errno;
    unlink(path.c_str());
    return fail(name, "write failed", error);
}

// The last step of a replacement: the complete temporary file takes the
// target's place, or goes.
int renameOver(const char *name, const std::string &temporary, const std::string &target)
{
    if (std::rename(temporary.c_str(), target.c_str()) == 0)
        return 1;
    int error = errno;
    unlink(temporary.c_str());
    return fail(name, "cannot replace it", error);
}

// Where the file system has no unnamed files: a named temporary file, which
// a killed run leaves behind.
int replaceThroughNamedFile(const char *name, const std::string &target, const mode_t *oldMode,
                            const unsigned char *bytes, size_t count)
{
    std::string temporary = directoryOf(target) + "/" + baseOf(target) + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0)
        return fail(name, "cannot create a temporary file", errno);
    if (!oldMode)
        useDefaultMode(fd);
    else if (fchmod(fd, *oldMode) != 0) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return fail(name, "cannot give the temporary file its mode", error);
    }

    FILE *file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return fail(name, "cannot open the temporary file", error);
    }
    if (int error = writeAndClose(file, bytes, count)) {
        unlink(temporary.c_str());
        return fail(name, "write failed", error);
    }
    return renameOver(name, temporary, target);
}

// Writes the bytes to an unnamed file in target's directory and names it
// only once it is complete: a new file gets target's name directly, an
// existing target has the file renamed over it. A run killed at any point
// leaves no half-written file; only a kill between the naming and the
// rename leaves the complete file beside the old target. oldMode is
// the mode of the file replaced, null for a new file (which then gets the
// mode the umask leaves).
int replace(const char *name, const std::string &target, const mode_t *oldMode,
            const unsigned char *bytes, size_t count)
{
    std::string directory = directoryOf(target);
    int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        return replaceThroughNamedFile(name, target, oldMode, bytes, count);
    if (fd < 0)
        return fail(name, "cannot create a temporary file", errno);
    if (oldMode && fchmod(fd, *oldMode) != 0) {
        int error = errno;
        close(fd);
        return fail(name, "cannot give the temporary file its mode", error);
    }

    // The stream closes a copy of the descriptor, so that a failing last
    // flush or close shows before the file gets a name.
    int writer = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE *file = writer < 0 ? nullptr : fdopen(writer, "wb");
    if (!file) {
        int error = errno;
        if (writer >= 0)
            close(writer);
        close(fd);
        return fail(name, "cannot open the temporary file", error);
    }
    if (int error = writeAndClose(file, bytes, count)) {
        close(fd);
        return fail(name, "write failed", error);
    }

    // A first capture takes its final name at once, so that a kill at any
    // point leaves either no file or the whole frame. Should the name be
    // taken meanwhile, the file is replaced like any other.
    if (!oldMode) {
        int error = linkUnnamed(fd, target);
        if (!error)
            return closeNamed(name, fd, target);
        if (error != EEXIST) {
            close(fd);
            return fail(name, "cannot name the file", error);
        }
    }

    std::string temporary;
    int error = EEXIST;
    for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
        temporary = directory + "/" + temporaryName(baseOf(target));
        error = linkUnnamed(fd, temporary);
    }
    if (error) {
        close(fd);
        return fail(name, "cannot name the temporary file", error);
    }
    if (!closeNamed(name, fd, temporary))
        return 0;
    return renameOver(name, temporary, target);
}

} // namespace

int writeWholeFile(const char *name, const unsigned char *bytes, size_t count)
{
    std::string target;
    struct stat status;
    bool exists;
    if (int error = finalTarget(name, &target, &status, &exists))
        return fail(name, "cannot follow the link", error);
    if (!exists)
        return replace(name, target, nullptr, bytes, count);

    // Only a file this run may write is replaced. A directory is refused
    // here too (EISDIR), a named pipe without a reader (ENXIO).
    int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(name, errno);
    if (fstat(fd, &status) == 0 && !S_ISREG(status.st_mode))
        return writeInto(name, fd, bytes, count);
    close(fd);
    mode_t oldMode = status.st_mode & 07777;
    return replace(name, target, &oldMode, bytes, count);
}
