#include "gpu/common/slab_decomposition.h"

#include <cstdio>

#include "gpu/common/size_product.h"

namespace {

const char* const gpu_domain_line = "GPU %d: global range [%d, %d), gpu_domain_local_nx = %d\n";
// The output table's lines carry the label gpu_domain_local_nx too; log readers rely on it.
const char* const output_domain_line = "Output GPU %d: global range [%d, %d), gpu_domain_local_nx = %d\n";
const char* const body_region_line = "Body region %d: global range [%d, %d), body_local_nx = %d\n";
const char* const halo_region_line = "Halo region %d: global range [%d, %d), halo_local_nx = %d\n";

const char* const gpu_count_outside_message = "Error: %d GPUs cannot share the grid; 1 to %d are supported\n";
const char* const slabs_too_thin_message =
    "Error: nX = %d is too small for %d GPUs: each GPU needs at least %d X planes, so nX must be at least %d\n";
const char* const slab_too_large_message =
    "Error: GPU %d would hold 2 x %lld elements per two-level array (%d planes of %lld cells); "
    "that must stay below 2^31\n";

const long long table_element_limit = 1LL << 31;

int halo_region_count(int ngpu) {
    return ngpu > 1 ? 2 * ngpu - 2 : 0;
}

// The recurrences are kept as written (each start from the previous end) rather than in the
// closed form, so the tables stay the same for any nX the checks let through.
void fill_slab_tables(int nX, int ngpu, SlabDecomposition* d) {
    d->ngpu = ngpu;
    const int q = nX / ngpu;
    const int r = nX % ngpu;
    for (int i = 0; i < ngpu; ++i) {
        const int extra = i < r ? 1 : 0;
        if (ngpu == 1) {
            d->gpu_domain_start[i] = 0;
            d->gpu_domain_local_nx[i] = nX;
        } else if (i == 0) {
            d->gpu_domain_start[i] = 0;
            d->gpu_domain_local_nx[i] = q + (r > 0 ? 1 : 0) + halo_width;
        } else {
            const int ghost_planes = i < ngpu - 1 ? 2 * halo_width : halo_width;
            d->gpu_domain_start[i] = d->gpu_domain_end[i - 1] - 2 * halo_width;
            d->gpu_domain_local_nx[i] = q + extra + ghost_planes;
        }
        d->gpu_domain_end[i] = d->gpu_domain_start[i] + d->gpu_domain_local_nx[i];
    }
    for (int i = 0; i < ngpu; ++i) {
        d->output_domain_start[i] = i == 0 ? 0 : d->output_domain_end[i - 1];
        d->output_domain_local_nx[i] = ngpu == 1 ? nX : q + (i < r ? 1 : 0);
        d->output_domain_end[i] = d->output_domain_start[i] + d->output_domain_local_nx[i];
    }
    const int body_q = (nX - 2 * halo_width * ngpu) / ngpu;
    const int body_r = (nX - 2 * halo_width * ngpu) % ngpu;
    for (int i = 0; i < ngpu; ++i) {
        d->body_start[i] = i == 0 ? halo_width : d->body_end[i - 1] + 2 * halo_width;
        d->body_local_nx[i] = ngpu == 1 ? body_q : body_q + (i < body_r ? 1 : 0);
        d->body_end[i] = d->body_start[i] + d->body_local_nx[i];
    }
    for (int k = 0; k < halo_region_count(ngpu); ++k) {
        d->halo_start[k] = k % 2 == 0 ? d->body_end[k / 2] : d->halo_start[k - 1] + halo_width;
        d->halo_end[k] = d->halo_start[k] + halo_width;
        d->halo_local_nx[k] = halo_width;
    }
}

void print_slab_tables(const SlabDecomposition& d) {
    for (int i = 0; i < d.ngpu; ++i) {
        std::printf(gpu_domain_line, i, d.gpu_domain_start[i], d.gpu_domain_end[i], d.gpu_domain_local_nx[i]);
    }
    for (int i = 0; i < d.ngpu; ++i) {
        std::printf(output_domain_line, i, d.output_domain_start[i], d.output_domain_end[i],
                    d.output_domain_local_nx[i]);
    }
    std::fflush(stdout);
    for (int i = 0; i < d.ngpu; ++i) {
        std::printf(body_region_line, i, d.body_start[i], d.body_end[i], d.body_local_nx[i]);
    }
    std::fflush(stdout);
    for (int k = 0; k < halo_region_count(d.ngpu); ++k) {
        std::printf(halo_region_line, k, d.halo_start[k], d.halo_end[k], d.halo_local_nx[k]);
    }
    std::fflush(stdout);
}

}  // namespace

bool check_decomposition_fits(int nX, int ngpu, long long plane_cells) {
    if (ngpu < 1 || ngpu > max_gpus) {
        std::fflush(stdout);
        std::fprintf(stderr, gpu_count_outside_message, ngpu, max_gpus);
        return false;
    }
    const long long planes_needed = 2LL * halo_width * ngpu;
    if (nX < planes_needed) {
        std::fflush(stdout);
        std::fprintf(stderr, slabs_too_thin_message, nX, ngpu, 2 * halo_width, static_cast<int>(planes_needed));
        return false;
    }
    SlabDecomposition decomposition;
    fill_slab_tables(nX, ngpu, &decomposition);
    for (int i = 0; i < ngpu; ++i) {
        const long long level_size = size_product(decomposition.gpu_domain_local_nx[i], plane_cells);
        if (size_product(2, level_size) >= table_element_limit) {
            std::fflush(stdout);
            std::fprintf(stderr, slab_too_large_message, i, level_size, decomposition.gpu_domain_local_nx[i],
                         plane_cells);
            return false;
        }
    }
    return true;
}

void compute_slab_decomposition(int nX, int ngpu, SlabDecomposition* decomposition) {
    fill_slab_tables(nX, ngpu, decomposition);
    print_slab_tables(*decomposition);
}

int offset_of(const SlabDecomposition& decomposition, int gpu_id) {
    return decomposition.output_domain_start[gpu_id] - decomposition.gpu_domain_start[gpu_id];
}

int left_halo_region_of(const SlabDecomposition& decomposition, int gpu_id) {
    return gpu_id > 0 && decomposition.ngpu > 1 ? 2 * gpu_id - 1 : -1;
}

int right_halo_region_of(const SlabDecomposition& decomposition, int gpu_id) {
    return gpu_id < decomposition.ngpu - 1 ? 2 * gpu_id : -1;
}
