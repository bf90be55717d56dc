// velmora_summarize_output: a summary of a finished run of any velmora program.
//
// Reads the case files and "genout.dat" from the directory given. The case tells the program
// apart: a 2D case has no "nZ.dat" (points are (x, y) rows), and a case whose sparse-grid steps
// ("modX.dat", "modY.dat" and, in 3D, "modZ.dat") are all above 0 is a sparse-grid run of an
// exponential-attenuation program. Signal sources are the pressure, additive and velocity sources
// (zero points are not signals).
//
// Receivers: per receiver its coordinates, the distance to the nearest signal source, the peak
// |p| and when it occurred, and when a pulse travelling at c0 would peak there. Frame order: the
// program writes receivers GPU by GPU along X, each GPU's in "outc.dat" order, then a zero for
// every receiver outside the grid. When the in-grid rows are sorted by x (as velmora_write_case
// writes them) that is the file order for any GPU count; otherwise it is assumed for one GPU, and
// a warning says so.
//
// Sparse grid: per sparse X position (a plane of the grid) the largest |p| over its points and
// frames, the point and time where it occurred and when a pulse travelling at c0 would peak there.
// A frame holds the points in [i][j] ([i][j][k] in 3D) order, the last index fastest.
//
// Then, in both modes, the frame count against (nT - 1) / modT + 1.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool fail(const std::string& message) {
    std::fprintf(stderr, "velmora_summarize_output: error: %s\n", message.c_str());
    return false;
}

bool read_bytes(const std::string& path, std::vector<unsigned char>* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return fail("cannot open " + path);
    }
    bytes->clear();
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) {
        return fail("cannot read " + path);
    }
    return true;
}

std::uint32_t le32_at(const std::vector<unsigned char>& bytes, std::size_t item) {
    const unsigned char* b = bytes.data() + 4 * item;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Reads exactly `count` 4-byte items (a longer file is fine, as for the program).
bool read_items(const std::string& directory, const char* name, std::size_t count, std::vector<std::uint32_t>* items) {
    std::vector<unsigned char> bytes;
    if (!read_bytes(directory + "/" + name, &bytes)) {
        return false;
    }
    if (bytes.size() < 4 * count) {
        return fail(std::string(name) + " holds " + std::to_string(bytes.size() / 4) + " items, " +
                    std::to_string(count) + " needed");
    }
    items->resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        (*items)[i] = le32_at(bytes, i);
    }
    return true;
}

