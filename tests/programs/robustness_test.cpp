// What every program must do with inputs that can never give a valid run, with a run that turns
// unstable, with a stop signal and with an output that cannot be written: each of the four
// programs run as a whole process on the same table of cases (the exponential programs with
// receivers and with their sparse grid, whose frames take another way to the writer), since
// each builds its own run from the shared checks and a program that skipped one would show it
// only here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/run_program.h"
#include "test_support/temp_directory.h"

namespace {

std::vector<float> read_floats(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

struct ProgramUnderTest {
    const char* name;
    const char* path;
    std::vector<std::string> kind;  // the options of velmora_write_case that select its case files
    int dimensions;
    bool sparse;       // frames of the sparse grid (exponential programs) instead of receivers
    bool zero_points;  // reads "icczero.dat"
};

void PrintTo(const ProgramUnderTest& program, std::ostream* out) {
    *out << program.name;
}

const ProgramUnderTest programs[] = {
    {"Relaxation3d", VELMORA_PROGRAM_3D_RELAX, {}, 3, false, true},
    {"Relaxation2d", VELMORA_PROGRAM_2D_RELAX, {"--2d"}, 2, false, true},
    {"Exponential3d", VELMORA_PROGRAM_3D_EXP, {"--exponential"}, 3, false, false},
    {"Exponential2d", VELMORA_PROGRAM_2D_EXP, {"--2d", "--exponential"}, 2, false, true},
    {"Exponential3dSparse", VELMORA_PROGRAM_3D_EXP, {"--exponential"}, 3, true, false},
    {"Exponential2dSparse", VELMORA_PROGRAM_2D_EXP, {"--2d", "--exponential"}, 2, true, true},
};

// Small frames, or wide ones of at least 1536 floats (6 KiB, larger than the output stream's
// buffer), so that a frame cut part way would show in the file's size.
enum FrameWidth { small_frames, wide_frames };
const int wide_receiver_count = 1536;

class ProgramRobustness : public ::testing::TestWithParam<ProgramUnderTest> {
protected:
    // "x,y,z", or "x,y" for a 2D program.
    std::string point(int x, int y, int z) const {
        return std::to_string(x) + "," + std::to_string(y) + (GetParam().dimensions == 3 ? "," + std::to_string(z) : "");
    }

    // "(x, y, z)", or "(x, y)": a point as the programs' messages name it.
    std::string point_text(int x, int y, int z) const {
        return "(" + std::to_string(x) + ", " + std::to_string(y) +
               (GetParam().dimensions == 3 ? ", " + std::to_string(z) : "") + ")";
    }

    // The int32 rows of a coordinate file, (x, y, z) or (x, y) each.
    std::string point_rows(const std::vector<std::vector<int>>& points) const {
        std::string bytes;
        for (const std::vector<int>& point : points)
            bytes.append(reinterpret_cast<const char*>(point.data()), GetParam().dimensions * sizeof(int));
        return bytes;
    }

    // Cells along Y (and Z); a sparse grid of every cell inside the outermost 8 planes is widened
    // by a larger cross-section.
    int cross_section(FrameWidth width) const {
        if (width == small_frames || !GetParam().sparse)
            return 18;
        return GetParam().dimensions == 3 ? 40 : 102;
    }

    // Two receivers or a line of 1536; or the sparse grid of every cell inside the 8 outermost
    // planes, (34 - 16) x (cross-section - 16) (x (cross-section - 16)) points.
    std::size_t frame_floats(FrameWidth width) const {
        if (!GetParam().sparse)
            return width == small_frames ? 2 : wide_receiver_count;
        const std::size_t side = cross_section(width) - 16;
        return 18 * side * (GetParam().dimensions == 3 ? side : 1);
    }

    // A 34-cell long grid with one additive source at x = 17.
    void write_case(const CaseDirectory& directory, int nT, FrameWidth width,
                    const std::vector<std::string>& more = {}) const {
        const std::string side = std::to_string(cross_section(width));
        std::vector<std::string> arguments = GetParam().kind;
        arguments.insert(arguments.end(), {"--nx", "34", "--ny", side, "--nt", std::to_string(nT), "--additive-source",
                                           point(17, 9, 9)});
        if (GetParam().dimensions == 3)
            arguments.insert(arguments.end(), {"--nz", side});
        if (GetParam().sparse)
            arguments.insert(arguments.end(), {"--sparse", point(1, 1, 1)});
        else if (width == small_frames)
            arguments.insert(arguments.end(), {"--receiver", point(20, 9, 9), "--receiver", point(12, 9, 9)});
        else
            arguments.insert(arguments.end(), {"--receiver-line", point(12, 9, 9) + ":" + point(0, 0, 0) + ":" +
                                                                      std::to_string(wide_receiver_count)});
        arguments.insert(arguments.end(), more.begin(), more.end());
        write_case_files(directory, arguments);
    }

    ProgramRun run(const CaseDirectory& directory, const std::vector<std::string>& environment = {}) const {
        return run_program(GetParam().path, directory.path, environment);
    }

    // An output that cannot be written: the run is refused before anything is read, with the
    // file and the reason; "genout.dat" is never opened (a FIFO would block the run), and an
    // earlier run's output is left as it was. With `as_user` the program runs as an
    // unprivileged user when the tests run as root, who may write where the mode bits say
    // otherwise; it runs from a copy that user may execute, in a case folder that user may enter.
    struct UnwritableOutput {
        const char* name;
        std::function<void(const CaseDirectory&)> prepare;
        const char* expected;
    };
    enum RunAs { as_tester, as_user };
    void expect_refused_before_any_input(const std::vector<UnwritableOutput>& cases, RunAs run_as = as_tester) const {
        const bool drop_root = run_as == as_user && geteuid() == 0;
        const CaseDirectory program_copy;
        std::string program = GetParam().path;
        ChildStart start;
        if (drop_root) {
            program = program_copy.file("program");
            std::filesystem::copy_file(GetParam().path, program);
            chmod(program_copy.path.c_str(), 0755);
            start.user = unprivileged_user;
            start.group = unprivileged_group;
        }
        for (const UnwritableOutput& c : cases) {
            SCOPED_TRACE(c.name);
            CaseDirectory directory;
            ASSERT_NO_FATAL_FAILURE(write_case(directory, 2, small_frames));
            if (drop_root)
                chmod(directory.path.c_str(), 0755);
            c.prepare(directory);
            const ProgramRun result = run_program(program, directory.path, {}, {}, kill_after(60), start);
            chmod(directory.path.c_str(), 0700);
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, c.expected);
            EXPECT_EQ(result.out, "");
            if (std::filesystem::is_regular_file(directory.file("genout.dat"))) {
                EXPECT_EQ(read_file(directory.file("genout.dat")), earlier_output);
            }
        }
    }

    const std::string earlier_output = "the frames of an earlier run";
};

TEST_P(ProgramRobustness, ANonFiniteValueInAPerCellMapIsRefusedWithTheFileAndTheIndex) {
    const struct {
        float value;
        const char* expected;
    } cases[] = {{NAN, "Error: rho.dat holds nan at index 5; every value must be finite\n"},
                 {-INFINITY, "Error: rho.dat holds -inf at index 5; every value must be finite\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CaseDirectory directory;
        ASSERT_NO_FATAL_FAILURE(write_case(directory, 2, small_frames));
        std::string rho = read_file(directory.file("rho.dat"));
        std::memcpy(&rho[5 * sizeof(float)], &c.value, sizeof(float));
        write_file(directory.file("rho.dat"), rho);
        const ProgramRun result = run(directory);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
    }
}

// A source array that reaches past the grid along X is common in stored input sets: such rows are
// warned about, once per file, and left out, so the run writes the same bytes as without them.
TEST_P(ProgramRobustness, SourceAndZeroPointsWhoseXLiesOutsideTheGridAreLeftOutWithAWarning) {
    for (const char* devices : {"VELMORA_CPU_DEVICES=1", "VELMORA_CPU_DEVICES=3"}) {
        SCOPED_TRACE(devices);
        CaseDirectory directory;
        ASSERT_NO_FATAL_FAILURE(write_case(directory, 16, small_frames, {"--nx", "48"}));
        ASSERT_EQ(run(directory, {devices}).exit_status, 0);
        const std::string without_them = read_file(directory.file("genout.dat"));
        ASSERT_NE(without_them.find_first_not_of('\0'), std::string::npos) << "the source must reach the output";

        // Two more additive sources, at x = -1 and x = nX, with the first one's signal.
        write_file(directory.file("icc_add.dat"), point_rows({{17, 9, 9}, {-1, 9, 9}, {48, 9, 9}}));
        const std::string signal = read_file(directory.file("icmat_add.dat"));
        write_file(directory.file("icmat_add.dat"), signal + signal + signal);
        write_ints(directory.file("ncoords_add.dat"), {3});
        write_file(directory.file("icczero.dat"), point_rows({{50, 9, 9}}));
        write_ints(directory.file("ncoordszero.dat"), {1});
        const ProgramRun result = run(directory, {devices});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(read_file(directory.file("genout.dat")) == without_them);
        EXPECT_NE(result.err.find("Warning: icc_add.dat row 1 holds " + point_text(-1, 9, 9) +
                                  ", outside the X planes [0, 48) of the grid; the run goes on without such points "
                                  "(2 row(s) of the file lie there)\n"),
                  std::string::npos)
            << result.err;
        const std::string zero_point_warning = "Warning: icczero.dat row 0 holds " + point_text(50, 9, 9) +
                                               ", outside the X planes [0, 48) of the grid; the run goes on "
                                               "without such points (1 row(s) of the file lie there)\n";
        EXPECT_EQ(result.err.find(zero_point_warning) != std::string::npos, GetParam().zero_points) << result.err;
    }
}

// The frame keeps its layout whatever the receivers: the kept ones GPU by GPU along X, in file
// order within a GPU, those with a negative y, or in the outermost 8 planes, reading 0 in their
// own column; then one 0 column per receiver that no GPU keeps. Each kind is warned about.
TEST_P(ProgramRobustness, ReceiversOutsideTheGridOrAtItsFacesAreWarnedAboutAndReadZero) {
    if (GetParam().sparse)
        GTEST_SKIP() << "the sparse grid reads no receivers";
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 16, small_frames, {"--nx", "48", "--receiver", point(36, 9, 9)}));
    ASSERT_EQ(run(directory, {"VELMORA_CPU_DEVICES=1"}).exit_status, 0);
    // The case writer sorts its receivers by x: x = 12, 20, 36 per frame.
    const std::vector<float> traces = read_floats(directory.file("genout.dat"));
    const std::size_t frames = traces.size() / 3;
    ASSERT_EQ(frames, 16u);
    ASSERT_TRUE(traces[3 * 15] != 0.0f && traces[3 * 15 + 1] != 0.0f) << "the wave must reach the receivers";

