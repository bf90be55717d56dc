#include "gpu/3d/multiple_relaxation/relaxation_arrays_3d.h"

#include "gpu/common/device_arrays.h"

namespace {

struct NamedFloatArray {
    const char* name;
    float** table;
};

struct NamedMap {
    const char* name;
    float** table;
    float*** host;
};

bool allocate_all(const NamedFloatArray* arrays, int count, std::int64_t elements, int gpu_id, cudaStream_t stream) {
    for (int i = 0; i < count; ++i)
        if (!allocate_device_array(&arrays[i].table[gpu_id], elements, arrays[i].name, gpu_id, stream))
            return false;
    return true;
}

bool free_all(const NamedFloatArray* arrays, int count, int gpu_id) {
    for (int i = 0; i < count; ++i)
        if (!free_device_array(arrays[i].table[gpu_id], arrays[i].name, gpu_id))
            return false;
    return true;
}

}  // namespace

bool set_up_relaxation_arrays_3d(int gpu_id, const RelaxationParameters3d& parameters,
                                 const RelaxationHostTables3d& tables, bool icmat_memory_saving,
                                 const SlabDecomposition& decomposition, cudaStream_t stream,
                                 RelaxationDeviceArrays3d* a) {
    const int level_size = decomposition.gpu_domain_local_nx[gpu_id] * parameters.nY * parameters.nZ;
    const int first_plane = decomposition.gpu_domain_start[gpu_id] > 0 ? decomposition.gpu_domain_start[gpu_id] : 0;
    const NamedFloatArray fields[] = {{"p", a->p}, {"u", a->u}, {"v", a->v}, {"w", a->w}};
    const NamedMap maps[] = {
        {"kappax", a->kappax, tables.kappax}, {"kappau", a->kappau, tables.kappau},
        {"apmlu1", a->apmlu1, tables.apmlu1}, {"bpmlu1", a->bpmlu1, tables.bpmlu1},
        {"apmlx1", a->apmlx1, tables.apmlx1}, {"bpmlx1", a->bpmlx1, tables.bpmlx1},
        {"apmlu2", a->apmlu2, tables.apmlu2}, {"bpmlu2", a->bpmlu2, tables.bpmlu2},
        {"apmlx2", a->apmlx2, tables.apmlx2}, {"bpmlx2", a->bpmlx2, tables.bpmlx2},
    };
    const NamedFloatArray memory_variables[] = {
        {"psi_div1_x", a->psi_div1_x},   {"psi_div2_x", a->psi_div2_x},   {"psi_div1_y", a->psi_div1_y},
        {"psi_div2_y", a->psi_div2_y},   {"psi_div1_z", a->psi_div1_z},   {"psi_div2_z", a->psi_div2_z},
        {"psi_grad1_x", a->psi_grad1_x}, {"psi_grad2_x", a->psi_grad2_x}, {"psi_grad1_y", a->psi_grad1_y},
        {"psi_grad2_y", a->psi_grad2_y}, {"psi_grad1_z", a->psi_grad1_z}, {"psi_grad2_z", a->psi_grad2_z},
    };
    const NamedMap media[] = {{"rho", a->rho, tables.rho}, {"K", a->K, tables.K}, {"beta", a->beta, tables.beta}};
    const std::int64_t two_levels = 2 * static_cast<std::int64_t>(level_size);
    const std::int64_t ncoords = parameters.ncoords;
    const std::int64_t ncoords_add = parameters.ncoords_add;
    const std::int64_t icmat_count = icmat_memory_saving ? ncoords : ncoords * parameters.nTic;
    const std::int64_t icmat_add_count = icmat_memory_saving ? ncoords_add : ncoords_add * parameters.nTic;

    // Allocation, in the order the release mirrors.
    if (!allocate_all(fields, 4, two_levels, gpu_id, stream))
        return false;
    for (const NamedMap& map : maps)
        if (!allocate_device_array(&map.table[gpu_id], level_size, map.name, gpu_id, stream))
            return false;
    if (!allocate_all(memory_variables, 12, two_levels, gpu_id, stream))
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
                        !allocate_device_array(&a->icc[gpu_id], 3 * ncoords, "icc", gpu_id, stream)))
        return false;
    if (parameters.ncoordszero > 0 &&
        !allocate_device_array(&a->icczero[gpu_id], 3 * static_cast<std::int64_t>(parameters.ncoordszero), "icczero",
                               gpu_id, stream))
        return false;
    if (ncoords_add > 0 &&
        (!allocate_device_array(&a->icmat_add[gpu_id], icmat_add_count, "icmat_add", gpu_id, stream) ||
         !allocate_device_array(&a->icc_add[gpu_id], 3 * ncoords_add, "icc_add", gpu_id, stream)))
        return false;

    // Every state array starts at rest, both levels.
    for (const NamedFloatArray& field : fields)
        if (!zero_device_array(field.table[gpu_id], two_levels, field.name, gpu_id, stream))
            return false;
    for (const NamedFloatArray& variable : memory_variables)
        if (!zero_device_array(variable.table[gpu_id], two_levels, variable.name, gpu_id, stream))
            return false;

    // Uploads: each per-cell map is one contiguous run of the GPU's planes, ghost planes included.
    for (const NamedMap& map : media)
        if (!upload_array(map.table[gpu_id], &map.host[first_plane][0][0], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dcmap[gpu_id], &tables.dcmap[first_plane][0][0], level_size, "dcmap", gpu_id, stream))
        return false;
    for (const NamedMap& map : maps)
        if (!upload_array(map.table[gpu_id], &map.host[first_plane][0][0], level_size, map.name, gpu_id, stream))
            return false;
    if (!upload_array(a->dmap[gpu_id], &tables.dmap[0][0][0], 18 * static_cast<std::int64_t>(parameters.ndmap), "dmap",
                      gpu_id, stream))
        return false;
    if (ncoords > 0 &&
        ((!icmat_memory_saving && !upload_array(a->icmat[gpu_id], tables.icmat[0], icmat_count, "icmat", gpu_id, stream)) ||
         !upload_array(a->icc[gpu_id], tables.icc[0], 3 * ncoords, "icc", gpu_id, stream)))
        return false;
    if (parameters.ncoordszero > 0 &&
        !upload_array(a->icczero[gpu_id], tables.icczero[0], 3 * static_cast<std::int64_t>(parameters.ncoordszero),
                      "icczero", gpu_id, stream))
        return false;
    if (ncoords_add > 0 &&
        ((!icmat_memory_saving &&
          !upload_array(a->icmat_add[gpu_id], tables.icmat_add[0], icmat_add_count, "icmat_add", gpu_id, stream)) ||
         !upload_array(a->icc_add[gpu_id], tables.icc_add[0], 3 * ncoords_add, "icc_add", gpu_id, stream)))
        return false;
    return true;
}

