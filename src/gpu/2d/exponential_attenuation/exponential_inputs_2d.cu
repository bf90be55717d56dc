#include "gpu/2d/exponential_attenuation/exponential_inputs_2d.h"

#include <cstdio>

#include "gpu/common/binary_input.h"
#include "gpu/common/coincident_sources.h"
#include "gpu/common/input_checks.h"
#include "gpu/common/run_parameters.h"
#include "gpu/common/size_product.h"
#include "gpu/common/table_reading.h"

namespace {

// 80 bytes; scripts match it whole.
const char* const no_source_message =
    "Error: no source defined (ncoords, ncoords_add, ncoords_u, ncoords_w all zero).\n";
const char* const allocating_message = "Allocating memory.\n";

const int zero_default = 0;
const int one_default = 1;
const int point_columns = 2;

// A list of source points with its signal table, in the order the files are read.
struct SignalList {
    int count;
    const char* coords_name;
    const char* coords_file;
    int*** coords;
    const char* signal_name;
    const char* signal_file;
    float*** signal;
    float** slice;
    const char* slice_failure_message;
};

int signal_lists(const ExponentialParameters2d& p, ExponentialHostTables2d* t, SignalList lists[4]) {
    lists[0] = {p.ncoords,     "icc",      "icc.dat",      &t->icc,      "icmat",  "icmat.dat",
                &t->icmat,     &t->icmat_slice_host,     "Failed to allocate icmat_slice_host\n"};
    lists[1] = {p.ncoords_add, "icc_add",  "icc_add.dat",  &t->icc_add,  "icmat_add", "icmat_add.dat",
                &t->icmat_add, &t->icmat_add_slice_host, "Failed to allocate icmat_add_slice_host\n"};
    lists[2] = {p.ncoords_u,   "icc_u",    "icc_u.dat",    &t->icc_u,    "icmat_u", "icmat_u.dat",
                &t->icmat_u,   &t->icmat_u_slice_host,   "Failed to allocate icmat_u_slice_host\n"};
    lists[3] = {p.ncoords_w,   "icc_w",    "icc_w.dat",    &t->icc_w,    "icmat_w", "icmat_w.dat",
                &t->icmat_w,   &t->icmat_w_slice_host,   "Failed to allocate icmat_w_slice_host\n"};
    return 4;
}

bool read_mode_parameters(ExponentialParameters2d* p, SparseGrid* sparse_grid) {
    const ParameterEntry leading[] = {
        {"nX", parameter_int32, read_always, &p->nX, nullptr},
        {"nY", parameter_int32, read_always, &p->nY, nullptr},
        {"nT", parameter_int32, read_always, &p->nT, nullptr},
        {"nTic", parameter_int32, read_always, &p->nTic, &p->nT},
        {"modT", parameter_int32, read_always, &p->modT, &one_default},
        {"modX", parameter_int32, read_if_present, &p->modX, &zero_default},
        {"modY", parameter_int32, read_if_present, &p->modY, &zero_default},
        {"pml_thickness", parameter_int32, read_if_present, &p->pml_thickness, &zero_default},
        {"dX", parameter_float32, read_always, &p->dX, nullptr},
        {"dY", parameter_float32, read_always, &p->dY, nullptr},
        {"dT", parameter_float32, read_always, &p->dT, nullptr},
        {"c0", parameter_float32, read_always, &p->c0, nullptr},
        {"ncoords", parameter_int32, read_if_present, &p->ncoords, &zero_default},
        {"ncoordszero", parameter_int32, read_if_present, &p->ncoordszero, &zero_default},
    };
    bool all_read = read_parameters(leading, sizeof leading / sizeof leading[0]);
    const int steps[3] = {p->modX, p->modY, 0};
    p->sparse_mode = sparse_mode_requested(2, steps);
    *sparse_grid = SparseGrid{};
    if (p->sparse_mode) {
        // Without the grid sizes there is no grid to describe; the missing file is reported.
        const int sizes[3] = {p->nX, p->nY, 1};
        all_read = all_read && compute_sparse_grid(2, sizes, steps, p->pml_thickness, sparse_grid);
        p->ncoordsout = 0;
        p->frame_size = sparse_grid->frame_size;
    } else {
        const ParameterEntry receivers = {"ncoordsout", parameter_int32, read_always, &p->ncoordsout, nullptr};
        all_read = read_parameters(&receivers, 1) && all_read;
        p->frame_size = p->ncoordsout;
    }
    const ParameterEntry trailing[] = {
        {"ndmap", parameter_int32, read_always, &p->ndmap, nullptr},
        {"ncoords_add", parameter_int32, read_if_present, &p->ncoords_add, &zero_default},
        {"ncoords_u", parameter_int32, read_if_present, &p->ncoords_u, &zero_default},
        {"ncoords_w", parameter_int32, read_if_present, &p->ncoords_w, &zero_default},
    };
    return read_parameters(trailing, sizeof trailing / sizeof trailing[0]) && all_read;
}

bool check_parameter_values(const ExponentialParameters2d& p) {
    const PositiveFiniteCheck spacings[] = {{"dX", p.dX}, {"dT", p.dT}};
    const MinimumCheck minimums[] = {
        {"nX", p.nX, 1},
        {"nY", p.nY, 1},
        {"modT", p.modT, 1},
        {"nTic", p.nTic, 0},
        {"ncoords", p.ncoords, 0},
        {"ncoordszero", p.ncoordszero, 0},
        {"ncoordsout", p.ncoordsout, 0},
        {"ndmap", p.ndmap, 1},
        {"ncoords_add", p.ncoords_add, 0},
        {"ncoords_u", p.ncoords_u, 0},
        {"ncoords_w", p.ncoords_w, 0},
    };
    const bool spacings_pass = check_positive_finite(spacings, sizeof spacings / sizeof spacings[0]);
    if (!check_minimums(minimums, sizeof minimums / sizeof minimums[0]) || !spacings_pass)
        return false;
    const ElementCountCheck element_counts[] = {
        {"the grid (nX x nY)", size_product(p.nX, p.nY)},
        {"dmap (18 x ndmap)", size_product(18, p.ndmap)},
        {"icc (2 x ncoords)", size_product(2, p.ncoords)},
        {"icmat (ncoords x nTic)", size_product(p.ncoords, p.nTic)},
        {"icczero (2 x ncoordszero)", size_product(2, p.ncoordszero)},
        {"the receiver list (3 x ncoordsout)", size_product(3, p.ncoordsout)},
        {"icc_add (2 x ncoords_add)", size_product(2, p.ncoords_add)},
        {"icmat_add (ncoords_add x nTic)", size_product(p.ncoords_add, p.nTic)},
        {"icc_u (2 x ncoords_u)", size_product(2, p.ncoords_u)},
        {"icmat_u (ncoords_u x nTic)", size_product(p.ncoords_u, p.nTic)},
        {"icc_w (2 x ncoords_w)", size_product(2, p.ncoords_w)},
        {"icmat_w (ncoords_w x nTic)", size_product(p.ncoords_w, p.nTic)},
    };
    return check_element_counts(element_counts, sizeof element_counts / sizeof element_counts[0]);
}

// Every file is looked at before the first table is allocated: a flipped bit in "nY.dat" must
// not cost gigabytes of memory before the short "rho.dat" is found. A file the run does not read
// needs nothing.
bool check_table_file_sizes(const ExponentialParameters2d& p) {
    const long long cells = size_product(p.nX, p.nY);
    const TableFileNeed needs[] = {
        {"d.dat", 18, false},
        {"dmap.dat", size_product(18, p.ndmap), true},
        {"dcmap.dat", cells, true},
        {"c.dat", cells, false},
        {"rho.dat", cells, true},
        {"K.dat", cells, true},
        {"beta.dat", cells, true},
        {"a_exp.dat", cells, true},
        {"icc.dat", size_product(2, p.ncoords), true},
        {"icmat.dat", size_product(p.ncoords, p.nTic), true},
        {"outc.dat", p.sparse_mode ? 0 : size_product(2, p.ncoordsout), true},
        {"icczero.dat", size_product(2, p.ncoordszero), true},
        {"icc_add.dat", size_product(2, p.ncoords_add), true},
        {"icmat_add.dat", size_product(p.ncoords_add, p.nTic), true},
        {"icc_u.dat", size_product(2, p.ncoords_u), true},
        {"icmat_u.dat", size_product(p.ncoords_u, p.nTic), true},
        {"icc_w.dat", size_product(2, p.ncoords_w), true},
        {"icmat_w.dat", size_product(p.ncoords_w, p.nTic), true},
    };
    return check_table_files(needs, sizeof needs / sizeof needs[0]);
}

bool allocate_tables(const ExponentialParameters2d& p, ExponentialHostTables2d* t) {
    const int nX = p.nX, nY = p.nY;
    const long long cells = static_cast<long long>(nX) * nY;
    *t = ExponentialHostTables2d{};
    float*** const maps[] = {&t->c, &t->rho, &t->K, &t->beta, &t->a_exp};
    const char* const map_names[] = {"c", "rho", "K", "beta", "a_exp"};
    for (int i = 0; i < 5; ++i) {
        *maps[i] = allocate_f_2d(nX, nY);
        if (!table_allocated(*maps[i], map_names[i], cells))
            return false;
    }
    t->d = allocate_f_2d(9, 2);
    t->dmap = allocate_f_3d(9, 2, p.ndmap);
    t->dcmap = allocate_i_2d(nX, nY);
    if (!table_allocated(t->d, "d", 18) || !table_allocated(t->dmap, "dmap", 18LL * p.ndmap) ||
        !table_allocated(t->dcmap, "dcmap", cells))
        return false;
    if (p.ncoords > 0) {
        t->icmat = allocate_f_2d(p.ncoords, p.nTic);
        t->icc = allocate_i_2d(p.ncoords, point_columns);
        if (!table_allocated(t->icmat, "icmat", static_cast<long long>(p.ncoords) * p.nTic) ||
            !table_allocated(t->icc, "icc", 2LL * p.ncoords))
            return false;
    }
    if (!p.sparse_mode) {
        t->outc = allocate_i_2d(p.ncoordsout, point_columns);
        if (!table_allocated(t->outc, "outc", 2LL * p.ncoordsout))
            return false;
    }
    if (p.ncoordszero > 0) {
        t->icczero = allocate_i_2d(p.ncoordszero, point_columns);
        if (!table_allocated(t->icczero, "icczero", 2LL * p.ncoordszero))
            return false;
    }
    SignalList lists[4];
    const int list_count = signal_lists(p, t, lists);
    for (int k = 1; k < list_count; ++k) {
        const SignalList& list = lists[k];
        if (list.count <= 0)
            continue;
        *list.coords = allocate_i_2d(list.count, point_columns);
        *list.signal = allocate_f_2d(list.count, p.nTic);
        if (!table_allocated(*list.coords, list.coords_name, 2LL * list.count) ||
            !table_allocated(*list.signal, list.signal_name, static_cast<long long>(list.count) * p.nTic))
            return false;
    }
    return true;
}

// The coordinate list, the signal table, then the slice of one signal kind.
bool read_signal_list(const SignalList& list, int nTic, bool icmat_memory_saving, TableReadFailures* failures) {
    if (list.count <= 0)
        return true;
    read_int_table(list.coords_file, (*list.coords)[0], point_columns * list.count, failures);
    read_float_table(list.signal_file, (*list.signal)[0], list.count * nTic, table_used, failures);
    return !icmat_memory_saving || allocate_slice_host(list.slice, list.count, list.slice_failure_message);
}

// Reads every table in the order the console log documents; only the slice allocations stop
// the reading early.
bool read_tables(const ExponentialParameters2d& p, bool icmat_memory_saving, ExponentialHostTables2d* t,
                 TableReadFailures* failures) {
    const int cells = p.nX * p.nY;
    read_float_table("d.dat", t->d[0], 18, table_unused, failures);
    read_float_table("dmap.dat", t->dmap[0][0], 18 * p.ndmap, table_used, failures);
    read_int_table("dcmap.dat", t->dcmap[0], cells, failures);
    read_float_table("c.dat", t->c[0], cells, table_unused, failures);
    read_float_table("rho.dat", t->rho[0], cells, table_used, failures);
    read_float_table("K.dat", t->K[0], cells, table_used, failures);
    read_float_table("beta.dat", t->beta[0], cells, table_used, failures);
    read_float_table("a_exp.dat", t->a_exp[0], cells, table_used, failures);
    SignalList lists[4];
    const int list_count = signal_lists(p, t, lists);
    if (!read_signal_list(lists[0], p.nTic, icmat_memory_saving, failures))
        return false;
    if (!p.sparse_mode)
        read_int_table("outc.dat", t->outc[0], point_columns * p.ncoordsout, failures);
    if (p.ncoordszero > 0)
        read_int_table("icczero.dat", t->icczero[0], point_columns * p.ncoordszero, failures);
    for (int k = 1; k < list_count; ++k)
        if (!read_signal_list(lists[k], p.nTic, icmat_memory_saving, failures))
            return false;
    return true;
}

// A NaN or infinity in any table the kernels read spreads over the whole grid within a few
// steps; one pass over the data already read names the file and the first bad item.
bool check_finite_tables(const ExponentialParameters2d& p, const ExponentialHostTables2d& t) {
    const long long cells = size_product(p.nX, p.nY);
    const struct {
        const char* file_name;
        const float* values;
        long long count;
    } tables[] = {
        {"dmap.dat", t.dmap[0][0], size_product(18, p.ndmap)},
        {"rho.dat", t.rho[0], cells},
        {"K.dat", t.K[0], cells},
        {"beta.dat", t.beta[0], cells},
        {"a_exp.dat", t.a_exp[0], cells},
        {"icmat.dat", p.ncoords > 0 ? t.icmat[0] : nullptr, size_product(p.ncoords, p.nTic)},
        {"icmat_add.dat", p.ncoords_add > 0 ? t.icmat_add[0] : nullptr, size_product(p.ncoords_add, p.nTic)},
        {"icmat_u.dat", p.ncoords_u > 0 ? t.icmat_u[0] : nullptr, size_product(p.ncoords_u, p.nTic)},
        {"icmat_w.dat", p.ncoords_w > 0 ? t.icmat_w[0] : nullptr, size_product(p.ncoords_w, p.nTic)},
    };
    bool all_pass = true;
    for (const auto& table : tables)
        all_pass = check_finite_values(table.file_name, table.values, table.count) && all_pass;
    return all_pass;
}

// Each file is checked on its own so that every bad file is named, not only the first.
bool check_table_contents(const ExponentialParameters2d& p, ExponentialHostTables2d* t) {
    bool all_pass = check_finite_tables(p, *t);
    if (p.ncoordszero > 0)
        all_pass = check_point_rows("icczero.dat", t->icczero, p.ncoordszero, point_columns, p.nX, p.nY, 1) && all_pass;
    SignalList lists[4];
    const int list_count = signal_lists(p, t, lists);
    for (int k = 0; k < list_count; ++k)
        if (lists[k].count > 0)
            all_pass = check_point_rows(lists[k].coords_file, *lists[k].coords, lists[k].count, point_columns, p.nX,
                                        p.nY, 1) &&
                       all_pass;
    return check_dmap_columns("dcmap.dat", t->dcmap[0], 2, p.nX, p.nY, 1, p.ndmap) && all_pass;
}

// The damping only lowers the amplitudes, so the undamped scheme's limit applies.
void warn_about_stability(const ExponentialParameters2d& p, const ExponentialHostTables2d& t) {
    const StabilityMedium medium = {t.rho[0], t.K[0], nullptr, nullptr, t.dcmap[0], size_product(p.nX, p.nY),
                                    t.dmap[0][0], p.ndmap, 2, p.dX};
    warn_above_stability_limit(medium, p.dT);
}

// Setting kinds keep the last point on a cell, the additive kind sums its points into the first.
void fold_coincident_points(const ExponentialParameters2d& p, ExponentialHostTables2d* t) {
    fold_shadowed_setting_sources(t->icc, point_columns, p.ncoords);
    fold_coincident_additive_sources(t->icc_add, point_columns, t->icmat_add, p.ncoords_add, p.nTic);
    fold_shadowed_setting_sources(t->icc_u, point_columns, p.ncoords_u);
    fold_shadowed_setting_sources(t->icc_w, point_columns, p.ncoords_w);
}

}  // namespace

bool read_exponential_parameters_2d(ExponentialParameters2d* p, SparseGrid* sparse_grid) {
    if (!read_mode_parameters(p, sparse_grid))
        return false;
    settle_signal_length(p->nT, &p->nTic);
    // Zero points alone are no source; any non-zero count passes here and negative ones are
    // refused with the other values below.
    if (p->ncoords == 0 && p->ncoords_add == 0 && p->ncoords_u == 0 && p->ncoords_w == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s", no_source_message);
        return false;
    }
    return check_parameter_values(*p);
}

bool read_exponential_tables_2d(const ExponentialParameters2d& parameters, bool icmat_memory_saving,
                                ExponentialHostTables2d* tables) {
    if (!check_table_file_sizes(parameters))
        return false;
    std::printf("%s", allocating_message);
    if (!allocate_tables(parameters, tables))
        return false;
    TableReadFailures failures{};
    if (!read_tables(parameters, icmat_memory_saving, tables, &failures) || !report_unread_tables(failures) ||
        !check_table_contents(parameters, tables))
        return false;
    warn_about_stability(parameters, *tables);
    fold_coincident_points(parameters, tables);
    return true;
}
