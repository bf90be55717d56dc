// A whole run of any of the four programs evaluated on the host over the whole grid, from the
// update formulas, the source rules, the time levels and the output layouts alone: the programs'
// own set-up, source tables, schedule and output code play no part, so a fault that every GPU
// count shares shows as a difference from this run. The staggered derivative is the kernel
// tests' own per-cell evaluation (oracle_slab.h) over one slab that holds the whole grid.
#pragma once

#include <cmath>
#include <vector>

#include "test_support/oracle_slab.h"

// What a program reads, as the test writes it. A 2D case has nZ = 1 and coordinate rows (x, y).
struct RunCase {
    int dimensions;
    bool exponential;
    int nX, nY, nZ;
    int nT, nTic, modT;
    float dX, dT;
    int ndmap;
    std::vector<float> dmap;  // [9][2][ndmap]
    std::vector<int> dcmap;   // per cell
    std::vector<float> rho, K, beta;
    // Relaxation: kappax, kappau, apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2.
    std::vector<float> relaxation[10];
    std::vector<float> a_exp;  // exponential programs
    // Point lists by kind, rows of `dimensions` ints; signals [n][nTic] for every kind but zero.
    enum Kind { pressure, additive, zero, u_velocity, v_velocity, w_velocity, kind_count };
    std::vector<int> coords[kind_count];
    std::vector<float> signal[kind_count];
    std::vector<int> receivers;
    int modX = 0, modY = 0, modZ = 0, pml_thickness = 0;  // the sparse grid of the exponential programs

    int cells() const { return nX * nY * nZ; }
    int points(Kind kind) const { return static_cast<int>(coords[kind].size()) / dimensions; }
    bool sparse() const { return exponential && modX > 0 && modY > 0 && (dimensions == 2 || modZ > 0); }
};

enum RelaxationMap { kappax, kappau, apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2 };

