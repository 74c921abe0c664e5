#include "bmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bgr.h"
#include "huge_pages.h"

unsigned long textureSizeLimit = 0;

namespace {

// Where the pixel data starts in a file whose header has no more than the
// 40-byte information header and no colour table.
const long plainDataOffset = 54;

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

// The file header says where the pixel data starts. Only a file that
// carries the signature is taken at its word, and never for less than the
// headers the reader itself needs; a file too short for the file header
// simply has none, so that it fails where it always did.
long pixelDataOffset(FILE *file)
{
    unsigned char fileHeader[14];
    size_t got = std::fread(fileHeader, 1, sizeof fileHeader, file);
    if (got < sizeof fileHeader || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return plainDataOffset;
    uint32_t offset = uint32_t(fileHeader[10]) | uint32_t(fileHeader[11]) << 8 |
                      uint32_t(fileHeader[12]) << 16 | uint32_t(fileHeader[13]) << 24;
    return offset < plainDataOffset ? plainDataOffset : long(offset);
}

bool tooLargeForATexture(const Image *image, const char *filename)
{
    if (textureSizeLimit == 0 ||
        (image->width <= textureSizeLimit && image->height <= textureSizeLimit))
        return false;
    std::printf("OpenGL cannot take %s as a texture: %lu x %lu pixels, more than "
                "GL_MAX_TEXTURE_SIZE (%lu) in width or height.\n",
                filename, static_cast<unsigned long>(image->width),
                static_cast<unsigned long>(image->height), textureSizeLimit);
    return true;
}

// One read straight into the block the upload takes.
bool readPixelData(FILE *file, long offset, unsigned char *block, size_t bytes)
{
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(block, bytes, 1, file) == 1;
}

int readPicture(FILE *file, const char *filename, Image *image)
{
    long dataOffset = pixelDataOffset(file);
    std::fseek(file, 18, SEEK_SET);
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

    if (count >= (unsigned __int128)1 << 32) {
        std::printf("Picture in %s is too large: %lu x %lu pixels need %s bytes.\n", filename,
                    static_cast<unsigned long>(image->width),
                    static_cast<unsigned long>(image->height), decimal(count).c_str());
        return 0;
    }
    // Before the block is allocated: a picture the texture cannot take is
    // not worth gigabytes of memory and a long read.
    if (tooLargeForATexture(image, filename))
        return 0;
    size_t bytes = size_t(count);

    // At least one byte, so that an empty picture fails as a short read,
    // not as an allocation.
    image->pixels = static_cast<unsigned char *>(std::malloc(bytes ? bytes : 1));
    if (!image->pixels) {
        std::printf("Error allocating memory for color-corrected image data\n");
        return 0;
    }
    preferHugePages(image->pixels, bytes);

    if (!readPixelData(file, dataOffset, image->pixels, bytes)) {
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

const char *kindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISFIFO(mode))
        return "named pipe";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    return "special file";
}

bool refusedAsNotRegular(const struct stat &status, const char *filename)
{
    if (S_ISREG(status.st_mode))
        return false;
    std::printf("%s is not a regular file but a %s.\n", filename, kindOfFile(status.st_mode));
    return true;
}

// A missing file (or a link to one) is the common case and keeps its old
// message; anything else says why.
FILE *cannotOpen(const char *filename, int error)
{
    if (error == ENOENT)
        std::printf("File Not Found : %s\n", filename);
    else
        std::printf("Cannot open %s: %s\n", filename, std::strerror(error));
    return nullptr;
}

// Opening a named pipe waits for a writer, a device may do anything: only a
// regular file is opened, and the open itself never waits. The second look,
// at what was opened, catches a file swapped for something else meanwhile.
FILE *openRegularFile(const char *filename)
{
    struct stat status;
    if (stat(filename, &status) != 0)
        return cannotOpen(filename, errno);
    if (refusedAsNotRegular(status, filename))
        return nullptr;
    int fd = open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(filename, errno);
    if (fstat(fd, &status) != 0) {
        int error = errno;
        close(fd);
        return cannotOpen(filename, error);
    }
    if (refusedAsNotRegular(status, filename)) {
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait anyway; the flag goes all the same.
    int flags = fcntl(fd, F_GETFL);
    FILE *file = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "rb");
    if (!file) {
        int error = errno;
        close(fd);
        return cannotOpen(filename, error);
    }
    return file;
}

} // namespace

int ImageLoad(const char *filename, Image *image)
{
    image->pixels = nullptr;
    FILE *file = openRegularFile(filename);
    if (!file)
        return 0;
    int loaded = readPicture(file, filename, image);
    std::fclose(file);
    return loaded;
}
