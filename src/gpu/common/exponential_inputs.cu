#include "gpu/common/exponential_inputs.h"

#include <cstdio>

#include "gpu/common/binary_input.h"
#include "gpu/common/coincident_sources.h"
#include "gpu/common/input_checks.h"
#include "gpu/common/run_parameters.h"
#include "gpu/common/size_product.h"
#include "gpu/common/stop_signals.h"
#include "gpu/common/table_reading.h"

namespace {

// Scripts match these whole: 80 bytes in 2D, 91 in 3D.
const char* const no_source_message_2d =
    "Error: no source defined (ncoords, ncoords_add, ncoords_u, ncoords_w all zero).\n";
const char* const no_source_message_3d =
    "Error: no source defined (ncoords, ncoords_add, ncoords_u, ncoords_v, ncoords_w all zero).\n";
const char* const allocating_message = "Allocating memory.\n";

// The files and names of each source kind, in kind order.
struct SourceFiles {
    const char* coordinates_file;
    const char* signal_file;
    const char* coordinates_name;
    const char* signal_name;
    const char* slice_failure_message;
};

const SourceFiles source_files[exponential_source_kinds] = {
    {"icc.dat", "icmat.dat", "icc", "icmat", "Failed to allocate icmat_slice_host\n"},
    {"icc_add.dat", "icmat_add.dat", "icc_add", "icmat_add", "Failed to allocate icmat_add_slice_host\n"},
    {"icc_u.dat", "icmat_u.dat", "icc_u", "icmat_u", "Failed to allocate icmat_u_slice_host\n"},
    {"icc_v.dat", "icmat_v.dat", "icc_v", "icmat_v", "Failed to allocate icmat_v_slice_host\n"},
    {"icc_w.dat", "icmat_w.dat", "icc_w", "icmat_w", "Failed to allocate icmat_w_slice_host\n"},
};

const int zero_default = 0;
const int one_default = 1;

// Reads the entries the program of p's dimensions has: "nZ.dat", "modZ.dat" and "ncoords_v.dat"
// only in 3D, "ncoordszero.dat" only in 2D.
bool read_program_parameters(const ExponentialParameters* p, const ParameterEntry* all_entries, int all_count) {
    const bool three_d = p->dimensions == 3;
    ParameterEntry entries[16];
    int count = 0;
    for (int i = 0; i < all_count; ++i) {
        const void* destination = all_entries[i].destination;
        const bool only_3d = destination == &p->nZ || destination == &p->modZ || destination == &p->ncoords_v;
        const bool only_2d = destination == &p->ncoordszero;
        if ((three_d || !only_3d) && (!three_d || !only_2d))
            entries[count++] = all_entries[i];
    }
    return read_parameters(entries, count);
}

// The parameters the other program does not have hold values these checks pass.
bool check_parameter_values(const ExponentialParameters& p) {
    const bool three_d = p.dimensions == 3;
    const int columns = p.dimensions;
    const PositiveFiniteCheck spacings[] = {{"dX", p.dX}, {"dT", p.dT}};
    const MinimumCheck minimums[] = {
        {"nX", p.nX, 1},
        {"nY", p.nY, 1},
        {"nZ", p.nZ, 1},
        {"modT", p.modT, 1},
        {"nTic", p.nTic, 0},
        {"ncoords", p.ncoords, 0},
        {"ncoordszero", p.ncoordszero, 0},
        {"ncoordsout", p.ncoordsout, 0},
        {"ndmap", p.ndmap, 1},
        {"ncoords_add", p.ncoords_add, 0},
        {"ncoords_u", p.ncoords_u, 0},
        {"ncoords_v", p.ncoords_v, 0},
        {"ncoords_w", p.ncoords_w, 0},
    };
    const bool spacings_pass = check_positive_finite(spacings, sizeof spacings / sizeof spacings[0]);
    if (!check_minimums(minimums, sizeof minimums / sizeof minimums[0]) || !spacings_pass)
        return false;
    const ElementCountCheck element_counts[] = {
        {three_d ? "the grid (nX x nY x nZ)" : "the grid (nX x nY)", size_product(p.nX, p.nY, p.nZ)},
        {"dmap (18 x ndmap)", size_product(18, p.ndmap)},
        {three_d ? "icc (3 x ncoords)" : "icc (2 x ncoords)", size_product(columns, p.ncoords)},
        {"icmat (ncoords x nTic)", size_product(p.ncoords, p.nTic)},
        {"icczero (2 x ncoordszero)", size_product(columns, p.ncoordszero)},
        {three_d ? "the receiver list (4 x ncoordsout)" : "the receiver list (3 x ncoordsout)",
         size_product(columns + 1, p.ncoordsout)},
        {three_d ? "icc_add (3 x ncoords_add)" : "icc_add (2 x ncoords_add)", size_product(columns, p.ncoords_add)},
        {"icmat_add (ncoords_add x nTic)", size_product(p.ncoords_add, p.nTic)},
        {three_d ? "icc_u (3 x ncoords_u)" : "icc_u (2 x ncoords_u)", size_product(columns, p.ncoords_u)},
        {"icmat_u (ncoords_u x nTic)", size_product(p.ncoords_u, p.nTic)},
        {"icc_v (3 x ncoords_v)", size_product(columns, p.ncoords_v)},
        {"icmat_v (ncoords_v x nTic)", size_product(p.ncoords_v, p.nTic)},
        {three_d ? "icc_w (3 x ncoords_w)" : "icc_w (2 x ncoords_w)", size_product(columns, p.ncoords_w)},
        {"icmat_w (ncoords_w x nTic)", size_product(p.ncoords_w, p.nTic)},
    };
    return check_element_counts(element_counts, sizeof element_counts / sizeof element_counts[0]);
}

// Every file is looked at before the first table is allocated: a flipped bit in "nY.dat" must
// not cost gigabytes of memory before the short "rho.dat" is found. A file the run does not read
// is not looked at.
bool check_table_file_sizes(const ExponentialParameters& p) {
    const long long cells = size_product(p.nX, p.nY, p.nZ);
    TableFileNeed needs[medium_table_files + 3 + 2 * exponential_source_kinds];
    medium_file_needs(cells, p.ndmap, needs);
    int count = medium_table_files;
    needs[count++] = {"a_exp.dat", cells, true};
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        const int n = source_count(p, kind);
        if (n > 0) {
            needs[count++] = {source_files[kind].coordinates_file, size_product(p.dimensions, n), true};
            needs[count++] = {source_files[kind].signal_file, size_product(n, p.nTic), true};
        }
        // The receivers and the zero points are read right after the pressure sources.
        if (kind == pressure_sources && !p.sparse_mode)
            needs[count++] = {"outc.dat", size_product(p.dimensions, p.ncoordsout), true};
        if (kind == pressure_sources && p.ncoordszero > 0)
            needs[count++] = {"icczero.dat", size_product(p.dimensions, p.ncoordszero), true};
    }
    return check_table_files(needs, count);
}

