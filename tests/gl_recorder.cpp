/*
 * Defines four OpenGL functions that draw nothing and append their arguments to glCalls in call
 * order, with zeros for those a function lacks; nothing here empties the list.
 */
#include "gl_recorder.h"

std::vector<GlCall> glCalls;

namespace {

void record(GlFunction function, GLenum mode, GLfloat a, GLfloat b, GLfloat c)
{
    glCalls.push_back(GlCall{function, mode, {a, b, c}});
}

} // namespace

extern "C" {

void glBegin(GLenum mode)
{
    record(GlFunction::begin, mode, 0.0f, 0.0f, 0.0f);
}

void glTexCoord2f(GLfloat s, GLfloat t)
{
    record(GlFunction::texCoord2f, 0, s, t, 0.0f);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    record(GlFunction::vertex3f, 0, x, y, z);
}

void glEnd()
{
    record(GlFunction::end, 0, 0.0f, 0.0f, 0.0f);
}

} // extern "C"
