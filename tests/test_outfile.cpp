#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "outfile.h"
#include "scratch_dir.h"

namespace {

// As large as a frame, and different from byte to byte.
std::vector<unsigned char> frame()
{
    std::vector<unsigned char> bytes(1620000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 900);
    return bytes;
}

const std::vector<unsigned char> bytes = frame();
const std::string frameText(bytes.begin(), bytes.end());
const std::string oldText = "the old outraw\n";

// The content of a regular file; nothing for anything else, which might
// never answer.
std::string contentOf(const std::string &path)
{
    std::string content;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return content;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            content.append(buffer, got);
        std::fclose(f);
    }
    return content;
}

void makeFile(const std::string &path, const std::string &content, mode_t mode)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

struct Written {
    int result;
    std::string out;
};

Written writeOutraw()
{
    testing::internal::CaptureStdout();
    int result = writeWholeFile("outraw", bytes.data(), bytes.size());
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout()};
}

// Each test works in "work", a directory of its own temporary directory, so
// that a link followed from the wrong place still lands inside the latter.
// Everything in the temporary directory is listed: a stray temporary file
// shows there.
class OutFile : public testing::Test {
protected:
    void SetUp() override
    {
        root = makeScratchDirectory("test_outfile");
        ASSERT_FALSE(root.empty());
        // Reachable by the unprivileged user that some tests become.
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/work").c_str(), 0755), 0);
        ASSERT_EQ(getcwd(previous, sizeof previous), previous);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        previousMask = umask(027);
    }

    void TearDown() override
    {
        umask(previousMask);
        EXPECT_EQ(chdir(previous), 0);
        removeScratchDirectory(root);
        struct stat status;
        EXPECT_NE(lstat(root.c_str(), &status), 0) << root << " was left behind";
    }

    // Empties the working directory.
    void freshWork()
    {
        scratch::removeTree((root + "/work").c_str());
        ASSERT_EQ(mkdir((root + "/work").c_str(), 0755), 0);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    }

    static std::vector<std::string> entries(const std::string &directory)
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(directory.c_str())) {
            while (dirent *entry = readdir(d))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            closedir(d);
        }
        return names;
    }

    // Every entry of the temporary directory, from it: "work/" for a
    // directory, "work/outraw -> real" for a link, "work/real" for the rest.
    std::set<std::string> listing(const std::string &under = "") const
    {
        std::set<std::string> all;
        for (const std::string &entry : entries(root + "/" + under)) {
            std::string path = under + entry;
            struct stat status;
            lstat((root + "/" + path).c_str(), &status);
            if (S_ISDIR(status.st_mode)) {
                all.insert(path + "/");
                for (const std::string &inner : listing(path + "/"))
                    all.insert(inner);
            } else if (S_ISLNK(status.st_mode)) {
                char target[4096];
                ssize_t length = readlink((root + "/" + path).c_str(), target, sizeof target);
                all.insert(path + " -> " +
                           std::string(target, size_t(std::max<ssize_t>(length, 0))));
            } else {
                all.insert(path);
            }
        }
        return all;
    }

    std::string root;
    char previous[4096];
    mode_t previousMask = 0;
};

// The mode of a new file follows the umask; a replaced file keeps its own,
// whatever the umask (027 here) would give.
TEST_F(OutFile, Modes)
{
    struct Row {
        const char *name;
        std::optional<mode_t> old;
        mode_t expected;
    };
    for (const Row &r :
         {Row{"new file", std::nullopt, 0640}, Row{"0600", 0600, 0600}, Row{"0640", 0640, 0640},
          Row{"0644", 0644, 0644}, Row{"0666", 0666, 0666}, Row{"0755", 0755, 0755}}) {
        SCOPED_TRACE(r.name);
        unlink("outraw");
        if (r.old)
            makeFile("outraw", oldText, *r.old);
        Written w = writeOutraw();
        EXPECT_EQ(w.result, 1);
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(modeOf("outraw"), r.expected);
        EXPECT_TRUE(contentOf("outraw") == frameText);
        EXPECT_EQ(listing(), (std::set<std::string>{"work/", "work/outraw"}));
    }
}

