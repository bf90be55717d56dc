/*
 * Checks the slab decomposition of nX planes over up to max_gpus GPUs through its printed tables,
 * its fields and its acceptance check. The decomposition gives each GPU an output domain, widens
 * it by halo_width towards each neighbour into its GPU domain, and splits what the GPU updates
 * into a body region and up to two halo regions. Console output is captured around each call, so
 * each test compares stdout and stderr exactly. compute_slab_decomposition is only run on splits
 * that check_decomposition_fits accepts, so the expected tables never contain a refusal.
 */
#include "gpu/common/slab_decomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support/console_capture.h"

namespace {

// One worked example: a grid of nX planes on ngpu GPUs, the exact text printed to stdout, and the
// expected offset_of for each GPU.
struct PrintedTablesCase {
    const char* name;
    int nX;
    int ngpu;
    std::string expected_out;
    // Sized for the largest GPU count; entries past ngpu stay zero from aggregate initialisation
    // and are never read.
    int offsets[max_gpus];
};

// Two GPUs on 100 planes: the output domains are [0, 50) and [50, 100), and widening by 8 gives
// the GPU domains [0, 58) and [42, 100). GPU 0 updates [8, 50), split into body [8, 42) and halo 0
// [42, 50), which GPU 1 also holds. With three GPUs, 100 = 3 x 33 + 1, so the spare plane goes to
// GPU 0 (34 planes). With eight GPUs on 128, every 16-plane output domain is all halo, so the
// bodies are empty ranges.
TEST(SlabDecomposition, PrintsTheFourTablesOfTheWorkedExamples) {
    const PrintedTablesCase cases[] = {
        {"one GPU", 100, 1,
         "GPU 0: global range [0, 100), gpu_domain_local_nx = 100\n"
         "Output GPU 0: global range [0, 100), gpu_domain_local_nx = 100\n"
         "Body region 0: global range [8, 92), body_local_nx = 84\n",
         {0}},
        {"two GPUs", 100, 2,
         "GPU 0: global range [0, 58), gpu_domain_local_nx = 58\n"
         "GPU 1: global range [42, 100), gpu_domain_local_nx = 58\n"
         "Output GPU 0: global range [0, 50), gpu_domain_local_nx = 50\n"
         "Output GPU 1: global range [50, 100), gpu_domain_local_nx = 50\n"
         "Body region 0: global range [8, 42), body_local_nx = 34\n"
         "Body region 1: global range [58, 92), body_local_nx = 34\n"
         "Halo region 0: global range [42, 50), halo_local_nx = 8\n"
         "Halo region 1: global range [50, 58), halo_local_nx = 8\n",
         {0, 8}},
        {"three GPUs, the first planes go to the first GPUs", 100, 3,
         "GPU 0: global range [0, 42), gpu_domain_local_nx = 42\n"
         "GPU 1: global range [26, 75), gpu_domain_local_nx = 49\n"
         "GPU 2: global range [59, 100), gpu_domain_local_nx = 41\n"
         "Output GPU 0: global range [0, 34), gpu_domain_local_nx = 34\n"
         "Output GPU 1: global range [34, 67), gpu_domain_local_nx = 33\n"
         "Output GPU 2: global range [67, 100), gpu_domain_local_nx = 33\n"
         "Body region 0: global range [8, 26), body_local_nx = 18\n"
         "Body region 1: global range [42, 59), body_local_nx = 17\n"
         "Body region 2: global range [75, 92), body_local_nx = 17\n"
         "Halo region 0: global range [26, 34), halo_local_nx = 8\n"
         "Halo region 1: global range [34, 42), halo_local_nx = 8\n"
         "Halo region 2: global range [59, 67), halo_local_nx = 8\n"
         "Halo region 3: global range [67, 75), halo_local_nx = 8\n",
         {0, 8, 8}},
        {"eight GPUs, the thinnest slabs", 128, 8,
         "GPU 0: global range [0, 24), gpu_domain_local_nx = 24\n"
         "GPU 1: global range [8, 40), gpu_domain_local_nx = 32\n"
         "GPU 2: global range [24, 56), gpu_domain_local_nx = 32\n"
         "GPU 3: global range [40, 72), gpu_domain_local_nx = 32\n"
         "GPU 4: global range [56, 88), gpu_domain_local_nx = 32\n"
         "GPU 5: global range [72, 104), gpu_domain_local_nx = 32\n"
         "GPU 6: global range [88, 120), gpu_domain_local_nx = 32\n"
         "GPU 7: global range [104, 128), gpu_domain_local_nx = 24\n"
         "Output GPU 0: global range [0, 16), gpu_domain_local_nx = 16\n"
         "Output GPU 1: global range [16, 32), gpu_domain_local_nx = 16\n"
         "Output GPU 2: global range [32, 48), gpu_domain_local_nx = 16\n"
         "Output GPU 3: global range [48, 64), gpu_domain_local_nx = 16\n"
         "Output GPU 4: global range [64, 80), gpu_domain_local_nx = 16\n"
         "Output GPU 5: global range [80, 96), gpu_domain_local_nx = 16\n"
         "Output GPU 6: global range [96, 112), gpu_domain_local_nx = 16\n"
         "Output GPU 7: global range [112, 128), gpu_domain_local_nx = 16\n"
         "Body region 0: global range [8, 8), body_local_nx = 0\n"
         "Body region 1: global range [24, 24), body_local_nx = 0\n"
         "Body region 2: global range [40, 40), body_local_nx = 0\n"
         "Body region 3: global range [56, 56), body_local_nx = 0\n"
         "Body region 4: global range [72, 72), body_local_nx = 0\n"
         "Body region 5: global range [88, 88), body_local_nx = 0\n"
         "Body region 6: global range [104, 104), body_local_nx = 0\n"
         "Body region 7: global range [120, 120), body_local_nx = 0\n"
         "Halo region 0: global range [8, 16), halo_local_nx = 8\n"
         "Halo region 1: global range [16, 24), halo_local_nx = 8\n"
         "Halo region 2: global range [24, 32), halo_local_nx = 8\n"
         "Halo region 3: global range [32, 40), halo_local_nx = 8\n"
         "Halo region 4: global range [40, 48), halo_local_nx = 8\n"
         "Halo region 5: global range [48, 56), halo_local_nx = 8\n"
         "Halo region 6: global range [56, 64), halo_local_nx = 8\n"
         "Halo region 7: global range [64, 72), halo_local_nx = 8\n"
         "Halo region 8: global range [72, 80), halo_local_nx = 8\n"
         "Halo region 9: global range [80, 88), halo_local_nx = 8\n"
         "Halo region 10: global range [88, 96), halo_local_nx = 8\n"
         "Halo region 11: global range [96, 104), halo_local_nx = 8\n"
         "Halo region 12: global range [104, 112), halo_local_nx = 8\n"
         "Halo region 13: global range [112, 120), halo_local_nx = 8\n",
         {0, 8, 8, 8, 8, 8, 8, 8}},
    };
    for (const PrintedTablesCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Value-initialised, so any field the call leaves unset compares as zero rather than as
        // garbage.
        SlabDecomposition decomposition{};
        start_console_capture();
        compute_slab_decomposition(c.nX, c.ngpu, &decomposition);
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(console.out, c.expected_out);
        // An accepted split prints its tables to stdout only; stderr must stay empty.
        EXPECT_EQ(console.err, "");
        EXPECT_EQ(decomposition.ngpu, c.ngpu);
        for (int g = 0; g < c.ngpu; ++g) {
            // The offset is where a GPU's output domain starts within its GPU domain: 0 for GPU 0,
            // which has no left halo, and halo_width for every other GPU.
            EXPECT_EQ(offset_of(decomposition, g), c.offsets[g]) << "GPU " << g;
        }
    }
}

// For every grid the decomposition accepts: the output domains split [0, nX); each GPU domain
// is its output domain widened by halo_width towards each neighbour; and the regions a GPU
// updates cover exactly its output domain without the halo_width outermost planes of the grid.
TEST(SlabDecomposition, RegionsTileTheGridForEverySupportedSplit) {
    // nX runs from the smallest accepted grid, 2 x halo_width planes per GPU, through enough
    // larger sizes that every remainder of nX / ngpu occurs.
    for (int ngpu = 1; ngpu <= max_gpus; ++ngpu) {
        for (int nX = 2 * halo_width * ngpu; nX <= 2 * halo_width * ngpu + 3 * ngpu + 1; ++nX) {
            SCOPED_TRACE("nX " + std::to_string(nX) + " on " + std::to_string(ngpu) + " GPUs");
            // plane_cells of 1 keeps the element limit out of play, so only the plane count
            // decides.
            ASSERT_TRUE(check_decomposition_fits(nX, ngpu, 1));
            SlabDecomposition d{};
            start_console_capture();
            compute_slab_decomposition(nX, ngpu, &d);
            stop_console_capture();
            // The first halo_width planes of the grid are never updated, so coverage starts there.
            // For 100 planes on 2 GPUs, GPU 0 walks body [8, 42) and then halo 0 [42, 50),
            // reaching 50, which is the end of its output domain.
            int covered_until = halo_width;
            for (int g = 0; g < ngpu; ++g) {
                EXPECT_EQ(d.output_domain_start[g], g == 0 ? 0 : d.output_domain_end[g - 1]);
                EXPECT_LE(d.output_domain_local_nx[g], nX / ngpu + 1);
                EXPECT_GE(d.output_domain_local_nx[g], nX / ngpu);
                EXPECT_EQ(d.gpu_domain_start[g], g == 0 ? 0 : d.output_domain_start[g] - halo_width);
                EXPECT_EQ(d.gpu_domain_end[g], g == ngpu - 1 ? nX : d.output_domain_end[g] + halo_width);
                EXPECT_EQ(d.gpu_domain_local_nx[g], d.gpu_domain_end[g] - d.gpu_domain_start[g]);
                EXPECT_EQ(offset_of(d, g), g == 0 ? 0 : halo_width);
                const int left = left_halo_region_of(d, g);
                const int right = right_halo_region_of(d, g);
                // Halo regions are numbered in X order: GPU g's left halo is 2g - 1 and its right
                // halo is 2g. -1 marks a side with no neighbour.
                EXPECT_EQ(left, g == 0 ? -1 : 2 * g - 1);
                EXPECT_EQ(right, g == ngpu - 1 ? -1 : 2 * g);
                if (left >= 0) {
                    EXPECT_EQ(d.halo_start[left], covered_until);
                    covered_until = d.halo_end[left];
                }
                EXPECT_EQ(d.body_start[g], covered_until);
                // Zero is allowed: at the minimum of 2 x halo_width planes per GPU, the halos fill
                // the whole output domain.
                EXPECT_GE(d.body_local_nx[g], 0);
                covered_until = d.body_end[g];
                if (right >= 0) {
                    EXPECT_EQ(d.halo_start[right], covered_until);
                    EXPECT_EQ(d.halo_local_nx[right], halo_width);
                    covered_until = d.halo_end[right];
                }
                // What a GPU must update is its output domain clipped to [halo_width, nX -
                // halo_width).
                const int updated_from = std::max(d.output_domain_start[g], halo_width);
                const int updated_to = std::min(d.output_domain_end[g], nX - halo_width);
                EXPECT_EQ(covered_until, updated_to);
                EXPECT_LE(updated_from, updated_to);
            }
            EXPECT_EQ(d.output_domain_end[ngpu - 1], nX);
            // Together the regions cover [halo_width, nX - halo_width) with no gap and no overlap.
            EXPECT_EQ(covered_until, nX - halo_width);
        }
    }
}

// One call to check_decomposition_fits: its input, whether the split is accepted, and the exact
// stderr text.
struct FitCase {
    const char* name;
    int nX;
    int ngpu;
    long long plane_cells;
    bool fits;
    const char* expected_err;
};

// A refusal explains itself on stderr and prints nothing to stdout. The element count is formed in
// 64 bits from planes x plane_cells. For 1024 x 2^20, the product 2 x 2^30 equals 2^31 and is
// refused, while 1023 planes stay below it. For 100 planes on 3 GPUs, the middle GPU holds 49
// planes, and 2 x 49 x 22000000 = 2156000000 exceeds 2^31.
TEST(SlabDecomposition, RefusesSplitsItCannotHold) {
    const FitCase cases[] = {
        {"sixteen planes per GPU fit", 48, 3, 100, true, ""},
        {"slabs too thin", 47, 3, 100, false,
         "Error: nX = 47 is too small for 3 GPUs: each GPU needs at least 16 X planes, so nX must be at least 48\n"},
        {"one GPU needs sixteen planes", 15, 1, 1, false,
         "Error: nX = 15 is too small for 1 GPUs: each GPU needs at least 16 X planes, so nX must be at least 16\n"},
        {"no GPU", 100, 0, 1, false, "Error: 0 GPUs cannot share the grid; 1 to 8 are supported\n"},
        {"nine GPUs", 200, 9, 1, false, "Error: 9 GPUs cannot share the grid; 1 to 8 are supported\n"},
        // One GPU of 1024 planes of 2^20 cells: 2 x 2^30 elements is one too many.
        {"two levels reach 2^31", 1024, 1, 1LL << 20, false,
         "Error: GPU 0 would hold 2 x 1073741824 elements per two-level array (1024 planes of 1048576 cells); "
         "that must stay below 2^31\n"},
        {"two levels just below 2^31", 1023, 1, 1LL << 20, true, ""},
        // The middle GPU holds the most planes (49, the others 42 and 41): only it is too large.
        {"the widest GPU decides", 100, 3, 22000000, false,
         "Error: GPU 1 would hold 2 x 1078000000 elements per two-level array (49 planes of 22000000 cells); "
         "that must stay below 2^31\n"},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        start_console_capture();
        const bool fits = check_decomposition_fits(c.nX, c.ngpu, c.plane_cells);
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(fits, c.fits);
        EXPECT_EQ(console.err, c.expected_err);
        EXPECT_EQ(console.out, "");
    }
}

}  // namespace
