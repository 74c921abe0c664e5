// The warp mesh: a fixed grid of 72 x 48 points, 3,337 textured quads,
// pushed outward by a tangent law of their distance from the centre.
#pragma once

// Draws the whole mesh as one batch between glBegin(GL_QUADS) and glEnd:
// for every corner glTexCoord2f then glVertex3f, and no other OpenGL call.
// Needs a current context and must be called outside glBegin/glEnd; it
// leaves only the current texture coordinate changed.
void tsurf();
