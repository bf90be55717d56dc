#include "gpu/2d/exponential_attenuation/exponential_arrays_2d.h"

#include "gpu/common/device_arrays.h"

namespace {

struct NamedMap {
    const char* name;
    float** table;
    float** host;
};

// One source kind's device lists with their host tables; signal is null for the zero points.
struct SourceArrays {
    int count;
    const char* signal_name;
    float** signal;
    float** host_signal;
    const char* coords_name;
    int** coords;
    int** host_coords;
};

// In allocation order: pressure sources, zero points, additive, u and w sources.
int source_arrays(const ExponentialParameters2d& p, const ExponentialHostTables2d& t, ExponentialDeviceArrays2d* a,
                  SourceArrays kinds[5]) {
    kinds[0] = {p.ncoords, "icmat", a->icmat, t.icmat, "icc", a->icc, t.icc};
    kinds[1] = {p.ncoordszero, nullptr, nullptr, nullptr, "icczero", a->icczero, t.icczero};
    kinds[2] = {p.ncoords_add, "icmat_add", a->icmat_add, t.icmat_add, "icc_add", a->icc_add, t.icc_add};
    kinds[3] = {p.ncoords_u, "icmat_u", a->icmat_u, t.icmat_u, "icc_u", a->icc_u, t.icc_u};
    kinds[4] = {p.ncoords_w, "icmat_w", a->icmat_w, t.icmat_w, "icc_w", a->icc_w, t.icc_w};
    return 5;
}

std::int64_t signal_elements(int count, int nTic, bool icmat_memory_saving) {
    return icmat_memory_saving ? count : static_cast<std::int64_t>(count) * nTic;
}

}  // namespace

bool set_up_exponential_arrays_2d(int gpu_id, const ExponentialParameters2d& parameters,
                                  const ExponentialHostTables2d& tables, bool icmat_memory_saving,
                                  const SlabDecomposition& decomposition, cudaStream_t stream,
                                  ExponentialDeviceArrays2d* a) {
    const int level_size = decomposition.gpu_domain_local_nx[gpu_id] * parameters.nY;
    const int first_plane = decomposition.gpu_domain_start[gpu_id] > 0 ? decomposition.gpu_domain_start[gpu_id] : 0;
    const std::int64_t two_levels = 2 * static_cast<std::int64_t>(level_size);
    const std::int64_t dmap_count = 18 * static_cast<std::int64_t>(parameters.ndmap);
    float** const fields[] = {a->p, a->u, a->w};
    const char* const field_names[] = {"p", "u", "w"};
    const NamedMap media[] = {{"rho", a->rho, tables.rho}, {"K", a->K, tables.K}, {"beta", a->beta, tables.beta}};
    SourceArrays kinds[5];
    const int kind_count = source_arrays(parameters, tables, a, kinds);

    // Allocation, in the order the release mirrors.
    for (int i = 0; i < 3; ++i)
        if (!allocate_device_array(&fields[i][gpu_id], two_levels, field_names[i], gpu_id, stream))
            return false;
    for (const NamedMap& map : media)
        if (!allocate_device_array(&map.table[gpu_id], level_size, map.name, gpu_id, stream))
            return false;
    if (!allocate_device_array(&a->a_exp[gpu_id], level_size, "a_exp", gpu_id, stream) ||
        !allocate_device_array(&a->dmap[gpu_id], dmap_count, "dmap", gpu_id, stream) ||
        !allocate_device_array(&a->dcmap[gpu_id], level_size, "dcmap", gpu_id, stream))
        return false;
    for (int k = 0; k < kind_count; ++k) {
        const SourceArrays& kind = kinds[k];
        kind.coords[gpu_id] = nullptr;
        if (kind.signal != nullptr)
            kind.signal[gpu_id] = nullptr;
        if (kind.count <= 0)
            continue;
        if (kind.signal != nullptr &&
            !allocate_device_array(&kind.signal[gpu_id],
                                   signal_elements(kind.count, parameters.nTic, icmat_memory_saving), kind.signal_name,
                                   gpu_id, stream))
            return false;
        if (!allocate_device_array(&kind.coords[gpu_id], 2 * static_cast<std::int64_t>(kind.count), kind.coords_name,
                                   gpu_id, stream))
            return false;
    }

    // Every state array starts at rest, both levels.
    for (int i = 0; i < 3; ++i)
        if (!zero_device_array(fields[i][gpu_id], two_levels, field_names[i], gpu_id, stream))
            return false;

    // Uploads: each per-cell map is one contiguous run of the GPU's planes, ghost planes included.
    for (const NamedMap& map : media)
        if (!upload_array(map.table[gpu_id], map.host[first_plane], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dcmap[gpu_id], tables.dcmap[first_plane], level_size, "dcmap", gpu_id, stream) ||
        !upload_array(a->a_exp[gpu_id], tables.a_exp[first_plane], level_size, "a_exp", gpu_id, stream) ||
        !upload_array(a->dmap[gpu_id], &tables.dmap[0][0][0], dmap_count, "dmap", gpu_id, stream))
        return false;
    for (int k = 0; k < kind_count; ++k) {
        const SourceArrays& kind = kinds[k];
        if (kind.count <= 0)
            continue;
        // With the signals held on the host the time loop fills the arrays, one column per step.
        if (kind.signal != nullptr && !icmat_memory_saving &&
            !upload_array(kind.signal[gpu_id], kind.host_signal[0], signal_elements(kind.count, parameters.nTic, false),
                          kind.signal_name, gpu_id, stream))
            return false;
        if (!upload_array(kind.coords[gpu_id], kind.host_coords[0], 2 * static_cast<std::int64_t>(kind.count),
                          kind.coords_name, gpu_id, stream))
            return false;
    }
    return true;
}

