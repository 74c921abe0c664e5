#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "getsurf.h"
#include "gl_recorder.h"

namespace {

const int columns = 72;
const int rows = 48;
// A cell lies between neighbouring grid points, so there is one fewer each way: 71 * 47 = 3,337.
const int cellCount = (columns - 1) * (rows - 1); // 3,337
const int cornerCount = 4 * cellCount;            // 13,348
// Each corner takes two calls, and glBegin and glEnd add the last two: 2 * 13,348 + 2 = 26,698.
const int callCount = 2 * cornerCount + 2;        // 26,698

// The sign of a float32. XOR with it negates a value without touching the other bits, and alone it
// is the pattern of -0.0.
const uint32_t signBit = 0x80000000u;

// Copying the bytes is the defined way to see a float's representation; a cast pointer would break
// the aliasing rules. Comparing patterns also tells 0.0 from -0.0, which == does not.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float fromBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

std::string hex(uint32_t b)
{
    // The text needs 11 bytes: the prefix, eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", b);
    return text;
}

::testing::AssertionResult hasBits(float actual, uint32_t expected)
{
    // Returning an AssertionResult instead of asserting here lets a failure be reported at the
    // caller's line, with both values in hex and decimal.
    if (bits(actual) == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hex(bits(actual)) << " (" << actual << "), expected "
                                         << hex(expected) << " (" << fromBits(expected) << ")";
}

// One corner as tsurf hands it over: its glTexCoord2f, then its glVertex3f.
struct Corner {
    float s, t, x, y, z;
};

// Compares field by field through bits, so corners that differ only in the sign of a zero count as
// different.
bool sameBits(const Corner &a, const Corner &b)
{
    return bits(a.s) == bits(b.s) && bits(a.t) == bits(b.t) && bits(a.x) == bits(b.x) &&
           bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
}

std::vector<GlCall> recordFrame()
{
    // The recorder adds to one global list, so without this a second frame would follow the first.
    // The result is a copy, which lets a caller hold one frame while recording the next.
    glCalls.clear();
    tsurf();
    return glCalls;
}

// The corners of one frame, or none if the calls are not one batch of
// texcoord/vertex pairs (the call-sequence test says what is wrong then).
std::vector<Corner> recordCorners()
{
    const std::vector<GlCall> calls = recordFrame();
    std::vector<Corner> corners;
    if (calls.size() < 2 || calls.size() % 2 != 0)
        return {};
    // Skips the first and last call, whose functions are not looked at here, and takes the rest
    // two by two. With 26,698 calls k runs over the odd numbers 1 to 26,695, which gives 13,348
    // corners.
    for (size_t k = 1; k + 1 < calls.size(); k += 2) {
        const GlCall &tex = calls[k];
        const GlCall &vertex = calls[k + 1];
        if (tex.function != GlFunction::texCoord2f || vertex.function != GlFunction::vertex3f)
            return {};
        corners.push_back(
            {tex.args[0], tex.args[1], vertex.args[0], vertex.args[1], vertex.args[2]});
    }
    return corners;
}

// Cell (i, j) is drawn as number 47 i + j, its corners in the order
// (i, j), (i+1, j), (i+1, j+1), (i, j+1).
const int cornerDi[4] = {0, 1, 1, 0};
const int cornerDj[4] = {0, 0, 1, 1};

int cornerIndex(int i, int j, int corner)
{
    // Cells run down j first, 47 to a column. The last cell (70, 46) is number 47 * 70 + 46 =
    // 3,336, so its corners are 13,344 to 13,347.
    return 4 * ((rows - 1) * i + j) + corner;
}

// One entry per grid point instead of one per use: 72 * 48 = 3,456 points stand for 13,348
// corners.
struct Grid {
    Corner point[columns][rows];
};

// Each grid point's values as its first cell in drawing order carries them.
Grid gridOf(const std::vector<Corner> &corners)
{
    // The corners must be a full frame, since they are indexed without a check; SetUp makes sure
    // of that first.
    Grid grid{};
    bool seen[columns][rows] = {};
    for (int i = 0; i + 1 < columns; ++i)
        for (int j = 0; j + 1 < rows; ++j)
            for (int c = 0; c < 4; ++c) {
                const int pi = i + cornerDi[c];
                const int pj = j + cornerDj[c];
                // An inner point belongs to four cells, and only its first use is kept. Point (1,
                // 1) is taken from cell (0, 0) as corner 2; its uses in cells (0, 1), (1, 0) and
                // (1, 1) are passed over.
                if (!seen[pi][pj])
                    grid.point[pi][pj] = corners[cornerIndex(i, j, c)];
                seen[pi][pj] = true;
            }
    return grid;
}

// The warp law in double, without the 8-digit step.
double lawS(int i)
{
    // Gives exactly 1 in the last column, 71.
    return i / 71.0;
}

double lawT(int j)
{
    // The divisor is not the last row number, so t ends at 47 / 70.5 = 2/3 and does not reach 1.
    return j / 70.5;
}

// Factor that turns a point's offset from the grid centre (35.5, 23.5) into x and y. It depends
// only on the distance from the centre, which is why mirrored points share it.
double lawScale(int i, int j)
{
    const double a = i - 35.5;
    const double b = j - 23.5;
    // The centre lies between grid points, so the distance is at least sqrt(0.5) and the division
    // by theta below is never by zero. At the grid's corners it is about 42.57, so theta is about
    // 0.657, well below pi/2 where tan would blow up.
    const double theta = std::sqrt(a * a + b * b) / 64.8;
    // At (36, 24) theta is about 0.0109 and tan(theta) / theta about 1.00004, so the factor is
    // about 0.69003 and x = 0.5 * 0.69003 = 0.345014.
    return 0.69 * std::tan(theta) / theta;
}

double lawX(int i, int j)
{
    return (i - 35.5) * lawScale(i, j);
}

double lawY(int i, int j)
{
    return (j - 23.5) * lawScale(i, j);
}

// Records a new frame for each test.
class Tsurf : public ::testing::Test {
protected:
    void SetUp() override
    {
        corners = recordCorners();
        // A malformed call list arrives here as no corners. The fatal failure leaves SetUp before
        // gridOf could index past the end, and the test body is not run.
        ASSERT_EQ(corners.size(), size_t(cornerCount));
        grid = gridOf(corners);
    }

    const Corner &at(int i, int j) const { return grid.point[i][j]; }

    std::vector<Corner> corners;
    Grid grid;
};

// Uses the raw calls and not the fixture, so it can name the first wrong call when the corners
// cannot be formed at all.
TEST(TsurfCalls, OneBatchOfQuadsWithATexCoordBeforeEveryVertex)
{
    const std::vector<GlCall> calls = recordFrame();
    ASSERT_EQ(calls.size(), size_t(callCount));
    EXPECT_EQ(calls.front().function, GlFunction::begin);
    EXPECT_EQ(calls.front().mode, GLenum(GL_QUADS));
    EXPECT_EQ(calls.back().function, GlFunction::end);
    for (size_t k = 1; k + 1 < calls.size(); ++k) {
        // Call 0 is glBegin, so texture coordinates fall on odd numbers and vertices on even ones.
        const GlFunction expected = k % 2 == 1 ? GlFunction::texCoord2f : GlFunction::vertex3f;
        ASSERT_EQ(calls[k].function, expected) << "call " << k;
    }
}

TEST(TsurfCalls, EveryFrameIsTheSameToTheBit)
{
    const std::vector<GlCall> first = recordFrame();
    const std::vector<GlCall> second = recordFrame();
    // Stops on unequal lengths, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(first.size(), second.size());
    for (size_t k = 0; k < first.size(); ++k) {
        ASSERT_EQ(first[k].function, second[k].function) << "call " << k;
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(bits(first[k].args[n]), bits(second[k].args[n])) << "call " << k;
    }
}

TEST(TsurfCalls, LastTexCoordLeftCurrentIsThatOfTheLastCorner)
{
    const std::vector<GlCall> calls = recordFrame();
    ASSERT_EQ(calls.size(), size_t(callCount));
    // Counted from the end: glEnd, the last vertex, then its texture coordinate. That corner is
    // grid point (70, 47), so s = 70 / 71 and t = 47 / 70.5.
    const GlCall &last = calls[calls.size() - 3];
    ASSERT_EQ(last.function, GlFunction::texCoord2f);
    EXPECT_TRUE(hasBits(last.args[0], 0x3F7C64F5));
    EXPECT_TRUE(hasBits(last.args[1], 0x3F2AAAAB));
}

// Grid points with their 8-digit decimals and the float32 bit patterns of
// s, t, x and y.
struct ReferencePoint {
    int i, j;
    // Both arrays are in the order of valueNames and valueOf: s, t, x, y.
    const char *decimal[4];
    uint32_t pattern[4];
};

// clang-format off
const ReferencePoint referencePoints[] = {
    {0, 0, {"0", "0", "-28.756764", "-19.036168"}, {0x00000000, 0x00000000, 0xC1E60DDA, 0xC1984A12}},
    {1, 0, {"0.014084507", "0", "-27.754778", "-18.905428"}, {0x3C66C2B4, 0x00000000, 0xC1DE09C9, 0xC1973E51}},
    {1, 1, {"0.014084507", "0.014184397", "-27.630321", "-18.019775"}, {0x3C66C2B4, 0x3C6865AC, 0xC1DD0AE6, 0xC1902880}},
    {0, 1, {"0", "0.014184397", "-28.626619", "-18.143632"}, {0x00000000, 0x3C6865AC, 0xC1E50351, 0xC1912629}},
    {71, 0, {"1", "0", "28.756764", "-19.036168"}, {0x3F800000, 0x00000000, 0x41E60DDA, 0xC1984A12}},
    {0, 47, {"0", "0.66666667", "-28.756764", "19.036168"}, {0x00000000, 0x3F2AAAAB, 0xC1E60DDA, 0x41984A12}},
    {71, 47, {"1", "0.66666667", "28.756764", "19.036168"}, {0x3F800000, 0x3F2AAAAB, 0x41E60DDA, 0x41984A12}},
    {70, 47, {"0.98591549", "0.66666667", "27.754778", "18.905428"}, {0x3F7C64F5, 0x3F2AAAAB, 0x41DE09C9, 0x41973E51}},
    {35, 23, {"0.49295775", "0.32624113", "-0.34501369", "-0.34501369"}, {0x3EFC64F5, 0x3EA70914, 0xBEB0A5A2, 0xBEB0A5A2}},
    {36, 24, {"0.50704225", "0.34042553", "0.34501369", "0.34501369"}, {0x3F01CD85, 0x3EAE4C41, 0x3EB0A5A2, 0x3EB0A5A2}},
    {35, 0, {"0.49295775", "0", "-0.36097262", "-16.965713"}, {0x3EFC64F5, 0x00000000, 0xBEB8D167, 0xC187B9C8}},
    {0, 23, {"0", "0.32624113", "-27.281052", "-0.38424017"}, {0x00000000, 0x3EA70914, 0xC1DA3F98, 0xBEC4BB21}},
};
// clang-format on

const char *const valueNames[4] = {"s", "t", "x", "y"};

// n must be 0 to 3; z is not reachable this way.
float valueOf(const Corner &p, int n)
{
    const float v[4] = {p.s, p.t, p.x, p.y};
    return v[n];
}

// Returns null for a point that is not in the table, so callers check before using it.
const ReferencePoint *findReference(int i, int j)
{
    for (const ReferencePoint &ref : referencePoints)
        if (ref.i == i && ref.j == j)
            return &ref;
    return nullptr;
}

TEST_F(Tsurf, ReferencePointsToTheBit)
{
    for (const ReferencePoint &ref : referencePoints) {
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE("(" + std::to_string(ref.i) + ", " + std::to_string(ref.j) + ") " +
                         valueNames[n]);
            EXPECT_TRUE(hasBits(valueOf(at(ref.i, ref.j), n), ref.pattern[n]));
            // The pattern is the decimal's nearest float.
            EXPECT_TRUE(hasBits(std::strtof(ref.decimal[n], nullptr), ref.pattern[n]));
        }
    }
}

// Where corners fall in the drawing order: the first cell (0, 0), the
// second cell (0, 1) and the last cell (70, 46).
TEST_F(Tsurf, CornersComeInDrawingOrder)
{
    struct Case {
        int corner, i, j;
    };
    // Every point named here must have an entry in referencePoints. The second cell stops after
    // two corners because (1, 2) and (0, 2) have none. The last two cases are corners 2 and 3 of
    // cell 3,336.
    const Case cases[] = {
        // clang-format off
        {0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 1},
        {4, 0, 1}, {5, 1, 1},
        {cornerCount - 2, 71, 47}, {cornerCount - 1, 70, 47},
        // clang-format on
    };
    for (const Case &c : cases) {
        const ReferencePoint *ref = findReference(c.i, c.j);
        ASSERT_NE(ref, nullptr);
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(hasBits(valueOf(corners[c.corner], n), ref->pattern[n]))
                << "corner " << c.corner << " " << valueNames[n];
    }
}

// Neighbouring cells must meet without cracks, and the tests that read only the grid count on
// this: at() holds a point's first use, and here the other uses are held against it.
TEST_F(Tsurf, EveryUseOfAGridPointCarriesTheSameBits)
{
    for (int i = 0; i + 1 < columns; ++i)
        for (int j = 0; j + 1 < rows; ++j)
            for (int c = 0; c < 4; ++c) {
                const int pi = i + cornerDi[c];
                const int pj = j + cornerDj[c];
                ASSERT_TRUE(sameBits(corners[cornerIndex(i, j, c)], at(pi, pj)))
                    << "grid point (" << pi << ", " << pj << ") in cell (" << i << ", " << j << ")";
            }
}

// Values where the 8-digit step gives another float than rounding the
// double of the law straight to float32; `direct` is that float's pattern
// minus the right one.
struct DecimalStepCase {
    int value; // 0 s, 1 t, 2 x, 3 y
    int i, j;
    const char *decimal;
    uint32_t pattern;
    // Counted on the bit pattern, so for a negative value +1 means one step further from zero.
    int direct;
};

// clang-format off
const DecimalStepCase decimalStepCases[] = {
    {0, 8, 0, "0.11267606", 0x3DE6C2B5, -1},
    {0, 18, 0, "0.25352113", 0x3E81CD86, -1},
    {0, 41, 0, "0.57746479", 0x3F13D4BC, -1},
    {0, 52, 0, "0.73239437", 0x3F3B7E33, -1},
    {1, 0, 4, "0.056737589", 0x3D6865AD, -1},
    {1, 0, 8, "0.11347518", 0x3DE865AD, -1},
    {1, 0, 12, "0.17021277", 0x3E2E4C42, -1},
    {1, 0, 19, "0.26950355", 0x3E89FC5F, -1},
    {1, 0, 27, "0.38297872", 0x3EC415C9, +1},
    {1, 0, 32, "0.45390071", 0x3EE865AD, -1},
    {2, 32, 22, "-2.4177836", 0xC01ABCF7, +1},
    {3, 34, 20, "-2.4177836", 0xC01ABCF7, +1},
    {2, 35, 23, "-0.34501369", 0xBEB0A5A2, +1},
    {3, 35, 23, "-0.34501369", 0xBEB0A5A2, +1},
};
// clang-format on

double lawValue(int value, int i, int j)
{
    // The numbering matches valueNames and valueOf, so one index picks both the drawn value and
    // its law.
    switch (value) {
    case 0:
        return lawS(i);
    case 1:
        return lawT(j);
    case 2:
        return lawX(i, j);
    default:
        return lawY(i, j);
    }
}

TEST_F(Tsurf, EightDigitStepDecidesTheLastBit)
{
    for (const DecimalStepCase &c : decimalStepCases) {
        SCOPED_TRACE(std::string(valueNames[c.value]) + " at (" + std::to_string(c.i) + ", " +
                     std::to_string(c.j) + ")");
        EXPECT_TRUE(hasBits(valueOf(at(c.i, c.j), c.value), c.pattern));
        EXPECT_TRUE(hasBits(std::strtof(c.decimal, nullptr), c.pattern));
        const float direct = static_cast<float>(lawValue(c.value, c.i, c.j));
        // At column 8, 8 / 71 rounds straight to 0x3DE6C2B4, while the decimal 0.11267606 gives
        // 0x3DE6C2B5. A direct of -1 wraps in the unsigned sum and comes out as pattern - 1.
        EXPECT_TRUE(hasBits(direct, c.pattern + c.direct));
    }
}

// Over the whole grid the 8-digit step moves s in 4 columns, t in 6 rows,
// x at 488 and y at 512 grid points, each by one unit in the last place.
TEST_F(Tsurf, DecimalStepMovesOnlyTheExpectedValues)
{
    // Sets, because s is met again in all 48 rows of a column and t in all 72 columns of a row; x
    // and y are counted point by point.
    std::set<int> sColumns, tRows;
    int xMoved = 0, yMoved = 0;
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            for (int n = 0; n < 4; ++n) {
                const float direct = static_cast<float>(lawValue(n, i, j));
                // Neighbouring floats of one sign have neighbouring patterns, so the difference
                // counts units in the last place. Widening to 64 bits first keeps a step of -1
                // from wrapping to 4,294,967,295.
                const int64_t step = int64_t(bits(direct)) - int64_t(bits(valueOf(at(i, j), n)));
                ASSERT_LE(std::abs(step), 1) << valueNames[n] << " at (" << i << ", " << j << ")";
                if (step == 0)
                    continue;
                if (n == 0)
                    sColumns.insert(i);
                else if (n == 1)
                    tRows.insert(j);
                else if (n == 2)
                    ++xMoved;
                else
                    ++yMoved;
            }
    EXPECT_EQ(sColumns, (std::set<int>{8, 18, 41, 52}));
    EXPECT_EQ(tRows, (std::set<int>{4, 8, 12, 19, 27, 32}));
    EXPECT_EQ(xMoved, 488);
    EXPECT_EQ(yMoved, 512);
}

// s is made from i / 71 itself: in 44 columns it is not 1 - s(71 - i).
TEST_F(Tsurf, SIsNotMirroredToTheBit)
{
    // Each pair is met from both sides, so 44 columns are 22 pairs. The sum is taken in double,
    // where two such floats add without rounding.
    int unmirrored = 0;
    for (int i = 0; i < columns; ++i)
        if (double(at(i, 0).s) + double(at(columns - 1 - i, 0).s) != 1.0)
            ++unmirrored;
    EXPECT_EQ(unmirrored, 44);
}

// Each symmetry maps the grid point (i, j) to its image and says which bits
// of x and y the image carries.
struct Symmetry {
    const char *name;
    // Plain function pointers suffice, as the lambdas capture nothing; columns and rows are
    // constants.
    int (*imageI)(int i, int j);
    int (*imageJ)(int i, int j);
    bool exchange; // image has the point's y as x and x as y
    uint32_t xFlip, yFlip;
    int pointCount; // grid points whose image lies in the grid
};

// The mirrors negate one offset from the centre: 71 - i - 35.5 = -(i - 35.5). The exchange swaps
// the two offsets, since j + 12 - 35.5 = j - 23.5 and i - 12 - 23.5 = i - 35.5. Its image stays in
// the grid only for i from 12 to 59, hence 48 * 48 points.
const Symmetry symmetries[] = {
    {"mirror in x", [](int i, int) { return columns - 1 - i; }, [](int, int j) { return j; }, false,
     signBit, 0, columns *rows},
    {"mirror in y", [](int i, int) { return i; }, [](int, int j) { return rows - 1 - j; }, false, 0,
     signBit, columns *rows},
    {"exchange", [](int, int j) { return j + 12; }, [](int i, int) { return i - 12; }, true, 0, 0,
     rows *rows},
};

TEST_F(Tsurf, SymmetriesHoldToTheBit)
{
    for (const Symmetry &sym : symmetries) {
        SCOPED_TRACE(sym.name);
        int checked = 0;
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j) {
                const int mi = sym.imageI(i, j);
                const int mj = sym.imageJ(i, j);
                if (mi < 0 || mi >= columns || mj < 0 || mj >= rows)
                    continue;
                ++checked;
                const Corner &p = at(i, j);
                const Corner &m = at(mi, mj);
                const float fromX = sym.exchange ? p.y : p.x;
                const float fromY = sym.exchange ? p.x : p.y;
                // Mirroring (0, 0) in x leads to (71, 0): 0xC1E60DDA with its sign bit flipped is
                // 0x41E60DDA.
                EXPECT_TRUE(hasBits(m.x, bits(fromX) ^ sym.xFlip))
                    << "x at (" << mi << ", " << mj << ")";
                EXPECT_TRUE(hasBits(m.y, bits(fromY) ^ sym.yFlip))
                    << "y at (" << mi << ", " << mj << ")";
            }
        // Shows that the loop really compared the points it should; a wrong image function could
        // otherwise skip them unnoticed.
        EXPECT_EQ(checked, sym.pointCount);
    }
}

