// A complete input directory for velmora_2d_exponential_attenuation_multi_gpu, written from one
// description: a 2D medium (background with optional layers along X), a homogeneous damping
// factor a_exp, the five source kinds, and receivers or the sparse output grid.
//
// Every file is headerless little-endian int32 or float32 (this host's order), exactly as many
// items as the program reads. Per-cell maps hold cell (x, y) at x * nY + y; coordinate rows are
// (x, y). Every signal source carries the Ricker pulse of case_pulse.h; a velocity source's pulse
// is scaled to a velocity by 1 / (rho c0). Receivers are written sorted by x (stable), so the
// program's frame order is the order of "outc.dat" whatever the GPU count.
//
// Header-only so that velmora_write_case and the program's tests write the same cases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "case_coefficients.h"
#include "case_pulse.h"

struct CasePoint2d {
    int x, y;
};

struct CaseLayer2d {
    int x0;       // planes x >= x0 take this medium; the layer with the largest x0 <= x wins
    double c;
    double rho;
};

struct ExpCase2d {
    int nx = 64, ny = 48;
    double dx = 1e-3;
    int nt = 40;
    int modt = 1;
    int ntic = -1;        // -1: "nTic.dat" holds nT
    double cfl = 0.25;    // dT = cfl * dx / (largest sound speed)
    double c0 = 1500.0, rho = 1000.0, beta = 0.0;
    std::vector<CaseLayer2d> layers;
    double a_exp = 1.0;   // damping factor of every cell
    bool two_stencils = false;  // a second, 4th-order column in the cells with x/4 + y/4 odd
    double cross = 0.0;         // cross coefficient of every column
    std::vector<CasePoint2d> pressure_sources, additive_sources, zero_points, u_sources, w_sources, receivers;
    // The sparse output grid: written when both steps are above 0; "pml_thickness.dat" only when
    // pml_thickness >= 0. Without it "ncoordsout.dat" and "outc.dat" are written.
    int modx = 0, mody = 0, pml_thickness = -1;
    double frequency = 0.0;  // 0: c0 / (10 dx)
    double amplitude = 1.0;  // Pa
};

// Values the files hold that are derived rather than given.
struct ExpCaseDerived2d {
    float dT;
    int nTic;
    double frequency;
};

inline ExpCaseDerived2d derive_exp_case_2d(const ExpCase2d& c) {
    double c_max = c.c0;
    for (const CaseLayer2d& layer : c.layers)
        c_max = std::max(c_max, layer.c);
    ExpCaseDerived2d derived;
    derived.dT = static_cast<float>(c.cfl * c.dx / c_max);
    derived.nTic = c.ntic < 0 ? c.nt : c.ntic;
    derived.frequency = c.frequency > 0.0 ? c.frequency : c.c0 / (10.0 * c.dx);
    return derived;
}

