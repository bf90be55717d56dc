#include "gpu/3d/exponential_attenuation/exponential_arrays_3d.h"

#include "gpu/common/device_arrays.h"

namespace {

struct NamedField {
    const char* name;
    float** table;
};

struct NamedMap {
    const char* name;
    float** table;
    float*** host;
};

const char* const coordinate_names[exponential_source_kinds_3d] = {"icc", "icc_add", "icc_u", "icc_v", "icc_w"};
const char* const signal_names[exponential_source_kinds_3d] = {"icmat", "icmat_add", "icmat_u", "icmat_v", "icmat_w"};

std::int64_t signal_count(const ExponentialParameters3d& parameters, int kind, bool icmat_memory_saving) {
    const std::int64_t n = source_count(parameters, kind);
    return icmat_memory_saving ? n : n * parameters.nTic;
}

}  // namespace

bool set_up_exponential_arrays_3d(int gpu_id, const ExponentialParameters3d& parameters,
                                  const ExponentialHostTables3d& tables, bool icmat_memory_saving,
                                  const SlabDecomposition& decomposition, cudaStream_t stream,
                                  ExponentialDeviceArrays3d* a) {
    const int level_size = decomposition.gpu_domain_local_nx[gpu_id] * parameters.nY * parameters.nZ;
    const int first_plane = decomposition.gpu_domain_start[gpu_id] > 0 ? decomposition.gpu_domain_start[gpu_id] : 0;
    const std::int64_t two_levels = 2 * static_cast<std::int64_t>(level_size);
    const std::int64_t dmap_count = 18 * static_cast<std::int64_t>(parameters.ndmap);
    const NamedField fields[] = {{"p", a->p}, {"u", a->u}, {"v", a->v}, {"w", a->w}};
    const NamedMap maps[] = {{"rho", a->rho, tables.rho},
                             {"K", a->K, tables.K},
                             {"beta", a->beta, tables.beta},
                             {"a_exp", a->a_exp, tables.a_exp}};

    // Allocation, in the order the release mirrors.
    for (const NamedField& field : fields)
        if (!allocate_device_array(&field.table[gpu_id], two_levels, field.name, gpu_id, stream))
            return false;
    for (const NamedMap& map : maps)
        if (!allocate_device_array(&map.table[gpu_id], level_size, map.name, gpu_id, stream))
            return false;
    if (!allocate_device_array(&a->dmap[gpu_id], dmap_count, "dmap", gpu_id, stream) ||
        !allocate_device_array(&a->dcmap[gpu_id], level_size, "dcmap", gpu_id, stream))
        return false;
    for (int kind = 0; kind < exponential_source_kinds_3d; ++kind) {
        a->icmat[kind][gpu_id] = nullptr;
        a->icc[kind][gpu_id] = nullptr;
        const std::int64_t n = source_count(parameters, kind);
        if (n > 0 && (!allocate_device_array(&a->icmat[kind][gpu_id], signal_count(parameters, kind, icmat_memory_saving),
                                             signal_names[kind], gpu_id, stream) ||
                      !allocate_device_array(&a->icc[kind][gpu_id], 3 * n, coordinate_names[kind], gpu_id, stream)))
            return false;
    }

    // Every state array starts at rest, both levels.
    for (const NamedField& field : fields)
        if (!zero_device_array(field.table[gpu_id], two_levels, field.name, gpu_id, stream))
            return false;

    // Uploads: each per-cell map is one contiguous run of the GPU's planes, ghost planes included.
    for (const NamedMap& map : maps)
        if (!upload_array(map.table[gpu_id], &map.host[first_plane][0][0], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dcmap[gpu_id], &tables.dcmap[first_plane][0][0], level_size, "dcmap", gpu_id, stream) ||
        !upload_array(a->dmap[gpu_id], &tables.dmap[0][0][0], dmap_count, "dmap", gpu_id, stream))
        return false;
    for (int kind = 0; kind < exponential_source_kinds_3d; ++kind) {
        const std::int64_t n = source_count(parameters, kind);
        if (n <= 0)
            continue;
        const SourceListHost3d& list = tables.sources[kind];
        if ((!icmat_memory_saving && !upload_array(a->icmat[kind][gpu_id], list.icmat[0],
                                                   signal_count(parameters, kind, false), signal_names[kind], gpu_id,
                                                   stream)) ||
            !upload_array(a->icc[kind][gpu_id], list.icc[0], 3 * n, coordinate_names[kind], gpu_id, stream))
            return false;
    }
    return true;
}

std::uint64_t exponential_estimate_bytes_3d(int gpu_id, const ExponentialParameters3d& parameters,
                                            bool icmat_memory_saving, const SlabDecomposition& decomposition) {
    const std::uint64_t cells = static_cast<std::uint64_t>(decomposition.gpu_domain_local_nx[gpu_id]) *
                                static_cast<std::uint64_t>(parameters.nY) * static_cast<std::uint64_t>(parameters.nZ);
    const std::uint64_t ncoords = static_cast<std::uint64_t>(parameters.ncoords);
    std::uint64_t sources = 0;
    if (parameters.ncoords > 0)
        sources = (icmat_memory_saving ? 4 * ncoords : 4 * ncoords * static_cast<std::uint64_t>(parameters.nTic)) +
                  12 * ncoords;
    return 52 * cells + 72 * static_cast<std::uint64_t>(parameters.ndmap) + sources;
}

bool release_exponential_arrays_3d(int gpu_id, const ExponentialParameters3d& parameters,
                                   ExponentialDeviceArrays3d* a) {
    const NamedField in_release_order[] = {{"p", a->p},       {"u", a->u},       {"v", a->v},
                                           {"w", a->w},       {"rho", a->rho},   {"K", a->K},
                                           {"beta", a->beta}, {"dmap", a->dmap}};
    for (const NamedField& array : in_release_order)
        if (!free_device_array(array.table[gpu_id], array.name, gpu_id))
            return false;
    if (!free_device_array(a->dcmap[gpu_id], "dcmap", gpu_id) || !free_device_array(a->a_exp[gpu_id], "a_exp", gpu_id))
        return false;
    for (int kind = 0; kind < exponential_source_kinds_3d; ++kind)
        if (source_count(parameters, kind) > 0 &&
            (!free_device_array(a->icmat[kind][gpu_id], signal_names[kind], gpu_id) ||
             !free_device_array(a->icc[kind][gpu_id], coordinate_names[kind], gpu_id)))
            return false;
    return true;
}