    write_file(directory.file("outc.dat"), point_rows({{20, 9, 9},
                                                       {12, 9, 9},
                                                       {48, 9, 9},   // kept by no GPU
                                                       {12, -1, 9},  // kept, reads 0
                                                       {3, 9, 9},    // kept, in the outermost planes
                                                       {36, 9, 9},
                                                       {20, 18, 9},  // y = nY: kept by no GPU
                                                       {-1, 9, 9}}));
    write_ints(directory.file("ncoordsout.dat"), {8});
    // Output domains [0, 48) on one GPU; [0, 16), [16, 32), [32, 48) on three.
    const struct {
        const char* devices;
        int columns[5];  // the trace in each kept receiver's column: 0, 1, 2 for x = 12, 20, 36; -1 for 0
    } layouts[] = {{"VELMORA_CPU_DEVICES=1", {1, 0, -1, -1, 2}}, {"VELMORA_CPU_DEVICES=3", {0, -1, -1, 1, 2}}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.devices);
        const ProgramRun result = run(directory, {layout.devices});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        std::vector<float> expected(frames * 8, 0.0f);
        for (std::size_t frame = 0; frame < frames; ++frame)
            for (int column = 0; column < 5; ++column)
                if (layout.columns[column] >= 0)
                    expected[frame * 8 + column] = traces[frame * 3 + layout.columns[column]];
        EXPECT_EQ(read_floats(directory.file("genout.dat")), expected);
        const std::string outside = "Warning: outc.dat row 2 holds " + point_text(48, 9, 9) + ", outside the grid: ";
        const std::size_t line = result.err.find(outside);
        ASSERT_NE(line, std::string::npos) << result.err;
        const std::string warning = result.err.substr(line, result.err.find('\n', line) + 1 - line);
        const std::string count = "(4 row(s) of the file lie there)\n";
        EXPECT_EQ(warning.substr(warning.size() - std::min(warning.size(), count.size())), count);
        EXPECT_NE(result.err.find("Warning: outc.dat row 4 holds " + point_text(3, 9, 9) +
                                  ", in the outermost 8 planes of the grid, which no update reaches: such a receiver "
                                  "reads 0 in every frame (1 row(s) of the file lie there)\n"),
                  std::string::npos)
            << result.err;
    }
}

