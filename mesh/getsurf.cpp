#include "getsurf.h"

#include <GL/gl.h>

#include <iterator>

namespace {

struct GridPoint {
    float s, t, x, y;
};

// The fixed values of every grid point, produced by make_mesh_table when
// the program is built: drawing evaluates nothing.
#include "mesh_table.inc"

constexpr int columns = static_cast<int>(std::size(grid));
constexpr int rows = static_cast<int>(std::size(grid[0]));

void emitCorner(int i, int j)
{
    const GridPoint &p = grid[i][j];
    glTexCoord2f(p.s, p.t);
    glVertex3f(p.x, p.y, 0.0f);
}

} // namespace

// Cell (i, j) is the quad (i, j), (i+1, j), (i+1, j+1), (i, j+1):
// counter-clockwise in the mesh frame. Cells go column by column.
void tsurf()
{
    glBegin(GL_QUADS);
    for (int i = 0; i + 1 < columns; ++i) {
        for (int j = 0; j + 1 < rows; ++j) {
            emitCorner(i, j);
            emitCorner(i + 1, j);
            emitCorner(i + 1, j + 1);
            emitCorner(i, j + 1);
        }
    }
    glEnd();
}