TEST_F(Tsurf, ZerosAndSigns)
{
    for (const Corner &c : corners) {
        EXPECT_TRUE(hasBits(c.z, 0x00000000));
        for (int n = 0; n < 4; ++n)
            ASSERT_NE(bits(valueOf(c, n)), signBit) << valueNames[n] << " is -0.0";
        ASSERT_NE(c.x, 0.0f);
        ASSERT_NE(c.y, 0.0f);
    }
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            EXPECT_EQ(at(i, j).s == 0.0f, i == 0) << "(" << i << ", " << j << ")";
            EXPECT_EQ(at(i, j).t == 0.0f, j == 0) << "(" << i << ", " << j << ")";
        }
    for (int j = 0; j < rows; ++j)
        EXPECT_TRUE(hasBits(at(columns - 1, j).s, 0x3F800000)) << "row " << j;
}

TEST_F(Tsurf, PointsNextToTheCentreShareOneMagnitude)
{
    struct Case {
        int i, j;
        uint32_t xSign, ySign;
    };
    // The four points are half a cell from the centre in both directions, so x and y differ only
    // in sign. Setting the sign bit in 0x3EB0A5A2 gives 0xBEB0A5A2.
    const Case cases[] = {
        {35, 23, signBit, signBit},
        {36, 23, 0, signBit},
        {35, 24, signBit, 0},
        {36, 24, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(hasBits(at(c.i, c.j).x, 0x3EB0A5A2 | c.xSign))
            << "(" << c.i << ", " << c.j << ")";
        EXPECT_TRUE(hasBits(at(c.i, c.j).y, 0x3EB0A5A2 | c.ySign))
            << "(" << c.i << ", " << c.j << ")";
    }
}

// The extremes of x and y, reached at the grid's four corners and nowhere
// else.
TEST_F(Tsurf, ExtremesAtTheGridCorners)
{
    // The patterns are x and y of reference point (71, 47), about 28.756764 and 19.036168.
    const float xMax = fromBits(0x41E60DDA);
    const float yMax = fromBits(0x41984A12);
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            const bool gridCorner = (i == 0 || i == columns - 1) && (j == 0 || j == rows - 1);
            const Corner &p = at(i, j);
            // A point counts only if both values are extreme at once, and this must agree with
            // being a grid corner in both directions.
            EXPECT_EQ(std::fabs(p.x) == xMax && std::fabs(p.y) == yMax, gridCorner)
                << "(" << i << ", " << j << ")";
            EXPECT_LE(std::fabs(p.x), xMax);
            EXPECT_LE(std::fabs(p.y), yMax);
        }
}

