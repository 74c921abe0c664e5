// The warp mesh: a fixed grid of textured quads pushed outward by a
// tangent law of their distance from the centre.
#pragma once

// Draws the whole mesh as one batch between glBegin(GL_QUADS) and glEnd.
void tsurf();