std::uint64_t relaxation_estimate_bytes_3d(int gpu_id, const RelaxationParameters3d& parameters,
                                           bool icmat_memory_saving, const SlabDecomposition& decomposition) {
    const std::uint64_t cells = static_cast<std::uint64_t>(decomposition.gpu_domain_local_nx[gpu_id]) *
                                static_cast<std::uint64_t>(parameters.nY) * static_cast<std::uint64_t>(parameters.nZ);
    const std::uint64_t ncoords = static_cast<std::uint64_t>(parameters.ncoords);
    std::uint64_t sources = 0;
    if (parameters.ncoords > 0)
        sources = (icmat_memory_saving ? 4 * ncoords : 4 * ncoords * static_cast<std::uint64_t>(parameters.nTic)) +
                  12 * ncoords;
    const std::uint64_t zero_points =
        parameters.ncoordszero > 0 ? 12 * static_cast<std::uint64_t>(parameters.ncoordszero) : 0;
    return 184 * cells + 72 * static_cast<std::uint64_t>(parameters.ndmap) + sources + zero_points;
}

bool release_relaxation_arrays_3d(int gpu_id, const RelaxationParameters3d& parameters,
                                  RelaxationDeviceArrays3d* a) {
    const NamedFloatArray in_release_order[] = {
        {"p", a->p},
        {"u", a->u},
        {"v", a->v},
        {"w", a->w},
        {"psi_grad1_x", a->psi_grad1_x},
        {"psi_grad1_y", a->psi_grad1_y},
        {"psi_grad1_z", a->psi_grad1_z},
        {"psi_grad2_x", a->psi_grad2_x},
        {"psi_grad2_y", a->psi_grad2_y},
        {"psi_grad2_z", a->psi_grad2_z},
        {"psi_div1_x", a->psi_div1_x},
        {"psi_div1_y", a->psi_div1_y},
        {"psi_div1_z", a->psi_div1_z},
        {"psi_div2_x", a->psi_div2_x},
        {"psi_div2_y", a->psi_div2_y},
        {"psi_div2_z", a->psi_div2_z},
        {"kappax", a->kappax},
        {"apmlx1", a->apmlx1},
        {"bpmlx1", a->bpmlx1},
        {"apmlx2", a->apmlx2},
        {"bpmlx2", a->bpmlx2},
        {"kappau", a->kappau},
        {"apmlu1", a->apmlu1},
        {"bpmlu1", a->bpmlu1},
        {"apmlu2", a->apmlu2},
        {"bpmlu2", a->bpmlu2},
        {"rho", a->rho},
        {"K", a->K},
        {"beta", a->beta},
        {"dmap", a->dmap},
    };
    if (!free_all(in_release_order, sizeof in_release_order / sizeof in_release_order[0], gpu_id) ||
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
