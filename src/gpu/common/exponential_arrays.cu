#include "gpu/common/exponential_arrays.h"

#include "gpu/common/device_arrays.h"

namespace {

struct NamedField {
    const char* name;
    float** table;
};

struct NamedMap {
    const char* name;
    float** table;
    float** host;
};

const char* const coordinate_names[exponential_source_kinds] = {"icc", "icc_add", "icc_u", "icc_v", "icc_w"};
const char* const signal_names[exponential_source_kinds] = {"icmat", "icmat_add", "icmat_u", "icmat_v", "icmat_w"};

std::int64_t signal_count(const ExponentialParameters& parameters, int kind, bool icmat_memory_saving) {
    const std::int64_t n = source_count(parameters, kind);
    return icmat_memory_saving ? n : n * parameters.nTic;
}

// The state arrays of the program's dimensions, in allocation and release order.
int state_fields(int dimensions, ExponentialDeviceArrays* a, NamedField fields[4]) {
    int count = 0;
    fields[count++] = {"p", a->p};
    fields[count++] = {"u", a->u};
    if (dimensions == 3)
        fields[count++] = {"v", a->v};
    fields[count++] = {"w", a->w};
    return count;
}

}  // namespace

bool set_up_exponential_arrays(int gpu_id, const ExponentialParameters& parameters,
                               const ExponentialHostTables& tables, bool icmat_memory_saving,
                               const SlabDecomposition& decomposition, cudaStream_t stream,
                               ExponentialDeviceArrays* a) {
    const int level_size = decomposition.gpu_domain_local_nx[gpu_id] * parameters.nY * parameters.nZ;
    const int first_plane = decomposition.gpu_domain_start[gpu_id] > 0 ? decomposition.gpu_domain_start[gpu_id] : 0;
    const std::int64_t two_levels = 2 * static_cast<std::int64_t>(level_size);
    const std::int64_t dmap_count = 18 * static_cast<std::int64_t>(parameters.ndmap);
    const int columns = parameters.dimensions;
    const std::int64_t zero_points = parameters.ncoordszero;
    NamedField fields[4];
    const int field_count = state_fields(parameters.dimensions, a, fields);
    const NamedMap maps[] = {{"rho", a->rho, tables.medium.rho},
                             {"K", a->K, tables.medium.K},
                             {"beta", a->beta, tables.medium.beta},
                             {"a_exp", a->a_exp, tables.a_exp}};

    // Allocation, in the order the release mirrors; the zero points follow the pressure sources.
    for (int i = 0; i < field_count; ++i)
        if (!allocate_device_array(&fields[i].table[gpu_id], two_levels, fields[i].name, gpu_id, stream))
            return false;
    for (const NamedMap& map : maps)
        if (!allocate_device_array(&map.table[gpu_id], level_size, map.name, gpu_id, stream))
            return false;
    if (!allocate_device_array(&a->dmap[gpu_id], dmap_count, "dmap", gpu_id, stream) ||
        !allocate_device_array(&a->dcmap[gpu_id], level_size, "dcmap", gpu_id, stream))
        return false;
    a->icczero[gpu_id] = nullptr;
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        a->icmat[kind][gpu_id] = nullptr;
        a->icc[kind][gpu_id] = nullptr;
        const std::int64_t n = source_count(parameters, kind);
        if (n > 0 &&
            (!allocate_device_array(&a->icmat[kind][gpu_id], signal_count(parameters, kind, icmat_memory_saving),
                                    signal_names[kind], gpu_id, stream) ||
             !allocate_device_array(&a->icc[kind][gpu_id], columns * n, coordinate_names[kind], gpu_id, stream)))
            return false;
        if (kind == pressure_sources && zero_points > 0 &&
            !allocate_device_array(&a->icczero[gpu_id], columns * zero_points, "icczero", gpu_id, stream))
            return false;
    }

    // Every state array starts at rest, both levels.
    for (int i = 0; i < field_count; ++i)
        if (!zero_device_array(fields[i].table[gpu_id], two_levels, fields[i].name, gpu_id, stream))
            return false;

    // Uploads: each per-cell map is one contiguous run of the GPU's planes, ghost planes included.
    for (const NamedMap& map : maps)
        if (!upload_array(map.table[gpu_id], map.host[first_plane], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dcmap[gpu_id], tables.medium.dcmap[first_plane], level_size, "dcmap", gpu_id, stream) ||
        !upload_array(a->dmap[gpu_id], &tables.medium.dmap[0][0][0], dmap_count, "dmap", gpu_id, stream))
        return false;
    if (zero_points > 0 &&
        !upload_array(a->icczero[gpu_id], tables.icczero[0], columns * zero_points, "icczero", gpu_id, stream))
        return false;
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        const std::int64_t n = source_count(parameters, kind);
        if (n <= 0)
            continue;
        const SourceListHost& list = tables.sources[kind];
        // With the signals held on the host the time loop fills the arrays, one column per step.
        if ((!icmat_memory_saving && !upload_array(a->icmat[kind][gpu_id], list.icmat[0],
                                                   signal_count(parameters, kind, false), signal_names[kind], gpu_id,
                                                   stream)) ||
            !upload_array(a->icc[kind][gpu_id], list.icc[0], columns * n, coordinate_names[kind], gpu_id, stream))
            return false;
    }
    return true;
}