TEST_P(ProgramRobustness, AnInputThatIsAFifoIsRefusedAtOnce) {
    expect_fifo_inputs_refused_at_once(
        GetParam().path, [this](const CaseDirectory& directory) { write_case(directory, 2, small_frames); },
        {"nT.dat", "rho.dat", "icc_add.dat"});
}

// The run completes without a frame: an earlier output gives way to the empty one.
TEST_P(ProgramRobustness, NoStepsGiveAnEmptyOutputAndSuccess) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 0, small_frames));
    write_file(directory.file("genout.dat"), earlier_output);
    const ProgramRun result = run(directory, {"VELMORA_CPU_DEVICES=2"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(directory.file("genout.dat")));
    EXPECT_EQ(read_file(directory.file("genout.dat")), "");
}

// dT six times the usual 0.25 dX / c, far above the limit in 2D and 3D.
TEST_P(ProgramRobustness, AnUnstableRunIsWarnedAboutAndStopsAtItsFirstNonFiniteFrame) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 400, small_frames, {"--cfl", "1.5"}));
    const ProgramRun result = run(directory, {"VELMORA_CPU_DEVICES=2"});
    expect_warned_and_stopped_at_first_non_finite_frame(result, directory.file("genout.dat"),
                                                        frame_floats(small_frames));
}

