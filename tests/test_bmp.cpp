#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "bgr.h"
#include "bmp.h"
#include "child_process.h"
#include "scratch_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define PREWARP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PREWARP_ASAN 1
#endif
#endif

namespace {

// The fields of a BMP file that matter to the reader; the rest are what any
// writer puts there.
struct Header {
    int32_t width;
    int32_t height;
    uint16_t planes = 1;
    uint16_t bpp = 24;
};

void put(std::string &to, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to += char((value >> (8 * i)) & 0xff);
}

// The 54 bytes of the headers; the pixel data follows them.
std::string headerBytes(const Header &h, uint32_t dataBytes)
{
    const uint32_t offset = 54;
    std::string b = "BM";
    put(b, offset + dataBytes, 4);
    put(b, 0, 4);
    put(b, offset, 4);
    put(b, offset - 14, 4);
    put(b, uint32_t(h.width), 4);
    put(b, uint32_t(h.height), 4);
    put(b, h.planes, 2);
    put(b, h.bpp, 2);
    put(b, 0, 4);
    put(b, dataBytes, 4);
    put(b, 2835, 4);
    put(b, 2835, 4);
    put(b, 0, 4);
    put(b, 0, 4);
    return b;
}

const char padByte = char(0xee);

// Stored rows as a BMP writer makes them: B, G, R bytes that differ from
// pixel to pixel and row to row, each row padded to 4 bytes with padByte.
std::string storedRows(uint32_t width, uint32_t rows)
{
    std::string data;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                data += char(1 + x * 3 + c + r * 50);
        while (data.size() % 4)
            data += padByte;
    }
    return data;
}

std::string bmpFile(const Header &h)
{
    std::string data = storedRows(std::abs(h.width), std::abs(h.height));
    return headerBytes(h, data.size()) + data;
}

// What the reader should hand on: stored rows with blue and red exchanged
// in each pixel, padding as stored, bottom row first.
std::string expectedBlock(const std::string &stored, uint32_t width, uint32_t rows, bool topDown)
{
    size_t rowBytes = (width * 3 + 3) / 4 * 4;
    std::string block;
    for (uint32_t i = 0; i < rows; ++i) {
        std::string row = stored.substr((topDown ? rows - 1 - i : i) * rowBytes, rowBytes);
        for (uint32_t x = 0; x < width; ++x)
            std::swap(row[x * 3], row[x * 3 + 2]);
        block += row;
    }
    return block;
}

struct Loaded {
    int result;
    std::string out;
    Image image;
};

int openDescriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

// Every test runs in its own empty directory, so that the reader gets the
// name the program gives it and the messages read exactly as they will.
class Reader : public testing::Test {
protected:
    void SetUp() override
    {
        dir = makeScratchDirectory("test_bmp");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(getcwd(previous, sizeof previous), previous);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        for (unsigned char *p : blocks)
            std::free(p);
        EXPECT_EQ(chdir(previous), 0);
        removeScratchDirectory(dir);
        EXPECT_NE(access(dir.c_str(), F_OK), 0) << dir << " was left behind";
    }

    Loaded load(const std::optional<std::string> &file)
    {
        std::remove("pic.bmp");
        if (file)
            writeFile("pic.bmp", *file);
        return loadAsItIs();
    }

    void writeFile(const char *name, const std::string &bytes)
    {
        FILE *f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    // Loads "pic.bmp" as the test left it.
    Loaded loadAsItIs()
    {
        int descriptors = openDescriptors();
        Loaded l;
        l.image.pixels = reinterpret_cast<unsigned char *>(&l); // must be overwritten
        testing::internal::CaptureStdout();
        l.result = ImageLoad("pic.bmp", &l.image);
        std::fflush(stdout);
        l.out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(openDescriptors(), descriptors) << "the file was left open";
        if (l.result)
            blocks.push_back(l.image.pixels);
        return l;
    }

    std::string block(const Loaded &l, size_t bytes)
    {
        return std::string(reinterpret_cast<const char *>(l.image.pixels), bytes);
    }

    std::string dir;
    char previous[4096];
    std::vector<unsigned char *> blocks;
};

const std::string progress84 = "Width of pic.bmp: 8\nHeight of pic.bmp: 4\n";

// One case of the table of pictures that the window tests share
// (tests/bmp_cases.py, written out at build time).
struct Case {
    std::string name;
    std::optional<std::string> file;
    std::string out;
    int status;
    // The block ImageLoad hands on, when it succeeds.
    std::string block;
};

std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Lines of name, file, standard output in hex, exit status and block file,
// separated by tabs; the files lie beside the table.
std::vector<Case> sharedCases()
{
    const std::string dir = BMP_CASES_DIR;
    std::ifstream table(dir + "/cases.tsv");
    EXPECT_TRUE(table) << "no table of pictures in " << dir;
    std::vector<Case> cases;
    for (std::string line; std::getline(table, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        fields.resize(5);
        Case c{fields[0], std::nullopt, fromHex(fields[2]), std::stoi(fields[3]), ""};
        if (!fields[1].empty())
            c.file = contents(dir + "/" + fields[1]);
        if (!fields[4].empty())
            c.block = contents(dir + "/" + fields[4]);
        cases.push_back(c);
    }
    EXPECT_FALSE(cases.empty());
    return cases;
}

TEST_F(Reader, SharedTableOfPictures)
{
    for (const Case &c : sharedCases()) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.file);
        EXPECT_EQ(l.out, c.out);
        // The program exits with status 1 exactly when the reader fails.
        EXPECT_EQ(l.result, c.status == 0 ? 1 : 0);
        if (l.result)
            EXPECT_EQ(block(l, c.block.size()), c.block);
        else
            EXPECT_EQ(l.image.pixels, nullptr);
    }
}