namespace reference_detail {

constexpr int border = 8;  // the planes next to every face that no update writes

// The order in which every program applies its kinds within a step: the pressure is set, then
// added to, then zeroed; the velocity components are set last.
inline std::vector<RunCase::Kind> kinds_in_order(const RunCase& c) {
    if (!c.exponential)
        return {RunCase::pressure, RunCase::additive, RunCase::zero};
    if (c.dimensions == 3)
        return {RunCase::pressure, RunCase::additive, RunCase::u_velocity, RunCase::v_velocity, RunCase::w_velocity};
    return {RunCase::pressure, RunCase::additive, RunCase::zero, RunCase::u_velocity, RunCase::w_velocity};
}

struct Fields {
    OracleSlab<1, 1> grid;  // geometry, dmap and dcmap for oracle_derivative
    std::vector<float> p;
    std::vector<float> velocity[3];  // one per axis: u, v, w in 3D; u, w in 2D
    std::vector<float> psi_grad[2][3], psi_div[2][3];
};

inline int cell_of(const RunCase& c, const int* row) {
    return (row[0] * c.nY + row[1]) * c.nZ + (c.dimensions == 3 ? row[2] : 0);
}

// Sources act only in the planes some GPU updates; y and z are used as they come.
inline bool applied(const RunCase& c, const int* row) {
    return row[0] >= border && row[0] < c.nX - border;
}

inline std::vector<float>* target(Fields& f, const RunCase& c, RunCase::Kind kind) {
    if (kind == RunCase::u_velocity)
        return &f.velocity[0];
    if (kind == RunCase::v_velocity)
        return &f.velocity[1];
    if (kind == RunCase::w_velocity)
        return &f.velocity[c.dimensions - 1];
    return &f.p;
}

// Level 0 of the kind's field at step t. Several points on one cell: the last setting point
// stands; additive samples are summed in list order before they reach the cell.
inline void apply_kind(Fields& f, const RunCase& c, RunCase::Kind kind, int t) {
    if (kind != RunCase::zero && t >= c.nTic)
        return;
    std::vector<float>& field = *target(f, c, kind);
    const int n = c.points(kind);
    std::vector<bool> done(n, false);
    for (int i = 0; i < n; ++i) {
        const int* row = &c.coords[kind][i * c.dimensions];
        if (done[i] || !applied(c, row))
            continue;
        const int cell = cell_of(c, row);
        if (kind == RunCase::zero) {
            field[cell] = 0.0f;
        } else if (kind == RunCase::additive) {
            float sum = c.signal[kind][static_cast<std::size_t>(i) * c.nTic + t];
            for (int k = i + 1; k < n; ++k) {
                if (cell_of(c, &c.coords[kind][k * c.dimensions]) == cell) {
                    sum = sum + c.signal[kind][static_cast<std::size_t>(k) * c.nTic + t];
                    done[k] = true;
                }
            }
            field[cell] = field[cell] + sum;
        } else {
            field[cell] = c.signal[kind][static_cast<std::size_t>(i) * c.nTic + t];
        }
    }
}

inline bool active(const RunCase& c, int x, int y, int z) {
    return x >= border && x < c.nX - border && y >= border && y < c.nY - border &&
           (c.dimensions == 2 || (z >= border && z < c.nZ - border));
}

inline float derivative(const Fields& f, const RunCase& c, const std::vector<float>& field, bool pressure_side,
                        int axis, int x, int y, int z) {
    if (c.dimensions == 2)
        return oracle_derivative(f.grid, field, pressure_side, axis, x, y);
    return oracle_derivative(f.grid, field, pressure_side, axis, x, y, z);
}

template <typename Update>
void for_each_active_cell(const RunCase& c, Update update) {
    for (int x = 0; x < c.nX; ++x)
        for (int y = 0; y < c.nY; ++y)
            for (int z = 0; z < c.nZ; ++z)
                if (active(c, x, y, z))
                    update(x, y, z, (x * c.nY + y) * c.nZ + z);
}

inline void velocity_update(Fields& f, const RunCase& c) {
    const int level = c.cells();
    for_each_active_cell(c, [&](int x, int y, int z, int I) {
        const int I1 = I + level;
        float D[3] = {};
        for (int a = 0; a < c.dimensions; ++a)
            D[a] = derivative(f, c, f.p, false, a, x, y, z);
        const float r = (c.dT / c.rho[I]) / std::fma(f.p[I], 1.0f / c.K[I], 1.0f);
        for (int a = 0; a < c.dimensions; ++a) {
            std::vector<float>& vel = f.velocity[a];
            if (c.exponential) {
                vel[I1] = std::fma(r, -D[a], vel[I]);
                continue;
            }
            const std::vector<float>* m = c.relaxation;
            f.psi_grad[0][a][I1] = std::fma(f.psi_grad[0][a][I], m[bpmlx1][I], m[apmlx1][I] * D[a]);
            f.psi_grad[1][a][I1] = std::fma(f.psi_grad[1][a][I], m[bpmlx2][I], m[apmlx2][I] * D[a]);
            vel[I1] = std::fma((f.psi_grad[0][a][I1] + D[a] / m[kappax][I]) + f.psi_grad[1][a][I1], -r, vel[I]);
        }
        if (c.exponential)
            for (int a = 0; a < c.dimensions; ++a)
                f.velocity[a][I1] = f.velocity[a][I1] * c.a_exp[I];
    });
}

inline void pressure_update(Fields& f, const RunCase& c) {
    const int level = c.cells();
    for_each_active_cell(c, [&](int x, int y, int z, int I) {
        const int I1 = I + level;
        float D[3] = {};
        for (int a = 0; a < c.dimensions; ++a)
            D[a] = derivative(f, c, f.velocity[a], true, a, x, y, z);
        float S;
        if (c.exponential) {
            S = D[0] + D[1];
            if (c.dimensions == 3)
                S = S + D[2];
        } else {
            const std::vector<float>* m = c.relaxation;
            S = D[0] / m[kappau][I];
            for (int a = 1; a < c.dimensions; ++a)
                S = S + D[a] / m[kappau][I];
            for (int a = 0; a < c.dimensions; ++a) {
                f.psi_div[0][a][I1] = std::fma(f.psi_div[0][a][I], m[bpmlu1][I], m[apmlu1][I] * D[a]);
                f.psi_div[1][a][I1] = std::fma(f.psi_div[1][a][I], m[bpmlu2][I], m[apmlu2][I] * D[a]);
                S = S + f.psi_div[0][a][I1];
                S = S + f.psi_div[1][a][I1];
            }
        }
        const float g = std::fma((1.0f - (c.beta[I] + c.beta[I])) * (1.0f / c.K[I]), f.p[I], 1.0f);
        f.p[I1] = std::fma(-(S * (c.K[I] * c.dT)), g, f.p[I]);
        if (c.exponential)
            f.p[I1] = f.p[I1] * c.a_exp[I];
    });
}

inline void next_time_level(std::vector<float>& field) {
    const std::size_t level = field.size() / 2;
    std::copy(field.begin() + static_cast<std::ptrdiff_t>(level), field.end(), field.begin());
}

// The X planes [start, end) whose receivers GPU g of ngpu reports: the plain split of nX.
inline void output_domain(int nX, int ngpu, int g, int* start, int* end) {
    const int q = nX / ngpu, r = nX % ngpu;
    *start = g * q + (g < r ? g : r);
    *end = *start + q + (g < r ? 1 : 0);
}

// The receivers, GPU by GPU along X, each GPU's in file order; a kept receiver within 8 cells of
// a face in y or z reads 0; the receivers no GPU keeps (x outside the grid, y or z past its end)
// are the trailing zeros.
inline void append_receiver_frame(const Fields& f, const RunCase& c, int ngpu, std::vector<float>* out) {
    const int n = static_cast<int>(c.receivers.size()) / c.dimensions;
    const std::size_t first = out->size();
    for (int g = 0; g < ngpu; ++g) {
        int start, end;
        output_domain(c.nX, ngpu, g, &start, &end);
        for (int i = 0; i < n; ++i) {
            const int* row = &c.receivers[i * c.dimensions];
            const int z = c.dimensions == 3 ? row[2] : 0;
            if (row[0] < start || row[0] >= end || row[1] >= c.nY || z >= c.nZ)
                continue;
            const bool inside = row[1] >= border && row[1] < c.nY - border &&
                                (c.dimensions == 2 || (z >= border && z < c.nZ - border));
            out->push_back(inside ? f.p[c.cells() + cell_of(c, row)] : 0.0f);
        }
    }
    out->resize(first + n, 0.0f);
}

// The sparse grid, [i][j][k] with k fastest, whatever the number of GPUs.
inline void append_sparse_frame(const Fields& f, const RunCase& c, std::vector<float>* out) {
    const int b = c.pml_thickness + border;
    for (int x = b; x < c.nX - b; x += c.modX)
        for (int y = b; y < c.nY - b; y += c.modY) {
            if (c.dimensions == 2) {
                out->push_back(f.p[c.cells() + x * c.nY + y]);
                continue;
            }
            for (int z = b; z < c.nZ - b; z += c.modZ)
                out->push_back(f.p[c.cells() + (x * c.nY + y) * c.nZ + z]);
        }
}

}  // namespace reference_detail

