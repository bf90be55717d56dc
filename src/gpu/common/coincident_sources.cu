#include "gpu/common/coincident_sources.h"

#include <map>
#include <tuple>

namespace {

using CellKey = std::tuple<int, int, int>;

CellKey cell_of(const int* point) { return CellKey(point[0], point[1], point[2]); }

}  // namespace

void fold_coincident_additive_sources(int** coords, float** signal, int n, int nTic) {
    std::map<CellKey, int> first_point;
    for (int i = 0; i < n; ++i) {
        const auto found = first_point.emplace(cell_of(coords[i]), i);
        if (found.second)
            continue;
        float* sum = signal[found.first->second];
        for (int t = 0; t < nTic; ++t)
            sum[t] = sum[t] + signal[i][t];
        coords[i][0] = folded_point_x;
    }
}

void fold_shadowed_setting_sources(int** coords, int n) {
    std::map<CellKey, int> last_point;
    for (int i = 0; i < n; ++i) {
        const auto found = last_point.emplace(cell_of(coords[i]), i);
        if (found.second)
            continue;
        coords[found.first->second][0] = folded_point_x;
        found.first->second = i;
    }
}