TEST_P(ProgramRobustness, SigintAndSigtermEndTheRunAtAStepBoundaryWithWholeFrames) {
    expect_stop_signals_end_the_run_with_whole_frames(
        GetParam().path, [this](const CaseDirectory& directory) { write_case(directory, 1000000, wide_frames); },
        frame_floats(wide_frames) * sizeof(float));
}

TEST_P(ProgramRobustness, AnOutputThatIsNotARegularFileIsRefusedBeforeAnyInputIsRead) {
    expect_refused_before_any_input({
        {"a directory", [](const CaseDirectory& d) { std::filesystem::create_directory(d.file("genout.dat")); },
         "Error: genout.dat cannot be written: Is a directory\n"},
        {"a FIFO", [](const CaseDirectory& d) { mkfifo(d.file("genout.dat").c_str(), 0600); },
         "Error: genout.dat cannot be written: it is not a regular file\n"},
        {"a device", [](const CaseDirectory& d) { std::filesystem::create_symlink("/dev/null", d.file("genout.dat")); },
         "Error: genout.dat cannot be written: it is not a regular file\n"},
        {"a link into a folder that does not exist",
         [](const CaseDirectory& d) { std::filesystem::create_symlink("runs/first.dat", d.file("genout.dat")); },
         "Error: genout.dat cannot be written: No such file or directory\n"},
        {"a chain of links ending in a folder that does not exist",
         [](const CaseDirectory& d) {
             std::filesystem::create_symlink(d.file("runs/first.dat"), d.file("latest.dat"));
             std::filesystem::create_symlink("latest.dat", d.file("genout.dat"));
         },
         "Error: genout.dat cannot be written: No such file or directory\n"},
    });
}

TEST_P(ProgramRobustness, AnOutputTheUserMayNotWriteIsRefusedBeforeAnyInputIsRead) {
    expect_refused_before_any_input(
        {
            {"a read-only genout.dat",
             [this](const CaseDirectory& d) {
                 write_file(d.file("genout.dat"), earlier_output);
                 chmod(d.file("genout.dat").c_str(), 0444);
             },
             "Error: genout.dat cannot be written: Permission denied\n"},
            {"a read-only working directory", [](const CaseDirectory& d) { chmod(d.path.c_str(), 0555); },
             "Error: genout.dat cannot be created in the working directory: Permission denied\n"},
            {"a link into a read-only folder",
             [](const CaseDirectory& d) {
                 std::filesystem::create_directory(d.file("runs"));
                 chmod(d.file("runs").c_str(), 0555);
                 std::filesystem::create_symlink("runs/first.dat", d.file("genout.dat"));
             },
             "Error: genout.dat cannot be written: Permission denied\n"},
        },
        as_user);
}

