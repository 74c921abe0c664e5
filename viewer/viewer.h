// What the viewer's own files share: the window, the texture and the
// callbacks.
#pragma once

#include <GL/gl.h>

// The window's size, which is also the size of the captured frame.
constexpr int frameWidth = 900;
constexpr int frameHeight = 600;

extern int window;
extern GLuint texture;
extern unsigned char *out;

void init();
void display();
// The frame without the swap: display shows it, the capture reads it back.
void drawFrame();
void keyPressed(unsigned char key, int x, int y);
void LoadGLTextures();
