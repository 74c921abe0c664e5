// Reader of 24-bit uncompressed BMP files.
#pragma once

#include <cstdint>

// The picture as the texture upload takes it: rows bottom row first, each
// padded to a multiple of 4 bytes (none when the width is a multiple of 4),
// 3 bytes a pixel in R, G, B order. height is the number of rows, also for a
// picture stored top row first.
struct Image {
    uint32_t width;
    uint32_t height;
    unsigned char *pixels;
};

// The largest width and height the texture takes, 0 for no limit. A larger
// picture is refused before its pixel data is read.
extern unsigned long textureSizeLimit;

// Fills image from the BMP file at filename, which must be a regular file (or
// a link to one) with an information header of at least 40 bytes; the pixel
// data is taken from the offset the file header gives, which must lie past
// the headers. Returns 1 on success, 0 after printing one error message on
// standard output; pixels is then null.
int ImageLoad(const char *filename, Image *image);