// The environment that preloads `library` into a program, with its `setting` ("NAME=value").
// AddressSanitizer's runtime, when the programs are built with it, must be told that a library is
// loaded before it.
std::vector<std::string> preloading(const char* library, const std::string& setting) {
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + library, setting,
            std::string("ASAN_OPTIONS=") + (asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0"};
}

// The environment that stops a program with `signal_name` just before it opens the input file
// `file_name`.
std::vector<std::string> stop_at_open_of(const std::string& file_name, const std::string& signal_name) {
    return preloading(VELMORA_RAISE_AT_OPEN_LIBRARY, "VELMORA_TEST_RAISE_AT_OPEN=" + file_name + ":" + signal_name);
}

// A stop sent from inside the process at a known moment of each phase, as a user's Ctrl-C or
// kill at that moment would: as a parameter or a table file is opened, at the count of the GPUs
// (after the parameters, before the tables), at the first stream creation (the set-up of GPU 0),
// at the allocation of the writer's first slot (just before "genout.dat" is opened) and at the
// end of step 0. The run ends at the next check, naming the phase or the step, and the process
// then ends by that signal, as a shell needs to see to stop a script's loop. An earlier output,
// longer than this run's, is left byte for byte until this run's first frame is written, and
// from then on the file holds this run's whole frames only.
TEST_P(ProgramRobustness, AStopInEachPhaseEndsTheProcessByItsSignalAndKeepsTheEarlierOutputUntilAFrameIsWritten) {
    const int nT = 3;
    const std::size_t frame_bytes = frame_floats(small_frames) * sizeof(float);
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, nT, small_frames));
    const std::string genout = directory.file("genout.dat");
    const std::string earlier(4 * nT * frame_bytes + 3, 'e');
    write_file(genout, earlier);
    const ProgramRun complete = run(directory, {"VELMORA_CPU_DEVICES=2"});
    ASSERT_EQ(complete.exit_status, 0) << complete.err;
    const std::string frames = read_file(genout);
    ASSERT_EQ(frames.size(), nT * frame_bytes) << "a shorter run over a longer earlier output leaves no old bytes";

    const struct {
        const char* phase;
        std::vector<std::string> environment;
        int signal_number;
        const char* expected;
        std::size_t frames_written;
        const char* printed;      // the console shows the run got this far
        const char* not_printed;  // and no further
    } cases[] = {
        {"reading a parameter", stop_at_open_of("nT.dat", "SIGTERM"), SIGTERM,
         "Stopped by SIGTERM while reading the inputs: nothing was written\n", 0, "Closing file nT.dat...\n",
         "Reading data from file nTic.dat"},
        {"reading a table", stop_at_open_of("rho.dat", "SIGINT"), SIGINT,
         "Stopped by SIGINT while reading the inputs: nothing was written\n", 0, "Closing file rho.dat...\n",
         "Reading data from file K.dat"},
        {"between parameters and tables", {"VELMORA_CPU_RAISE=cudaGetDeviceCount:SIGINT"}, SIGINT,
         "Stopped by SIGINT while reading the inputs: nothing was written\n", 0, "Number of GPUs: 2\n",
         "Allocating memory."},
        {"between parameters and tables", {"VELMORA_CPU_RAISE=cudaGetDeviceCount:SIGTERM"}, SIGTERM,
         "Stopped by SIGTERM while reading the inputs: nothing was written\n", 0, "Number of GPUs: 2\n",
         "Allocating memory."},
        {"setting up GPU 0", {"VELMORA_CPU_RAISE=cudaStreamCreateWithPriority:SIGINT"}, SIGINT,
         "Stopped by SIGINT while setting up the GPUs: nothing was written\n", 0, "Allocating memory.",
         "GPU 1 enabled peer access"},
        {"setting up GPU 0", {"VELMORA_CPU_RAISE=cudaStreamCreateWithPriority:SIGTERM"}, SIGTERM,
         "Stopped by SIGTERM while setting up the GPUs: nothing was written\n", 0, "Allocating memory.",
         "GPU 1 enabled peer access"},
        {"opening the output", {"VELMORA_CPU_RAISE=cudaMallocHost:SIGINT"}, SIGINT,
         "\nStopped by SIGINT before step 0 of 3: the frames handed over are written whole\n", 0,
         "Starting time stepping loop...", "Done."},
        {"the time loop", {"VELMORA_CPU_RAISE=cudaDeviceSynchronize:SIGTERM"}, SIGTERM,
         "\nStopped by SIGTERM before step 1 of 3: the frames handed over are written whole\n", 1,
         "Starting time stepping loop...", "Done."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + ", " + c.expected);
        write_file(genout, earlier);
        std::vector<std::string> environment = c.environment;
        environment.push_back("VELMORA_CPU_DEVICES=2");
        const ProgramRun result = run(directory, environment);
        EXPECT_EQ(result.end_signal, c.signal_number) << result.err;
        EXPECT_EQ(result.exit_status, 128 + c.signal_number) << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Stopped by"), result.err.rfind("Stopped by")) << "told once: " << result.err;
        EXPECT_NE(result.out.find(c.printed), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find(c.not_printed), std::string::npos) << result.out;
        if (c.frames_written == 0)
            EXPECT_TRUE(read_file(genout) == earlier);
        else
            EXPECT_TRUE(read_file(genout) == frames.substr(0, c.frames_written * frame_bytes));
    }
}

