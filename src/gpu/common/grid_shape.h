// The cross-section every X plane of the grid holds. The 2D programs set nZ = 1, so in both a
// plane is nY * nZ cells, a level of a GPU's slab gpu_domain_local_nx * nY * nZ cells, and the
// halo exchange moves planes of the same size; only the kernels tell the two apart.
#pragma once

struct GridShape {
    int dimensions;  // 2 or 3
    int nY;
    int nZ;  // 1 in 2D
};

inline GridShape grid_shape_3d(int nY, int nZ) {
    return {3, nY, nZ};
}

inline GridShape grid_shape_2d(int nY) {
    return {2, nY, 1};
}

// Cells of one X plane; int32 like every size of a slab.
inline int plane_cells(const GridShape& grid) {
    return grid.nY * grid.nZ;
}