// The file at the end of the links gets the bytes and keeps its mode; the
// links stay as they were.
TEST_F(OutFile, Links)
{
    std::string work = root + "/work";
    struct Row {
        const char *name;
        std::function<void()> make;
        std::string target; // from the temporary directory
        mode_t mode;
    };
    const std::vector<Row> rows = {
        {"relative",
         [] {
             makeFile("real", oldText, 0600);
             symlink("real", "outraw");
         },
         "work/real", 0600},
        {"absolute",
         [&] {
             makeFile("real", oldText, 0604);
             symlink((work + "/real").c_str(), "outraw");
         },
         "work/real", 0604},
        // Each relative target is taken from its own link's directory.
        {"chain",
         [] {
             mkdir("sub", 0755);
             symlink("sub/second", "outraw");
             symlink("../third", "sub/second");
             symlink("sub/real", "third");
             makeFile("sub/real", oldText, 0660);
         },
         "work/sub/real", 0660},
        {"into the directory above",
         [&] {
             makeFile(root + "/real", oldText, 0600);
             symlink("../real", "outraw");
         },
         "real", 0600},
        {"dangling", [] { symlink("new", "outraw"); }, "work/new", 0640},
        {"dangling into a directory",
         [] {
             mkdir("sub", 0755);
             symlink("sub/new", "outraw");
         },
         "work/sub/new", 0640},
        // The kernel's own bound: 40 links are followed.
        {"40 links",
         [] {
             makeFile("real", oldText, 0600);
             symlink("link1", "outraw");
             for (int i = 1; i < 39; ++i)
                 symlink(("link" + std::to_string(i + 1)).c_str(),
                         ("link" + std::to_string(i)).c_str());
             symlink("real", "link39");
         },
         "work/real", 0600},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        freshWork();
        r.make();
        std::set<std::string> expected = listing();
        expected.insert(r.target);
        Written w = writeOutraw();
        EXPECT_EQ(w.result, 1);
        EXPECT_EQ(w.out, "");
        EXPECT_TRUE(contentOf(root + "/" + r.target) == frameText);
        EXPECT_EQ(modeOf(root + "/" + r.target), r.mode);
        EXPECT_EQ(listing(), expected);
    }
}

