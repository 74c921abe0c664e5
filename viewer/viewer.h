// What the viewer's own files share: the window, the texture and the
// callbacks.
#pragma once

#include <GL/gl.h>

extern int window;
extern GLuint texture;
extern unsigned char *out;

void init();
void display();
void keyPressed(unsigned char key, int x, int y);
void LoadGLTextures();
