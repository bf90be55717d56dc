// The per-GPU memory estimate of the 2D program: eleven two-level and fourteen one-level per-cell
// arrays (144 bytes a cell), dmap, the pressure sources with their signals and the zero points as
// (x, y) pairs; the additive sources are not counted, as the printed estimate has always done.
#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/common/relaxation_arrays.h"
#include "gpu/common/slab_decomposition.h"

namespace {

TEST(MemoryEstimate2d, CountsEveryArrayOfOneGpu) {
    RelaxationParameters q{};
    q.dimensions = 2;
    q.nX = 100;
    q.nY = 50;
    q.nZ = 1;
    q.nTic = 10;
    q.ndmap = 1;
    q.ncoords = 1;
    q.ncoords_add = 7;
    SlabDecomposition d{};
    d.gpu_domain_local_nx[0] = 100;
    const std::uint64_t cells = 100 * 50;
    EXPECT_EQ(relaxation_estimate_bytes(0, q, false, d), 144 * cells + 72 + (8 + 4 * 10));
    EXPECT_EQ(relaxation_estimate_bytes(0, q, true, d), 144 * cells + 72 + (8 + 4));
    q.ncoordszero = 3;
    q.ncoords = 0;
    EXPECT_EQ(relaxation_estimate_bytes(0, q, false, d), 144 * cells + 72 + 8 * 3);
}

}  // namespace
