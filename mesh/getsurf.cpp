#include "getsurf.h"

#include <GL/gl.h>

void tsurf()
{
    glBegin(GL_QUADS);
    glEnd();
}
