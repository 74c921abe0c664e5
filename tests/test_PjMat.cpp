#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "PjMat.h"

namespace {

uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The matrix of the built-in inputs, as tan, sin and cos rounded to the
// nearest double give it; the zeros carry their signs.
// clang-format off
const double expected[16] = {
    0.8422883804630794, -0.0, 0.0, 0.0,
    -0.0, -0.5426170724491054, 0.0, 0.7648421872844885,
    0.0, 0.0, 0.0, 0.0,
    0.0, 0.6442176872376911, 0.0, 0.644217687237691,
};
// clang-format on

void expectBuiltInMatrix(const double *m)
{
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(bits(m[k]), bits(expected[k])) << "element " << k << " is " << m[k];
}

TEST(PjMat, ElementsAreTheBuiltInMatrixToTheBit)
{
    expectBuiltInMatrix(getPjMat());
}

TEST(PjMat, SecondCallGivesTheSameValuesInTheSameStorage)
{
    const double *first = getPjMat();
    const double *second = getPjMat();
    EXPECT_EQ(first, second);
    expectBuiltInMatrix(second);
}

TEST(PjMat, StoredTrigonometricValues)
{
    getPjMat();
    EXPECT_EQ(bits(tu), bits(0.8422883804630794));
    EXPECT_EQ(bits(tv), bits(0.8422883804630794));
    EXPECT_EQ(bits(sx), bits(-0.644217687237691));
    EXPECT_EQ(bits(cx), bits(0.7648421872844885));
    EXPECT_EQ(bits(sy), bits(0.0));
    EXPECT_EQ(bits(sz), bits(0.0));
    EXPECT_EQ(cy, 1.0);
    EXPECT_EQ(cz, 1.0);
}

// Element 13 is cos 0.7 * tan 0.7 formed in doubles: one unit in the last
// place above element 15, which is sin 0.7.
TEST(PjMat, Element13IsTheDoubleAboveElement15)
{
    const double *m = getPjMat();
    EXPECT_EQ(bits(m[13]), bits(m[15]) + 1);
}

} // namespace
