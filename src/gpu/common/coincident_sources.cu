#include "gpu/common/coincident_sources.h"

#include <map>
#include <tuple>

namespace {

using CellKey = std::tuple<int, int, int>;

// A row holds (x, y, z) with 3 columns and (x, y) with 2.
CellKey cell_of(const int* point, int columns) { return CellKey(point[0], point[1], columns == 3 ? point[2] : 0); }

}  // namespace

void fold_coincident_additive_sources(int** coords, int columns, float** signal, int n, int nTic) {
    std::map<CellKey, int> first_point;
    for (int i = 0; i < n; ++i) {
        const auto found = first_point.emplace(cell_of(coords[i], columns), i);
        if (found.second)
            continue;
        float* sum = signal[found.first->second];
        for (int t = 0; t < nTic; ++t)
            sum[t] = sum[t] + signal[i][t];
        coords[i][0] = folded_point_x;
    }
}

void fold_shadowed_setting_sources(int** coords, int columns, int n) {
    std::map<CellKey, int> last_point;
    for (int i = 0; i < n; ++i) {
        const auto found = last_point.emplace(cell_of(coords[i], columns), i);
        if (found.second)
            continue;
        coords[found.first->second][0] = folded_point_x;
        found.first->second = i;
    }
}