// The headers of a picture without its pixel data.
std::string headerOnly(uint32_t width, uint32_t height)
{
    return headerBytes(Header{int32_t(width), int32_t(height)}, 0);
}

int bindSocket(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    int bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    close(fd);
    return bound;
}

// Only a regular file is opened: anything else is refused at once, without
// waiting for a writer that never comes. Each load runs in a child, so that
// a reader that blocks fails the test instead of hanging it.
TEST_F(Reader, FileKinds)
{
    const std::string good = bmpFile(Header{8, 4});
    // So that nobody, too, finds the files here; this directory is the
    // child's working directory, whatever the directories above it allow.
    ASSERT_EQ(chmod(".", 0711), 0);
    struct Kind {
        const char *name;
        std::function<int()> make; // 0 when made
        std::string out;
        int result;
        bool unprivileged = false; // read by a child that is not root
    };
    const std::vector<Kind> kinds = {
        {"directory", [] { return mkdir("pic.bmp", 0755); },
         "pic.bmp is not a regular file but a directory.\n", 0},
        {"link to a directory", [] { return symlink(".", "pic.bmp"); },
         "pic.bmp is not a regular file but a directory.\n", 0},
        {"named pipe", [] { return mkfifo("pic.bmp", 0644); },
         "pic.bmp is not a regular file but a named pipe.\n", 0},
        {"socket", [] { return bindSocket("pic.bmp"); },
         "pic.bmp is not a regular file but a socket.\n", 0},
        {"link to a character device", [] { return symlink("/dev/null", "pic.bmp"); },
         "pic.bmp is not a regular file but a character device.\n", 0},
        // Made in the temporary directory and never opened; only root may.
        {"block device", [] { return mknod("pic.bmp", S_IFBLK | 0600, makedev(7, 0)); },
         "pic.bmp is not a regular file but a block device.\n", 0},
        {"link to a regular file",
         [&] {
             writeFile("real.bmp", good);
             return symlink("real.bmp", "pic.bmp");
         },
         progress84, 1},
        {"dangling link", [] { return symlink("missing.bmp", "pic.bmp"); },
         "File Not Found : pic.bmp\n", 0},
        // Any other reason it cannot be opened is named.
        {"link to itself", [] { return symlink("pic.bmp", "pic.bmp"); },
         "Cannot open pic.bmp: Too many levels of symbolic links\n", 0},
        {"no permission to read",
         [&] {
             writeFile("pic.bmp", good);
             return chmod("pic.bmp", 0000);
         },
         "Cannot open pic.bmp: Permission denied\n", 0, true},
        // The same child reads the file once it may.
        {"permission to read",
         [&] {
             writeFile("pic.bmp", good);
             return chmod("pic.bmp", 0444);
         },
         progress84, 1, true},
    };
    const std::string rgb84 = expectedBlock(storedRows(8, 4), 8, 4, false);
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        std::remove("pic.bmp");
        if (k.make() != 0) {
            std::printf("%s: cannot be made here (%s), not tried\n", k.name, std::strerror(errno));
            continue;
        }
        ChildRun run = runInChild([&] {
            if (k.unprivileged && !becomeUnprivileged())
                return 6;
            int descriptors = openDescriptors();
            Image image;
            image.pixels = nullptr;
            int result = ImageLoad("pic.bmp", &image);
            if (openDescriptors() != descriptors)
                return 3;
            if (result == 1 && std::string(reinterpret_cast<char *>(image.pixels), 96) != rgb84)
                return 4;
            if (result == 0 && image.pixels)
                return 5;
            return result;
        });
        EXPECT_EQ(run.out, k.out);
        EXPECT_TRUE(exitedWith(run, k.result)) << "wait status " << run.status;
    }
}

