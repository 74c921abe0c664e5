// The one texture object that carries the picture.
#include "viewer.h"

GLuint texture;

void LoadGLTextures()
{
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
}