// Refusals leave every file as it was and add none. They run in a child that
// is not root, since root may write any file.
TEST_F(OutFile, Refusals)
{
    std::string work = root + "/work";
    struct Row {
        const char *name;
        std::function<void()> make;
        mode_t workMode;
        std::string out;
    };
    const std::vector<Row> rows = {
        {"write-protected", [] { makeFile("outraw", oldText, 0444); }, 0777,
         "Cannot write outraw: Permission denied\n"},
        {"link to a write-protected file",
         [] {
             makeFile("real", oldText, 0444);
             symlink("real", "outraw");
         },
         0777, "Cannot write outraw: Permission denied\n"},
        {"directory", [] { mkdir("outraw", 0777); }, 0777, "Cannot write outraw: Is a directory\n"},
        {"link to a directory", [] { symlink(".", "outraw"); }, 0777,
         "Cannot write outraw: Is a directory\n"},
        {"named pipe without a reader",
         [] {
             mkfifo("outraw", 0);
             chmod("outraw", 0666);
         },
         0777, "Cannot write outraw: No such device or address\n"},
        {"directory not writable", [] { makeFile("outraw", oldText, 0666); }, 0555,
         "Cannot write outraw: cannot create a temporary file: Permission denied\n"},
        {"41 links",
         [] {
             makeFile("real", oldText, 0666);
             symlink("link1", "outraw");
             for (int i = 1; i < 40; ++i)
                 symlink(("link" + std::to_string(i + 1)).c_str(),
                         ("link" + std::to_string(i)).c_str());
             symlink("real", "link40");
         },
         0777, "Cannot write outraw: cannot follow the link: Too many levels of symbolic links\n"},
        {"a loop", [] { symlink("outraw", "outraw"); }, 0777,
         "Cannot write outraw: cannot follow the link: Too many levels of symbolic links\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        freshWork();
        r.make();
        ASSERT_EQ(chmod(work.c_str(), r.workMode), 0);
        std::set<std::string> before = listing();
        std::string old = contentOf("outraw");
        ChildRun run = runInChild([] {
            if (!becomeUnprivileged())
                return 2;
            return writeWholeFile("outraw", bytes.data(), bytes.size());
        });
        EXPECT_EQ(run.out, r.out);
        EXPECT_TRUE(exitedWith(run, 0)) << "wait status " << run.status;
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(contentOf("outraw"), old);
        chmod(work.c_str(), 0755);
    }
}

// In a sticky directory (as /tmp is) only the owner of "outraw" may rename
// over it: the check that the file is writable passes, the rename fails,
// and the complete temporary file must go again.
TEST_F(OutFile, AnotherUsersFileInAStickyDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give outraw to a user other than the writer";
    std::string work = root + "/work";
    makeFile("outraw", oldText, 0666);
    ASSERT_EQ(chmod(work.c_str(), 01777), 0);
    std::set<std::string> before = listing();
    ChildRun run = runInChild([] {
        if (!becomeUnprivileged())
            return 2;
        return writeWholeFile("outraw", bytes.data(), bytes.size());
    });
    chmod(work.c_str(), 0755);
    EXPECT_EQ(run.out, "Cannot write outraw: cannot replace it: Operation not permitted\n");
    EXPECT_TRUE(exitedWith(run, 0)) << "wait status " << run.status;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(contentOf("outraw"), oldText);
}

// Past the file-size limit, with SIGXFSZ ignored, writes fail with EFBIG.
// With the limit just below the frame's size, the stream's direct writes of
// whole blocks pass and only the last flush, at the close, fails.
TEST_F(OutFile, FailedWrites)
{
    struct Row {
        const char *name;
        rlim_t limit;
        bool old;
    };
    for (const Row &r : {Row{"the first write", 1000, true}, Row{"the last flush", 1619000, true},
                         Row{"the last flush, no old file", 1619000, false}}) {
        SCOPED_TRACE(r.name);
        unlink("outraw");
        if (r.old)
            makeFile("outraw", oldText, 0640);
        std::set<std::string> before = listing();
        ChildRun run = runInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{r.limit, r.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            return writeWholeFile("outraw", bytes.data(), bytes.size());
        });
        EXPECT_EQ(run.out, "Cannot write outraw: write failed: File too large\n");
        EXPECT_TRUE(exitedWith(run, 0)) << "wait status " << run.status;
        EXPECT_EQ(listing(), before);
        if (r.old) {
            EXPECT_EQ(contentOf("outraw"), oldText);
            EXPECT_EQ(modeOf("outraw"), 0640u);
        }
    }
}

// A run killed in the middle of the write (here by SIGXFSZ, as by SIGKILL)
// leaves the old file whole and nothing else.
TEST_F(OutFile, KilledWrite)
{
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "old file" : "no old file");
        unlink("outraw");
        if (old)
            makeFile("outraw", oldText, 0640);
        std::set<std::string> before = listing();
        ChildRun run = runInChild([] {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{100000, 100000};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            return writeWholeFile("outraw", bytes.data(), bytes.size());
        });
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGXFSZ)
            << "wait status " << run.status;
        EXPECT_EQ(listing(), before);
        if (old) {
            EXPECT_EQ(contentOf("outraw"), oldText);
        }
    }
}

// A named pipe (as a device) is written into, not replaced. The test holds
// a writer of its own open, so that the reader thread waits for the bytes,
// and closes it afterwards, so that the thread ends whatever happened.
TEST_F(OutFile, NamedPipeIsWrittenInto)
{
    for (bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "link to a named pipe" : "named pipe");
        freshWork();
        const char *pipePath = throughLink ? "pipe" : "outraw";
        ASSERT_EQ(mkfifo(pipePath, 0600), 0);
        if (throughLink) {
            ASSERT_EQ(symlink("pipe", "outraw"), 0);
        }
        std::set<std::string> before = listing();

        int reader = open(pipePath, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        int holder = open(pipePath, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
        std::string received;
        std::thread readAll([&] {
            char buffer[65536];
            ssize_t got;
            while (received.size() < bytes.size() &&
                   (got = read(reader, buffer, sizeof buffer)) > 0)
                received.append(buffer, size_t(got));
        });
        Written w = writeOutraw();
        close(holder);
        readAll.join();
        close(reader);

        EXPECT_EQ(w.result, 1);
        EXPECT_EQ(w.out, "");
        EXPECT_TRUE(received == frameText) << received.size() << " bytes received";
        EXPECT_EQ(listing(), before);
    }
}

} // namespace
