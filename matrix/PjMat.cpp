#include "PjMat.h"

#include <cmath>

double u = 0.7;
double v = 0.7;
double h = -1.0;
double x = -0.7;
double y = 0.0;
double z = 0.0;

double tu, tv, sx, sy, sz, cx, cy, cz;

static PjMat matrix;

const double *getPjMat()
{
    tu = std::tan(u);
    tv = std::tan(v);
    sx = std::sin(x);
    sy = std::sin(y);
    sz = std::sin(z);
    cx = std::cos(x);
    cy = std::cos(y);
    cz = std::cos(z);

    // The formulas are kept exactly as they are grouped here: the order of
    // the operations decides the last bits and the signs of the zeros.
    matrix[0] = cy * cz * tu;
    matrix[1] = (-cy) * sz * tv;
    matrix[2] = 0.0;
    matrix[3] = sy;
    matrix[4] = (sx * sz - cx * cz * sy) * tu;
    matrix[5] = (cx * sy * sz + cz * sx) * tv;
    matrix[6] = 0.0;
    matrix[7] = cx * cy;
    matrix[8] = 0.0;
    matrix[9] = 0.0;
    matrix[10] = 0.0;
    matrix[11] = 0.0;
    matrix[12] = (cx * cx * (cz * cz) * sy - cx * cz * sx * (sy * sy + 1) * sz +
                  (sx * sx * (sz * sz) - 1) * sy) *
                 tu / ((cx * sy * sz + cz * sx) * h);
    matrix[13] = (sx * sy * sz - cx * cz) * tv / h;
    matrix[14] = 0.0;
    matrix[15] = cy * sx / h;
    return matrix;
}
