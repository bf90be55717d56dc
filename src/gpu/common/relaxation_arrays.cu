#include "gpu/common/relaxation_arrays.h"

#include "gpu/common/device_arrays.h"

namespace {

// Arrays only the 3D programs have (v and the z memory variables) are skipped in 2D.
enum ArrayPresence { in_both, only_in_3d };

struct NamedFloatArray {
    const char* name;
    float** table;
    ArrayPresence presence;
};

struct NamedMap {
    const char* name;
    float** table;
    float** host;
};

bool present(const NamedFloatArray& array, int dimensions) {
    return array.presence == in_both || dimensions == 3;
}

bool allocate_all(const NamedFloatArray* arrays, int count, std::int64_t elements, int dimensions, int gpu_id,
                  cudaStream_t stream) {
    for (int i = 0; i < count; ++i)
        if (present(arrays[i], dimensions) &&
            !allocate_device_array(&arrays[i].table[gpu_id], elements, arrays[i].name, gpu_id, stream))
            return false;
    return true;
}

bool zero_all(const NamedFloatArray* arrays, int count, std::int64_t elements, int dimensions, int gpu_id,
              cudaStream_t stream) {
    for (int i = 0; i < count; ++i)
        if (present(arrays[i], dimensions) &&
            !zero_device_array(arrays[i].table[gpu_id], elements, arrays[i].name, gpu_id, stream))
            return false;
    return true;
}

bool free_all(const NamedFloatArray* arrays, int count, int dimensions, int gpu_id) {
    for (int i = 0; i < count; ++i)
        if (present(arrays[i], dimensions) && !free_device_array(arrays[i].table[gpu_id], arrays[i].name, gpu_id))
            return false;
    return true;
}

// The eleven (2D) or sixteen (3D) two-level state arrays and the fourteen one-level per-cell
// arrays, 4 bytes a cell each.
std::uint64_t bytes_per_cell(int dimensions) {
    const std::uint64_t state_arrays = dimensions == 3 ? 16 : 11;
    return 4 * (2 * state_arrays + 14);
}

}  // namespace