bool allocate_tables(const ExponentialParameters& p, ExponentialHostTables* t) {
    // One row per X plane, so a GPU's planes from any x onward are one block for its upload.
    const int nX = p.nX, plane = p.nY * p.nZ, columns = p.dimensions;
    const long long cells = static_cast<long long>(nX) * plane;
    *t = ExponentialHostTables{};
    if (!allocate_medium_tables(nX, plane, p.ndmap, &t->medium))
        return false;
    t->a_exp = allocate_f_2d(nX, plane);
    if (!table_allocated(t->a_exp, "a_exp", cells))
        return false;
    if (!p.sparse_mode) {
        t->outc = allocate_i_2d(p.ncoordsout, columns);
        if (!table_allocated(t->outc, "outc", size_product(columns, p.ncoordsout)))
            return false;
    }
    if (p.ncoordszero > 0) {
        t->icczero = allocate_i_2d(p.ncoordszero, columns);
        if (!table_allocated(t->icczero, "icczero", size_product(columns, p.ncoordszero)))
            return false;
    }
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        const int n = source_count(p, kind);
        if (n <= 0)
            continue;
        SourceListHost& list = t->sources[kind];
        list.icmat = allocate_f_2d(n, p.nTic);
        list.icc = allocate_i_2d(n, columns);
        if (!table_allocated(list.icmat, source_files[kind].signal_name, static_cast<long long>(n) * p.nTic) ||
            !table_allocated(list.icc, source_files[kind].coordinates_name, size_product(columns, n)))
            return false;
    }
    return true;
}

// The coordinate list, the signal table, then the slice of one source kind.
bool read_source_kind(const ExponentialParameters& p, int kind, bool icmat_memory_saving, SourceListHost* list,
                      TableReadFailures* failures) {
    const int n = source_count(p, kind);
    if (n <= 0)
        return true;
    const SourceFiles& files = source_files[kind];
    read_int_table(files.coordinates_file, list->icc[0], p.dimensions * n, failures);
    read_float_table(files.signal_file, list->icmat[0], n * p.nTic, table_used, failures);
    return !icmat_memory_saving || allocate_slice_host(&list->slice_host, n, files.slice_failure_message);
}

