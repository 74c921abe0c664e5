/*
 * Swaps the outer two bytes of 3-byte pixels in place, on one thread or several.
 * exchangeBlueRedInRows cuts a picture into bands of whole rows, so that no two threads write the
 * same byte, and each band goes through exchangeRows to exchangeBlueRed. On x86 that picks the
 * SSSE3 path or the scalar loop by what the CPU reports; elsewhere it is the scalar loop alone.
 */
#include "bgr.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define HAVE_X86_DISPATCH 1
#endif

void exchangeBlueRedScalar(unsigned char *pixels, size_t count)
{
    unsigned char *end = pixels + count * 3;
    for (unsigned char *p = pixels; p != end; p += 3) {
        unsigned char blue = p[0];
        p[0] = p[2];
        p[2] = blue;
    }
}

#ifdef HAVE_X86_DISPATCH

namespace {

// 16 pixels are 48 bytes, three registers. Output register r takes its
// bytes from input registers r - 1, r and r + 1 (a pixel may straddle two
// registers); masks[r][s] picks, for each byte of output r, its byte of
// input s, or zero (0x80) when that byte lies in another register.
struct ShuffleMasks {
    unsigned char bytes[3][3][16];
};

constexpr ShuffleMasks makeShuffleMasks()
{
    ShuffleMasks m{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 16; ++k) {
            int out = r * 16 + k;
            // The mirrored place within the same pixel. Byte 15 starts a pixel, so it comes from
            // byte 17, which is byte 1 of input 1: bytes[0][1][15] is 1 and bytes[0][0][15] is
            // 0x80.
            int from = out - out % 3 + (2 - out % 3);
            for (int s = 0; s < 3; ++s)
                m.bytes[r][s][k] = from / 16 == s ? from % 16 : 0x80;
        }
    return m;
}

// The aligned load in mask() faults on an address that is not a multiple of 16.
alignas(16) constexpr ShuffleMasks shuffleMasks = makeShuffleMasks();

__attribute__((target("ssse3"))) inline __m128i mask(int r, int s)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(shuffleMasks.bytes[r][s]));
}

} // namespace

bool ssse3Available()
{
    return __builtin_cpu_supports("ssse3");
}

__attribute__((target("ssse3"))) void exchangeBlueRedSsse3(unsigned char *pixels, size_t count)
{
    // Output 0 reaches no further than byte 17 and output 2 no lower than byte 30, so neither
    // needs the register at the far end.
    const __m128i m00 = mask(0, 0), m01 = mask(0, 1);
    const __m128i m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2);
    const __m128i m21 = mask(2, 1), m22 = mask(2, 2);
    size_t groups = count / 16;
    unsigned char *p = pixels;
    for (size_t g = 0; g < groups; ++g, p += 48) {
        __m128i *v = reinterpret_cast<__m128i *>(p);
        // All three inputs are loaded before the first store, which would overwrite bytes the
        // other outputs still need.
        __m128i a = _mm_loadu_si128(v);
        __m128i b = _mm_loadu_si128(v + 1);
        __m128i c = _mm_loadu_si128(v + 2);
        __m128i x = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
        __m128i y = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)),
                                 _mm_shuffle_epi8(c, m12));
        __m128i z = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
        _mm_storeu_si128(v, x);
        _mm_storeu_si128(v + 1, y);
        _mm_storeu_si128(v + 2, z);
    }
    // The last 0 to 15 pixels; p already stands behind the full groups.
    exchangeBlueRedScalar(p, count % 16);
}

void exchangeBlueRed(unsigned char *pixels, size_t count)
{
    static const bool ssse3 = ssse3Available();
    if (ssse3)
        exchangeBlueRedSsse3(pixels, count);
    else
        exchangeBlueRedScalar(pixels, count);
}

#else

bool ssse3Available()
{
    return false;
}

void exchangeBlueRedSsse3(unsigned char *, size_t)
{
    std::abort();
}

void exchangeBlueRed(unsigned char *pixels, size_t count)
{
    exchangeBlueRedScalar(pixels, count);
}

#endif

namespace {

void exchangeRows(unsigned char *block, size_t width, size_t rows, size_t rowBytes)
{
    // Without padding the rows form one run of pixels. With padding they cannot, as the extra
    // bytes would shift the pixels behind them.
    if (rowBytes == width * 3) {
        exchangeBlueRed(block, width * rows);
        return;
    }
    for (size_t row = 0; row < rows; ++row)
        exchangeBlueRed(block + row * rowBytes, width);
}

// Below a few megabytes starting threads costs more than it saves.
unsigned threadsFor(size_t bytes, size_t rows)
{
    const size_t bytesPerThread = size_t(4) << 20;
    const size_t maxThreads = 16;
    // Below 4 MiB this gives 0, which the caller's loop treats like 1: no worker starts.
    size_t wanted = std::min<size_t>({bytes / bytesPerThread, rows, maxThreads});
    return unsigned(std::min<size_t>(wanted, std::max(1u, std::thread::hardware_concurrency())));
}

} // namespace

void exchangeBlueRedInRows(unsigned char *block, size_t width, size_t rows, size_t rowBytes)
{
    unsigned threads = threadsFor(rows * rowBytes, rows);
    std::vector<std::thread> workers;
    size_t first = 0;
    // This thread takes the last share, and every share whose thread could
    // not be started.
    try {
        for (unsigned i = 0; i + 1 < threads; ++i) {
            // With 10 rows and 3 threads the workers get rows 0-2 and 3-5, and this thread 6-9.
            size_t last = rows * (i + 1) / threads;
            workers.emplace_back(exchangeRows, block + first * rowBytes, width, last - first,
                                 rowBytes);
            // Moves on only once the worker runs, so after a failed start first still marks the
            // rows nobody has taken.
            first = last;
        }
    } catch (const std::system_error &) {
    }
    exchangeRows(block + first * rowBytes, width, rows - first, rowBytes);
    for (std::thread &worker : workers)
        worker.join();
}
