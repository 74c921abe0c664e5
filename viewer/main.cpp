// Entry point: the window, the one-time OpenGL state and the frame.
#include <GL/glut.h>

#include "PjMat.h"
#include "getsurf.h"
#include "viewer.h"

int window;

void init()
{
    LoadGLTextures();
    glEnable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(getPjMat());
    // Every vertex passes through the perspective matrix alone.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
}

void drawFrame()
{
    glClear(GL_COLOR_BUFFER_BIT);
    tsurf();
    glFlush();
}

void display()
{
    drawFrame();
    glutSwapBuffers();
}

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    // Set after glutInit, so these win over any -geometry on the command line.
    glutInitWindowSize(frameWidth, frameHeight);
    glutInitWindowPosition(10, 10);
    window = glutCreateWindow("Velmorandite!");
    init();
    glutDisplayFunc(display);
    glutKeyboardFunc(keyPressed);
    glutMainLoop();
    return 0;
}
