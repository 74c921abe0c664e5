// Reader of 24-bit uncompressed BMP files.
#pragma once

#include <cstdint>

struct Image {
    uint32_t width;
    uint32_t height;
    unsigned char *pixels;
};

// Fills image from the BMP file at filename. Returns 1 on success, 0 after
// printing one error message on standard output.
int ImageLoad(const char *filename, Image *image);
