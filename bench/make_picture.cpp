// Writes a square 24-bit BMP picture: bench_picture SIZE OUTPUT.bmp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Stores the low byte first, as BMP does, whatever the host's byte order: 0x1234 becomes 0x34,
// 0x12.
void put16(unsigned char *at, uint32_t value)
{
    at[0] = value & 0xff;
    at[1] = (value >> 8) & 0xff;
}

void put32(unsigned char *at, uint32_t value)
{
    put16(at, value & 0xffff);
    put16(at + 2, value >> 16);
}

// Fields not set here, such as the compression, rely on the caller's zeroed array; zero means
// uncompressed. At size 16384, dataBytes is 49152 * 16384 = 805,306,368, which still fits in 32
// bits.
void fillHeader(unsigned char *header, uint32_t size, uint32_t rowBytes)
{
    uint32_t dataBytes = rowBytes * size;
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, 54 + dataBytes);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, size);
    put32(header + 22, size);
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, dataBytes);
    put32(header + 38, 2835);
    put32(header + 42, 2835);
}

// A colour ramp, so that no two neighbouring rows are alike.
void fillRow(std::vector<unsigned char> &row, uint32_t size, uint32_t y)
{
    for (uint32_t x = 0; x < size; ++x) {
        row[x * 3] = (x + y) & 0xff;
        // Multiplying before dividing keeps the ramp in integers: size 4 gives 0, 63, 127, 191.
        row[x * 3 + 1] = (y * 255 / size) & 0xff;
        row[x * 3 + 2] = (x * 255 / size) & 0xff;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_picture SIZE OUTPUT.bmp\n");
        return 2;
    }
    long size = std::strtol(argv[1], nullptr, 10);
    if (size < 1 || size > 16384) {
        std::fprintf(stderr, "bench_picture: size must be 1 to 16384\n");
        return 2;
    }
    // BMP rows fill a multiple of four bytes: size 5 needs 15 and gets 16. fillRow leaves the
    // padding byte at zero.
    uint32_t rowBytes = (uint32_t(size) * 3 + 3) / 4 * 4;
    FILE *file = std::fopen(argv[2], "wb");
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    unsigned char header[54] = {};
    fillHeader(header, uint32_t(size), rowBytes);
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    std::vector<unsigned char> row(rowBytes, 0);
    for (uint32_t y = 0; written && y < uint32_t(size); ++y) {
        fillRow(row, uint32_t(size), y);
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    // fclose stands first so that it runs even after a failed write; it also flushes the buffer,
    // so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
