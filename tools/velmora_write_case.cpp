// velmora_write_case: writes a complete input directory for velmora_3d_2_relax_multi_gpu or,
// with --2d, for velmora_2d_2_relax_multi_gpu; with --exponential for the exponential-attenuation
// program of the same dimension.
//
// Every file is headerless: int32 or float32 items, little-endian, exactly as many as the
// program reads. Per-cell maps hold cell (x, y, z) at (x * nY + y) * nZ + z (2D: x * nY + y, as
// nZ = 1, and coordinate rows are (x, y)). The source signal
// is the Ricker pulse of case_pulse.h, sampled at n * dT with the float32 dT of "dT.dat".
// Receivers are written sorted by x (stable), so the program's frame order (GPU by GPU along X)
// is the order of "outc.dat" whatever the GPU count.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "case_coefficients.h"
#include "case_pulse.h"

namespace {

const char* const usage_text =
    "usage: velmora_write_case [options] DIRECTORY\n"
    "\n"
    "Writes every input file of a velmora program into DIRECTORY (created if needed).\n"
    "Values may follow an option as the next argument or after '='.\n"
    "\n"
    "  --exponential            a case of the exponential-attenuation program (3D:\n"
    "                           velmora_3d_exponential_attenuation_multi_gpu): a damping map\n"
    "                           instead of the relaxation maps, velocity sources, a sparse grid\n"
    "grid:\n"
    "  --2d                     a case of velmora_2d_2_relax_multi_gpu instead: no Z axis, no\n"
    "                           \"nZ.dat\", and every point below is given as X,Y\n"
    "  --nx N --ny N --nz N     cells along X, Y, Z (default 64 each)\n"
    "  --dx M                   grid spacing in m (default 1e-3)\n"
    "  --nt N                   time steps (default 100)\n"
    "  --modt N                 an output frame every N steps (default 1)\n"
    "  --ntic N                 samples per source signal (default: \"nTic.dat\" holds nT)\n"
    "  --cfl F                  dT = F * dX / (largest sound speed) (default 0.25)\n"
    "medium:\n"
    "  --c0 C                   sound speed in m/s (default 1500)\n"
    "  --rho R                  density in kg/m^3 (default 1000)\n"
    "  --beta B                 nonlinearity coefficient (default 0; 0.5 makes the nonlinear\n"
    "                           factor of the pressure update exactly 1); K = rho c^2\n"
    "  --layer X0:C:RHO         cells with x >= X0 take sound speed C and density RHO;\n"
    "                           repeatable, the layer with the largest X0 <= x wins\n"
    "attenuation:\n"
    "  (default)                lossless: every apml and bpml map 0, kappax = kappau = 1\n"
    "  --relaxation             two relaxation mechanisms on both the velocity and the pressure\n"
    "                           side, a standard linear solid per mechanism: with tau1 = 1/(2 pi f),\n"
    "                           tau2 = 3 tau1, eps1 = 0.02, eps2 = 0.01 (f the pulse frequency),\n"
    "                           bpml = exp(-dT/tau) and apml = -eps (1 - bpml); the medium is then\n"
    "                           softer by eps1 + eps2 at low frequencies than at high ones\n"
    "  --a-exp A                (--exponential) damping factor of every cell, \"a_exp.dat\" (default 1:\n"
    "                           lossless); each update multiplies its new values by it\n"
    "coefficients:\n"
    "  (default)                one column of 16th-order staggered-grid coefficients\n"
    "  --two-stencils           a second, 4th-order column, chosen by \"dcmap.dat\" in the cells\n"
    "                           with x/4 + y/4 + z/4 odd (integer division)\n"
    "  --cross C                cross coefficient of every column (default 0)\n"
    "sources (coordinates are global x,y,z cells; each option repeatable):\n"
    "  --pressure-source X,Y,Z  sets the pressure to the pulse (\"icc.dat\", \"icmat.dat\")\n"
    "  --additive-source X,Y,Z  adds the pulse to the pressure (\"icc_add.dat\", \"icmat_add.dat\")\n"
    "  --zero-point X,Y,Z       holds the pressure at 0 (\"icczero.dat\"; not in the 3D exponential case)\n"
    "  --u-source X,Y,Z         (--exponential) sets u, the velocity along X, to the pulse divided\n"
    "                           by rho c0 (\"icc_u.dat\", \"icmat_u.dat\"); --v-source (3D only) and\n"
    "                           --w-source likewise for v and w (\"icc_v.dat\", \"icc_w.dat\", ...)\n"
    "  --frequency F            pulse frequency in Hz (default c0 / (10 dX))\n"
    "  --amplitude A            pulse peak in Pa (default 1)\n"
    "  The pulse is a Ricker wavelet A (1 - 2a) exp(-a), a = (pi F (t - 1.5/F))^2, sample n at\n"
    "  t = n dT; its peak comes 1.5/F after the start.\n"
    "receivers:\n"
    "  --receiver X,Y,Z         one receiver (repeatable)\n"
    "  --receiver-line X0,Y0,Z0:DX,DY,DZ:N\n"
    "                           N receivers at (X0,Y0,Z0) + i (DX,DY,DZ), i = 0 .. N-1\n"
    "sparse output grid (--exponential; in place of the receivers):\n"
    "  --sparse MX,MY,MZ        every MX-th plane along X, MY-th along Y, MZ-th along Z\n"
    "                           (\"modX.dat\", \"modY.dat\", \"modZ.dat\"; MX,MY with --2d)\n"
    "  --pml-thickness N        border left out inside the outer 8 cells (\"pml_thickness.dat\")\n"
    "  --help                   this text\n"
    "\n"
    "Count files (\"ncoords.dat\", \"ncoordszero.dat\", \"ncoords_add.dat\", \"ncoords_u.dat\", ...) and\n"
    "their lists are written only for a count above 0; \"ncoordsout.dat\" and \"outc.dat\" always but\n"
    "with the sparse grid.\n";

// Parsed from "X,Y" or "X,Y,Z". `coordinates` keeps the number of parts given, so check_point_list
// can reject a point whose form does not match --2d; a two-part point has z = 0.
struct GridPoint {
    int x, y, z;
    int coordinates;  // as given: 2 (X,Y, z = 0) or 3
};

// One --layer value. It applies to every plane x >= x0 until a layer with a larger x0 takes over
// (see medium_at).
struct Layer {
    int x0;
    double c;
    double rho;
};

// Filled by parse_arguments and checked by check_options before anything is written. The initial
// values are the defaults listed in usage_text.
struct CaseOptions {
    int dimensions = 3;  // 2 with --2d: nz is then 1
    bool exponential = false;
    int nx = 64, ny = 64, nz = 64;
    double dx = 1e-3;
    int nt = 100;
    int modt = 1;
    // Only an omitted --ntic leaves -1, because parse_arguments rejects negative values. main then
    // uses nt.
    int ntic = -1;  // -1: "nTic.dat" holds nT
    double cfl = 0.25;
    double c0 = 1500.0, rho = 1000.0, beta = 0.0;
    std::vector<Layer> layers;
    bool relaxation = false;
    bool two_stencils = false;
    double cross = 0.0;
    std::vector<GridPoint> pressure_sources, additive_sources, zero_points, receivers;
    std::vector<GridPoint> velocity_sources[3];  // u, v, w
    double a_exp = 1.0;
    // sparse.x > 0 is the test used everywhere for "sparse grid instead of receivers".
    // parse_arguments accepts only positive steps, so a given --sparse never leaves x at 0.
    GridPoint sparse = {0, 0, 0, 0};  // modX, modY, modZ; all 0: receivers
    int pml_thickness = 0;
    // parse_arguments rejects --frequency <= 0, so 0 here only ever means "not given".
    double frequency = 0.0;  // 0: c0 / (10 dX)
    double amplitude = 1.0;
    std::string directory;
};

// Everything the files hold that is derived rather than given.
struct CaseDerived {
    // Kept as float32: this is the value written to "dT.dat", and signal_table samples the pulse
    // with this rounded value, so the samples sit at exactly n times the file's dT.
    float dT;
    int nTic;
    double frequency;
};

// Returns false so that callers can write `return fail(...)` in a chain of checks.
bool fail(const std::string& message) {
    std::fprintf(stderr, "velmora_write_case: error: %s\n", message.c_str());
    return false;
}

// Rejects an empty text, trailing characters ("12x"), an overflow reported by strtol through
// errno, and any value outside int32. The last matters where long is 64-bit: "3000000000" parses
// there but exceeds INT32_MAX.
bool parse_int(const std::string& text, int* value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// strtod also accepts "inf" and "nan". The isfinite test rejects them, so every stored option is a
// finite number.
bool parse_double(const std::string& text, double* value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) {
        return false;
    }
    *value = parsed;
    return true;
}

// Keeps empty parts, so the result has at least one element. "1,,2" gives {"1", "", "2"} and "5,"
// gives {"5", ""}; parse_int then rejects the empty parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// "4,5" gives x = 4, y = 5, z = 0, coordinates = 2. "1,2,3,4" fails. Whether the part count fits
// --2d is checked later, in check_point_list.
bool parse_point(const std::string& text, GridPoint* point) {
    const std::vector<std::string> parts = split(text, ',');
    point->z = 0;
    point->coordinates = static_cast<int>(parts.size());
    return (parts.size() == 2 || parts.size() == 3) && parse_int(parts[0], &point->x) &&
           parse_int(parts[1], &point->y) && (parts.size() == 2 || parse_int(parts[2], &point->z));
}

// "10:2000:1200" gives x0 = 10, c = 2000, rho = 1200. The ranges are checked in check_options.
bool parse_layer(const std::string& text, Layer* layer) {
    const std::vector<std::string> parts = split(text, ':');
    return parts.size() == 3 && parse_int(parts[0], &layer->x0) && parse_double(parts[1], &layer->c) &&
           parse_double(parts[2], &layer->rho);
}

// Appends to the same list as --receiver, so receivers keep command-line order until they are
// sorted on output. "0,5,5:2,0,0:3" adds (0,5,5), (2,5,5) and (4,5,5). A zero or negative step is
// allowed; points outside the grid are caught by check_point_list.
bool parse_receiver_line(const std::string& text, std::vector<GridPoint>* receivers) {
    const std::vector<std::string> parts = split(text, ':');
    GridPoint origin, step;
    int count = 0;
    if (parts.size() != 3 || !parse_point(parts[0], &origin) || !parse_point(parts[1], &step) ||
        origin.coordinates != step.coordinates || !parse_int(parts[2], &count) || count < 1) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        receivers->push_back(
            {origin.x + i * step.x, origin.y + i * step.y, origin.z + i * step.z, origin.coordinates});
    }
    return true;
}

