// The least work the program's job needs, as a yardstick for it: the same
// window, the picture's pixel bytes read in one go and uploaded as they
// are, one textured quad, and on "s" one read-back and one write.
// Nothing is checked: it runs only on the benchmark's own pictures.
#include <GL/glut.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "huge_pages.h"

namespace {

const int frameWidth = 900;
const int frameHeight = 600;
const size_t frameBytes = size_t(frameWidth) * frameHeight * 3;

void loadPicture()
{
    FILE *file = std::fopen("pic.bmp", "rb");
    unsigned char header[54];
    size_t got = std::fread(header, 1, sizeof header, file);
    uint32_t width, height;
    std::memcpy(&width, header + 18, 4);
    std::memcpy(&height, header + 22, 4);
    size_t count = size_t(width) * height * 3;
    unsigned char *pixels = static_cast<unsigned char *>(std::malloc(count));
    // The same block as the program's reader gets, so that the comparison
    // shows the work done, not the paging.
    preferHugePages(pixels, count);
    got = std::fread(pixels, 1, count, file);
    (void)got;
    std::fclose(file);

    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    glEnable(GL_TEXTURE_2D);
}

void drawQuad()
{
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(-1, -1, 0);
    glTexCoord2f(1, 0);
    glVertex3f(1, -1, 0);
    glTexCoord2f(1, 1);
    glVertex3f(1, 1, 0);
    glTexCoord2f(0, 1);
    glVertex3f(-1, 1, 0);
    glEnd();
    glFlush();
}

void display()
{
    drawQuad();
    glutSwapBuffers();
}

// The back buffer is undefined after a swap, so the quad is drawn again
// before the read, as the program does with its frame.
void keyPressed(unsigned char key, int, int)
{
    if (key == 's') {
        unsigned char *frame = static_cast<unsigned char *>(std::malloc(frameBytes));
        drawQuad();
        glReadPixels(0, 0, frameWidth, frameHeight, GL_RGB, GL_UNSIGNED_BYTE, frame);
        FILE *file = std::fopen("outraw", "wb");
        std::fwrite(frame, 1, frameBytes, file);
        std::fclose(file);
    }
    std::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowSize(frameWidth, frameHeight);
    glutInitWindowPosition(10, 10);
    glutCreateWindow("Velmorandite!");
    loadPicture();
    glutDisplayFunc(display);
    glutKeyboardFunc(keyPressed);
    glutMainLoop();
    return 0;
}
