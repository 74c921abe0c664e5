#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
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