// Makes one pass over argv. Value-less flags are matched first; every other option takes its value
// after '=' or from the next argument. --help returns at once, so any arguments after it go
// unchecked and no directory is needed.
bool parse_arguments(int argc, char** argv, CaseOptions* options, bool* help) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            *help = true;
            return true;
        }
        // Any argument not starting with "--" is the directory. Only one is allowed, and it may
        // appear anywhere among the options.
        if (option.rfind("--", 0) != 0) {
            if (!options->directory.empty()) {
                return fail("more than one directory given: '" + option + "'");
            }
            options->directory = option;
            continue;
        }
        if (option == "--relaxation") {
            options->relaxation = true;
            continue;
        }
        if (option == "--two-stencils") {
            options->two_stencils = true;
            continue;
        }
        if (option == "--2d") {
            options->dimensions = 2;
            continue;
        }
        if (option == "--exponential") {
            options->exponential = true;
            continue;
        }

        // The '=' split only happens after the flags above were matched, so "--2d=x" reaches the
        // chain below as "--2d" and is reported as an unknown option. A following "--2d" taken as
        // a value makes, for example, "--nx --2d" fail as a bad value.
        std::string value;
        const std::string::size_type equals = option.find('=');
        if (equals != std::string::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return fail("option " + option + " needs a value");
        }

        bool ok = true;
        if (option == "--a-exp") {
            ok = parse_double(value, &options->a_exp);
        } else if (option == "--sparse") {
            // A two-part value leaves z at 0 and passes here. check_options compares the part
            // count with the dimensions.
            ok = parse_point(value, &options->sparse) && options->sparse.x > 0 && options->sparse.y > 0 &&
                 (options->sparse.coordinates == 2 || options->sparse.z > 0);
        } else if (option == "--pml-thickness") {
            ok = parse_int(value, &options->pml_thickness) && options->pml_thickness >= 0;
        } else if (option == "--u-source" || option == "--v-source" || option == "--w-source") {
            GridPoint point;
            ok = parse_point(value, &point);
            if (ok) {
                // option[2] is 'u', 'v' or 'w', so the index is 0, 1 or 2, matching
                // velocity_sources and the file name tables.
                options->velocity_sources[option[2] - 'u'].push_back(point);
            }
        } else if (option == "--nx") {
            ok = parse_int(value, &options->nx);
        } else if (option == "--ny") {
            ok = parse_int(value, &options->ny);
        } else if (option == "--nz") {
            ok = parse_int(value, &options->nz);
        } else if (option == "--dx") {
            ok = parse_double(value, &options->dx);
        } else if (option == "--nt") {
            ok = parse_int(value, &options->nt);
        } else if (option == "--modt") {
            ok = parse_int(value, &options->modt);
        } else if (option == "--ntic") {
            // Negative values are refused so that -1 stays reserved for "omitted".
            ok = parse_int(value, &options->ntic) && options->ntic >= 0;
        } else if (option == "--cfl") {
            ok = parse_double(value, &options->cfl);
        } else if (option == "--c0") {
            ok = parse_double(value, &options->c0);
        } else if (option == "--rho") {
            ok = parse_double(value, &options->rho);
        } else if (option == "--beta") {
            ok = parse_double(value, &options->beta);
        } else if (option == "--cross") {
            ok = parse_double(value, &options->cross);
        } else if (option == "--frequency") {
            ok = parse_double(value, &options->frequency) && options->frequency > 0.0;
        } else if (option == "--amplitude") {
            ok = parse_double(value, &options->amplitude);
        } else if (option == "--layer") {
            Layer layer;
            ok = parse_layer(value, &layer);
            if (ok) {
                options->layers.push_back(layer);
            }
        } else if (option == "--pressure-source" || option == "--additive-source" || option == "--zero-point" ||
                   option == "--receiver") {
            GridPoint point;
            ok = parse_point(value, &point);
            if (ok) {
                // The option name picks the list that this point is appended to.
                std::vector<GridPoint>& list = option == "--pressure-source"   ? options->pressure_sources
                                               : option == "--additive-source" ? options->additive_sources
                                               : option == "--zero-point"      ? options->zero_points
                                                                               : options->receivers;
                list.push_back(point);
            }
        } else if (option == "--receiver-line") {
            ok = parse_receiver_line(value, &options->receivers);
        } else {
            return fail("unknown option " + option + " (see --help)");
        }
        if (!ok) {
            return fail("bad value '" + value + "' for " + option + " (see --help)");
        }
    }
    if (options->directory.empty()) {
        return fail("no output directory given (see --help)");
    }
    // Done after all options are read, so a --nz given together with --2d is overridden, and every
    // later check and size uses nz = 1.
    if (options->dimensions == 2) {
        options->nz = 1;
    }
    return true;
}

