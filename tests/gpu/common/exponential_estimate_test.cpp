// The memory estimate each GPU of an exponential-attenuation program prints: the two-level state
// arrays (p, u, w, and v in 3D) and the five per-cell maps, dmap, and the pressure sources'
// signals and list; the additive, zero-point and velocity sources are not counted. The
// receivers' 20 bytes each are added by the shared receiver set-up.
#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/common/exponential_arrays.h"

namespace {

TEST(ExponentialMemoryEstimate, CountsTheStateArraysMapsAndPressureSourcesOfOneGpu) {
    struct Case {
        int dimensions;
        int nZ;
        std::uint64_t cell_bytes;   // 8 per state array, 4 per map
        std::uint64_t point_bytes;  // a pressure source's list row
    };
    for (const Case& c : {Case{2, 1, 44, 8}, Case{3, 7, 52, 12}}) {
        SCOPED_TRACE(c.dimensions);
        ExponentialParameters q{};
        q.dimensions = c.dimensions;
        q.nZ = c.nZ;
        q.nX = 100;
        q.nY = 50;
        q.nTic = 10;
        q.ndmap = 2;
        q.ncoords = 3;
        q.ncoords_add = 7;
        q.ncoordszero = 5;
        q.ncoords_u = 4;
        q.ncoords_v = c.dimensions == 3 ? 9 : 0;
        q.ncoords_w = 6;
        SlabDecomposition d{};
        d.gpu_domain_local_nx[1] = 58;
        const std::uint64_t cells = 58 * 50 * c.nZ;
        const std::uint64_t fixed = c.cell_bytes * cells + 72 * 2;
        EXPECT_EQ(exponential_estimate_bytes(1, q, false, d), fixed + (4 * 3 * 10 + c.point_bytes * 3));
        EXPECT_EQ(exponential_estimate_bytes(1, q, true, d), fixed + (4 * 3 + c.point_bytes * 3));
        q.ncoords = 0;
        EXPECT_EQ(exponential_estimate_bytes(1, q, false, d), fixed);
    }
}

}  // namespace