float as_float(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

bool read_int(const std::string& directory, const char* name, int* value) {
    std::vector<std::uint32_t> items;
    if (!read_items(directory, name, 1, &items)) {
        return false;
    }
    *value = static_cast<std::int32_t>(items[0]);
    return true;
}

bool read_float(const std::string& directory, const char* name, float* value) {
    std::vector<std::uint32_t> items;
    if (!read_items(directory, name, 1, &items)) {
        return false;
    }
    *value = as_float(items[0]);
    return true;
}

bool file_exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// An optional count: 0 when its file is absent, as for the program.
bool read_count(const std::string& directory, const char* name, int* value) {
    *value = 0;
    return !file_exists(directory + "/" + name) || read_int(directory, name, value);
}

struct Point {
    int x, y, z;  // z = 0 in 2D
};

// Rows of `columns` int32: (x, y, z), or (x, y) in 2D.
bool read_points(const std::string& directory, const char* name, int count, int columns, std::vector<Point>* points) {
    points->clear();
    if (count <= 0) {
        return true;
    }
    std::vector<std::uint32_t> items;
    if (!read_items(directory, name, static_cast<std::size_t>(columns) * count, &items)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const std::uint32_t* row = items.data() + static_cast<std::size_t>(columns) * i;
        points->push_back({static_cast<std::int32_t>(row[0]), static_cast<std::int32_t>(row[1]),
                           columns == 3 ? static_cast<std::int32_t>(row[2]) : 0});
    }
    return true;
}

// Where the pulse that reaches the receivers peaks, in steps, from the first signal row. A source
// that sets the pressure radiates its signal; one that adds its signal to the pressure every step
// is a volume injection and radiates the signal's rate of change, whose peak lies between two
// samples and, for a Ricker pulse, about 0.18 periods before the signal's own peak.
bool read_signal_peak_step(const std::string& directory, const char* name, int nTic, bool radiates_rate,
                           double* peak_step) {
    std::vector<std::uint32_t> items;
    if (!read_items(directory, name, static_cast<std::size_t>(nTic), &items)) {
        return false;
    }
    const int last = radiates_rate ? nTic - 1 : nTic;
    double peak = -1.0;
    *peak_step = 0.0;
    for (int n = 0; n < last; ++n) {
        const double value = radiates_rate ? static_cast<double>(as_float(items[n + 1])) - as_float(items[n])
                                           : static_cast<double>(as_float(items[n]));
        if (std::fabs(value) > peak) {
            peak = std::fabs(value);
            *peak_step = radiates_rate ? n + 0.5 : n;
        }
    }
    return true;
}

// A signal source kind: its count and lists, and whether it radiates the rate of its signal.
struct SignalKind {
    const char* count_file;
    const char* coords_file;
    const char* signal_file;
    bool radiates_rate;
};

const SignalKind signal_kinds[] = {
    {"ncoords.dat", "icc.dat", "icmat.dat", false},
    {"ncoords_add.dat", "icc_add.dat", "icmat_add.dat", true},
    {"ncoords_u.dat", "icc_u.dat", "icmat_u.dat", false},
    {"ncoords_v.dat", "icc_v.dat", "icmat_v.dat", false},
    {"ncoords_w.dat", "icc_w.dat", "icmat_w.dat", false},
};

struct RunCase {
    int dimensions;  // 3, or 2 without "nZ.dat"
    int nX, nY, nZ, nT, nTic, modT;  // nZ = 1 in 2D
    float dX, dT, c0;
    std::vector<Point> sources;  // every signal source
    bool sparse;                 // the sparse grid instead of receivers
    int step[3];                 // modX, modY, modZ of the sparse grid
    int body_start;              // its first index on every axis
    int count[3];                // its points along X, Y, Z (1 along Z in 2D)
    std::vector<Point> receivers;
    double signal_peak_step;  // -1 without signal sources
};

// The sparse grid's extents, as the programs compute them: from pml_thickness + 8 to 8 +
// pml_thickness before each upper face, every step-th cell.
bool read_sparse_grid(const std::string& directory, RunCase* run) {
    const char* const step_files[3] = {"modX.dat", "modY.dat", "modZ.dat"};
    run->sparse = true;
    for (int axis = 0; axis < 3; ++axis) {
        run->step[axis] = 1;
        if (axis < run->dimensions && !read_count(directory, step_files[axis], &run->step[axis])) {
            return false;
        }
        run->sparse = run->sparse && run->step[axis] > 0;
    }
    if (!run->sparse) {
        return true;
    }
    int pml_thickness = 0;
    if (!read_count(directory, "pml_thickness.dat", &pml_thickness)) {
        return false;
    }
    run->body_start = pml_thickness + 8;
    const int sizes[3] = {run->nX, run->nY, run->nZ};
    for (int axis = 0; axis < 3; ++axis) {
        const long long end = axis < run->dimensions ? static_cast<long long>(sizes[axis]) - 8 - pml_thickness : 0;
        run->count[axis] = axis < run->dimensions && end > run->body_start
                               ? static_cast<int>((end - run->body_start + run->step[axis] - 1) / run->step[axis])
                               : 1;
    }
    return true;
}

bool read_case(const std::string& directory, RunCase* run) {
    run->nTic = -1;
    run->dimensions = file_exists(directory + "/nZ.dat") ? 3 : 2;
    run->nZ = 1;
    if (!(read_int(directory, "nX.dat", &run->nX) && read_int(directory, "nY.dat", &run->nY) &&
          (run->dimensions == 2 || read_int(directory, "nZ.dat", &run->nZ)) && read_int(directory, "nT.dat", &run->nT) &&
          read_int(directory, "modT.dat", &run->modT) && read_float(directory, "dX.dat", &run->dX) &&
          read_float(directory, "dT.dat", &run->dT) && read_float(directory, "c0.dat", &run->c0) &&
          read_sparse_grid(directory, run))) {
        return false;
    }
    if (file_exists(directory + "/nTic.dat") && !read_int(directory, "nTic.dat", &run->nTic)) {
        return false;
    }
    if (run->nTic < 0) {
        run->nTic = run->nT;
    }
    if (run->modT < 1) {
        return fail("modT.dat holds " + std::to_string(run->modT) + ", at least 1 needed");
    }
    int ncoordsout = 0;
    if (!run->sparse && !read_int(directory, "ncoordsout.dat", &ncoordsout)) {
        return false;
    }
    if (ncoordsout < 0) {
        return fail("ncoordsout.dat holds a negative count");
    }
    if (!read_points(directory, "outc.dat", ncoordsout, run->dimensions, &run->receivers)) {
        return false;
    }

    // The pulse's peak is taken from the first signal kind present.
    run->sources.clear();
    run->signal_peak_step = -1;
    for (const SignalKind& kind : signal_kinds) {
        int count = 0;
        std::vector<Point> points;
        if (!read_count(directory, kind.count_file, &count) ||
            !read_points(directory, kind.coords_file, count, run->dimensions, &points)) {
            return false;
        }
        run->sources.insert(run->sources.end(), points.begin(), points.end());
        if (count > 0 && run->nTic > 0 && run->signal_peak_step < 0 &&
            !read_signal_peak_step(directory, kind.signal_file, run->nTic, kind.radiates_rate,
                                   &run->signal_peak_step)) {
            return false;
        }
    }
    return true;
}

bool in_grid(const RunCase& run, const Point& p) {
    return p.x >= 0 && p.x < run.nX && p.y >= 0 && p.y < run.nY && p.z >= 0 && p.z < run.nZ;
}

// Positions of the receivers in a frame, in "outc.dat" row order: the in-grid rows first, in
// file order, then the others, whose samples are always 0.
std::vector<std::size_t> frame_positions(const RunCase& run) {
    std::vector<std::size_t> position(run.receivers.size());
    std::size_t next = 0;
    bool sorted = true;
    int last_x = -1;
    for (std::size_t i = 0; i < run.receivers.size(); ++i) {
        if (!in_grid(run, run.receivers[i])) {
            continue;
        }
        sorted = sorted && run.receivers[i].x >= last_x;
        last_x = run.receivers[i].x;
        position[i] = next++;
    }
    for (std::size_t i = 0; i < run.receivers.size(); ++i) {
        if (!in_grid(run, run.receivers[i])) {
            position[i] = next++;
        }
    }
    if (!sorted) {
        std::fprintf(stderr,
                     "velmora_summarize_output: warning: outc.dat is not sorted by x; the frame order "
                     "depends on the GPU count and is taken as for one GPU\n");
    }
    return position;
}

double nearest_source_distance(const RunCase& run, const Point& receiver) {
    double nearest = -1.0;
    for (const Point& s : run.sources) {
        const double dx = receiver.x - s.x, dy = receiver.y - s.y, dz = receiver.z - s.z;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz) * run.dX;
        if (nearest < 0.0 || distance < nearest) {
            nearest = distance;
        }
    }
    return nearest;
}