// LoadGLTextures sets the limit from GL_MAX_TEXTURE_SIZE; the reader refuses
// a larger picture before it reads, or even allocates, the pixel data.
TEST_F(Reader, TextureSizeLimit)
{
    struct NoLimitAfterwards {
        ~NoLimitAfterwards() { textureSizeLimit = 0; }
    } restore;
    Header h48{4, 8};
    Header bpp32{8, 4};
    bpp32.bpp = 32;
    const std::string progress48 = "Width of pic.bmp: 4\nHeight of pic.bmp: 8\n";
    struct Row {
        const char *name;
        unsigned long limit;
        std::string file;
        std::string out;
        int result;
    };
    const std::vector<Row> rows = {
        {"wider than the limit", 7, bmpFile(Header{8, 4}),
         progress84 + "OpenGL cannot take pic.bmp as a texture: 8 x 4 pixels, more than "
                      "GL_MAX_TEXTURE_SIZE (7) in width or height.\n",
         0},
        {"taller than the limit", 7, bmpFile(h48),
         progress48 + "OpenGL cannot take pic.bmp as a texture: 4 x 8 pixels, more than "
                      "GL_MAX_TEXTURE_SIZE (7) in width or height.\n",
         0},
        {"at the limit", 8, bmpFile(Header{8, 4}), progress84, 1},
        {"no limit", 0, bmpFile(Header{8, 4}), progress84, 1},
        // Refused before the read: the file has no pixel data at all.
        {"header only, 4 GB of pixels", 16384, headerOnly(32768, 43690),
         "Width of pic.bmp: 32768\nHeight of pic.bmp: 43690\n"
         "OpenGL cannot take pic.bmp as a texture: 32768 x 43690 pixels, more than "
         "GL_MAX_TEXTURE_SIZE (16384) in width or height.\n",
         0},
        {"header only, no limit", 0, headerOnly(16385, 1),
         "Width of pic.bmp: 16385\nHeight of pic.bmp: 1\nError reading image data from "
         "pic.bmp.\n",
         0},
        // The other checks come first.
        {"2^32 bytes and more", 16384, headerOnly(65536, 65536),
         "Width of pic.bmp: 65536\nHeight of pic.bmp: 65536\n"
         "Picture in pic.bmp is too large: 65536 x 65536 pixels need 12884901888 bytes.\n",
         0},
        {"32 bpp", 7, bmpFile(bpp32), progress84 + "Bpp from pic.bmp is not 24: 32\n", 0},
        {"empty, wider than the limit", 16384, headerOnly(20000, 0),
         "Width of pic.bmp: 20000\nHeight of pic.bmp: 0\n"
         "Picture in pic.bmp is empty: 20000 x 0 pixels.\n",
         0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        textureSizeLimit = r.limit;
        Loaded l = load(r.file);
        EXPECT_EQ(l.out, r.out);
        EXPECT_EQ(l.result, r.result);
        if (!r.result) {
            EXPECT_EQ(l.image.pixels, nullptr);
        }
    }
}

// Just below 2^32 bytes the block is allocated; in a child whose address
// space is smaller than that, the allocation fails. The same file with a
// texture limit is refused before it allocates.
TEST_F(Reader, FailedAllocationOfThePixelBlock)
{
#ifdef PREWARP_ASAN
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    writeFile("pic.bmp", headerOnly(1, (1u << 30) - 1));
    const std::string progress = "Width of pic.bmp: 1\nHeight of pic.bmp: 1073741823\n";
    struct Row {
        unsigned long limit;
        std::string out;
    };
    for (const Row &r :
         {Row{0, progress + "Error allocating memory for color-corrected image data\n"},
          Row{16384, progress + "OpenGL cannot take pic.bmp as a texture: 1 x 1073741823 "
                                "pixels, more than GL_MAX_TEXTURE_SIZE (16384) in width or "
                                "height.\n"}}) {
        SCOPED_TRACE(r.limit);
        ChildRun run = runInChild([&] {
            const rlim_t threeGiB = rlim_t(3) << 30;
            rlimit limit{threeGiB, threeGiB};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                return 2;
            textureSizeLimit = r.limit;
            Image image;
            int result = ImageLoad("pic.bmp", &image);
            return result == 0 && image.pixels ? 3 : result;
        });
        EXPECT_EQ(run.out, r.out);
        EXPECT_TRUE(exitedWith(run, 0)) << "wait status " << run.status;
    }
}

TEST_F(Reader, EightByFourHeldAsRedGreenBlue)
{
    std::string file = bmpFile(Header{8, 4});
    file.replace(54, 3, "\x10\x20\x30");
    Loaded l = load(file);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.out, progress84);
    EXPECT_EQ(l.image.width, 8u);
    EXPECT_EQ(l.image.height, 4u);
    EXPECT_EQ(block(l, 3), "\x30\x20\x10");
    EXPECT_EQ(block(l, 96), expectedBlock(file.substr(54), 8, 4, false));
}

