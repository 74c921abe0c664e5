// libFuzzer target for the picture reader: each input is a whole "pic.bmp".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "bmp.h"

namespace {

char path[] = "/tmp/fuzz_bmp.XXXXXX";

void removeFile()
{
    unlink(path);
}

uint64_t paddedRowBytes(uint32_t width)
{
    return (uint64_t(width) * 3 + 3) & ~uint64_t(3);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        std::exit(1);
    }
    close(fd);
    std::atexit(removeFile);
    // The reader's messages would drown libFuzzer's.
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::perror("/dev/null");
        std::exit(1);
    }
    return 0;
}

uint32_t field(const uint8_t *data, size_t at)
{
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

// A header that asks for a block of many megabytes behind a few bytes of
// input takes the same path as a small one (the unit tests cover it), yet
// allocating it makes a run a hundred times slower. A negative width is
// refused before anything is allocated.
bool asksForAHugeBlock(const uint8_t *data, size_t size)
{
    if (size < 26 || int32_t(field(data, 18)) < 0)
        return false;
    uint32_t height = field(data, 22);
    uint32_t rows = int32_t(height) < 0 ? 0u - height : height;
    uint64_t bytes = paddedRowBytes(field(data, 18)) * rows;
    return bytes > (uint64_t(64) << 20) && bytes < (uint64_t(1) << 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (asksForAHugeBlock(data, size))
        return -1; // not worth keeping in the corpus
    FILE *file = std::fopen(path, "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();

    Image image;
    if (!ImageLoad(path, &image)) {
        if (image.pixels)
            std::abort();
        return 0;
    }
    // Touch every byte that the texture upload reads, so that the address
    // sanitizer sees a block too short for it.
    volatile unsigned char sum = 0;
    uint64_t bytes = paddedRowBytes(image.width) * image.height;
    for (uint64_t i = 0; i < bytes; ++i)
        sum = sum + image.pixels[i];
    std::free(image.pixels);
    return 0;
}
