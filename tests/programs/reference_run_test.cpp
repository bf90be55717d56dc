// Each program's "genout.dat" against the host reference run (reference_run.h) of the same case,
// bit for bit, on one emulated GPU and on three: a fault that every GPU count shares (a missing
// time-level copy, a source that adds where it should set, a kind applied out of order or past
// nTic, a receiver placed or kept wrongly, a default of a missing file) shows only here. The
// cases are written straight from the test, so what the reference evaluates is exactly what the
// program reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/reference_run.h"
#include "test_support/run_program.h"
#include "test_support/temp_directory.h"

namespace {

struct Program {
    const char* path;
    int dimensions;
    bool exponential;
};

const Program relaxation_3d{VELMORA_PROGRAM_3D_RELAX, 3, false};
const Program relaxation_2d{VELMORA_PROGRAM_2D_RELAX, 2, false};
const Program exponential_3d{VELMORA_PROGRAM_3D_EXP, 3, true};
const Program exponential_2d{VELMORA_PROGRAM_2D_EXP, 2, true};

// One row of the table. A negative nTic or modT leaves its file out (the program's default
// applies); a sparse step of 0 leaves its file out.
struct ReferenceCase {
    const char* name;
    Program program;
    int nT, nTic, modT;
    int modX, modY, modZ, pml_thickness;
    bool icmat_memory_saving;
    unsigned seed;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.name; }

const ReferenceCase cases[] = {
    {"Relaxation3d", relaxation_3d, 8, 5, 3, 0, 0, 0, 0, false, 11},
    {"Relaxation3dSignalsOnTheHost", relaxation_3d, 7, 4, 2, 0, 0, 0, 0, true, 12},
    {"Relaxation3dWithoutNTicOrModT", relaxation_3d, 6, -1, -1, 0, 0, 0, 0, false, 13},
    {"Relaxation2d", relaxation_2d, 9, 6, 3, 0, 0, 0, 0, false, 21},
    {"Relaxation2dSignalsOnTheHost", relaxation_2d, 8, 5, 2, 0, 0, 0, 0, true, 22},
    {"Relaxation2dWithoutNTicOrModT", relaxation_2d, 6, -1, -1, 0, 0, 0, 0, false, 23},
    {"Exponential3dReceivers", exponential_3d, 8, 5, 3, 0, 0, 0, 0, false, 31},
    {"Exponential3dSparse", exponential_3d, 7, 4, 2, 3, 2, 2, 0, true, 32},
    {"Exponential3dWithoutModZReportsReceivers", exponential_3d, 6, 4, 2, 3, 2, 0, 0, false, 33},
    {"Exponential3dWithoutNTicOrModT", exponential_3d, 6, -1, -1, 0, 0, 0, 0, false, 34},
    {"Exponential2dReceivers", exponential_2d, 9, 6, 3, 0, 0, 0, 0, false, 41},
    {"Exponential2dSparse", exponential_2d, 8, 5, 2, 4, 3, 0, 1, true, 42},
    {"Exponential2dWithoutModYReportsReceivers", exponential_2d, 6, 4, 2, 3, 0, 0, 0, false, 43},
    {"Exponential2dWithoutNTicOrModT", exponential_2d, 6, -1, -1, 0, 0, 0, 0, false, 44},
};

float uniform(std::mt19937& rng, float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng);
}

std::vector<float> uniform_map(std::mt19937& rng, int n, float low, float high) {
    std::vector<float> values(n);
    for (float& v : values)
        v = uniform(rng, low, high);
    return values;
}

// A point (x, y, z) as a row of the case's dimension; 2D rows drop z.
void add_point(RunCase& c, std::vector<int>& list, int x, int y, int z) {
    list.push_back(x);
    list.push_back(y);
    if (c.dimensions == 3)
        list.push_back(z);
}

