#include "bmp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bgr.h"
#include "huge_pages.h"

namespace {

// The texture upload takes each row from a 4-byte boundary, as the BMP file
// stores them: both carry the same padding.
uint64_t paddedRowBytes(uint32_t width)
{
    return (uint64_t(width) * 3 + 3) & ~uint64_t(3);
}

// Widths near 2^32 times heights near 2^32 overflow 64 bits.
unsigned __int128 pictureBytes(uint32_t width, uint32_t rows)
{
    return static_cast<unsigned __int128>(paddedRowBytes(width)) * rows;
}

std::string decimal(unsigned __int128 value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// A stored height with its top bit set is a picture stored top row first.
bool topRowFirst(uint32_t storedHeight)
{
    return int32_t(storedHeight) < 0;
}

uint32_t rowCount(uint32_t storedHeight)
{
    return topRowFirst(storedHeight) ? 0u - storedHeight : storedHeight;
}

// Turns a block stored top row first into bottom row first, in place.
void flipRows(unsigned char *block, uint32_t width, uint32_t rows)
{
    size_t rowBytes = paddedRowBytes(width);
    unsigned char *top = block;
    unsigned char *bottom = block + (rows - 1) * rowBytes;
    for (; top < bottom; top += rowBytes, bottom -= rowBytes)
        std::swap_ranges(top, top + rowBytes, bottom);
}

// One field of the header, in the file's (little-endian) byte order, which
// is also this machine's.
template <typename Field>
bool readField(FILE *file, const char *filename, const char *name, Field *field)
{
    if (std::fread(field, sizeof *field, 1, file) == 1)
        return true;
    std::printf("Error reading %s from %s.\n", name, filename);
    return false;
}

int readPicture(FILE *file, const char *filename, Image *image)
{
    std::fseek(file, 18, SEEK_CUR);
    if (!readField(file, filename, "width", &image->width))
        return 0;
    std::printf("Width of %s: %lu\n", filename, static_cast<unsigned long>(image->width));

    uint32_t storedHeight;
    if (!readField(file, filename, "height", &storedHeight))
        return 0;
    image->height = rowCount(storedHeight);
    std::printf("Height of %s: %lu\n", filename, static_cast<unsigned long>(image->height));

    unsigned __int128 count = pictureBytes(image->width, image->height);

    uint16_t planes;
    if (!readField(file, filename, "planes", &planes))
        return 0;
    if (planes != 1) {
        std::printf("Planes from %s is not 1: %u\n", filename, unsigned(planes));
        return 0;
    }

    uint16_t bpp;
    if (!readField(file, filename, "bpp", &bpp))
        return 0;
    if (bpp != 24) {
        std::printf("Bpp from %s is not 24: %u\n", filename, unsigned(bpp));
        return 0;
    }

    // The pixel data is taken from byte 54, whatever the header says.
    std::fseek(file, 24, SEEK_CUR);

    if (count >= (unsigned __int128)1 << 32) {
        std::printf("Picture in %s is too large: %lu x %lu pixels need %s bytes.\n", filename,
                    static_cast<unsigned long>(image->width),
                    static_cast<unsigned long>(image->height), decimal(count).c_str());
        return 0;
    }
    size_t bytes = size_t(count);

    // At least one byte, so that an empty picture fails as a short read,
    // not as an allocation.
    image->pixels = static_cast<unsigned char *>(std::malloc(bytes ? bytes : 1));
    if (!image->pixels) {
        std::printf("Error allocating memory for color-corrected image data");
        return 0;
    }
    preferHugePages(image->pixels, bytes);

    if (std::fread(image->pixels, bytes, 1, file) != 1) {
        std::printf("Error reading image data from %s.\n", filename);
        std::free(image->pixels);
        image->pixels = nullptr;
        return 0;
    }

    exchangeBlueRedInRows(image->pixels, image->width, image->height, paddedRowBytes(image->width));
    if (topRowFirst(storedHeight))
        flipRows(image->pixels, image->width, image->height);
    return 1;
}

} // namespace

int ImageLoad(const char *filename, Image *image)
{
    image->pixels = nullptr;
    FILE *file = std::fopen(filename, "rb");
    if (!file) {
        std::printf("File Not Found : %s\n", filename);
        return 0;
    }
    int loaded = readPicture(file, filename, image);
    std::fclose(file);
    return loaded;
}
