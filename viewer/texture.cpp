// The one texture object that carries the picture.
#include <cstdio>
#include <cstdlib>

#include "bmp.h"
#include "viewer.h"

GLuint texture;

namespace {

const char *const pictureFile = "pic.bmp";

const char *glErrorName(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    default:
        return "an OpenGL error";
    }
}

// So that an error left by the window's set-up is not taken for the upload's.
// Bounded: without a current context some implementations keep reporting.
void clearStaleErrors()
{
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The picture's size was checked against GL_MAX_TEXTURE_SIZE as it was read;
// what is left is whatever else the implementation refuses.
[[noreturn]] void refuseUpload(const Image *image, GLenum error)
{
    std::printf("OpenGL cannot take %s as a texture: %lu x %lu pixels (%s).\n", pictureFile,
                static_cast<unsigned long>(image->width), static_cast<unsigned long>(image->height),
                glErrorName(error));
    std::exit(1);
}

// So that a picture too large for the texture is refused before its pixel
// data is read.
void limitPictureToTextureSize()
{
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest > 0)
        textureSizeLimit = static_cast<unsigned long>(largest);
}

} // namespace

void LoadGLTextures()
{
    Image *image = static_cast<Image *>(std::malloc(sizeof(Image)));
    if (!image) {
        std::printf("Error allocating space for image\n");
        std::exit(1);
    }
    limitPictureToTextureSize();
    if (!ImageLoad(pictureFile, image))
        std::exit(1);

    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    clearStaleErrors();
    // Rows arrive padded to 4 bytes, the default unpack alignment.
    glTexImage2D(GL_TEXTURE_2D, 0, 3, GLsizei(image->width), GLsizei(image->height), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, image->pixels);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        refuseUpload(image, error);
}