// Reads every table in the order the console log documents; only the slice allocations stop
// the reading early.
bool read_tables(const ExponentialParameters& p, bool icmat_memory_saving, ExponentialHostTables* t,
                 TableReadFailures* failures) {
    const int cells = p.nX * p.nY * p.nZ;
    read_medium_tables(t->medium, cells, p.ndmap, failures);
    read_float_table("a_exp.dat", t->a_exp[0], cells, table_used, failures);
    if (!read_source_kind(p, pressure_sources, icmat_memory_saving, &t->sources[pressure_sources], failures))
        return false;
    if (!p.sparse_mode)
        read_int_table("outc.dat", t->outc[0], p.dimensions * p.ncoordsout, failures);
    if (p.ncoordszero > 0)
        read_int_table("icczero.dat", t->icczero[0], p.dimensions * p.ncoordszero, failures);
    for (int kind = additive_sources; kind < exponential_source_kinds; ++kind)
        if (!read_source_kind(p, kind, icmat_memory_saving, &t->sources[kind], failures))
            return false;
    return true;
}

// A NaN or infinity in any table the kernels read spreads over the whole grid within a few
// steps; one pass over the data already read names the file and the first bad item.
bool check_finite_tables(const ExponentialParameters& p, const ExponentialHostTables& t) {
    const long long cells = size_product(p.nX, p.nY, p.nZ);
    bool all_pass = check_finite_medium(t.medium, cells, p.ndmap);
    all_pass = check_finite_values("a_exp.dat", t.a_exp[0], cells) && all_pass;
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        const int n = source_count(p, kind);
        if (n > 0)
            all_pass = check_finite_values(source_files[kind].signal_file, t.sources[kind].icmat[0],
                                           size_product(n, p.nTic)) &&
                       all_pass;
    }
    return all_pass;
}

// Each file is checked on its own so that every bad file is named, not only the first.
bool check_table_contents(const ExponentialParameters& p, const ExponentialHostTables& t) {
    bool all_pass = check_finite_tables(p, t);
    if (p.ncoordszero > 0)
        all_pass =
            check_point_rows("icczero.dat", t.icczero, p.ncoordszero, p.dimensions, p.nX, p.nY, p.nZ) && all_pass;
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        const int n = source_count(p, kind);
        if (n > 0)
            all_pass = check_point_rows(source_files[kind].coordinates_file, t.sources[kind].icc, n, p.dimensions,
                                        p.nX, p.nY, p.nZ) &&
                       all_pass;
    }
    if (!p.sparse_mode)
        warn_about_receiver_rows("outc.dat", t.outc, p.ncoordsout, p.dimensions, p.nX, p.nY, p.nZ);
    return check_dmap_columns("dcmap.dat", t.medium.dcmap[0], p.dimensions, p.nX, p.nY, p.nZ, p.ndmap) && all_pass;
}

// The damping factor only lowers the amplitude; the stability limit is that of the undamped medium.
void warn_about_stability(const ExponentialParameters& p, const ExponentialHostTables& t) {
    const StabilityMedium medium = {
        t.medium.rho[0], t.medium.K[0], nullptr, nullptr, t.medium.dcmap[0], size_product(p.nX, p.nY, p.nZ),
        t.medium.dmap[0][0], p.ndmap, p.dimensions, p.dX};
    warn_above_stability_limit(medium, p.dT);
}

// Points of one kind that share a cell are resolved here, in list order, so that the kernels'
// thread order cannot decide the cell's value: setting kinds keep the last point on a cell, the
// additive kind sums its points into the first.
void fold_coincident_points(const ExponentialParameters& p, ExponentialHostTables* t) {
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        SourceListHost& list = t->sources[kind];
        const int n = source_count(p, kind);
        if (kind == additive_sources)
            fold_coincident_additive_sources(list.icc, p.dimensions, list.icmat, n, p.nTic);
        else
            fold_shadowed_setting_sources(list.icc, p.dimensions, n);
    }
}

}  // namespace

int source_count(const ExponentialParameters& p, int kind) {
    const int counts[exponential_source_kinds] = {p.ncoords, p.ncoords_add, p.ncoords_u, p.ncoords_v, p.ncoords_w};
    return counts[kind];
}

