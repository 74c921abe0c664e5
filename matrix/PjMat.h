// The perspective matrix through which the warp mesh reaches the window.
#pragma once

// 16 doubles in OpenGL's column-major order: element k is row k % 4,
// column k / 4.
typedef double PjMat[16];

// The built-in inputs: two angles whose tangents scale clip x and clip y,
// the divisor of the last column and three rotation angles (radians).
extern double u, v, h, x, y, z;

// Written by every call of getPjMat and read back by the same call.
extern double tu, tv, sx, sy, sz, cx, cy, cz;

// Computes the matrix from the inputs above. The result lives in storage
// owned by this module and stays valid until the next call.
const double *getPjMat();