// Per receiver: where it lies, how far the nearest source is, when and how strong its peak was.
void summarize_receivers(const RunCase& run, const std::vector<unsigned char>& output, std::size_t frames,
                         double pulse_peak_delay) {
    const std::size_t frame_size = run.receivers.size();
    const std::vector<std::size_t> position = frame_positions(run);
    const bool three_d = run.dimensions == 3;
    std::printf("%8s %6s %6s", "receiver", "x", "y");
    if (three_d) {
        std::printf(" %6s", "z");
    }
    std::printf(" %14s %14s %14s %14s\n", "source_dist_m", "peak_abs_p_Pa", "peak_time_s", "expected_s");
    for (std::size_t i = 0; i < frame_size; ++i) {
        double peak = 0.0;
        std::size_t peak_frame = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            const double value = std::fabs(as_float(le32_at(output, k * frame_size + position[i])));
            if (value > peak) {
                peak = value;
                peak_frame = k;
            }
        }
        const double peak_time = (static_cast<double>(peak_frame) * run.modT + 1.0) * run.dT;
        const double distance = nearest_source_distance(run, run.receivers[i]);
        const Point& r = run.receivers[i];
        std::printf("%8zu %6d %6d", i, r.x, r.y);
        if (three_d) {
            std::printf(" %6d", r.z);
        }
        if (distance < 0.0) {
            std::printf(" %14s %14.6e %14.6e %14s\n", "-", peak, peak_time, "-");
        } else {
            std::printf(" %14.6e %14.6e %14.6e %14.6e\n", distance, peak, peak_time, distance / run.c0 + pulse_peak_delay);
        }
    }
}