// Stops at the first bad point and names its kind. In 2D, z is 0 and nz is 1, so the z bounds test
// always passes there.
bool check_point_list(const char* what, const std::vector<GridPoint>& points, const CaseOptions& options) {
    for (const GridPoint& p : points) {
        if (p.coordinates != options.dimensions) {
            return fail(std::string(what) + (options.dimensions == 2 ? " must be given as X,Y with --2d"
                                                                      : " must be given as X,Y,Z (or use --2d)"));
        }
        if (p.x < 0 || p.x >= options.nx || p.y < 0 || p.y >= options.ny || p.z < 0 || p.z >= options.nz) {
            char message[256];
            std::snprintf(message, sizeof message, "%s (%d,%d,%d) lies outside the %d x %d x %d grid", what, p.x, p.y,
                          p.z, options.nx, options.ny, options.nz);
            return fail(message);
        }
    }
    return true;
}

// The program forms every size and index in int32, its two-level arrays included.
bool check_options(const CaseOptions& options) {
    // Each size must be at least 1; the cell count below relies on this.
    if (options.nx < 1 || options.ny < 1 || options.nz < 1) {
        return fail("grid sizes must be at least 1");
    }
    // 2LL widens the product before it can overflow int. A 1024 x 1024 x 1024 grid has 2^30 cells,
    // twice that is 2^31, so it is rejected; 1024 x 1024 x 1023 passes.
    if (2LL * options.nx * options.ny * options.nz >= (1LL << 31)) {
        return fail("grid too large: twice its cell count must stay below 2^31");
    }
    if (options.dx <= 0.0) {
        return fail("--dx must be positive");
    }
    if (options.nt < 0) {
        return fail("--nt must not be negative");
    }
    if (options.modt < 1) {
        return fail("--modt must be at least 1");
    }
    if (options.cfl <= 0.0) {
        return fail("--cfl must be positive");
    }
    if (options.c0 <= 0.0 || options.rho <= 0.0) {
        return fail("--c0 and --rho must be positive");
    }
    for (const Layer& layer : options.layers) {
        if (layer.x0 < 0 || layer.x0 >= options.nx) {
            return fail("--layer X0 must lie in 0 .. nx-1");
        }
        if (layer.c <= 0.0 || layer.rho <= 0.0) {
            return fail("--layer sound speed and density must be positive");
        }
    }
    const bool velocity_sources = !options.velocity_sources[0].empty() || !options.velocity_sources[1].empty() ||
                                  !options.velocity_sources[2].empty();
    // a_exp is compared exactly, so any explicit value other than 1 requires --exponential.
    if (!options.exponential && (velocity_sources || options.sparse.x > 0 || options.a_exp != 1.0)) {
        return fail("--u-source, --v-source, --w-source, --sparse and --a-exp need --exponential");
    }
    if (options.exponential && options.relaxation) {
        return fail("--relaxation and --exponential exclude each other");
    }
    if (options.exponential && options.dimensions == 3 && !options.zero_points.empty()) {
        return fail("the 3D exponential-attenuation program has no zero points");
    }
    if (options.dimensions == 2 && !options.velocity_sources[1].empty()) {
        return fail("a 2D grid has no v: its velocity sources are --u-source and --w-source");
    }
    if (options.sparse.x > 0 && options.sparse.coordinates != options.dimensions) {
        return fail(options.dimensions == 2 ? "--sparse takes MX,MY with --2d" : "--sparse takes MX,MY,MZ");
    }
    // The order of these calls decides which kind of point is reported when several are wrong.
    return check_point_list("pressure source", options.pressure_sources, options) &&
           check_point_list("u source", options.velocity_sources[0], options) &&
           check_point_list("v source", options.velocity_sources[1], options) &&
           check_point_list("w source", options.velocity_sources[2], options) &&
           check_point_list("additive source", options.additive_sources, options) &&
           check_point_list("zero point", options.zero_points, options) &&
           check_point_list("receiver", options.receivers, options);
}