int frame_size_of(const ExponentialParameters& p) {
    return p.sparse_mode ? p.sparse_grid.frame_size : p.ncoordsout;
}

bool read_exponential_parameters(int dimensions, ExponentialParameters* p) {
    *p = ExponentialParameters{};
    p->dimensions = dimensions;
    p->nZ = 1;
    const ParameterEntry grid_entries[] = {
        {"nX", parameter_int32, read_always, &p->nX, nullptr},
        {"nY", parameter_int32, read_always, &p->nY, nullptr},
        {"nZ", parameter_int32, read_always, &p->nZ, nullptr},
        {"nT", parameter_int32, read_always, &p->nT, nullptr},
        {"nTic", parameter_int32, read_always, &p->nTic, &p->nT},
        {"modT", parameter_int32, read_always, &p->modT, &one_default},
        {"modX", parameter_int32, read_if_present, &p->modX, &zero_default},
        {"modY", parameter_int32, read_if_present, &p->modY, &zero_default},
        {"modZ", parameter_int32, read_if_present, &p->modZ, &zero_default},
        {"pml_thickness", parameter_int32, read_if_present, &p->pml_thickness, &zero_default},
        {"dX", parameter_float32, read_always, &p->dX, nullptr},
        {"dY", parameter_float32, read_always, &p->dY, nullptr},
        {"dT", parameter_float32, read_always, &p->dT, nullptr},
        {"c0", parameter_float32, read_always, &p->c0, nullptr},
        {"ncoords", parameter_int32, read_if_present, &p->ncoords, &zero_default},
        {"ncoordszero", parameter_int32, read_if_present, &p->ncoordszero, &zero_default},
    };
    const ParameterEntry receiver_entries[] = {
        {"ncoordsout", parameter_int32, read_always, &p->ncoordsout, nullptr},
    };
    const ParameterEntry source_entries[] = {
        {"ndmap", parameter_int32, read_always, &p->ndmap, nullptr},
        {"ncoords_add", parameter_int32, read_if_present, &p->ncoords_add, &zero_default},
        {"ncoords_u", parameter_int32, read_if_present, &p->ncoords_u, &zero_default},
        {"ncoords_v", parameter_int32, read_if_present, &p->ncoords_v, &zero_default},
        {"ncoords_w", parameter_int32, read_if_present, &p->ncoords_w, &zero_default},
    };
    bool all_read = read_program_parameters(p, grid_entries, sizeof grid_entries / sizeof grid_entries[0]);
    const int sizes[3] = {p->nX, p->nY, p->nZ};
    const int steps[3] = {p->modX, p->modY, p->modZ};
    p->sparse_mode = sparse_mode_requested(dimensions, steps);
    if (p->sparse_mode) {
        // The grid's line stands where the receiver count's echo would. Without the grid sizes
        // there is no grid to describe; the missing file is reported. A grid without a point
        // stops the 3D run at once; the 2D run still reads and echoes its remaining counts.
        if (all_read && !compute_sparse_grid(dimensions, sizes, steps, p->pml_thickness, &p->sparse_grid)) {
            if (dimensions == 3)
                return false;
            all_read = false;
        }
    } else {
        all_read = read_parameters(receiver_entries, 1) && all_read;
    }
    all_read =
        read_program_parameters(p, source_entries, sizeof source_entries / sizeof source_entries[0]) && all_read;
    if (!all_read)
        return false;
    settle_signal_length(p->nT, &p->nTic);
    // Zero points alone are no source; any non-zero count passes here and negative ones are
    // refused with the other values below.
    if (p->ncoords == 0 && p->ncoords_add == 0 && p->ncoords_u == 0 && p->ncoords_v == 0 && p->ncoords_w == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s", dimensions == 3 ? no_source_message_3d : no_source_message_2d);
        return false;
    }
    return check_parameter_values(*p);
}

bool read_exponential_tables(const ExponentialParameters& parameters, bool icmat_memory_saving,
                             ExponentialHostTables* tables) {
    if (!check_table_file_sizes(parameters))
        return false;
    std::printf("%s", allocating_message);
    if (!allocate_tables(parameters, tables))
        return false;
    TableReadFailures failures{};
    if (!read_tables(parameters, icmat_memory_saving, tables, &failures) ||
        stop_requested_during(phase_reading_inputs) || !report_unread_tables(failures) ||
        !check_table_contents(parameters, *tables))
        return false;
    warn_about_stability(parameters, *tables);
    fold_coincident_points(parameters, tables);
    return true;
}