// Per sparse X position: the largest |p| over its points and frames, where and when.
void summarize_sparse_grid(const RunCase& run, const std::vector<unsigned char>& output, std::size_t frames,
                           double pulse_peak_delay) {
    const std::size_t plane_points = static_cast<std::size_t>(run.count[1]) * run.count[2];
    const std::size_t frame_size = run.count[0] * plane_points;
    std::printf("sparse grid: %d x %d", run.count[0], run.count[1]);
    if (run.dimensions == 3) {
        std::printf(" x %d", run.count[2]);
    }
    std::printf(" points from cell %d, steps %d, %d", run.body_start, run.step[0], run.step[1]);
    if (run.dimensions == 3) {
        std::printf(", %d", run.step[2]);
    }
    std::printf("\n%8s %6s %6s", "plane_i", "x", "y");
    if (run.dimensions == 3) {
        std::printf(" %6s", "z");
    }
    std::printf(" %14s %14s %14s %14s\n", "source_dist_m", "peak_abs_p_Pa", "peak_time_s", "expected_s");
    for (int i = 0; i < run.count[0]; ++i) {
        double peak = 0.0;
        std::size_t peak_frame = 0, peak_point = 0;
        for (std::size_t k = 0; k < frames; ++k) {
            for (std::size_t q = 0; q < plane_points; ++q) {
                const double value = std::fabs(as_float(le32_at(output, k * frame_size + i * plane_points + q)));
                if (value > peak) {
                    peak = value;
                    peak_frame = k;
                    peak_point = q;
                }
            }
        }
        const Point at = {run.body_start + i * run.step[0],
                          run.body_start + static_cast<int>(peak_point / run.count[2]) * run.step[1],
                          run.dimensions == 3 ? run.body_start + static_cast<int>(peak_point % run.count[2]) * run.step[2]
                                              : 0};
        const double peak_time = (static_cast<double>(peak_frame) * run.modT + 1.0) * run.dT;
        const double distance = nearest_source_distance(run, at);
        std::printf("%8d %6d %6d", i, at.x, at.y);
        if (run.dimensions == 3) {
            std::printf(" %6d", at.z);
        }
        if (distance < 0.0) {
            std::printf(" %14s %14.6e %14.6e %14s\n", "-", peak, peak_time, "-");
        } else {
            std::printf(" %14.6e %14.6e %14.6e %14.6e\n", distance, peak, peak_time, distance / run.c0 + pulse_peak_delay);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(
            "usage: velmora_summarize_output DIRECTORY\n"
            "Summarises \"genout.dat\" of a run of any velmora program in DIRECTORY, which also\n"
            "holds the run's input files: per receiver, or per sparse X position with the sparse grid.\n",
            argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 1;
    }
    const std::string directory = argv[1];
    RunCase run;
    if (!read_case(directory, &run)) {
        return 1;
    }

    std::vector<unsigned char> output;
    if (!read_bytes(directory + "/genout.dat", &output)) {
        return 1;
    }
    const std::size_t frame_size =
        run.sparse ? static_cast<std::size_t>(run.count[0]) * run.count[1] * run.count[2] : run.receivers.size();
    const long long expected_frames = run.nT > 0 ? (run.nT - 1) / run.modT + 1 : 0;
    if (frame_size == 0) {
        if (!output.empty()) {
            fail("genout.dat holds " + std::to_string(output.size()) + " bytes but there are no receivers");
            return 1;
        }
        std::printf("no receivers; frames expected: %lld\n", expected_frames);
        return 0;
    }
    if (output.size() % (4 * frame_size) != 0) {
        fail("genout.dat holds " + std::to_string(output.size()) + " bytes, not a whole number of frames of " +
             std::to_string(frame_size) + " floats");
        return 1;
    }
    const std::size_t frames = output.size() / (4 * frame_size);
    const double pulse_peak_delay =
        run.signal_peak_step >= 0.0 ? run.signal_peak_step * static_cast<double>(run.dT) : 0.0;

    // Frame k holds the pressure at the end of step k * modT, that is at time (k * modT + 1) dT.
    std::printf("dX=%e m  dT=%e s  c0=%e m/s  pulse peak delay=%e s\n", static_cast<double>(run.dX),
                static_cast<double>(run.dT), static_cast<double>(run.c0), pulse_peak_delay);
    if (run.sparse) {
        summarize_sparse_grid(run, output, frames, pulse_peak_delay);
    } else {
        summarize_receivers(run, output, frames, pulse_peak_delay);
    }
    std::printf("frames: %zu (expected %lld)\n", frames, expected_frames);
    return 0;
}