// Sound speed and density of plane x: the layer with the largest X0 <= x, else the background.
void medium_at(const CaseOptions& options, int x, double* c, double* rho) {
    *c = options.c0;
    *rho = options.rho;
    // Starting at -1, any layer with x0 <= x replaces the background. The >= lets the later of two
    // layers with the same X0 win. With layers at 10 and 20: x = 5 takes the background, x = 15
    // layer 10, x = 25 layer 20.
    int best_x0 = -1;
    for (const Layer& layer : options.layers) {
        if (layer.x0 <= x && layer.x0 >= best_x0) {
            best_x0 = layer.x0;
            *c = layer.c;
            *rho = layer.rho;
        }
    }
}

// Emits the low byte first through shifts, so the file is little-endian whatever the host byte
// order.
void put_le32(std::vector<unsigned char>* bytes, std::uint32_t bits) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes->push_back(static_cast<unsigned char>(bits >> shift));
    }
}

// memcpy copies the float's bit pattern into an integer without breaking aliasing rules.
std::vector<unsigned char> float_bytes(const std::vector<float>& values) {
    std::vector<unsigned char> bytes;
    bytes.reserve(values.size() * 4);
    for (float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        put_le32(&bytes, bits);
    }
    return bytes;
}

// The cast keeps the two's-complement bits, so -1 is written as four 0xff bytes.
std::vector<unsigned char> int_bytes(const std::vector<std::int32_t>& values) {
    std::vector<unsigned char> bytes;
    bytes.reserve(values.size() * 4);
    for (std::int32_t value : values) {
        put_le32(&bytes, static_cast<std::uint32_t>(value));
    }
    return bytes;
}