// A script's background job starts with SIGINT ignored, so that a Ctrl-C meant for the script
// does not reach it; a program started so, or with SIGTERM ignored, must not make the signal a
// stop of its own. The run goes on as if it had not come and writes every frame.
TEST_P(ProgramRobustness, AStopSignalIgnoredAtStartStaysIgnored) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 3, small_frames));
    ASSERT_EQ(run(directory, {"VELMORA_CPU_DEVICES=2"}).exit_status, 0);
    const std::string frames = read_file(directory.file("genout.dat"));
    const struct {
        const char* name;
        int signal_number;
        std::vector<std::string> environment;
    } cases[] = {
        {"SIGINT in the time loop", SIGINT, {"VELMORA_CPU_RAISE=cudaDeviceSynchronize:SIGINT"}},
        {"SIGTERM between parameters and tables", SIGTERM, {"VELMORA_CPU_RAISE=cudaGetDeviceCount:SIGTERM"}},
        {"SIGINT reading a table", SIGINT, stop_at_open_of("rho.dat", "SIGINT")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(directory.file("genout.dat").c_str());
        std::vector<std::string> environment = c.environment;
        environment.push_back("VELMORA_CPU_DEVICES=2");
        ChildStart start;
        start.ignored_signals = {c.signal_number};
        const ProgramRun result = run_program(GetParam().path, directory.path, environment, {}, nullptr, start);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err.find("Stopped"), std::string::npos) << result.err;
        EXPECT_NE(result.out.find("Done."), std::string::npos);
        EXPECT_TRUE(read_file(directory.file("genout.dat")) == frames);
    }
}

// The writer opens "genout.dat" before the time loop; a run without steps must still act on a stop
// that came since, instead of completing and emptying the earlier file.
TEST_P(ProgramRobustness, AStopBeforeARunWithoutStepsKeepsTheEarlierOutput) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 0, small_frames));
    const std::string genout = directory.file("genout.dat");
    const struct {
        const char* raise;
        int signal_number;
        const char* expected;
    } cases[] = {
        {"VELMORA_CPU_RAISE=cudaMallocHost:SIGINT", SIGINT,
         "\nStopped by SIGINT before step 0 of 0: the frames handed over are written whole\n"},
        {"VELMORA_CPU_RAISE=cudaMallocHost:SIGTERM", SIGTERM,
         "\nStopped by SIGTERM before step 0 of 0: the frames handed over are written whole\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raise);
        write_file(genout, earlier_output);
        const ProgramRun result = run(directory, {c.raise, "VELMORA_CPU_DEVICES=2"});
        EXPECT_EQ(result.end_signal, c.signal_number) << result.err;
        EXPECT_EQ(result.err, c.expected);
        EXPECT_EQ(result.out.find("Done."), std::string::npos) << result.out;
        EXPECT_EQ(read_file(genout), earlier_output);
    }
}

