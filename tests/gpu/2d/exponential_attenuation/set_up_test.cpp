// What the set-up prints and reads, as users see it on the console: the files of the kinds with
// a positive count only, the peer lines of GPU pairs that have access, the memory-saving notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exp_program_run.h"

namespace {

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Only "ncoords_w.dat" holds a count: of the source files only "icc_w.dat" and "icmat_w.dat" are
// read, "outc.dat" all the same (receiver mode), and a missing "modX.dat" shows only its echo.
TEST(ExpProgram2dSetUp, ReadsOnlyTheListsOfKindsThatArePresent) {
    ExpCase2d c;
    c.nx = 40;
    c.ny = 20;
    c.nt = 2;
    c.w_sources = {{20, 10}, {21, 10}, {22, 10}, {23, 10}, {24, 10}};
    CaseDirectory directory;
    const ProgramRun run = write_and_run(directory, c, 1);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (const char* unread : {"icc.dat", "icmat.dat", "icczero.dat", "icc_add.dat", "icc_u.dat"})
        EXPECT_EQ(run.out.find(std::string("file ") + unread), std::string::npos) << unread;
    for (const char* read : {"icc_w.dat", "icmat_w.dat", "outc.dat"})
        EXPECT_NE(run.out.find(std::string("file ") + read), std::string::npos) << read;
    EXPECT_NE(run.out.find("modT=1\nmodX=0\nmodY=0\npml_thickness=0\n"), std::string::npos) << run.out;
}

// GPUs 0 and 2 of three cannot access each other: four peer lines, no message, and the run goes
// on. The notice of ICMAT_MEMORY_SAVING comes once, on standard error.
TEST(ExpProgram2dSetUp, PairsWithoutPeerAccessAreSkippedSilently) {
    ExpCase2d c;
    c.nx = 60;
    c.ny = 20;
    c.nt = 2;
    c.additive_sources = {{30, 10}};
    c.receivers = {{25, 10}};
    CaseDirectory directory;
    const ProgramRun run =
        write_and_run(directory, c, 3, {"VELMORA_CPU_NO_PEER=0:2,2:0", "ICMAT_MEMORY_SAVING=yes"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("GPU 0 enabled peer access to GPU 1\n"
                           "GPU 1 enabled peer access to GPU 0\n"
                           "GPU 1 enabled peer access to GPU 2\n"
                           "GPU 2 enabled peer access to GPU 1\n"
                           "Starting time stepping loop..."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(occurrences(run.out, "enabled peer access"), 4);
    EXPECT_EQ(run.err, "ICMAT_MEMORY_SAVING enabled: icmat stays on CPU, slice transferred per step\n");
}

}  // namespace
