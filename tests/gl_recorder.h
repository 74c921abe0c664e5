// A stand-in for libGL that defines only glBegin, glTexCoord2f, glVertex3f
// and glEnd and records every call, in order. Code that calls any other
// OpenGL function fails to link against it.
#pragma once

#include <GL/gl.h>

#include <vector>

enum class GlFunction { begin, texCoord2f, vertex3f, end };

struct GlCall {
    GlFunction function;
    GLenum mode;     // glBegin's argument
    GLfloat args[3]; // glTexCoord2f's two, glVertex3f's three
};

extern std::vector<GlCall> glCalls;