// Strict growth means that no cell collapses or folds over. s must not vary along a column nor t
// along a row, and that is checked by bits.
TEST_F(Tsurf, ValuesGrowWithColumnAndRow)
{
    for (int i = 0; i + 1 < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            EXPECT_LT(at(i, j).s, at(i + 1, j).s) << "(" << i << ", " << j << ")";
            EXPECT_LT(at(i, j).x, at(i + 1, j).x) << "(" << i << ", " << j << ")";
            EXPECT_EQ(bits(at(i, j).t), bits(at(i + 1, j).t)) << "(" << i << ", " << j << ")";
        }
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j + 1 < rows; ++j) {
            EXPECT_LT(at(i, j).t, at(i, j + 1).t) << "(" << i << ", " << j << ")";
            EXPECT_LT(at(i, j).y, at(i, j + 1).y) << "(" << i << ", " << j << ")";
            EXPECT_EQ(bits(at(i, j).s), bits(at(i, j + 1).s)) << "(" << i << ", " << j << ")";
        }
}

// Every cell is convex with its corners counter-clockwise in drawing order.
TEST_F(Tsurf, CellsAreConvexAndCounterClockwise)
{
    for (int cell = 0; cell < cellCount; ++cell) {
        const Corner *q = &corners[4 * cell];
        for (int c = 0; c < 4; ++c) {
            const Corner &p0 = q[c];
            const Corner &p1 = q[(c + 1) % 4];
            // The indices wrap round, so the turn at the last edge uses corners 3, 0 and 1.
            const Corner &p2 = q[(c + 2) % 4];
            // Cross product of two successive edges, positive for a left turn; a quad with four
            // left turns is convex and counter-clockwise. For the first three corners of cell (0,
            // 0) the edges are about (1.0020, 0.1307) and (0.1245, 0.8857), which gives about
            // 0.871. Working in double keeps float rounding out of the differences.
            const double cross = (double(p1.x) - p0.x) * (double(p2.y) - p1.y) -
                                 (double(p1.y) - p0.y) * (double(p2.x) - p1.x);
            ASSERT_GT(cross, 0.0) << "cell " << cell << " at corner " << c;
        }
    }
}

} // namespace
