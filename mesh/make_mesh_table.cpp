// Writes the warp mesh's values as C++ source: the definition of the table
// `grid` that getsurf.cpp includes. Run by the build, so the table always
// follows the law below and cannot drift from it.
//
// Usage: make_mesh_table OUTPUT
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int columns = 72;
const int rows = 48;

// Grid steps to the radian, and the spacing of the grid near the centre.
const double stepsPerRadian = 64.8;
const double centreSpacing = 0.69;

struct Values {
    float s, t, x, y;
};

// The law is evaluated in double; only its results are rounded, first to
// 8 significant decimal digits, then to the nearest float. The decimal step
// decides the last bit of many values, so it must not be skipped.
float roundTo8Digits(double value)
{
    char decimal[32];
    std::snprintf(decimal, sizeof decimal, "%.7e", value);
    return std::strtof(decimal, nullptr);
}

Values gridPoint(int i, int j)
{
    const double a = i - 35.5;
    const double b = j - 23.5;
    const double r = std::sqrt(a * a + b * b);
    const double theta = r / stepsPerRadian;
    const double k = centreSpacing * std::tan(theta) / theta;
    Values p;
    p.s = roundTo8Digits(i / 71.0);
    p.t = roundTo8Digits(j / 70.5);
    p.x = roundTo8Digits(a * k);
    p.y = roundTo8Digits(b * k);
    return p;
}

uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool isNegativeZero(float f)
{
    return bits(f) == 0x80000000u;
}

bool usable(Values p)
{
    const float v[4] = {p.s, p.t, p.x, p.y};
    for (float f : v)
        if (!std::isfinite(f) || isNegativeZero(f))
            return false;
    return true;
}

// A hexadecimal literal holds the float exactly, whatever the compiler's
// decimal conversion would do.
std::string literal(float f)
{
    char text[48];
    std::snprintf(text, sizeof text, "%af", static_cast<double>(f));
    return text;
}

bool writeTable(std::FILE *out)
{
    std::fprintf(out,
                 "// Written by make_mesh_table at build time; do not edit.\n"
                 "// grid[i][j]: s, t, x, y of the grid point in column i, row j.\n"
                 "static const GridPoint grid[%d][%d] = {\n",
                 columns, rows);
    for (int i = 0; i < columns; ++i) {
        std::fprintf(out, "    { // i = %d\n", i);
        for (int j = 0; j < rows; ++j) {
            const Values p = gridPoint(i, j);
            if (!usable(p)) {
                std::fprintf(stderr, "make_mesh_table: bad value at (%d, %d)\n", i, j);
                return false;
            }
            std::fprintf(out, "        {%s, %s, %s, %s}, // %08X %08X %08X %08X\n",
                         literal(p.s).c_str(), literal(p.t).c_str(), literal(p.x).c_str(),
                         literal(p.y).c_str(), bits(p.s), bits(p.t), bits(p.x), bits(p.y));
        }
        std::fprintf(out, "    },\n");
    }
    std::fprintf(out, "};\n");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_mesh_table OUTPUT\n");
        return 2;
    }
    // Written beside the target and renamed, so a failed run leaves no
    // half-written table that the build would take as up to date.
    const std::string target = argv[1];
    const std::string partial = target + ".part";
    std::FILE *out = std::fopen(partial.c_str(), "w");
    if (!out) {
        std::perror(partial.c_str());
        return 1;
    }
    const bool complete = writeTable(out);
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written || !complete) {
        if (complete)
            std::fprintf(stderr, "make_mesh_table: cannot write %s\n", partial.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        std::perror(target.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
