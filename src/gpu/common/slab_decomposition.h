// The split of the grid along X, the slowest axis, into one slab per GPU.
//
// All ranges are half-open [start, end) in global X planes; local_nx = end - start.
//   GPU domain:    the planes a GPU holds in device memory: its output domain plus halo_width
//                  ghost planes towards each neighbour. Local plane 0 of every device array of
//                  the GPU is global plane gpu_domain_start.
//   Output domain: the plain split of nX; the GPU reports the receivers whose x lies here.
//   Body region:   the output domain without halo_width planes next to a neighbour's output
//                  domain or an end of the grid; updated on the GPU's body_stream.
//   Halo regions:  between bodies d and d + 1, region 2d (last halo_width planes of output
//                  domain d) and region 2d + 1 (first halo_width planes of output domain d + 1),
//                  updated on the halo_stream. None with one GPU.
// The planes [0, halo_width) and [nX - halo_width, nX) lie in no region and are never updated.
#pragma once

constexpr int halo_width = 8;
constexpr int max_gpus = 8;
constexpr int max_halo_regions = 16;

struct SlabDecomposition {
    int ngpu;
    int gpu_domain_start[max_gpus], gpu_domain_end[max_gpus], gpu_domain_local_nx[max_gpus];
    int output_domain_start[max_gpus], output_domain_end[max_gpus], output_domain_local_nx[max_gpus];
    int body_start[max_gpus], body_end[max_gpus], body_local_nx[max_gpus];
    int halo_start[max_halo_regions], halo_end[max_halo_regions], halo_local_nx[max_halo_regions];
};

// True when nX splits over ngpu GPUs (1 .. 8, at least 2 * halo_width planes each) and every
// GPU's two-level arrays (2 x gpu_domain_local_nx x plane_cells elements; plane_cells is
// nY * nZ in 3D, nY in 2D) stay below 2^31 elements. Otherwise prints why on standard error.
bool check_decomposition_fits(int nX, int ngpu, long long plane_cells);

// Computes every table and prints the four tables on standard output.
void compute_slab_decomposition(int nX, int ngpu, SlabDecomposition* decomposition);

// Where the output domain starts inside the GPU domain: 0 for GPU 0, halo_width for the others.
int offset_of(const SlabDecomposition& decomposition, int gpu_id);

// The halo regions GPU gpu_id updates: the one towards its left neighbour (2 gpu_id - 1) and
// the one towards its right neighbour (2 gpu_id); -1 where there is no such neighbour.
int left_halo_region_of(const SlabDecomposition& decomposition, int gpu_id);
int right_halo_region_of(const SlabDecomposition& decomposition, int gpu_id);