// Opening with "wb" truncates an existing file. An empty vector gives an empty file without
// calling fwrite. fclose is checked too, because buffered bytes are flushed there and can fail
// then.
bool write_file(const std::string& directory, const char* name, const std::vector<unsigned char>& bytes) {
    const std::string path = directory + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return fail("cannot create " + path + ": " + std::strerror(errno));
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return fail("cannot write " + path);
    }
    return true;
}

bool write_floats(const std::string& directory, const char* name, const std::vector<float>& values) {
    return write_file(directory, name, float_bytes(values));
}

bool write_ints(const std::string& directory, const char* name, const std::vector<std::int32_t>& values) {
    return write_file(directory, name, int_bytes(values));
}

// (x, y, z) rows, or (x, y) rows in 2D.
std::vector<std::int32_t> point_rows(const std::vector<GridPoint>& points, int dimensions) {
    std::vector<std::int32_t> rows;
    for (const GridPoint& p : points) {
        rows.push_back(p.x);
        rows.push_back(p.y);
        if (dimensions == 3) {
            rows.push_back(p.z);
        }
    }
    return rows;
}

// The pulse, repeated once per source: the signal tables are source-major [n][nTic].
std::vector<float> signal_table(int sources, const CaseDerived& derived, double amplitude) {
    std::vector<float> row(derived.nTic);
    for (int n = 0; n < derived.nTic; ++n) {
        row[n] = case_pulse_sample(n, derived.dT, derived.frequency, amplitude);
    }
    std::vector<float> table;
    table.reserve(static_cast<std::size_t>(sources) * derived.nTic);
    for (int i = 0; i < sources; ++i) {
        table.insert(table.end(), row.begin(), row.end());
    }
    return table;
}

// Indexed by component like CaseOptions::velocity_sources: 0 = u, 1 = v, 2 = w.
const char* const velocity_count_files[3] = {"ncoords_u.dat", "ncoords_v.dat", "ncoords_w.dat"};
const char* const velocity_list_files[3] = {"icc_u.dat", "icc_v.dat", "icc_w.dat"};
const char* const velocity_signal_files[3] = {"icmat_u.dat", "icmat_v.dat", "icmat_w.dat"};

