#include "bmp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bgr.h"
#include "huge_pages.h"

unsigned long textureSizeLimit = 0;

namespace {

// The file header, then the header-size field of the information header.
const size_t fileHeaderBytes = 14;
const size_t leadingBytes = fileHeaderBytes + 4;

// The smallest information header this reader takes: the later, larger ones
// begin with the same 40 bytes.
const uint32_t plainHeaderBytes = 40;

// Where the pixel data starts in a file whose header has no more than the
// 40-byte information header and no colour table.
const long plainDataOffset = fileHeaderBytes + plainHeaderBytes;

// The texture upload takes each row from a 4-byte boundary, as the BMP file
// stores them: both carry the same padding.
uint64_t paddedRowBytes(uint32_t width)
{
    return (uint64_t(width) * 3 + 3) & ~uint64_t(3);
}

// Widths are below 2^31 and rows at most 2^31, so 64 bits hold any product.
uint64_t pictureBytes(uint32_t width, uint32_t rows)
{
    return paddedRowBytes(width) * rows;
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

uint32_t littleEndian32(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// Where the headers end; a huge header size goes past 32 bits.
uint64_t headersEnd(uint32_t headerSize)
{
    return fileHeaderBytes + uint64_t(headerSize);
}

// A shorter header, as old OS/2 and Windows 2 files have, puts 16-bit sizes
// where the fields read below expect 32-bit ones.
bool refusedAsShortHeader(uint32_t headerSize, const char *filename)
{
    if (headerSize >= plainHeaderBytes)
        return false;
    std::printf("Information header of %s has %lu bytes, fewer than the %lu this reader takes.\n",
                filename, static_cast<unsigned long>(headerSize),
                static_cast<unsigned long>(plainHeaderBytes));
    return true;
}

// Pixel data inside the headers means a broken offset. Writers that leave
// it 0 (or any value below 54) behind a 40-byte header mean byte 54; past a
// larger header nothing says where the data starts.
bool refusedAsInsideTheHeaders(uint32_t offset, uint32_t headerSize, const char *filename)
{
    if (offset >= headersEnd(headerSize) || headerSize == plainHeaderBytes)
        return false;
    std::printf("Pixel data of %s would start at byte %lu, inside its %llu bytes of headers.\n",
                filename, static_cast<unsigned long>(offset),
                static_cast<unsigned long long>(headersEnd(headerSize)));
    return true;
}

// What the headers before the picture's fields say: whether the file has the
// signature, and where its pixel data starts. Only a file that carries the
// signature is taken at its word, never for less than the headers; a file
// too short for those first 18 bytes simply has none, so that it fails
// where it always did. Returns false after printing a refusal.
bool readLayout(FILE *file, const char *filename, bool *hasSignature, long *dataOffset)
{
    unsigned char leading[leadingBytes];
    size_t got = std::fread(leading, 1, sizeof leading, file);
    *hasSignature = got == sizeof leading && leading[0] == 'B' && leading[1] == 'M';
    *dataOffset = plainDataOffset;
    if (!*hasSignature)
        return true;
    uint32_t offset = littleEndian32(leading + 10);
    uint32_t headerSize = littleEndian32(leading + 14);
    if (refusedAsShortHeader(headerSize, filename) ||
        refusedAsInsideTheHeaders(offset, headerSize, filename))
        return false;
    if (offset >= headersEnd(headerSize))
        *dataOffset = long(offset);
    return true;
}

const char *compressionName(uint32_t compression)
{
    switch (compression) {
    case 1:
        return "RLE8";
    case 2:
        return "RLE4";
    case 3:
        return "bit fields";
    case 4:
        return "JPEG";
    case 5:
        return "PNG";
    case 6:
        return "alpha bit fields";
    case 11:
        return "CMYK";
    case 12:
        return "CMYK RLE8";
    case 13:
        return "CMYK RLE4";
    default:
        return "unknown";
    }
}

// Called only for a file with the signature: one without it is read
// whatever this field holds, as it always was.
bool readCompression(FILE *file, const char *filename)
{
    uint32_t compression;
    if (!readField(file, filename, "compression", &compression))
        return false;
    if (compression == 0)
        return true;
    std::printf("Compression of %s is not 0 (none): %lu (%s)\n", filename,
                static_cast<unsigned long>(compression), compressionName(compression));
    return false;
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

// Width and rows, each followed by its progress line. A negative width
// means nothing; a negative height is a picture stored top row first.
bool readSize(FILE *file, const char *filename, Image *image, uint32_t *storedHeight)
{
    if (!readField(file, filename, "width", &image->width))
        return false;
    if (int32_t(image->width) < 0) {
        std::printf("Width of %s is negative: %ld\n", filename, long(int32_t(image->width)));
        return false;
    }
    std::printf("Width of %s: %lu\n", filename, static_cast<unsigned long>(image->width));

    if (!readField(file, filename, "height", storedHeight))
        return false;
    image->height = rowCount(*storedHeight);
    std::printf("Height of %s: %lu\n", filename, static_cast<unsigned long>(image->height));
    return true;
}

// Planes, bits a pixel and, in a file with the signature, compression.
bool readPixelFormat(FILE *file, const char *filename, bool hasSignature)
{
    uint16_t planes;
    if (!readField(file, filename, "planes", &planes))
        return false;
    if (planes != 1) {
        std::printf("Planes from %s is not 1: %u\n", filename, unsigned(planes));
        return false;
    }

    uint16_t bpp;
    if (!readField(file, filename, "bpp", &bpp))
        return false;
    if (bpp != 24) {
        std::printf("Bpp from %s is not 24: %u\n", filename, unsigned(bpp));
        return false;
    }
    return !hasSignature || readCompression(file, filename);
}

bool refusedAsEmpty(const Image *image, const char *filename)
{
    if (image->width != 0 && image->height != 0)
        return false;
    std::printf("Picture in %s is empty: %lu x %lu pixels.\n", filename,
                static_cast<unsigned long>(image->width),
                static_cast<unsigned long>(image->height));
    return true;
}

bool refusedAsTooLarge(const Image *image, const char *filename)
{
    uint64_t bytes = pictureBytes(image->width, image->height);
    if (bytes < uint64_t(1) << 32)
        return false;
    std::printf("Picture in %s is too large: %lu x %lu pixels need %llu bytes.\n", filename,
                static_cast<unsigned long>(image->width),
                static_cast<unsigned long>(image->height),
                static_cast<unsigned long long>(bytes));
    return true;
}

// Before the block is allocated: a picture the texture cannot take is not
// worth gigabytes of memory and a long read.
bool refusedForItsSize(const Image *image, const char *filename)
{
    return refusedAsEmpty(image, filename) || refusedAsTooLarge(image, filename) ||
           tooLargeForATexture(image, filename);
}

int readPicture(FILE *file, const char *filename, Image *image)
{
    bool hasSignature;
    long dataOffset;
    if (!readLayout(file, filename, &hasSignature, &dataOffset))
        return 0;
    std::fseek(file, leadingBytes, SEEK_SET);
    uint32_t storedHeight;
    if (!readSize(file, filename, image, &storedHeight) ||
        !readPixelFormat(file, filename, hasSignature) || refusedForItsSize(image, filename))
        return 0;

    size_t bytes = size_t(pictureBytes(image->width, image->height));
    image->pixels = static_cast<unsigned char *>(std::malloc(bytes));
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