// The floats of "genout.dat" for a run of c on ngpu GPUs (only the receiver order depends on it).
inline std::vector<float> reference_genout(const RunCase& c, int ngpu) {
    using namespace reference_detail;
    Fields f;
    f.grid.g = SlabGeometry{c.nX, c.nX, c.nY, border, c.nX - border, border, c.ndmap, c.dX, c.dT, c.nZ};
    f.grid.dmap = c.dmap;
    f.grid.dcmap = c.dcmap;
    std::vector<std::vector<float>*> state = {&f.p};
    for (int a = 0; a < c.dimensions; ++a) {
        state.push_back(&f.velocity[a]);
        if (!c.exponential)
            for (int m = 0; m < 2; ++m) {
                state.push_back(&f.psi_grad[m][a]);
                state.push_back(&f.psi_div[m][a]);
            }
    }
    for (std::vector<float>* field : state)
        field->assign(2 * static_cast<std::size_t>(c.cells()), 0.0f);
    std::vector<float> out;
    for (int t = 0; t < c.nT; ++t) {
        for (RunCase::Kind kind : kinds_in_order(c))
            apply_kind(f, c, kind, t);
        velocity_update(f, c);
        pressure_update(f, c);
        if (t % c.modT == 0) {
            if (c.sparse())
                append_sparse_frame(f, c, &out);
            else
                append_receiver_frame(f, c, ngpu, &out);
        }
        for (std::vector<float>* field : state)
            next_time_level(*field);
    }
    return out;
}
