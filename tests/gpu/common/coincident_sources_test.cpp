// Points of one source list on one cell: their combined effect follows the list's order, not
// the order in which the kernel's threads happen to run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/common/binary_input.h"
#include "gpu/common/coincident_sources.h"

namespace {

int** coordinate_list(const std::vector<std::vector<int>>& points) {
    const int columns = static_cast<int>(points[0].size());
    int** coords = allocate_i_2d(static_cast<int>(points.size()), columns);
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int c = 0; c < columns; ++c)
            coords[i][c] = points[i][c];
    return coords;
}

TEST(CoincidentSources, AdditiveSamplesOnOneCellAreSummedInListOrderIntoTheFirstPoint) {
    int** coords = coordinate_list({{20, 5, 5}, {21, 5, 5}, {20, 5, 5}, {20, 5, 5}});
    const float tiny = std::ldexp(1.0f, -24);
    const float rows[4][2] = {{1.0f, 3.0f}, {7.0f, 7.0f}, {tiny, -1.0f}, {tiny, 0.5f}};
    float** signal = allocate_f_2d(4, 2);
    for (int i = 0; i < 4; ++i)
        for (int t = 0; t < 2; ++t)
            signal[i][t] = rows[i][t];

    fold_coincident_additive_sources(coords, 3, signal, 4, 2);

    // (1 + 2^-24) + 2^-24 rounds to 1 twice; the sum of the two small samples first would not.
    EXPECT_EQ(signal[0][0], 1.0f);
    EXPECT_EQ(signal[0][1], 2.5f);
    EXPECT_EQ(signal[1][0], 7.0f);
    const int expected_x[4] = {20, 21, folded_point_x, folded_point_x};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(coords[i][0], expected_x[i]) << "point " << i;
    EXPECT_EQ(coords[2][1], 5);
}

TEST(CoincidentSources, TheLastSettingPointOnACellStands) {
    int** coords = coordinate_list({{30, 4, 4}, {30, 4, 5}, {30, 4, 4}, {31, 4, 4}, {30, 4, 4}});
    fold_shadowed_setting_sources(coords, 3, 5);
    const int expected_x[5] = {folded_point_x, 30, folded_point_x, 31, 30};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(coords[i][0], expected_x[i]) << "point " << i;
}

// 2D rows are (x, y): the first two points share a cell, the third differs in y only; a third
// column, were it read, would be the next row's x.
TEST(CoincidentSources, TwoDimensionalRowsCompareXAndYOnly) {
    int** coords = coordinate_list({{30, 4}, {30, 4}, {30, 5}, {31, 4}});
    fold_shadowed_setting_sources(coords, 2, 4);
    const int expected_x[4] = {folded_point_x, 30, 30, 31};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(coords[i][0], expected_x[i]) << "point " << i;

    int** added = coordinate_list({{30, 4}, {30, 5}, {30, 4}});
    float** signal = allocate_f_2d(3, 1);
    signal[0][0] = 1.0f;
    signal[1][0] = 2.0f;
    signal[2][0] = 4.0f;
    fold_coincident_additive_sources(added, 2, signal, 3, 1);
    EXPECT_EQ(signal[0][0], 5.0f);
    EXPECT_EQ(signal[1][0], 2.0f);
    EXPECT_EQ(added[2][0], folded_point_x);
}

}  // namespace