// A random medium, every source kind the program has with two kinds and two points of one kind
// on one cell, a zero point on a source's cell, points near the 3-GPU boundaries (x 17/18 and
// 34/35) and next to the faces, and receivers unsorted in x: inside, outside the grid, past nY
// or nZ, and too close to a face to be updated.
RunCase make_case(const ReferenceCase& row) {
    std::mt19937 rng(row.seed);
    RunCase c{};
    c.dimensions = row.program.dimensions;
    c.exponential = row.program.exponential;
    c.nX = 52;
    c.nY = c.dimensions == 3 ? 21 : 30;
    c.nZ = c.dimensions == 3 ? 21 : 1;
    c.nT = row.nT;
    c.nTic = row.nTic < 0 ? row.nT : row.nTic;
    c.modT = row.modT < 0 ? 1 : row.modT;
    c.dX = 5e-4f;
    c.dT = 4e-8f;
    c.ndmap = 3;
    c.dmap.assign(18 * c.ndmap, 0.0f);
    for (int col = 0; col < c.ndmap; ++col) {
        c.dmap[(2 * 1 + 0) * c.ndmap + col] = uniform(rng, 1.0f, 1.2f);
        for (int j = 2; j <= 8; ++j)
            c.dmap[(2 * j + 0) * c.ndmap + col] = uniform(rng, -0.08f, 0.08f);
        c.dmap[(2 * 1 + 1) * c.ndmap + col] = uniform(rng, -0.05f, 0.05f);
    }
    const int n = c.cells();
    c.dcmap.resize(n);
    for (int& col : c.dcmap)
        col = static_cast<int>(rng() % c.ndmap);
    c.rho = uniform_map(rng, n, 900.0f, 1100.0f);
    c.K = uniform_map(rng, n, 2.0e9f, 2.5e9f);
    c.beta = uniform_map(rng, n, -4.0f, 6.0f);
    if (c.exponential) {
        c.a_exp = uniform_map(rng, n, 0.9f, 1.0f);
    } else {
        for (int m = 0; m < 10; ++m) {
            const bool kappa = m == kappax || m == kappau;
            const bool keep = m == bpmlx1 || m == bpmlx2 || m == bpmlu1 || m == bpmlu2;
            c.relaxation[m] = kappa  ? uniform_map(rng, n, 0.8f, 1.2f)
                              : keep ? uniform_map(rng, n, 0.3f, 0.95f)
                                     : uniform_map(rng, n, -0.2f, 0.2f);
        }
    }
    const int mid = c.dimensions == 3 ? 10 : 15;
    // Pressure sources: two on one cell (the later one stands), one next to the Y face that the
    // updates read but never write, one in an outermost plane (never applied).
    add_point(c, c.coords[RunCase::pressure], 20, mid, mid);
    add_point(c, c.coords[RunCase::pressure], 17, mid + 1, mid);
    add_point(c, c.coords[RunCase::pressure], 20, mid, mid);
    add_point(c, c.coords[RunCase::pressure], 30, 7, mid);
    add_point(c, c.coords[RunCase::pressure], 4, mid, mid);
    // Additive sources: one on a pressure source's cell, two on one cell.
    add_point(c, c.coords[RunCase::additive], 36, mid, mid - 1);
    add_point(c, c.coords[RunCase::additive], 17, mid + 1, mid);
    add_point(c, c.coords[RunCase::additive], 36, mid, mid - 1);
    add_point(c, c.coords[RunCase::additive], 26, mid - 1, mid + 1);
    const bool has_zero = !c.exponential || c.dimensions == 2;
    if (has_zero) {
        add_point(c, c.coords[RunCase::zero], 20, mid, mid);
        add_point(c, c.coords[RunCase::zero], 26, mid - 1, mid + 1);
        add_point(c, c.coords[RunCase::zero], 34, mid + 2, mid);
    }
    if (c.exponential) {
        add_point(c, c.coords[RunCase::u_velocity], 18, mid, mid);
        add_point(c, c.coords[RunCase::u_velocity], 20, mid, mid);
        add_point(c, c.coords[RunCase::w_velocity], 35, mid - 2, mid + 1);
        add_point(c, c.coords[RunCase::w_velocity], 26, mid - 1, mid + 1);
        if (c.dimensions == 3) {
            add_point(c, c.coords[RunCase::v_velocity], 24, mid + 1, mid - 1);
            add_point(c, c.coords[RunCase::v_velocity], 17, mid + 1, mid);
        }
    }
    for (int kind = 0; kind < RunCase::kind_count; ++kind) {
        if (kind == RunCase::zero)
            continue;
        const bool velocity = kind >= RunCase::u_velocity;
        c.signal[kind] = uniform_map(rng, c.points(RunCase::Kind(kind)) * c.nTic, velocity ? -0.02f : -2e4f,
                                     velocity ? 0.02f : 2e4f);
    }
    // Receivers: the ones no GPU keeps and the one too close to a face come first, so that a
    // wrong keep rule moves every later one.
    const int rows[][3] = {{40, mid, mid},     {-1, mid, mid},     {30, c.nY, mid},  {22, mid + 1, mid},
                           {25, 3, mid},       {52, mid, mid},     {12, mid, mid},   {19, mid, mid + 1},
                           {36, mid, mid - 1}, {17, mid + 1, mid}, {34, mid - 1, mid}, {21, mid + 2, mid - 2},
                           {9, mid - 2, mid},  {44, mid + 1, mid + 1}};
    for (const auto& row : rows)
        add_point(c, c.receivers, row[0], row[1], row[2]);
    if (c.dimensions == 3) {
        add_point(c, c.receivers, 28, mid, c.nZ);
        add_point(c, c.receivers, 27, mid, mid);
    }
    c.modX = row.modX;
    c.modY = row.modY;
    c.modZ = row.modZ;
    c.pml_thickness = row.pml_thickness;
    return c;
}

void write_values(const CaseDirectory& d, const std::string& name, const std::vector<int>& values) {
    write_ints(d.file(name), values);
}

void write_values(const CaseDirectory& d, const std::string& name, const std::vector<float>& values) {
    write_floats(d.file(name), values);
}

void write_int(const CaseDirectory& d, const std::string& name, int value) {
    write_ints(d.file(name), {value});
}