// Rows of 5 pixels are 15 bytes and one of padding, in the file and in the
// block: the upload reads rows from 4-byte boundaries.
TEST_F(Reader, PaddedRowsKeepTheirPadding)
{
    Loaded l = load(bmpFile(Header{5, 3}));
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "Width of pic.bmp: 5\nHeight of pic.bmp: 3\n");
    EXPECT_EQ(l.image.width, 5u);
    EXPECT_EQ(l.image.height, 3u);
    std::string b = block(l, 48);
    EXPECT_EQ(b, expectedBlock(storedRows(5, 3), 5, 3, false));
    for (size_t pad : {15, 31, 47})
        EXPECT_EQ(b[pad], padByte) << "byte " << pad;
    // The first pixel of the second row, stored as 51 52 53.
    EXPECT_EQ(b.substr(16, 3), "\x35\x34\x33");
}

TEST_F(Reader, TopRowFirstComesOutBottomRowFirst)
{
    struct Size {
        int32_t width;
        uint32_t rows;
    };
    for (Size s : {Size{8, 4}, Size{5, 3}, Size{2, 1}, Size{3, 2}}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.rows));
        Loaded l = load(bmpFile(Header{s.width, -int32_t(s.rows)}));
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(l.out, "Width of pic.bmp: " + std::to_string(s.width) +
                             "\nHeight of pic.bmp: " + std::to_string(s.rows) + "\n");
        EXPECT_EQ(l.image.height, s.rows);
        std::string stored = storedRows(s.width, s.rows);
        EXPECT_EQ(block(l, stored.size()), expectedBlock(stored, s.width, s.rows, true));
    }
}

TEST(ExchangeBlueRed, ScalarExchangesFirstAndThirdByteOnly)
{
    std::vector<unsigned char> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    exchangeBlueRedScalar(bytes.data(), 3);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 9, 8, 7, 10}));
}

// Every length around the 16-pixel groups, from every alignment, with
// guard bytes on both sides.
TEST(ExchangeBlueRed, Ssse3MatchesScalar)
{
    if (!ssse3Available())
        GTEST_SKIP() << "no SSSE3 on this CPU";
    std::mt19937 random(7);
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 100; ++n)
        counts.push_back(n);
    for (size_t n : {255, 256, 257, 1000, 4097})
        counts.push_back(n);
    for (size_t count : counts)
        for (size_t shift = 0; shift < 16; ++shift) {
            std::vector<unsigned char> a(count * 3 + 64);
            for (unsigned char &byte : a)
                byte = static_cast<unsigned char>(random());
            std::vector<unsigned char> b = a;
            exchangeBlueRedScalar(a.data() + 16 + shift, count);
            exchangeBlueRedSsse3(b.data() + 16 + shift, count);
            ASSERT_EQ(a, b) << count << " pixels from offset " << shift;
        }
}

// Large pictures are shared among threads: every pixel of every row is
// exchanged once, whatever the split, and the padding between rows stays.
TEST(ExchangeBlueRed, RowsOfLargePicturesSplitAmongThreads)
{
    struct Size {
        size_t width, rows;
    };
    std::mt19937 random(11);
    for (Size s : {Size{2048, 1500}, Size{1365, 2003}, Size{4096, 3001}, Size{3, 1}}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.rows));
        size_t rowBytes = (s.width * 3 + 3) / 4 * 4;
        std::vector<unsigned char> block(rowBytes * s.rows);
        for (unsigned char &byte : block)
            byte = static_cast<unsigned char>(random());
        std::vector<unsigned char> expected = block;
        for (size_t row = 0; row < s.rows; ++row)
            exchangeBlueRedScalar(expected.data() + row * rowBytes, s.width);
        exchangeBlueRedInRows(block.data(), s.width, s.rows, rowBytes);
        ASSERT_TRUE(block == expected);
    }
}

} // namespace
