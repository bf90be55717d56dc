#include "gpu/common/input_checks.h"

#include <cmath>
#include <cstdio>

#include "gpu/common/binary_input.h"
#include "gpu/common/size_product.h"
#include "gpu/common/slab_decomposition.h"

namespace {

const char* const not_positive_finite_message = "Error: %s is %e but must be a positive finite number\n";
const char* const not_finite_message = "Error: %s holds %e at index %lld; every value must be finite\n";
const char* const table_not_regular_message = "Error: %s is not a regular file\n";
const char* const table_missing_message = "Error: %s is missing; the run needs %lld items from it\n";
const char* const table_short_message = "Error: %s holds %lld items but the run needs %lld\n";
const char* const table_too_large_message = "Error: %s would have to hold more than 2^63 items\n";
const char* const stability_warning =
    "Warning: dT = %e is above the stability limit %e of the scheme (dX / (sqrt(%d) c S) with the fastest "
    "cell's c = sqrt(K / (rho kappa kappa)) = %e and its stencil's S = %e); the run may turn to NaN after a while\n";
const char* const point_outside_3d_message = "Error: %s row %d holds %s: y must lie in [0, %d) and z in [0, %d)\n";
const char* const point_outside_2d_message = "Error: %s row %d holds %s: y must lie in [0, %d)\n";
const char* const point_outside_x_warning =
    "Warning: %s row %d holds %s, outside the X planes [0, %d) of the grid; the run goes on without such points "
    "(%d row(s) of the file lie there)\n";
const char* const point_at_border_warning =
    "Warning: %s row %d holds %s, in the outermost %d planes of the grid, which no update reaches "
    "(%d row(s) of the file lie there)\n";
const char* const receiver_outside_3d_warning =
    "Warning: %s row %d holds %s, outside the grid: such a receiver reads 0 in every frame, in a column at the end "
    "of the frame when x lies outside [0, %d), y >= %d or z >= %d, in its own column when y or z is negative "
    "(%d row(s) of the file lie there)\n";
const char* const receiver_outside_2d_warning =
    "Warning: %s row %d holds %s, outside the grid: such a receiver reads 0 in every frame, in a column at the end "
    "of the frame when x lies outside [0, %d) or y >= %d, in its own column when y is negative "
    "(%d row(s) of the file lie there)\n";
const char* const receiver_at_border_warning =
    "Warning: %s row %d holds %s, in the outermost %d planes of the grid, which no update reaches: such a receiver "
    "reads 0 in every frame (%d row(s) of the file lie there)\n";

bool inside(int value, int size) {
    return value >= 0 && value < size;
}

bool away_from_faces(int value, int size) {
    return value >= halo_width && value < size - halo_width;
}

// Inside the cells the updates reach: halo_width planes away from every face.
bool away_from_faces(const int* row, bool three_d, int nX, int nY, int nZ) {
    return away_from_faces(row[0], nX) && away_from_faces(row[1], nY) && (!three_d || away_from_faces(row[2], nZ));
}

// The rows of a file that share one warning: how many, and the first of them.
struct RowTally {
    int count = 0;
    int first = -1;
    void add(int row) {
        first = count == 0 ? row : first;
        ++count;
    }
};

// "(x, y, z)", or "(x, y)" for a 2D row.
struct PointText {
    char text[48];
};

PointText point_text(const int* row, bool three_d) {
    PointText point;
    if (three_d) {
        std::snprintf(point.text, sizeof point.text, "(%d, %d, %d)", row[0], row[1], row[2]);
    } else {
        std::snprintf(point.text, sizeof point.text, "(%d, %d)", row[0], row[1]);
    }
    return point;
}

// Bound of |sum_j c_j (f_j - f_-(j-1)) + cc cross| over unit differences, per 2 of amplitude.
double stencil_sum(const float* dmap, int ndmap, int col, int dimensions) {
    double sum = 0.0;
    for (int j = 1; j <= halo_width; ++j) {
        sum += std::fabs(static_cast<double>(dmap[(2 * j) * ndmap + col]));
    }
    const int transverse_differences = 2 * (dimensions - 1);
    return sum + transverse_differences * std::fabs(static_cast<double>(dmap[3 * ndmap + col]));
}

double map_value_or_one(const float* map, long long cell) {
    return map != nullptr ? static_cast<double>(map[cell]) : 1.0;
}

struct FastestCell {
    double limit;
    double speed;
    double stencil;
};

FastestCell find_fastest_cell(const StabilityMedium& m) {
    FastestCell fastest = {HUGE_VAL, 0.0, 0.0};
    const double root_dimensions = std::sqrt(static_cast<double>(m.dimensions));
    for (long long cell = 0; cell < m.cells; ++cell) {
        const double stiffness_over_inertia =
            static_cast<double>(m.K[cell]) / (static_cast<double>(m.rho[cell]) * map_value_or_one(m.kappa_velocity, cell) *
                                              map_value_or_one(m.kappa_pressure, cell));
        const double speed = std::sqrt(stiffness_over_inertia);
        const int col = m.dcmap[cell];
        const double stencil = col >= 0 && col < m.ndmap ? stencil_sum(m.dmap, m.ndmap, col, m.dimensions) : 0.0;
        const double rate = root_dimensions * speed * stencil;
        const double limit = std::isfinite(rate) ? static_cast<double>(m.dX) / rate : 0.0;
        if (!(limit >= fastest.limit)) {
            fastest = {limit, speed, stencil};
        }
    }
    return fastest;
}

}  // namespace