void write_float(const CaseDirectory& d, const std::string& name, float value) {
    write_floats(d.file(name), {value});
}

// Every input file of the case, in the README's layouts; the optional ones as the row says.
void write_case(const CaseDirectory& d, const ReferenceCase& row, const RunCase& c) {
    write_int(d, "nX.dat", c.nX);
    write_int(d, "nY.dat", c.nY);
    if (c.dimensions == 3)
        write_int(d, "nZ.dat", c.nZ);
    write_int(d, "nT.dat", c.nT);
    if (row.nTic >= 0)
        write_int(d, "nTic.dat", row.nTic);
    if (row.modT >= 0)
        write_int(d, "modT.dat", row.modT);
    write_float(d, "dX.dat", c.dX);
    write_float(d, "dY.dat", c.dX);
    write_float(d, "dT.dat", c.dT);
    write_float(d, "c0.dat", 1500.0f);
    write_int(d, "ndmap.dat", c.ndmap);
    write_values(d, "dmap.dat", c.dmap);
    write_values(d, "d.dat", std::vector<float>(18, 0.5f));
    write_values(d, "dcmap.dat", c.dcmap);
    write_values(d, "rho.dat", c.rho);
    write_values(d, "K.dat", c.K);
    write_values(d, "beta.dat", c.beta);
    write_values(d, "c.dat", std::vector<float>(c.cells(), 1500.0f));
    if (c.exponential) {
        write_values(d, "a_exp.dat", c.a_exp);
    } else {
        const char* names[10] = {"kappax", "kappau", "apmlx1", "bpmlx1", "apmlx2",
                                 "bpmlx2", "apmlu1", "bpmlu1", "apmlu2", "bpmlu2"};
        for (int m = 0; m < 10; ++m)
            write_values(d, std::string(names[m]) + ".dat", c.relaxation[m]);
    }
    const struct {
        RunCase::Kind kind;
        const char* count;
        const char* coords;
        const char* signal;
    } kinds[] = {{RunCase::pressure, "ncoords.dat", "icc.dat", "icmat.dat"},
                 {RunCase::additive, "ncoords_add.dat", "icc_add.dat", "icmat_add.dat"},
                 {RunCase::zero, "ncoordszero.dat", "icczero.dat", nullptr},
                 {RunCase::u_velocity, "ncoords_u.dat", "icc_u.dat", "icmat_u.dat"},
                 {RunCase::v_velocity, "ncoords_v.dat", "icc_v.dat", "icmat_v.dat"},
                 {RunCase::w_velocity, "ncoords_w.dat", "icc_w.dat", "icmat_w.dat"}};
    for (const auto& k : kinds) {
        if (c.points(k.kind) == 0)
            continue;
        write_int(d, k.count, c.points(k.kind));
        write_values(d, k.coords, c.coords[k.kind]);
        if (k.signal != nullptr)
            write_values(d, k.signal, c.signal[k.kind]);
    }
    write_int(d, "ncoordsout.dat", static_cast<int>(c.receivers.size()) / c.dimensions);
    write_values(d, "outc.dat", c.receivers);
    const struct {
        const char* name;
        int value;
    } sparse[] = {{"modX.dat", c.modX}, {"modY.dat", c.modY}, {"modZ.dat", c.modZ}};
    for (const auto& s : sparse)
        if (s.value > 0)
            write_int(d, s.name, s.value);
    if (c.pml_thickness > 0)
        write_int(d, "pml_thickness.dat", c.pml_thickness);
}

std::string first_difference(const std::vector<float>& expected, const std::string& actual) {
    std::vector<float> got(actual.size() / sizeof(float));
    std::memcpy(got.data(), actual.data(), got.size() * sizeof(float));
    if (got.size() != expected.size())
        return "expected " + std::to_string(expected.size()) + " floats, got " + std::to_string(got.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
            return "float " + std::to_string(i) + ": expected " + std::to_string(expected[i]) + ", got " +
                   std::to_string(got[i]);
    return "";
}

class ReferenceRun : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceRun, GenoutEqualsTheReferenceBitForBitOnOneAndThreeGpus) {
    const ReferenceCase& row = GetParam();
    const RunCase c = make_case(row);
    CaseDirectory directory;
    write_case(directory, row, c);
    int non_zero = 0;
    for (float value : reference_genout(c, 1))
        non_zero += value != 0.0f;
    ASSERT_GT(non_zero, 10) << "the case carries no wave to the output";
    for (int ngpu : {1, 3}) {
        SCOPED_TRACE(std::to_string(ngpu) + " emulated GPUs");
        std::vector<std::string> environment = {"VELMORA_CPU_DEVICES=" + std::to_string(ngpu)};
        if (row.icmat_memory_saving)
            environment.push_back("ICMAT_MEMORY_SAVING=1");
        const ProgramRun run = run_program(row.program.path, directory.path, environment);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::vector<float> expected = reference_genout(c, ngpu);
        EXPECT_EQ(first_difference(expected, read_file(directory.file("genout.dat"))), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ReferenceRun, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

}  // namespace
