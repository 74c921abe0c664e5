// Keyboard commands: "s" writes the frame to "outraw"; every key ends the run.
#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "outfile.h"
#include "viewer.h"

unsigned char *out;

namespace {

const size_t frameBytes = size_t(frameWidth) * frameHeight * 3;

void quit(int status)
{
    glutDestroyWindow(window);
    std::exit(status);
}

void captureFrame()
{
    out = static_cast<unsigned char *>(std::malloc(frameBytes));
    if (!out) {
        std::printf("Cannot write outraw: no memory for the captured frame\n");
        quit(1);
    }
    // The back buffer is undefined after a swap: draw the frame again.
    drawFrame();
    glReadPixels(0, 0, frameWidth, frameHeight, GL_RGB, GL_UNSIGNED_BYTE, out);
    int written = writeWholeFile("outraw", out, frameBytes);
    std::free(out);
    out = nullptr;
    quit(written ? 0 : 1);
}

} // namespace

void keyPressed(unsigned char key, int, int)
{
    if (key == 's')
        captureFrame();
    quit(0);
}