bool check_positive_finite(const PositiveFiniteCheck* checks, int check_count) {
    bool all_pass = true;
    for (int i = 0; i < check_count; ++i) {
        if (std::isfinite(checks[i].value) && checks[i].value > 0.0f) {
            continue;
        }
        if (all_pass) {
            std::fflush(stdout);
        }
        std::fprintf(stderr, not_positive_finite_message, checks[i].name, static_cast<double>(checks[i].value));
        all_pass = false;
    }
    return all_pass;
}

bool check_finite_values(const char* file_name, const float* values, long long count) {
    for (long long i = 0; i < count; ++i) {
        if (std::isfinite(values[i])) {
            continue;
        }
        std::fflush(stdout);
        std::fprintf(stderr, not_finite_message, file_name, static_cast<double>(values[i]), i);
        return false;
    }
    return true;
}

bool check_table_files(const TableFileNeed* needs, int need_count) {
    bool all_pass = true;
    for (int i = 0; i < need_count; ++i) {
        const TableFileNeed& need = needs[i];
        long long bytes = 0;
        const InputPathKind kind = input_path_kind(need.file_name, &bytes);
        const long long items_held = bytes / 4;
        bool pass = true;
        if (kind == path_not_regular) {
            pass = false;
        } else if (need.used && need.items > 0) {
            pass = kind == path_regular && items_held >= need.items;
        }
        if (pass) {
            continue;
        }
        if (all_pass) {
            std::fflush(stdout);
        }
        all_pass = false;
        if (kind == path_not_regular) {
            std::fprintf(stderr, table_not_regular_message, need.file_name);
        } else if (need.items == size_overflow) {
            std::fprintf(stderr, table_too_large_message, need.file_name);
        } else if (kind == path_missing) {
            std::fprintf(stderr, table_missing_message, need.file_name, need.items);
        } else {
            std::fprintf(stderr, table_short_message, need.file_name, items_held, need.items);
        }
    }
    return all_pass;
}

double stability_limit(const StabilityMedium& medium) {
    return find_fastest_cell(medium).limit;
}

bool warn_above_stability_limit(const StabilityMedium& medium, float dT) {
    const FastestCell fastest = find_fastest_cell(medium);
    if (static_cast<double>(dT) <= fastest.limit) {
        return true;
    }
    std::fflush(stdout);
    std::fprintf(stderr, stability_warning, static_cast<double>(dT), fastest.limit, medium.dimensions, fastest.speed,
                 fastest.stencil);
    return false;
}

bool check_point_rows(const char* file_name, int* const* rows, int row_count, int columns, int nX, int nY, int nZ) {
    const bool three_d = columns >= 3;
    RowTally outside_x;
    RowTally at_border;
    for (int r = 0; r < row_count; ++r) {
        const int* row = rows[r];
        const bool z_inside = !three_d || inside(row[2], nZ);
        if (!inside(row[1], nY) || !z_inside) {
            std::fflush(stdout);
            const PointText point = point_text(row, three_d);
            if (three_d) {
                std::fprintf(stderr, point_outside_3d_message, file_name, r, point.text, nY, nZ);
            } else {
                std::fprintf(stderr, point_outside_2d_message, file_name, r, point.text, nY);
            }
            return false;
        }
        if (!inside(row[0], nX)) {
            outside_x.add(r);
        } else if (!away_from_faces(row, three_d, nX, nY, nZ)) {
            at_border.add(r);
        }
    }
    if (outside_x.count > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, point_outside_x_warning, file_name, outside_x.first,
                     point_text(rows[outside_x.first], three_d).text, nX, outside_x.count);
    }
    if (at_border.count > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, point_at_border_warning, file_name, at_border.first,
                     point_text(rows[at_border.first], three_d).text, halo_width, at_border.count);
    }
    return true;
}

void warn_about_receiver_rows(const char* file_name, int* const* rows, int row_count, int columns, int nX, int nY,
                              int nZ) {
    const bool three_d = columns >= 3;
    RowTally outside;
    RowTally at_border;
    for (int r = 0; r < row_count; ++r) {
        const int* row = rows[r];
        const bool z_inside = !three_d || inside(row[2], nZ);
        if (!inside(row[0], nX) || !inside(row[1], nY) || !z_inside) {
            outside.add(r);
        } else if (!away_from_faces(row, three_d, nX, nY, nZ)) {
            at_border.add(r);
        }
    }
    if (outside.count > 0) {
        std::fflush(stdout);
        const PointText point = point_text(rows[outside.first], three_d);
        if (three_d) {
            std::fprintf(stderr, receiver_outside_3d_warning, file_name, outside.first, point.text, nX, nY, nZ,
                         outside.count);
        } else {
            std::fprintf(stderr, receiver_outside_2d_warning, file_name, outside.first, point.text, nX, nY,
                         outside.count);
        }
    }
    if (at_border.count > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, receiver_at_border_warning, file_name, at_border.first,
                     point_text(rows[at_border.first], three_d).text, halo_width, at_border.count);
    }
}
