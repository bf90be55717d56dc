#include "gpu/common/relaxation_inputs.h"

#include <cstdio>

#include "gpu/common/binary_input.h"
#include "gpu/common/coincident_sources.h"
#include "gpu/common/input_checks.h"
#include "gpu/common/run_parameters.h"
#include "gpu/common/size_product.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stop_signals.h"
#include "gpu/common/table_reading.h"

namespace {

// The dash is U+2014; the message is 65 bytes and scripts match it whole.
const char* const no_source_message = "Error: both ncoords and ncoords_add are 0 \xE2\x80\x94 no source defined.\n";
const char* const allocating_message = "Allocating memory.\n";
const char* const icmat_slice_message = "Failed to allocate icmat_slice_host\n";
const char* const icmat_add_slice_message = "Failed to allocate icmat_add_slice_host\n";

const int zero_default = 0;
const int one_default = 1;

// The 2D programs read no nZ: it stays 1, which passes.
bool check_parameter_values(const RelaxationParameters& p) {
    const bool three_d = p.dimensions == 3;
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
    };
    const bool spacings_pass = check_positive_finite(spacings, sizeof spacings / sizeof spacings[0]);
    if (!check_minimums(minimums, sizeof minimums / sizeof minimums[0]) || !spacings_pass) {
        return false;
    }
    const int columns = p.dimensions;
    const ElementCountCheck element_counts[] = {
        {three_d ? "the grid (nX x nY x nZ)" : "the grid (nX x nY)", size_product(p.nX, p.nY, p.nZ)},
        {"dmap (18 x ndmap)", size_product(18, p.ndmap)},
        {three_d ? "icc (3 x ncoords)" : "icc (2 x ncoords)", size_product(columns, p.ncoords)},
        {"icmat (ncoords x nTic)", size_product(p.ncoords, p.nTic)},
        {three_d ? "icczero (3 x ncoordszero)" : "icczero (2 x ncoordszero)", size_product(columns, p.ncoordszero)},
        {three_d ? "the receiver list (4 x ncoordsout)" : "the receiver list (3 x ncoordsout)",
         size_product(columns + 1, p.ncoordsout)},
        {three_d ? "icc_add (3 x ncoords_add)" : "icc_add (2 x ncoords_add)", size_product(columns, p.ncoords_add)},
        {"icmat_add (ncoords_add x nTic)", size_product(p.ncoords_add, p.nTic)},
    };
    return check_element_counts(element_counts, sizeof element_counts / sizeof element_counts[0]);
}

// Every file is looked at before the first table is allocated: a flipped bit in "nY.dat" must
// not cost gigabytes of memory before the short "rho.dat" is found.
bool check_table_file_sizes(const RelaxationParameters& p) {
    const long long cells = size_product(p.nX, p.nY, p.nZ);
    const TableFileNeed program_needs[] = {
        {"kappax.dat", cells, true},
        {"kappau.dat", cells, true},
        {"apmlu1.dat", cells, true},
        {"bpmlu1.dat", cells, true},
        {"apmlx1.dat", cells, true},
        {"bpmlx1.dat", cells, true},
        {"apmlu2.dat", cells, true},
        {"bpmlu2.dat", cells, true},
        {"apmlx2.dat", cells, true},
        {"bpmlx2.dat", cells, true},
        {"icc.dat", size_product(p.dimensions, p.ncoords), true},
        {"icmat.dat", size_product(p.ncoords, p.nTic), true},
        {"outc.dat", size_product(p.dimensions, p.ncoordsout), true},
        {"icczero.dat", size_product(p.dimensions, p.ncoordszero), true},
        {"icc_add.dat", size_product(p.dimensions, p.ncoords_add), true},
        {"icmat_add.dat", size_product(p.ncoords_add, p.nTic), true},
    };
    constexpr int program_count = sizeof program_needs / sizeof program_needs[0];
    TableFileNeed needs[medium_table_files + program_count];
    medium_file_needs(cells, p.ndmap, needs);
    for (int i = 0; i < program_count; ++i)
        needs[medium_table_files + i] = program_needs[i];
    return check_table_files(needs, medium_table_files + program_count);
}