bool set_up_relaxation_arrays(int gpu_id, const RelaxationParameters& parameters, const RelaxationHostTables& tables,
                              bool icmat_memory_saving, const SlabDecomposition& decomposition, cudaStream_t stream,
                              RelaxationDeviceArrays* a) {
    const int level_size = decomposition.gpu_domain_local_nx[gpu_id] * parameters.nY * parameters.nZ;
    const int first_plane = decomposition.gpu_domain_start[gpu_id] > 0 ? decomposition.gpu_domain_start[gpu_id] : 0;
    const int dimensions = parameters.dimensions;
    const NamedFloatArray fields[] = {
        {"p", a->p, in_both}, {"u", a->u, in_both}, {"v", a->v, only_in_3d}, {"w", a->w, in_both}};
    const NamedMap maps[] = {
        {"kappax", a->kappax, tables.kappax}, {"kappau", a->kappau, tables.kappau},
        {"apmlu1", a->apmlu1, tables.apmlu1}, {"bpmlu1", a->bpmlu1, tables.bpmlu1},
        {"apmlx1", a->apmlx1, tables.apmlx1}, {"bpmlx1", a->bpmlx1, tables.bpmlx1},
        {"apmlu2", a->apmlu2, tables.apmlu2}, {"bpmlu2", a->bpmlu2, tables.bpmlu2},
        {"apmlx2", a->apmlx2, tables.apmlx2}, {"bpmlx2", a->bpmlx2, tables.bpmlx2},
    };
    const NamedFloatArray memory_variables[] = {
        {"psi_div1_x", a->psi_div1_x, in_both},     {"psi_div2_x", a->psi_div2_x, in_both},
        {"psi_div1_y", a->psi_div1_y, in_both},     {"psi_div2_y", a->psi_div2_y, in_both},
        {"psi_div1_z", a->psi_div1_z, only_in_3d},  {"psi_div2_z", a->psi_div2_z, only_in_3d},
        {"psi_grad1_x", a->psi_grad1_x, in_both},   {"psi_grad2_x", a->psi_grad2_x, in_both},
        {"psi_grad1_y", a->psi_grad1_y, in_both},   {"psi_grad2_y", a->psi_grad2_y, in_both},
        {"psi_grad1_z", a->psi_grad1_z, only_in_3d}, {"psi_grad2_z", a->psi_grad2_z, only_in_3d},
    };
    const NamedMap media[] = {
        {"rho", a->rho, tables.medium.rho}, {"K", a->K, tables.medium.K}, {"beta", a->beta, tables.medium.beta}};
    const std::int64_t two_levels = 2 * static_cast<std::int64_t>(level_size);
    const std::int64_t columns = dimensions;
    const std::int64_t ncoords = parameters.ncoords;
    const std::int64_t ncoords_add = parameters.ncoords_add;
    const std::int64_t icmat_count = icmat_memory_saving ? ncoords : ncoords * parameters.nTic;
    const std::int64_t icmat_add_count = icmat_memory_saving ? ncoords_add : ncoords_add * parameters.nTic;

    // Allocation, in the order the release mirrors.
    if (!allocate_all(fields, 4, two_levels, dimensions, gpu_id, stream))
        return false;
    for (const NamedMap& map : maps)
        if (!allocate_device_array(&map.table[gpu_id], level_size, map.name, gpu_id, stream))
            return false;
    if (!allocate_all(memory_variables, 12, two_levels, dimensions, gpu_id, stream))
        return false;
    for (const NamedMap& map : media)
        if (!allocate_device_array(&map.table[gpu_id], level_size, map.name, gpu_id, stream))
            return false;
    if (!allocate_device_array(&a->dmap[gpu_id], 18 * static_cast<std::int64_t>(parameters.ndmap), "dmap", gpu_id,
                               stream) ||
        !allocate_device_array(&a->dcmap[gpu_id], level_size, "dcmap", gpu_id, stream))
        return false;
    a->icmat[gpu_id] = a->icmat_add[gpu_id] = nullptr;
    a->icc[gpu_id] = a->icczero[gpu_id] = a->icc_add[gpu_id] = nullptr;
    if (ncoords > 0 && (!allocate_device_array(&a->icmat[gpu_id], icmat_count, "icmat", gpu_id, stream) ||
                        !allocate_device_array(&a->icc[gpu_id], columns * ncoords, "icc", gpu_id, stream)))
        return false;
    if (parameters.ncoordszero > 0 &&
        !allocate_device_array(&a->icczero[gpu_id], columns * parameters.ncoordszero, "icczero",
                               gpu_id, stream))
        return false;
    if (ncoords_add > 0 &&
        (!allocate_device_array(&a->icmat_add[gpu_id], icmat_add_count, "icmat_add", gpu_id, stream) ||
         !allocate_device_array(&a->icc_add[gpu_id], columns * ncoords_add, "icc_add", gpu_id, stream)))
        return false;

    // Every state array starts at rest, both levels.
    if (!zero_all(fields, 4, two_levels, dimensions, gpu_id, stream) ||
        !zero_all(memory_variables, 12, two_levels, dimensions, gpu_id, stream))
        return false;

    // Uploads: each per-cell map is one contiguous run of the GPU's planes, ghost planes included.
    for (const NamedMap& map : media)
        if (!upload_array(map.table[gpu_id], map.host[first_plane], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dcmap[gpu_id], tables.medium.dcmap[first_plane], level_size, "dcmap", gpu_id, stream))
        return false;
    for (const NamedMap& map : maps)
        if (!upload_array(map.table[gpu_id], map.host[first_plane], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dmap[gpu_id], tables.medium.dmap[0][0], 18 * static_cast<std::int64_t>(parameters.ndmap),
                      "dmap", gpu_id, stream))
        return false;
    if (ncoords > 0 && ((!icmat_memory_saving &&
                         !upload_array(a->icmat[gpu_id], tables.icmat[0], icmat_count, "icmat", gpu_id, stream)) ||
                        !upload_array(a->icc[gpu_id], tables.icc[0], columns * ncoords, "icc", gpu_id, stream)))
        return false;
    if (parameters.ncoordszero > 0 &&
        !upload_array(a->icczero[gpu_id], tables.icczero[0], columns * parameters.ncoordszero,
                      "icczero", gpu_id, stream))
        return false;
    if (ncoords_add > 0 &&
        ((!icmat_memory_saving &&
          !upload_array(a->icmat_add[gpu_id], tables.icmat_add[0], icmat_add_count, "icmat_add", gpu_id, stream)) ||
         !upload_array(a->icc_add[gpu_id], tables.icc_add[0], columns * ncoords_add, "icc_add", gpu_id, stream)))
        return false;
    return true;
}

