// Cases of velmora_2d_exponential_attenuation_multi_gpu described as a struct, written by
// velmora_write_case --2d --exponential in a directory of their own that removes itself, and the
// program run there.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/program_case.h"

struct CasePoint2d {
    int x, y;
};

struct CaseLayer2d {
    int x0;  // planes x >= x0 take this medium; the layer with the largest x0 <= x wins
    double c;
    double rho;
};

// The options of velmora_write_case that this program's cases use; the defaults are the tool's,
// but for a smaller grid.
struct ExpCase2d {
    int nx = 64, ny = 48;
    double dx = 1e-3;
    int nt = 40;
    int modt = 1;
    int ntic = -1;      // -1: "nTic.dat" holds nT
    double cfl = 0.25;  // dT = cfl * dx / (largest sound speed)
    double c0 = 1500.0, rho = 1000.0, beta = 0.0;
    std::vector<CaseLayer2d> layers;
    double a_exp = 1.0;
    bool two_stencils = false;
    double cross = 0.0;
    std::vector<CasePoint2d> pressure_sources, additive_sources, zero_points, u_sources, w_sources, receivers;
    int modx = 0, mody = 0;   // the sparse grid when both are above 0
    int pml_thickness = -1;   // "pml_thickness.dat" only when 0 or more
    double frequency = 0.0;   // 0: the tool's c0 / (10 dx)
    double amplitude = 1.0;
};

inline std::vector<float> read_floats(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

inline void write_floats_to(const std::string& path, const std::vector<float>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(values.data(), sizeof(float), values.size(), file);
    std::fclose(file);
}

inline void write_ints_to(const std::string& path, const std::vector<int>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(values.data(), sizeof(int), values.size(), file);
    std::fclose(file);
}

// The float32 dT the case holds.
inline double case_time_step(const CaseDirectory& directory) {
    return read_floats(directory.file("dT.dat")).at(0);
}

inline std::vector<std::string> write_case_arguments(const ExpCase2d& c) {
    auto number = [](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", value);
        return std::string(text);
    };
    auto point = [](const CasePoint2d& p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
    std::vector<std::string> arguments = {
        "--2d", "--exponential", "--nx", std::to_string(c.nx), "--ny", std::to_string(c.ny), "--dx", number(c.dx),
        "--nt", std::to_string(c.nt), "--modt", std::to_string(c.modt), "--cfl", number(c.cfl), "--c0", number(c.c0),
        "--rho", number(c.rho), "--beta", number(c.beta), "--a-exp", number(c.a_exp), "--cross", number(c.cross),
        "--amplitude", number(c.amplitude)};
    if (c.ntic >= 0)
        arguments.insert(arguments.end(), {"--ntic", std::to_string(c.ntic)});
    if (c.frequency > 0.0)
        arguments.insert(arguments.end(), {"--frequency", number(c.frequency)});
    if (c.two_stencils)
        arguments.push_back("--two-stencils");
    for (const CaseLayer2d& layer : c.layers)
        arguments.insert(arguments.end(),
                         {"--layer", std::to_string(layer.x0) + ":" + number(layer.c) + ":" + number(layer.rho)});
    const struct {
        const char* option;
        const std::vector<CasePoint2d>* points;
    } lists[] = {{"--pressure-source", &c.pressure_sources}, {"--additive-source", &c.additive_sources},
                 {"--zero-point", &c.zero_points},           {"--u-source", &c.u_sources},
                 {"--w-source", &c.w_sources},               {"--receiver", &c.receivers}};
    for (const auto& list : lists)
        for (const CasePoint2d& p : *list.points)
            arguments.insert(arguments.end(), {list.option, point(p)});
    if (c.modx > 0 && c.mody > 0)
        arguments.insert(arguments.end(), {"--sparse", std::to_string(c.modx) + "," + std::to_string(c.mody)});
    if (c.pml_thickness >= 0)
        arguments.insert(arguments.end(), {"--pml-thickness", std::to_string(c.pml_thickness)});
    return arguments;
}

// Writes the case with velmora_write_case; false (after a test failure naming the tool's
// message) when the tool refuses it.
inline bool write_exp_case_2d(const ExpCase2d& c, const CaseDirectory& directory) {
    write_case_files(directory, write_case_arguments(c));
    return !::testing::Test::HasFatalFailure();
}

inline ProgramRun run_exp_2d(const CaseDirectory& directory, const std::vector<std::string>& environment) {
    return run_program(VELMORA_PROGRAM_2D_EXP, directory.path, environment);
}

// Writes the case and runs the program on `gpus` emulated GPUs.
inline ProgramRun write_and_run(const CaseDirectory& directory, const ExpCase2d& c, int gpus,
                                const std::vector<std::string>& environment = {}) {
    EXPECT_TRUE(write_exp_case_2d(c, directory));
    std::vector<std::string> all = environment;
    all.push_back("VELMORA_CPU_DEVICES=" + std::to_string(gpus));
    return run_exp_2d(directory, all);
}