// The sparse grid's steps and border, and the velocity source counts.
bool write_exponential_scalars(const CaseOptions& options) {
    const std::string& dir = options.directory;
    // "modZ.dat" is skipped in 2D. "pml_thickness.dat" is written only together with the sparse
    // steps.
    if (options.sparse.x > 0 &&
        !(write_ints(dir, "modX.dat", {options.sparse.x}) && write_ints(dir, "modY.dat", {options.sparse.y}) &&
          (options.dimensions == 2 || write_ints(dir, "modZ.dat", {options.sparse.z})) &&
          write_ints(dir, "pml_thickness.dat", {options.pml_thickness}))) {
        return false;
    }
    for (int component = 0; component < 3; ++component) {
        const int count = static_cast<int>(options.velocity_sources[component].size());
        if (count > 0 && !write_ints(dir, velocity_count_files[component], {count})) {
            return false;
        }
    }
    return true;
}

// The && chain stops at the first failed write. "dY.dat" gets the same spacing as "dX.dat". Count
// files are written only for counts above 0, except "ncoordsout.dat", which is written whenever
// there is no sparse grid, even for 0 receivers.
bool write_scalars(const CaseOptions& options, const CaseDerived& derived) {
    const std::string& dir = options.directory;
    const float dX = static_cast<float>(options.dx);
    bool ok = write_ints(dir, "nX.dat", {options.nx}) && write_ints(dir, "nY.dat", {options.ny}) &&
              (options.dimensions == 2 || write_ints(dir, "nZ.dat", {options.nz})) &&
              write_ints(dir, "nT.dat", {options.nt}) &&
              write_ints(dir, "nTic.dat", {derived.nTic}) && write_ints(dir, "modT.dat", {options.modt}) &&
              write_floats(dir, "dX.dat", {dX}) && write_floats(dir, "dY.dat", {dX}) &&
              write_floats(dir, "dT.dat", {derived.dT}) &&
              write_floats(dir, "c0.dat", {static_cast<float>(options.c0)});
    const int ncoords = static_cast<int>(options.pressure_sources.size());
    const int ncoordszero = static_cast<int>(options.zero_points.size());
    const int ncoords_add = static_cast<int>(options.additive_sources.size());
    if (ok && ncoords > 0) {
        ok = write_ints(dir, "ncoords.dat", {ncoords});
    }
    if (ok && ncoordszero > 0) {
        ok = write_ints(dir, "ncoordszero.dat", {ncoordszero});
    }
    if (ok && options.sparse.x == 0) {
        ok = write_ints(dir, "ncoordsout.dat", {static_cast<std::int32_t>(options.receivers.size())});
    }
    // Must equal the number of columns write_coefficients puts into "dmap.dat".
    ok = ok && write_ints(dir, "ndmap.dat", {options.two_stencils ? 2 : 1});
    if (ok && ncoords_add > 0) {
        ok = write_ints(dir, "ncoords_add.dat", {ncoords_add});
    }
    return ok && write_exponential_scalars(options);
}

// "dmap.dat" is [9][2][ndmap]: entry (j, k, col) at (2j + k) * ndmap + col; tap j at (j, 0),
// the cross coefficient at (1, 1); "d.dat" is the same for column 0 alone.
bool write_coefficients(const CaseOptions& options) {
    const int ndmap = options.two_stencils ? 2 : 1;
    std::vector<std::vector<float>> columns = {staggered_coefficients(8)};
    if (options.two_stencils) {
        columns.push_back(staggered_coefficients(2));
    }

    // 18 = 9 x 2 entries per column, all zero unless set below.
    std::vector<float> dmap(18 * ndmap, 0.0f);
    for (int col = 0; col < ndmap; ++col) {
        for (std::size_t j = 1; j <= columns[col].size(); ++j) {
            // j starts at 1, so entry (0, 0) stays 0 and tap j lands at (j, 0). For ndmap = 2,
            // column 1, tap 1 goes to index 2 * 2 + 1 = 5.
            dmap[(2 * j) * ndmap + col] = columns[col][j - 1];
        }
        // Entry (1, 1) is at (2 * 1 + 1) * ndmap + col.
        dmap[3 * ndmap + col] = static_cast<float>(options.cross);
    }
    // With ndmap = 1 this is a copy of dmap; with 2 it keeps every second entry, i.e. column 0.
    std::vector<float> d(18, 0.0f);
    for (int entry = 0; entry < 18; ++entry) {
        d[entry] = dmap[entry * ndmap];
    }
    return write_floats(options.directory, "d.dat", d) && write_floats(options.directory, "dmap.dat", dmap);
}

