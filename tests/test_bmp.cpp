#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "bgr.h"
#include "bmp.h"

namespace {

// The fields of a BMP file that matter to the reader; the rest are what any
// writer puts there.
struct Header {
    int32_t width;
    int32_t height;
    uint16_t planes = 1;
    uint16_t bpp = 24;
    uint32_t offset = 54;
    std::string signature = "BM";
};

void put(std::string &to, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to += char((value >> (8 * i)) & 0xff);
}

// The 54 bytes of the headers, then zeros up to the offset.
std::string headerBytes(const Header &h, uint32_t dataBytes)
{
    std::string b = h.signature;
    put(b, h.offset + dataBytes, 4);
    put(b, 0, 4);
    put(b, h.offset, 4);
    put(b, h.offset - 14, 4);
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
    b.resize(h.offset, '\0');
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
        char name[] = "/tmp/test_bmp.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        ASSERT_EQ(getcwd(previous, sizeof previous), previous);
        ASSERT_EQ(chdir(name), 0);
    }

    void TearDown() override
    {
        for (unsigned char *p : blocks)
            std::free(p);
        std::remove("pic.bmp");
        EXPECT_EQ(chdir(previous), 0);
        std::remove(dir.c_str());
    }

    Loaded load(const std::optional<std::string> &file)
    {
        std::remove("pic.bmp");
        if (file) {
            FILE *f = std::fopen("pic.bmp", "wb");
            EXPECT_EQ(std::fwrite(file->data(), 1, file->size(), f), file->size());
            std::fclose(f);
        }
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

struct Case {
    const char *name;
    std::optional<std::string> file;
    std::string out;
    int result;
    // The block ImageLoad hands on, when it succeeds.
    std::string block;
};

std::vector<Case> malformedFiles()
{
    const Header h84{8, 4};
    const std::string good = bmpFile(h84);
    const std::string rows84 = storedRows(8, 4);
    const std::string rgb84 = expectedBlock(rows84, 8, 4, false);

    Header planes0 = h84;
    planes0.planes = 0;
    Header bpp32 = h84;
    bpp32.bpp = 32;
    Header width0 = h84;
    width0.width = 0;
    Header height0 = h84;
    height0.height = 0;
    Header unsigned_ = h84;
    unsigned_.signature = "XY";

    // A larger information header: the pixel data really starts at byte 58,
    // yet the reader takes the 96 bytes from byte 54.
    Header later = h84;
    later.offset = 58;
    std::string laterFile = headerBytes(later, rows84.size()) + rows84;
    laterFile.replace(54, 4, "\x01\x02\x03\x04");
    std::string taken = laterFile.substr(54, 96);

    auto huge = [](uint32_t width, uint32_t height) {
        std::string b = headerBytes(Header{int32_t(width), int32_t(height)}, 0);
        return b + std::string(64, '\x55');
    };

    return {
        {"no file", std::nullopt, "File Not Found : pic.bmp\n", 0, ""},
        {"20 bytes", good.substr(0, 20), "Error reading width from pic.bmp.\n", 0, ""},
        {"24 bytes", good.substr(0, 24),
         "Width of pic.bmp: 8\nError reading height from pic.bmp.\n", 0, ""},
        {"26 bytes", good.substr(0, 26), progress84 + "Error reading planes from pic.bmp.\n", 0,
         ""},
        {"28 bytes", good.substr(0, 28), progress84 + "Error reading bpp from pic.bmp.\n", 0, ""},
        {"planes 0", bmpFile(planes0), progress84 + "Planes from pic.bmp is not 1: 0\n", 0, ""},
        {"32 bpp", bmpFile(bpp32), progress84 + "Bpp from pic.bmp is not 24: 32\n", 0, ""},
        {"pixel data one byte short", good.substr(0, good.size() - 1),
         progress84 + "Error reading image data from pic.bmp.\n", 0, ""},
        {"headers only", good.substr(0, 54),
         progress84 + "Error reading image data from pic.bmp.\n", 0, ""},
        {"width 0", bmpFile(width0),
         "Width of pic.bmp: 0\nHeight of pic.bmp: 4\nError reading image data from pic.bmp.\n", 0,
         ""},
        {"height 0", bmpFile(height0),
         "Width of pic.bmp: 8\nHeight of pic.bmp: 0\nError reading image data from pic.bmp.\n", 0,
         ""},
        {"no signature", bmpFile(unsigned_), progress84, 1, rgb84},
        {"pixel data after byte 54", laterFile, progress84, 1, expectedBlock(taken, 8, 4, false)},
        {"trailing bytes", good + std::string(100, '\x77'), progress84, 1, rgb84},
        // Padded rows count: 1 pixel is 4 bytes a row.
        {"2^32 bytes", huge(1, 1u << 30),
         "Width of pic.bmp: 1\nHeight of pic.bmp: 1073741824\n"
         "Picture in pic.bmp is too large: 1 x 1073741824 pixels need 4294967296 bytes.\n",
         0, ""},
        {"65536 x 65536", huge(65536, 65536),
         "Width of pic.bmp: 65536\nHeight of pic.bmp: 65536\n"
         "Picture in pic.bmp is too large: 65536 x 65536 pixels need 12884901888 bytes.\n",
         0, ""},
        {"widest", huge(0xffffffff, 1),
         "Width of pic.bmp: 4294967295\nHeight of pic.bmp: 1\n"
         "Picture in pic.bmp is too large: 4294967295 x 1 pixels need 12884901888 bytes.\n",
         0, ""},
        // Stored top row first with 2^31 rows: more than 64 bits of bytes.
        {"beyond 64 bits", huge(0xffffffff, 0x80000000),
         "Width of pic.bmp: 4294967295\nHeight of pic.bmp: 2147483648\n"
         "Picture in pic.bmp is too large: 4294967295 x 2147483648 pixels need "
         "27670116110564327424 bytes.\n",
         0, ""},
        {"32 bpp too large",
         [] {
             Header h{65536, 65536};
             h.bpp = 32;
             return headerBytes(h, 0);
         }(),
         "Width of pic.bmp: 65536\nHeight of pic.bmp: 65536\nBpp from pic.bmp is not 24: 32\n", 0,
         ""},
        // Just below 2^32 the block is allocated; the short file then fails.
        {"2^32 - 4 bytes", huge(1, (1u << 30) - 1),
         "Width of pic.bmp: 1\nHeight of pic.bmp: 1073741823\n"
         "Error reading image data from pic.bmp.\n",
         0, ""},
    };
}

TEST_F(Reader, MalformedFiles)
{
    for (const Case &c : malformedFiles()) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.file);
        EXPECT_EQ(l.out, c.out);
        EXPECT_EQ(l.result, c.result);
        if (c.result) {
            EXPECT_EQ(l.image.width, 8u);
            EXPECT_EQ(l.image.height, 4u);
            EXPECT_EQ(block(l, c.block.size()), c.block);
        } else {
            EXPECT_EQ(l.image.pixels, nullptr);
        }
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