bool allocate_tables(const RelaxationParameters& p, RelaxationHostTables* t) {
    // One row per X plane, so a GPU's planes from any x onward are one block for its upload.
    const int nX = p.nX, plane = p.nY * p.nZ, columns = p.dimensions;
    const long long cells = static_cast<long long>(nX) * plane;
    *t = RelaxationHostTables{};
    bool all = allocate_medium_tables(nX, plane, p.ndmap, &t->medium);
    if (all && p.ncoords > 0) {
        t->icmat = allocate_f_2d(p.ncoords, p.nTic);
        t->icc = allocate_i_2d(p.ncoords, columns);
        all = table_allocated(t->icmat, "icmat", static_cast<long long>(p.ncoords) * p.nTic) &&
              table_allocated(t->icc, "icc", size_product(columns, p.ncoords));
    }
    if (all) {
        t->outc = allocate_i_2d(p.ncoordsout, columns);
        all = table_allocated(t->outc, "outc", size_product(columns, p.ncoordsout));
    }
    if (all && p.ncoordszero > 0) {
        t->icczero = allocate_i_2d(p.ncoordszero, columns);
        all = table_allocated(t->icczero, "icczero", size_product(columns, p.ncoordszero));
    }
    if (all && p.ncoords_add > 0) {
        t->icc_add = allocate_i_2d(p.ncoords_add, columns);
        t->icmat_add = allocate_f_2d(p.ncoords_add, p.nTic);
        all = table_allocated(t->icc_add, "icc_add", size_product(columns, p.ncoords_add)) &&
              table_allocated(t->icmat_add, "icmat_add", static_cast<long long>(p.ncoords_add) * p.nTic);
    }
    if (!all) {
        return false;
    }
    float*** const maps[] = {&t->kappax, &t->kappau, &t->apmlu1, &t->bpmlu1, &t->apmlx1,
                              &t->bpmlx1, &t->apmlu2, &t->bpmlu2, &t->apmlx2, &t->bpmlx2};
    const char* const map_names[] = {"kappax", "kappau", "apmlu1", "bpmlu1", "apmlx1",
                                     "bpmlx1", "apmlu2", "bpmlu2", "apmlx2", "bpmlx2"};
    for (int i = 0; i < 10; ++i) {
        *maps[i] = allocate_f_2d(nX, plane);
        if (!table_allocated(*maps[i], map_names[i], cells)) {
            return false;
        }
    }
    return true;
}

// Reads every table in the order the console log documents; only the slice allocations stop
// the reading early.
bool read_tables(const RelaxationParameters& p, bool icmat_memory_saving, RelaxationHostTables* t,
                 TableReadFailures* failures) {
    const int cells = p.nX * p.nY * p.nZ;
    const int columns = p.dimensions;
    read_medium_tables(t->medium, cells, p.ndmap, failures);
    read_float_table("kappax.dat", t->kappax[0], cells, table_used, failures);
    read_float_table("kappau.dat", t->kappau[0], cells, table_used, failures);
    read_float_table("apmlu1.dat", t->apmlu1[0], cells, table_used, failures);
    read_float_table("bpmlu1.dat", t->bpmlu1[0], cells, table_used, failures);
    read_float_table("apmlx1.dat", t->apmlx1[0], cells, table_used, failures);
    read_float_table("bpmlx1.dat", t->bpmlx1[0], cells, table_used, failures);
    read_float_table("apmlu2.dat", t->apmlu2[0], cells, table_used, failures);
    read_float_table("bpmlu2.dat", t->bpmlu2[0], cells, table_used, failures);
    read_float_table("apmlx2.dat", t->apmlx2[0], cells, table_used, failures);
    read_float_table("bpmlx2.dat", t->bpmlx2[0], cells, table_used, failures);
    if (p.ncoords > 0) {
        read_int_table("icc.dat", t->icc[0], columns * p.ncoords, failures);
        read_float_table("icmat.dat", t->icmat[0], p.ncoords * p.nTic, table_used, failures);
        if (icmat_memory_saving && !allocate_slice_host(&t->icmat_slice_host, p.ncoords, icmat_slice_message)) {
            return false;
        }
    }
    read_int_table("outc.dat", t->outc[0], columns * p.ncoordsout, failures);
    if (p.ncoordszero > 0) {
        read_int_table("icczero.dat", t->icczero[0], columns * p.ncoordszero, failures);
    }
    if (p.ncoords_add > 0) {
        read_int_table("icc_add.dat", t->icc_add[0], columns * p.ncoords_add, failures);
        read_float_table("icmat_add.dat", t->icmat_add[0], p.ncoords_add * p.nTic, table_used, failures);
        if (icmat_memory_saving &&
            !allocate_slice_host(&t->icmat_add_slice_host, p.ncoords_add, icmat_add_slice_message)) {
            return false;
        }
    }
    return true;
}

// A NaN or infinity in any table the kernels read spreads over the whole grid within a few
// steps; one pass over the data already read names the file and the first bad item.
bool check_finite_tables(const RelaxationParameters& p, const RelaxationHostTables& t) {
    const long long cells = size_product(p.nX, p.nY, p.nZ);
    const struct {
        const char* file_name;
        const float* values;
        long long count;
    } tables[] = {
        {"kappax.dat", t.kappax[0], cells},
        {"kappau.dat", t.kappau[0], cells},
        {"apmlu1.dat", t.apmlu1[0], cells},
        {"bpmlu1.dat", t.bpmlu1[0], cells},
        {"apmlx1.dat", t.apmlx1[0], cells},
        {"bpmlx1.dat", t.bpmlx1[0], cells},
        {"apmlu2.dat", t.apmlu2[0], cells},
        {"bpmlu2.dat", t.bpmlu2[0], cells},
        {"apmlx2.dat", t.apmlx2[0], cells},
        {"bpmlx2.dat", t.bpmlx2[0], cells},
        {"icmat.dat", p.ncoords > 0 ? t.icmat[0] : nullptr, size_product(p.ncoords, p.nTic)},
        {"icmat_add.dat", p.ncoords_add > 0 ? t.icmat_add[0] : nullptr, size_product(p.ncoords_add, p.nTic)},
    };
    bool all_pass = check_finite_medium(t.medium, cells, p.ndmap);
    for (const auto& table : tables) {
        all_pass = check_finite_values(table.file_name, table.values, table.count) && all_pass;
    }
    return all_pass;
}