// A program started with a standard descriptor closed (`prog >&-`, a batch launcher, a daemon)
// must not give it to "genout.dat": the console text printed once the file is open (progress,
// "Done.", a stop message) would land between the frames. What goes to a closed stream, such as
// the warning of a receiver at a face, is lost without failing the run.
TEST_P(ProgramRobustness, ClosedStandardStreamsNeverReachTheOutput) {
    CaseDirectory directory;
    const std::vector<std::string> receiver_at_a_face = {"--receiver", point(3, 9, 9)};
    ASSERT_NO_FATAL_FAILURE(
        write_case(directory, 3, small_frames, GetParam().sparse ? std::vector<std::string>{} : receiver_at_a_face));
    const std::string genout = directory.file("genout.dat");
    const std::vector<std::string> environment = {"VELMORA_CPU_DEVICES=2"};
    const ProgramRun plain = run(directory, environment);
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_EQ(plain.err.find("Warning: outc.dat") != std::string::npos, !GetParam().sparse) << plain.err;
    const std::string frames = read_file(genout);
    ASSERT_EQ(frames.size() % 3, 0u);
    const struct {
        const char* name;
        std::vector<int> closed;
    } cases[] = {
        {"standard output closed", {STDOUT_FILENO}},
        {"standard error closed", {STDERR_FILENO}},
        {"standard input closed", {STDIN_FILENO}},
        {"all three closed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(genout.c_str());
        ChildStart start;
        start.closed_descriptors = c.closed;
        const ProgramRun result = run_program(GetParam().path, directory.path, environment, {}, nullptr, start);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(read_file(genout) == frames);
    }

    SCOPED_TRACE("standard error closed, a stop at the end of step 0");
    ChildStart start;
    start.closed_descriptors = {STDERR_FILENO};
    const ProgramRun stopped =
        run_program(GetParam().path, directory.path, {"VELMORA_CPU_RAISE=cudaDeviceSynchronize:SIGINT", environment[0]},
                    {}, nullptr, start);
    EXPECT_EQ(stopped.end_signal, SIGINT) << stopped.out;
    EXPECT_TRUE(read_file(genout) == frames.substr(0, frames.size() / 3));
}

// Should "/dev/null" not open in place of a closed descriptor, the run ends before it reads any
// input, rather than let an input or "genout.dat" take the descriptor.
TEST_P(ProgramRobustness, AClosedStreamThatCannotBeReplacedEndsTheRunBeforeAnyInputIsRead) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 2, small_frames));
    ChildStart start;
    start.closed_descriptors = {STDOUT_FILENO};
    const ProgramRun result =
        run_program(GetParam().path, directory.path,
                    preloading(VELMORA_REFUSE_OPEN_LIBRARY, "VELMORA_TEST_REFUSE_OPEN=/dev/null"), {}, nullptr, start);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: standard output is closed and /dev/null cannot be opened in its place: "
                          "Permission denied\n");
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

// The output may be a link to a file the run creates, in a folder that exists.
TEST_P(ProgramRobustness, AnOutputLinkToAFileNotYetThereIsWrittenThrough) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 2, small_frames));
    std::filesystem::create_directory(directory.file("runs"));
    std::filesystem::create_symlink("runs/first.dat", directory.file("genout.dat"));
    const ProgramRun result = run(directory);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(directory.file("runs/first.dat")).size(), 2 * frame_floats(small_frames) * sizeof(float));
}

// A file size limit stops the fourth frame part way, as a full disk would: the run fails, and
// "genout.dat" is cut back to the three frames written whole.
TEST_P(ProgramRobustness, AFrameThatCannotBeWrittenWholeIsCutAwayAndFailsTheRun) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case(directory, 12, wide_frames));
    const std::size_t frame_bytes = frame_floats(wide_frames) * sizeof(float);
    const ProgramRun result = run_program_with_file_size_limit(3 * frame_bytes + 1000, GetParam().path,
                                                               directory.path, {"VELMORA_CPU_DEVICES=2"});
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_NE(result.err.find("could not be written to genout.dat; it holds the frames written whole before them\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(directory.file("genout.dat")).size(), 3 * frame_bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramRobustness, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<ProgramUnderTest>& info) { return info.param.name; });

}  // namespace