std::uint64_t relaxation_estimate_bytes(int gpu_id, const RelaxationParameters& parameters, bool icmat_memory_saving,
                                        const SlabDecomposition& decomposition) {
    const std::uint64_t cells = static_cast<std::uint64_t>(decomposition.gpu_domain_local_nx[gpu_id]) *
                                static_cast<std::uint64_t>(parameters.nY) * static_cast<std::uint64_t>(parameters.nZ);
    const std::uint64_t ncoords = static_cast<std::uint64_t>(parameters.ncoords);
    const std::uint64_t point_bytes = 4 * static_cast<std::uint64_t>(parameters.dimensions);
    std::uint64_t sources = 0;
    if (parameters.ncoords > 0)
        sources = (icmat_memory_saving ? 4 * ncoords : 4 * ncoords * static_cast<std::uint64_t>(parameters.nTic)) +
                  point_bytes * ncoords;
    const std::uint64_t zero_points =
        parameters.ncoordszero > 0 ? point_bytes * static_cast<std::uint64_t>(parameters.ncoordszero) : 0;
    return bytes_per_cell(parameters.dimensions) * cells + 72 * static_cast<std::uint64_t>(parameters.ndmap) +
           sources + zero_points;
}

bool release_relaxation_arrays(int gpu_id, const RelaxationParameters& parameters, RelaxationDeviceArrays* a) {
    const NamedFloatArray in_release_order[] = {
        {"p", a->p, in_both},
        {"u", a->u, in_both},
        {"v", a->v, only_in_3d},
        {"w", a->w, in_both},
        {"psi_grad1_x", a->psi_grad1_x, in_both},
        {"psi_grad1_y", a->psi_grad1_y, in_both},
        {"psi_grad1_z", a->psi_grad1_z, only_in_3d},
        {"psi_grad2_x", a->psi_grad2_x, in_both},
        {"psi_grad2_y", a->psi_grad2_y, in_both},
        {"psi_grad2_z", a->psi_grad2_z, only_in_3d},
        {"psi_div1_x", a->psi_div1_x, in_both},
        {"psi_div1_y", a->psi_div1_y, in_both},
        {"psi_div1_z", a->psi_div1_z, only_in_3d},
        {"psi_div2_x", a->psi_div2_x, in_both},
        {"psi_div2_y", a->psi_div2_y, in_both},
        {"psi_div2_z", a->psi_div2_z, only_in_3d},
        {"kappax", a->kappax, in_both},
        {"apmlx1", a->apmlx1, in_both},
        {"bpmlx1", a->bpmlx1, in_both},
        {"apmlx2", a->apmlx2, in_both},
        {"bpmlx2", a->bpmlx2, in_both},
        {"kappau", a->kappau, in_both},
        {"apmlu1", a->apmlu1, in_both},
        {"bpmlu1", a->bpmlu1, in_both},
        {"apmlu2", a->apmlu2, in_both},
        {"bpmlu2", a->bpmlu2, in_both},
        {"rho", a->rho, in_both},
        {"K", a->K, in_both},
        {"beta", a->beta, in_both},
        {"dmap", a->dmap, in_both},
    };
    if (!free_all(in_release_order, sizeof in_release_order / sizeof in_release_order[0], parameters.dimensions,
                  gpu_id) ||
        !free_device_array(a->dcmap[gpu_id], "dcmap", gpu_id))
        return false;
    if (parameters.ncoords > 0 &&
        (!free_device_array(a->icmat[gpu_id], "icmat", gpu_id) || !free_device_array(a->icc[gpu_id], "icc", gpu_id)))
        return false;
    if (parameters.ncoordszero > 0 && !free_device_array(a->icczero[gpu_id], "icczero", gpu_id))
        return false;
    if (parameters.ncoords_add > 0 && (!free_device_array(a->icmat_add[gpu_id], "icmat_add", gpu_id) ||
                                       !free_device_array(a->icc_add[gpu_id], "icc_add", gpu_id)))
        return false;
    return true;
}
