// The memory estimate each GPU prints: the three two-level state arrays and the five per-cell
// maps (44 bytes a cell), dmap, and the pressure sources' signals and list; the additive,
// zero-point and velocity sources are not counted. The receivers' 20 bytes each are added by the
// shared receiver set-up.
#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/common/exponential_arrays.h"

namespace {

TEST(ExpMemoryEstimate2d, CountsTheStateArraysMapsAndPressureSourcesOfOneGpu) {
    ExponentialParameters q{};
    q.dimensions = 2;
    q.nZ = 1;
    q.nX = 100;
    q.nY = 50;
    q.nTic = 10;
    q.ndmap = 2;
    q.ncoords = 3;
    q.ncoords_add = 7;
    q.ncoordszero = 5;
    q.ncoords_u = 4;
    q.ncoords_w = 6;
    SlabDecomposition d{};
    d.gpu_domain_local_nx[1] = 58;
    const std::uint64_t cells = 58 * 50;
    EXPECT_EQ(exponential_estimate_bytes(1, q, false, d), 44 * cells + 72 * 2 + (4 * 3 * 10 + 8 * 3));
    EXPECT_EQ(exponential_estimate_bytes(1, q, true, d), 44 * cells + 72 * 2 + (4 * 3 + 8 * 3));
    q.ncoords = 0;
    EXPECT_EQ(exponential_estimate_bytes(1, q, false, d), 44 * cells + 72 * 2);
}

}  // namespace