std::uint64_t exponential_estimate_bytes(int gpu_id, const ExponentialParameters& parameters,
                                         bool icmat_memory_saving, const SlabDecomposition& decomposition) {
    const std::uint64_t cells = static_cast<std::uint64_t>(decomposition.gpu_domain_local_nx[gpu_id]) *
                                static_cast<std::uint64_t>(parameters.nY) * static_cast<std::uint64_t>(parameters.nZ);
    const std::uint64_t state_arrays = static_cast<std::uint64_t>(parameters.dimensions) + 1;
    const std::uint64_t ncoords = static_cast<std::uint64_t>(parameters.ncoords);
    std::uint64_t sources = 0;
    if (parameters.ncoords > 0)
        sources = 4 * static_cast<std::uint64_t>(signal_count(parameters, pressure_sources, icmat_memory_saving)) +
                  4 * static_cast<std::uint64_t>(parameters.dimensions) * ncoords;
    // Two levels of each state array and the five per-cell maps, 4 bytes a value.
    return (8 * state_arrays + 20) * cells + 72 * static_cast<std::uint64_t>(parameters.ndmap) + sources;
}

bool release_exponential_arrays(int gpu_id, const ExponentialParameters& parameters, ExponentialDeviceArrays* a) {
    NamedField fields[4];
    const int field_count = state_fields(parameters.dimensions, a, fields);
    const NamedField maps[] = {{"rho", a->rho}, {"K", a->K}, {"beta", a->beta}, {"dmap", a->dmap}};
    for (int i = 0; i < field_count; ++i)
        if (!free_device_array(fields[i].table[gpu_id], fields[i].name, gpu_id))
            return false;
    for (const NamedField& map : maps)
        if (!free_device_array(map.table[gpu_id], map.name, gpu_id))
            return false;
    if (!free_device_array(a->dcmap[gpu_id], "dcmap", gpu_id) || !free_device_array(a->a_exp[gpu_id], "a_exp", gpu_id))
        return false;
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        if (source_count(parameters, kind) > 0 &&
            (!free_device_array(a->icmat[kind][gpu_id], signal_names[kind], gpu_id) ||
             !free_device_array(a->icc[kind][gpu_id], coordinate_names[kind], gpu_id)))
            return false;
        if (kind == pressure_sources && parameters.ncoordszero > 0 &&
            !free_device_array(a->icczero[gpu_id], "icczero", gpu_id))
            return false;
    }
    return true;
}