// Every map has one value per cell, in x-major order. The medium depends only on x, so each x
// plane of ny * nz cells is filled at once.
bool write_maps(const CaseOptions& options, const CaseDerived& derived) {
    const std::size_t cells = static_cast<std::size_t>(options.nx) * options.ny * options.nz;
    const std::size_t plane = static_cast<std::size_t>(options.ny) * options.nz;
    std::vector<float> c(cells), rho(cells), K(cells), beta(cells, static_cast<float>(options.beta));
    std::vector<std::int32_t> dcmap(cells, 0);
    for (int x = 0; x < options.nx; ++x) {
        double cx, rhox;
        medium_at(options, x, &cx, &rhox);
        std::fill(c.begin() + x * plane, c.begin() + (x + 1) * plane, static_cast<float>(cx));
        std::fill(rho.begin() + x * plane, rho.begin() + (x + 1) * plane, static_cast<float>(rhox));
        std::fill(K.begin() + x * plane, K.begin() + (x + 1) * plane, static_cast<float>(rhox * cx * cx));
        if (options.two_stencils) {
            for (int y = 0; y < options.ny; ++y) {
                for (int z = 0; z < options.nz; ++z) {
                    // Blocks of 4 cells alternate between the columns. Cell (0,0,0) gets column 0
                    // and (4,0,0) gets column 1. Without --two-stencils every cell stays 0.
                    dcmap[x * plane + static_cast<std::size_t>(y) * options.nz + z] = (x / 4 + y / 4 + z / 4) % 2;
                }
            }
        }
    }

    // Lossless: the memory variables stay 0. With --relaxation each mechanism is a standard
    // linear solid, psi(n+1) = b psi(n) + a D with b = exp(-dT/tau) and a = -eps (1 - b): its
    // steady state for a constant derivative is -eps D, so the medium is softer by eps at low
    // frequencies, and b < 1 makes the memory decay.
    float a1 = 0.0f, b1 = 0.0f, a2 = 0.0f, b2 = 0.0f;
    // Worked example with the defaults: f = 1500 / (10 * 1e-3) = 150 kHz, tau1 ~ 1.061e-6 s, dT ~
    // 1.667e-7 s. Then dT / tau1 ~ 0.157, so b1 ~ 0.855 and a1 ~ -0.0029. For tau2, b2 ~ 0.949 and
    // a2 ~ -0.00051.
    if (options.relaxation) {
        const double tau1 = 1.0 / (2.0 * case_pulse_pi * derived.frequency);
        const double tau2 = 3.0 * tau1;
        // derived.dT is the float32 time step, widened here, so the decay matches the step the
        // program reads from "dT.dat".
        const double bpml1 = std::exp(-derived.dT / tau1), bpml2 = std::exp(-derived.dT / tau2);
        b1 = static_cast<float>(bpml1);
        b2 = static_cast<float>(bpml2);
        a1 = static_cast<float>(-0.02 * (1.0 - bpml1));
        a2 = static_cast<float>(-0.01 * (1.0 - bpml2));
    }
    const std::string& dir = options.directory;
    const bool medium_written = write_ints(dir, "dcmap.dat", dcmap) && write_floats(dir, "c.dat", c) &&
                                write_floats(dir, "rho.dat", rho) && write_floats(dir, "K.dat", K) &&
                                write_floats(dir, "beta.dat", beta);
    // The exponential program gets "a_exp.dat" in place of the kappa and relaxation maps, so it
    // returns before they are built.
    if (options.exponential) {
        return medium_written && write_floats(dir, "a_exp.dat", std::vector<float>(cells, static_cast<float>(options.a_exp)));
    }
    const std::vector<float> ones(cells, 1.0f);
    // The velocity side (u) and pressure side (x) get the same maps, uniform over the grid.
    const std::vector<float> apml1(cells, a1), bpml1(cells, b1), apml2(cells, a2), bpml2(cells, b2);
    return medium_written && write_floats(dir, "kappax.dat", ones) && write_floats(dir, "kappau.dat", ones) &&
           write_floats(dir, "apmlu1.dat", apml1) && write_floats(dir, "bpmlu1.dat", bpml1) &&
           write_floats(dir, "apmlx1.dat", apml1) && write_floats(dir, "bpmlx1.dat", bpml1) &&
           write_floats(dir, "apmlu2.dat", apml2) && write_floats(dir, "bpmlu2.dat", bpml2) &&
           write_floats(dir, "apmlx2.dat", apml2) && write_floats(dir, "bpmlx2.dat", bpml2);
}

