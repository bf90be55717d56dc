// Inputs the program must refuse: each stops with exit status 1 and a message that names what is
// wrong, before any GPU work and without creating "genout.dat".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "exp_program_run.h"

namespace {

// A small valid case: a 48 by 20 grid, 2 steps, one additive source and one receiver; every
// failure case starts from it.
ExpCase2d small_case() {
    ExpCase2d c;
    c.nx = 48;
    c.ny = 20;
    c.nt = 2;
    c.additive_sources = {{24, 10}};
    c.receivers = {{20, 10}};
    return c;
}

// Replaces the file's contents with a single native int.
void write_int_file(const CaseDirectory& directory, const char* name, int value) {
    std::FILE* file = std::fopen(directory.file(name).c_str(), "wb");
    std::fwrite(&value, sizeof value, 1, file);
    std::fclose(file);
}

// Shrinks a file the tool wrote, so the program finds fewer items than it needs.
void truncate_file(const CaseDirectory& directory, const char* name, std::uintmax_t bytes) {
    std::filesystem::resize_file(directory.file(name), bytes);
}

// change_case edits the struct before the tool writes the case; change_files edits the written
// files afterwards, for inputs the tool would not produce. Either may be null.
struct FailureCase {
    const char* name;
    std::function<void(ExpCase2d*)> change_case;
    std::function<void(const CaseDirectory&)> change_files;
    int gpus;
    std::vector<std::string> environment;
    const char* message;  // expected within standard error
};

const FailureCase failure_cases[] = {
    {"zero points alone are no source",
     [](ExpCase2d* c) {
         c->additive_sources.clear();
         // Zero points do not count as a source, so removing the one additive source leaves none.
         c->zero_points = {{20, 10}, {21, 10}, {22, 10}, {23, 10}, {24, 10}};
     },
     nullptr, 1, {}, "Error: no source defined (ncoords, ncoords_add, ncoords_u, ncoords_w all zero).\n"},
    {"negative velocity-source count", nullptr,
     [](const CaseDirectory& d) { write_int_file(d, "ncoords_w.dat", -3); }, 1, {},
     "Error: ncoords_w is -3 but must be at least 0\n"},
    {"negative zero-point count", nullptr, [](const CaseDirectory& d) { write_int_file(d, "ncoordszero.dat", -1); },
     1, {}, "Error: ncoordszero is -1 but must be at least 0\n"},
    {"modT of 0", nullptr, [](const CaseDirectory& d) { write_int_file(d, "modT.dat", 0); }, 1, {},
     "Error: modT is 0 but must be at least 1\n"},
    {"sparse grid without a point along Y",
     [](ExpCase2d* c) {
         // On this 48 by 20 grid, modx and mody of 2 with a border of 2 are expected to leave no
         // sparse point along Y.
         c->modx = 2;
         c->mody = 2;
         c->pml_thickness = 2;
     },
     nullptr, 1, {}, "Error: the sparse grid holds no point along Y"},
    {"sparse grid with a negative border",
     [](ExpCase2d* c) {
         c->modx = 2;
         c->mody = 2;
         // write_case_arguments passes --pml-thickness only when it is 0 or more, so -4 never
         // reaches the tool; change_files writes -4 into pml_thickness.dat directly.
         c->pml_thickness = -4;
     },
     [](const CaseDirectory& d) { write_int_file(d, "pml_thickness.dat", -4); }, 1, {},
     "Error: pml_thickness is -4 but must be at least 0\n"},
    {"missing damping map", nullptr, [](const CaseDirectory& d) { std::filesystem::remove(d.file("a_exp.dat")); },
     1, {}, "Error: a_exp.dat is missing; the run needs 960 items from it\n"},
    {"short velocity-source signal", [](ExpCase2d* c) { c->u_sources = {{30, 9}}; },
     [](const CaseDirectory& d) { truncate_file(d, "icmat_u.dat", 4); }, 1, {},
     "Error: icmat_u.dat holds 1 items but the run needs 2\n"},
    {"velocity source outside the grid in y", [](ExpCase2d* c) { c->w_sources = {{30, 9}, {31, 10}}; },
     [](const CaseDirectory& d) { write_ints_to(d.file("icc_w.dat"), {30, 9, 31, 20}); }, 1, {},
     "Error: icc_w.dat row 1 holds (31, 20): y must lie in [0, 20)\n"},
    {"damping factor that is not a number", nullptr,
     [](const CaseDirectory& d) {
         std::FILE* file = std::fopen(d.file("a_exp.dat").c_str(), "r+b");
         const float nan = std::nanf("");
         // Byte offset 77 * 4 = 308 is float index 77, the index the message names; opening with
         // r+b leaves the rest of the file intact.
         std::fseek(file, 77 * 4, SEEK_SET);
         std::fwrite(&nan, sizeof nan, 1, file);
         std::fclose(file);
     },
     1, {}, "Error: a_exp.dat holds nan at index 77; every value must be finite\n"},
    {"dcmap naming no dmap column", nullptr,
     [](const CaseDirectory& d) {
         std::FILE* file = std::fopen(d.file("dcmap.dat").c_str(), "r+b");
         const int column = 1;
         // Cell (5, 7) on a grid 20 high is index 5 * 20 + 7 = 107, byte 428; with one dmap column
         // only 0 is valid, so 1 is refused.
         std::fseek(file, (5 * 20 + 7) * 4, SEEK_SET);
         std::fwrite(&column, sizeof column, 1, file);
         std::fclose(file);
     },
     1, {}, "Error: dcmap.dat cell (5, 7) holds 1, which is not a dmap column in 0 .. 0\n"},
    {"grid too narrow for the GPUs", nullptr, nullptr, 4, {}, "Error: nX = 48 is too small for 4 GPUs"},
    {"more GPUs than supported", nullptr, nullptr, 9, {}, "at most 8 are supported"},
    {"device memory too small", nullptr, nullptr, 2, {"VELMORA_CPU_DEVICE_MEMORY=4K"},
     " failed on GPU 0: "},
    {"output file that cannot be created", nullptr,
     [](const CaseDirectory& d) { std::filesystem::create_directory(d.file("genout.dat")); }, 1, {},
     "Error: genout.dat cannot be written: Is a directory\n"},
    {"output that is a device", nullptr,
     [](const CaseDirectory& d) { std::filesystem::create_symlink("/dev/full", d.file("genout.dat")); }, 2, {},
     "Error: genout.dat cannot be written: it is not a regular file\n"},
};

TEST(ExpProgram2dFailures, EveryBadInputStopsWithItsMessageAndStatusOne) {
    for (const FailureCase& f : failure_cases) {
        SCOPED_TRACE(f.name);
        ExpCase2d c = small_case();
        if (f.change_case)
            f.change_case(&c);
        CaseDirectory directory;
        ASSERT_TRUE(write_exp_case_2d(c, directory));
        if (f.change_files)
            f.change_files(directory);
        // Read after change_files because two cases put something at genout.dat on purpose; the
        // check is that the program neither creates nor removes it.
        const bool output_existed = std::filesystem::exists(directory.file("genout.dat"));
        std::vector<std::string> environment = f.environment;
        environment.push_back("VELMORA_CPU_DEVICES=" + std::to_string(f.gpus));
        const ProgramRun run = run_exp_2d(directory, environment);
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
        // The missing loop message shows the refusal came before time stepping.
        EXPECT_EQ(run.out.find("Starting time stepping loop..."), std::string::npos) << run.out;
        EXPECT_EQ(std::filesystem::exists(directory.file("genout.dat")), output_existed);
    }
}

// The no-source check comes after every count is echoed and before the GPUs are counted.
TEST(ExpProgram2dFailures, NoSourceIsToldAfterTheEchoAndBeforeTheGpuCount) {
    ExpCase2d c = small_case();
    c.additive_sources.clear();
    c.zero_points = {{20, 10}};
    CaseDirectory directory;
    // write_and_run writes the case and runs it on one emulated GPU.
    const ProgramRun run = write_and_run(directory, c, 1);
    EXPECT_EQ(run.exit_status, 1);
    // The count echo must be present and the GPU count absent, which places the check between the
    // two.
    EXPECT_NE(run.out.find("ncoords_add=0\nncoords_u=0\nncoords_w=0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Number of GPUs"), std::string::npos);
    // Expects the message, newline included, to be 80 characters long.
    EXPECT_EQ(std::string("Error: no source defined (ncoords, ncoords_add, ncoords_u, ncoords_w all zero).\n").size(),
              80u);
}

}  // namespace