std::uint64_t exponential_estimate_bytes_2d(int gpu_id, const ExponentialParameters2d& parameters,
                                            bool icmat_memory_saving, const SlabDecomposition& decomposition) {
    const std::uint64_t cells = static_cast<std::uint64_t>(decomposition.gpu_domain_local_nx[gpu_id]) *
                                static_cast<std::uint64_t>(parameters.nY);
    std::uint64_t sources = 0;
    if (parameters.ncoords > 0)
        sources =
            4 * static_cast<std::uint64_t>(signal_elements(parameters.ncoords, parameters.nTic, icmat_memory_saving)) +
            8 * static_cast<std::uint64_t>(parameters.ncoords);
    return 44 * cells + 72 * static_cast<std::uint64_t>(parameters.ndmap) + sources;
}

bool release_exponential_arrays_2d(int gpu_id, const ExponentialParameters2d& parameters,
                                   ExponentialDeviceArrays2d* a) {
    float** const in_release_order[] = {a->p, a->u, a->w, a->rho, a->K, a->beta, a->dmap};
    const char* const names[] = {"p", "u", "w", "rho", "K", "beta", "dmap"};
    for (int i = 0; i < 7; ++i)
        if (!free_device_array(in_release_order[i][gpu_id], names[i], gpu_id))
            return false;
    if (!free_device_array(a->dcmap[gpu_id], "dcmap", gpu_id) || !free_device_array(a->a_exp[gpu_id], "a_exp", gpu_id))
        return false;
    SourceArrays kinds[5];
    const int kind_count = source_arrays(parameters, ExponentialHostTables2d{}, a, kinds);
    for (int k = 0; k < kind_count; ++k) {
        const SourceArrays& kind = kinds[k];
        if (kind.count <= 0)
            continue;
        if ((kind.signal != nullptr && !free_device_array(kind.signal[gpu_id], kind.signal_name, gpu_id)) ||
            !free_device_array(kind.coords[gpu_id], kind.coords_name, gpu_id))
            return false;
    }
    return true;
}