// Each file is checked on its own so that every bad file is named, not only the first.
bool check_table_contents(const RelaxationParameters& p, const RelaxationHostTables& t) {
    bool all_pass = check_finite_tables(p, t);
    if (p.ncoords > 0) {
        all_pass = check_point_rows("icc.dat", t.icc, p.ncoords, p.dimensions, p.nX, p.nY, p.nZ) && all_pass;
    }
    if (p.ncoordszero > 0) {
        all_pass =
            check_point_rows("icczero.dat", t.icczero, p.ncoordszero, p.dimensions, p.nX, p.nY, p.nZ) && all_pass;
    }
    if (p.ncoords_add > 0) {
        all_pass =
            check_point_rows("icc_add.dat", t.icc_add, p.ncoords_add, p.dimensions, p.nX, p.nY, p.nZ) && all_pass;
    }
    warn_about_receiver_rows("outc.dat", t.outc, p.ncoordsout, p.dimensions, p.nX, p.nY, p.nZ);
    return check_dmap_columns("dcmap.dat", t.medium.dcmap[0], p.dimensions, p.nX, p.nY, p.nZ, p.ndmap) && all_pass;
}

void warn_about_stability(const RelaxationParameters& p, const RelaxationHostTables& t) {
    const StabilityMedium medium = {t.medium.rho[0], t.medium.K[0],  t.kappax[0],  t.kappau[0],
                                    t.medium.dcmap[0], size_product(p.nX, p.nY, p.nZ), t.medium.dmap[0][0],
                                    p.ndmap,           p.dimensions, p.dX};
    warn_above_stability_limit(medium, p.dT);
}

}  // namespace

bool read_relaxation_parameters(int dimensions, RelaxationParameters* p) {
    p->dimensions = dimensions;
    p->nZ = 1;
    const ParameterEntry all_entries[] = {
        {"nX", parameter_int32, read_always, &p->nX, nullptr},
        {"nY", parameter_int32, read_always, &p->nY, nullptr},
        {"nZ", parameter_int32, read_always, &p->nZ, nullptr},
        {"nT", parameter_int32, read_always, &p->nT, nullptr},
        {"nTic", parameter_int32, read_always, &p->nTic, &p->nT},
        {"modT", parameter_int32, read_always, &p->modT, &one_default},
        {"dX", parameter_float32, read_always, &p->dX, nullptr},
        {"dY", parameter_float32, read_always, &p->dY, nullptr},
        {"dT", parameter_float32, read_always, &p->dT, nullptr},
        {"c0", parameter_float32, read_always, &p->c0, nullptr},
        {"ncoords", parameter_int32, read_if_present, &p->ncoords, &zero_default},
        {"ncoordszero", parameter_int32, read_if_present, &p->ncoordszero, &zero_default},
        {"ncoordsout", parameter_int32, read_always, &p->ncoordsout, nullptr},
        {"ndmap", parameter_int32, read_always, &p->ndmap, nullptr},
        {"ncoords_add", parameter_int32, read_if_present, &p->ncoords_add, &zero_default},
    };
    // The 2D programs read no "nZ.dat" and echo no "nZ=" line.
    ParameterEntry entries[sizeof all_entries / sizeof all_entries[0]];
    int entry_count = 0;
    for (const ParameterEntry& entry : all_entries) {
        if (dimensions == 3 || entry.destination != &p->nZ) {
            entries[entry_count++] = entry;
        }
    }
    if (!read_parameters(entries, entry_count)) {
        return false;
    }
    settle_signal_length(p->nT, &p->nTic);
    if (p->ncoords == 0 && p->ncoords_add == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s", no_source_message);
        return false;
    }
    return check_parameter_values(*p);
}

bool read_relaxation_tables(const RelaxationParameters& parameters, bool icmat_memory_saving,
                            RelaxationHostTables* tables) {
    if (!check_table_file_sizes(parameters)) {
        return false;
    }
    std::printf("%s", allocating_message);
    if (!allocate_tables(parameters, tables)) {
        return false;
    }
    TableReadFailures failures{};
    if (!read_tables(parameters, icmat_memory_saving, tables, &failures) ||
        stop_requested_during(phase_reading_inputs)) {
        return false;
    }
    if (!report_unread_tables(failures)) {
        return false;
    }
    if (!check_table_contents(parameters, *tables)) {
        return false;
    }
    warn_about_stability(parameters, *tables);
    fold_shadowed_setting_sources(tables->icc, parameters.dimensions, parameters.ncoords);
    fold_coincident_additive_sources(tables->icc_add, parameters.dimensions, tables->icmat_add, parameters.ncoords_add,
                                     parameters.nTic);
    return true;
}
