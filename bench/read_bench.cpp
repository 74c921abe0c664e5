// Times ImageLoad against one plain read of the same pixel bytes into one
// malloc block, in turn, with the file in the page cache:
//   bench_read RUNS FILE.bmp
// Prints one line: imageload_ms read_ms ratio ratio_min ratio_max, the
// figures medians over the pairs, the ratio the median of the pairs'
// ratios, followed by the smallest and the largest of those. ImageLoad's
// progress lines go to /dev/null.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bmp.h"
#include "huge_pages.h"
#include "paired_runs.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *fileName;
uint32_t width, height;
FILE *results;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_read: %s\n", what.c_str());
    std::exit(1);
}

// Reads the whole file once, so that every timed read finds it cached, and
// takes the picture's size from its header.
void warmUp()
{
    FILE *file = std::fopen(fileName, "rb");
    if (!file)
        fail(std::string("cannot open ") + fileName);
    std::vector<unsigned char> chunk(1 << 20);
    size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got < 26)
        fail(std::string(fileName) + " is too short for a BMP file");
    std::memcpy(&width, &chunk[18], 4);
    std::memcpy(&height, &chunk[22], 4);
    while (std::fread(chunk.data(), 1, chunk.size(), file) > 0) {
    }
    std::fclose(file);
}

double timeImageLoad()
{
    Clock::time_point start = Clock::now();
    Image image = {};
    int loaded = ImageLoad(fileName, &image);
    std::free(image.pixels);
    Clock::time_point end = Clock::now();
    if (!loaded)
        fail(std::string("ImageLoad failed on ") + fileName);
    if (image.width != width || image.height != height)
        fail("ImageLoad read another size than the header's");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double timePlainRead()
{
    Clock::time_point start = Clock::now();
    size_t count = size_t(width) * height * 3;
    FILE *file = std::fopen(fileName, "rb");
    unsigned char *pixels = static_cast<unsigned char *>(std::malloc(count));
    if (pixels)
        preferHugePages(pixels, count); // as ImageLoad's block
    bool read = file && pixels && std::fseek(file, 54, SEEK_SET) == 0 &&
                std::fread(pixels, 1, count, file) == count;
    if (file)
        std::fclose(file);
    std::free(pixels);
    Clock::time_point end = Clock::now();
    if (!read)
        fail(std::string("the plain read of ") + fileName + " failed");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The results keep the real standard output; ImageLoad's lines go nowhere.
void silenceStandardOutput()
{
    std::fflush(stdout);
    results = fdopen(dup(1), "w");
    if (!results || !std::freopen("/dev/null", "w", stdout))
        fail("cannot redirect standard output");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_read RUNS FILE.bmp\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    if (runs < 1)
        fail("RUNS must be at least 1");
    fileName = argv[2];
    silenceStandardOutput();
    warmUp();

    timeImageLoad();
    timePlainRead();
    PairedRuns milliseconds;
    for (int i = 0; i < runs; ++i) {
        double a = timeImageLoad();
        double b = timePlainRead();
        milliseconds.add(a, b);
    }
    milliseconds.print(results, 1);
    std::fprintf(results, "\n");
    std::fclose(results);
    return 0;
}