// Each kind's list and signal table are written together and in the same order, so signal row i
// belongs to point i of the list.
bool write_points_and_signals(const CaseOptions& options, const CaseDerived& derived) {
    const std::string& dir = options.directory;
    const int ncoords = static_cast<int>(options.pressure_sources.size());
    const int ncoords_add = static_cast<int>(options.additive_sources.size());
    if (ncoords > 0 && !(write_ints(dir, "icc.dat", point_rows(options.pressure_sources, options.dimensions)) &&
                         write_floats(dir, "icmat.dat", signal_table(ncoords, derived, options.amplitude)))) {
        return false;
    }
    if (ncoords_add > 0 &&
        !(write_ints(dir, "icc_add.dat", point_rows(options.additive_sources, options.dimensions)) &&
          write_floats(dir, "icmat_add.dat", signal_table(ncoords_add, derived, options.amplitude)))) {
        return false;
    }
    if (!options.zero_points.empty() && !write_ints(dir, "icczero.dat", point_rows(options.zero_points, options.dimensions))) {
        return false;
    }
    // A plane wave of pressure A moves the medium at A / (rho c0).
    const double velocity_amplitude = options.amplitude / (options.rho * options.c0);
    for (int component = 0; component < 3; ++component) {
        const std::vector<GridPoint>& points = options.velocity_sources[component];
        const int count = static_cast<int>(points.size());
        if (count > 0 && !(write_ints(dir, velocity_list_files[component], point_rows(points, options.dimensions)) &&
                           write_floats(dir, velocity_signal_files[component],
                                        signal_table(count, derived, velocity_amplitude)))) {
            return false;
        }
    }
    // With the sparse grid there is no "outc.dat".
    if (options.sparse.x > 0) {
        return true;
    }

    // The sort works on a copy. Being stable, it keeps command-line order among equal x: (5,..),
    // (2,a), (2,b) becomes (2,a), (2,b), (5,..).
    std::vector<GridPoint> receivers = options.receivers;
    std::stable_sort(receivers.begin(), receivers.end(),
                     [](const GridPoint& a, const GridPoint& b) { return a.x < b.x; });
    return write_ints(dir, "outc.dat", point_rows(receivers, options.dimensions));
}

}  // namespace

// Order of work: parse, help, validate, derive, size check, create the directory, write. Nothing
// touches the disk until every check has passed.
int main(int argc, char** argv) {
    CaseOptions options;
    bool help = false;
    if (!parse_arguments(argc, argv, &options, &help)) {
        return 1;
    }
    if (help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (!check_options(options)) {
        return 1;
    }

    // dT is based on the fastest medium so that the CFL factor holds in every layer. The defaults
    // give 0.25 * 1e-3 / 1500 ~ 1.667e-7 s.
    double c_max = options.c0;
    for (const Layer& layer : options.layers) {
        c_max = std::max(c_max, layer.c);
    }
    CaseDerived derived;
    derived.dT = static_cast<float>(options.cfl * options.dx / c_max);
    derived.nTic = options.ntic < 0 ? options.nt : options.ntic;
    // The default is ten cells per wavelength at c0: 1500 / (10 * 1e-3) = 150 kHz.
    derived.frequency = options.frequency > 0.0 ? options.frequency : options.c0 / (10.0 * options.dx);
    const long long velocity_sources = static_cast<long long>(options.velocity_sources[0].size()) +
                                       static_cast<long long>(options.velocity_sources[1].size()) +
                                       static_cast<long long>(options.velocity_sources[2].size());
    const long long signal_sources = static_cast<long long>(options.pressure_sources.size()) +
                                     static_cast<long long>(options.additive_sources.size()) + velocity_sources;
    // Counts the samples of every signal table together; nTic is at most INT32_MAX and the sum is
    // a long long, so the product cannot overflow.
    if (signal_sources * derived.nTic >= (1LL << 31)) {
        fail("source signal tables too large for int32 sizes");
        return 1;
    }

    std::error_code error;
    // create_directories also succeeds when the directory already exists; files inside it are then
    // overwritten.
    std::filesystem::create_directories(options.directory, error);
    if (error) {
        fail("cannot create directory " + options.directory + ": " + error.message());
        return 1;
    }

    // The scalar "nTic.dat" holds nT when --ntic is omitted, so the program's default and the
    // file agree; the signal tables then have nT samples per source.
    const bool written = write_scalars(options, derived) && write_coefficients(options) &&
                         write_maps(options, derived) && write_points_and_signals(options, derived);
    if (!written) {
        return 1;
    }

    // Only a note: the case is still written and the exit status stays 0.
    if (signal_sources == 0) {
        std::fprintf(stderr,
                     "velmora_write_case: note: no signal source; the program will stop with its "
                     "no-source error\n");
    }
    std::printf(
        "wrote %s: %d x %d x %d cells, dX=%g m, dT=%g s, nT=%d, modT=%d, nTic=%d, pulse %g Hz, %g Pa, "
        "%zu pressure / %zu additive / %lld velocity sources, %zu zero points, %zu receivers\n",
        options.directory.c_str(), options.nx, options.ny, options.nz, options.dx, static_cast<double>(derived.dT),
        options.nt, options.modt, derived.nTic, derived.frequency, options.amplitude, options.pressure_sources.size(),
        options.additive_sources.size(), velocity_sources, options.zero_points.size(), options.receivers.size());
    return 0;
}
