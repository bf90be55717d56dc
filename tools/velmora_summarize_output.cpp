// velmora_summarize_output: a per-receiver summary of a finished velmora_3d_2_relax_multi_gpu run.
//
// Reads the case files and "genout.dat" from the directory given and prints, per receiver, its
// coordinates, the distance to the nearest signal source (pressure or additive source; zero
// points are not signals), the peak |p| and when it occurred, and when a pulse travelling at c0
// would peak there; then the frame count against (nT - 1) / modT + 1.
//
// Frame order: the program writes receivers GPU by GPU along X, each GPU's in "outc.dat" order,
// then a zero for every receiver outside the grid. When the in-grid rows are sorted by x (as
// velmora_write_case writes them) that is the file order for any GPU count; otherwise it is
// assumed for one GPU, and a warning says so.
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
    int x, y, z;
};

bool read_points(const std::string& directory, const char* name, int count, std::vector<Point>* points) {
    points->clear();
    if (count <= 0) {
        return true;
    }
    std::vector<std::uint32_t> items;
    if (!read_items(directory, name, 3 * static_cast<std::size_t>(count), &items)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        points->push_back({static_cast<std::int32_t>(items[3 * i]), static_cast<std::int32_t>(items[3 * i + 1]),
                           static_cast<std::int32_t>(items[3 * i + 2])});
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

struct RunCase {
    int nX, nY, nZ, nT, nTic, modT;
    float dX, dT, c0;
    std::vector<Point> sources;  // pressure and additive sources
    std::vector<Point> receivers;
    double signal_peak_step;  // -1 without signal sources
};

bool read_case(const std::string& directory, RunCase* run) {
    int ncoords, ncoords_add, ncoordsout;
    run->nTic = -1;
    if (!(read_int(directory, "nX.dat", &run->nX) && read_int(directory, "nY.dat", &run->nY) &&
          read_int(directory, "nZ.dat", &run->nZ) && read_int(directory, "nT.dat", &run->nT) &&
          read_int(directory, "modT.dat", &run->modT) && read_float(directory, "dX.dat", &run->dX) &&
          read_float(directory, "dT.dat", &run->dT) && read_float(directory, "c0.dat", &run->c0) &&
          read_count(directory, "ncoords.dat", &ncoords) && read_count(directory, "ncoords_add.dat", &ncoords_add) &&
          read_int(directory, "ncoordsout.dat", &ncoordsout))) {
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
    if (ncoordsout < 0) {
        return fail("ncoordsout.dat holds a negative count");
    }

    std::vector<Point> pressure_sources, additive_sources;
    if (!(read_points(directory, "icc.dat", ncoords, &pressure_sources) &&
          read_points(directory, "icc_add.dat", ncoords_add, &additive_sources) &&
          read_points(directory, "outc.dat", ncoordsout, &run->receivers))) {
        return false;
    }
    run->sources = pressure_sources;
    run->sources.insert(run->sources.end(), additive_sources.begin(), additive_sources.end());

    run->signal_peak_step = -1;
    if (run->nTic > 0 && ncoords > 0) {
        return read_signal_peak_step(directory, "icmat.dat", run->nTic, false, &run->signal_peak_step);
    }
    if (run->nTic > 0 && ncoords_add > 0) {
        return read_signal_peak_step(directory, "icmat_add.dat", run->nTic, true, &run->signal_peak_step);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(
            "usage: velmora_summarize_output DIRECTORY\n"
            "Summarises \"genout.dat\" of a velmora_3d_2_relax_multi_gpu run in DIRECTORY, which\n"
            "also holds the run's input files.\n",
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
    const std::size_t frame_size = run.receivers.size();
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
    const std::vector<std::size_t> position = frame_positions(run);
    const double pulse_peak_delay =
        run.signal_peak_step >= 0.0 ? run.signal_peak_step * static_cast<double>(run.dT) : 0.0;

    // Frame k holds the pressure at the end of step k * modT, that is at time (k * modT + 1) dT.
    std::printf("dX=%e m  dT=%e s  c0=%e m/s  pulse peak delay=%e s\n", static_cast<double>(run.dX),
                static_cast<double>(run.dT), static_cast<double>(run.c0), pulse_peak_delay);
    std::printf("%8s %6s %6s %6s %14s %14s %14s %14s\n", "receiver", "x", "y", "z", "source_dist_m", "peak_abs_p_Pa",
                "peak_time_s", "expected_s");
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
        if (distance < 0.0) {
            std::printf("%8zu %6d %6d %6d %14s %14.6e %14.6e %14s\n", i, r.x, r.y, r.z, "-", peak, peak_time, "-");
        } else {
            std::printf("%8zu %6d %6d %6d %14.6e %14.6e %14.6e %14.6e\n", i, r.x, r.y, r.z, distance, peak, peak_time,
                        distance / run.c0 + pulse_peak_delay);
        }
    }
    std::printf("frames: %zu (expected %lld)\n", frames, expected_frames);
    return 0;
}
