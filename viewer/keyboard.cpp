// Keyboard commands.
#include <GL/glut.h>

#include <cstdlib>

#include "viewer.h"

unsigned char *out;

void keyPressed(unsigned char, int, int)
{
    glutDestroyWindow(window);
    std::exit(0);
}