namespace case_exp_2d_detail {

inline bool write_items(const std::string& directory, const char* name, const void* items, std::size_t count) {
    const std::string path = directory + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = count == 0 || std::fwrite(items, 4, count, file) == count;
    return std::fclose(file) == 0 && written;
}

inline bool write_ints(const std::string& directory, const char* name, const std::vector<std::int32_t>& values) {
    return write_items(directory, name, values.data(), values.size());
}

inline bool write_floats(const std::string& directory, const char* name, const std::vector<float>& values) {
    return write_items(directory, name, values.data(), values.size());
}

inline std::vector<std::int32_t> point_rows(const std::vector<CasePoint2d>& points) {
    std::vector<std::int32_t> rows;
    for (const CasePoint2d& p : points) {
        rows.push_back(p.x);
        rows.push_back(p.y);
    }
    return rows;
}

// The pulse times `scale`, once per source: [n][nTic], source-major.
inline std::vector<float> signal_table(std::size_t sources, const ExpCaseDerived2d& derived, double amplitude) {
    std::vector<float> table;
    for (std::size_t i = 0; i < sources; ++i)
        for (int n = 0; n < derived.nTic; ++n)
            table.push_back(case_pulse_sample(n, derived.dT, derived.frequency, amplitude));
    return table;
}

inline void medium_at(const ExpCase2d& c, int x, double* speed, double* rho) {
    *speed = c.c0;
    *rho = c.rho;
    int best_x0 = -1;
    for (const CaseLayer2d& layer : c.layers) {
        if (layer.x0 <= x && layer.x0 >= best_x0) {
            best_x0 = layer.x0;
            *speed = layer.c;
            *rho = layer.rho;
        }
    }
}

inline bool write_scalars(const ExpCase2d& c, const ExpCaseDerived2d& derived, const std::string& dir) {
    const float dX = static_cast<float>(c.dx);
    bool ok = write_ints(dir, "nX.dat", {c.nx}) && write_ints(dir, "nY.dat", {c.ny}) &&
              write_ints(dir, "nT.dat", {c.nt}) && write_ints(dir, "nTic.dat", {derived.nTic}) &&
              write_ints(dir, "modT.dat", {c.modt}) && write_floats(dir, "dX.dat", {dX}) &&
              write_floats(dir, "dY.dat", {dX}) && write_floats(dir, "dT.dat", {derived.dT}) &&
              write_floats(dir, "c0.dat", {static_cast<float>(c.c0)}) &&
              write_ints(dir, "ndmap.dat", {c.two_stencils ? 2 : 1});
    const bool sparse = c.modx > 0 && c.mody > 0;
    if (sparse)
        ok = ok && write_ints(dir, "modX.dat", {c.modx}) && write_ints(dir, "modY.dat", {c.mody});
    else
        ok = ok && write_ints(dir, "ncoordsout.dat", {static_cast<std::int32_t>(c.receivers.size())});
    if (c.pml_thickness >= 0)
        ok = ok && write_ints(dir, "pml_thickness.dat", {c.pml_thickness});
    const struct {
        const char* file;
        std::size_t count;
    } counts[] = {{"ncoords.dat", c.pressure_sources.size()}, {"ncoordszero.dat", c.zero_points.size()},
                  {"ncoords_add.dat", c.additive_sources.size()}, {"ncoords_u.dat", c.u_sources.size()},
                  {"ncoords_w.dat", c.w_sources.size()}};
    for (const auto& count : counts)
        if (count.count > 0)
            ok = ok && write_ints(dir, count.file, {static_cast<std::int32_t>(count.count)});
    return ok;
}

// "dmap.dat" is [9][2][ndmap]: entry (j, k, col) at (2j + k) * ndmap + col; tap j at (j, 0),
// the cross coefficient at (1, 1); "d.dat" is the same for column 0 alone.
inline bool write_coefficients(const ExpCase2d& c, const std::string& dir) {
    const int ndmap = c.two_stencils ? 2 : 1;
    std::vector<std::vector<float>> columns = {staggered_coefficients(8)};
    if (c.two_stencils)
        columns.push_back(staggered_coefficients(2));
    std::vector<float> dmap(18 * ndmap, 0.0f);
    for (int col = 0; col < ndmap; ++col) {
        for (std::size_t j = 1; j <= columns[col].size(); ++j)
            dmap[(2 * j) * ndmap + col] = columns[col][j - 1];
        dmap[3 * ndmap + col] = static_cast<float>(c.cross);
    }
    std::vector<float> d(18, 0.0f);
    for (int entry = 0; entry < 18; ++entry)
        d[entry] = dmap[entry * ndmap];
    return write_floats(dir, "d.dat", d) && write_floats(dir, "dmap.dat", dmap);
}

inline bool write_maps(const ExpCase2d& c, const std::string& dir) {
    const std::size_t cells = static_cast<std::size_t>(c.nx) * c.ny;
    std::vector<float> speed(cells), rho(cells), K(cells), beta(cells, static_cast<float>(c.beta));
    std::vector<float> a_exp(cells, static_cast<float>(c.a_exp));
    std::vector<std::int32_t> dcmap(cells, 0);
    for (int x = 0; x < c.nx; ++x) {
        double cx, rhox;
        medium_at(c, x, &cx, &rhox);
        for (int y = 0; y < c.ny; ++y) {
            const std::size_t cell = static_cast<std::size_t>(x) * c.ny + y;
            speed[cell] = static_cast<float>(cx);
            rho[cell] = static_cast<float>(rhox);
            K[cell] = static_cast<float>(rhox * cx * cx);
            if (c.two_stencils)
                dcmap[cell] = (x / 4 + y / 4) % 2;
        }
    }
    return write_ints(dir, "dcmap.dat", dcmap) && write_floats(dir, "c.dat", speed) &&
           write_floats(dir, "rho.dat", rho) && write_floats(dir, "K.dat", K) && write_floats(dir, "beta.dat", beta) &&
           write_floats(dir, "a_exp.dat", a_exp);
}

inline bool write_points_and_signals(const ExpCase2d& c, const ExpCaseDerived2d& derived, const std::string& dir) {
    const double velocity_amplitude = c.amplitude / (c.rho * c.c0);
    const struct {
        const std::vector<CasePoint2d>* points;
        const char* coords_file;
        const char* signal_file;
        double amplitude;
    } kinds[] = {{&c.pressure_sources, "icc.dat", "icmat.dat", c.amplitude},
                 {&c.additive_sources, "icc_add.dat", "icmat_add.dat", c.amplitude},
                 {&c.u_sources, "icc_u.dat", "icmat_u.dat", velocity_amplitude},
                 {&c.w_sources, "icc_w.dat", "icmat_w.dat", velocity_amplitude}};
    for (const auto& kind : kinds)
        if (!kind.points->empty() &&
            !(write_ints(dir, kind.coords_file, point_rows(*kind.points)) &&
              write_floats(dir, kind.signal_file, signal_table(kind.points->size(), derived, kind.amplitude))))
            return false;
    if (!c.zero_points.empty() && !write_ints(dir, "icczero.dat", point_rows(c.zero_points)))
        return false;
    if (c.modx > 0 && c.mody > 0)
        return true;
    std::vector<CasePoint2d> receivers = c.receivers;
    std::stable_sort(receivers.begin(), receivers.end(),
                     [](const CasePoint2d& a, const CasePoint2d& b) { return a.x < b.x; });
    return write_ints(dir, "outc.dat", point_rows(receivers));
}

}  // namespace case_exp_2d_detail

// Writes every file into `directory`, which must exist. False when a file cannot be written.
inline bool write_exp_case_2d(const ExpCase2d& c, const std::string& directory) {
    const ExpCaseDerived2d derived = derive_exp_case_2d(c);
    return case_exp_2d_detail::write_scalars(c, derived, directory) &&
           case_exp_2d_detail::write_coefficients(c, directory) && case_exp_2d_detail::write_maps(c, directory) &&
           case_exp_2d_detail::write_points_and_signals(c, derived, directory);
}
