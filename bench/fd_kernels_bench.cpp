// CPU-backend throughput of the 3D relaxation update kernels over a 128^3 body region of a
// 144^3 slab (8 margin planes on each side), launched as the schedule launches them, side by side
// with the reference they are held against: a plain OpenMP loop over the same per-cell functions,
// x and y parallel, z innermost under omp simd, with the stencil radius fixed at 8 and the sizes
// known only at run time, as the kernels get them: the same arithmetic, so the kernels' Mcells
// rate over the reference's is the figure to watch (at least 70 %). The worker pool and OpenMP
// take their size from OMP_NUM_THREADS once per process: run the benchmark with OMP_NUM_THREADS=1
// and without it to compare one core with all of them, and on a shared machine with
// --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true, quoting medians.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>
#include <string>
#include <vector>

#include "gpu/3d/multiple_relaxation/fd_cells.h"
#include "gpu/3d/multiple_relaxation/fd_kernels.h"
#include "gpu/common/cuda_platform.h"

namespace {

constexpr int n = 144;        // nX = nY = nZ, one GPU
constexpr int margin = 8;
constexpr int region = n - 2 * margin;
constexpr int cells = n * n * n;

float* device_array(std::size_t count, float low, float high, std::mt19937& rng) {
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> host(count);
    for (float& x : host) x = value(rng);
    float* device = nullptr;
    cudaMalloc(&device, count * sizeof(float));
    cudaMemcpy(device, host.data(), count * sizeof(float), cudaMemcpyHostToDevice);
    return device;
}

// Physical-looking values (water-like medium, small fields), none of them subnormal, so the
// figures are not those of the slow subnormal path.
struct Slab {
    float *rho, *K, *beta, *kappa, *apml1, *bpml1, *apml2, *bpml2, *dmap;
    int* dcmap;
    float *p, *u, *v, *w, *psi[12];
    int n;  // nX = nY = nZ, opaque to the compiler like the kernels' arguments
    int ndmap;
};

Slab make_slab() {
    std::mt19937 rng(1);
    Slab s;
    s.n = n;
    s.ndmap = 2;
    benchmark::DoNotOptimize(s.n);
    benchmark::DoNotOptimize(s.ndmap);
    s.rho = device_array(cells, 990.0f, 1010.0f, rng);
    s.K = device_array(cells, 2.2e9f, 2.3e9f, rng);
    s.beta = device_array(cells, 3.4f, 3.6f, rng);
    s.kappa = device_array(cells, 1.0f, 1.1f, rng);
    s.apml1 = device_array(cells, -1e-3f, 1e-3f, rng);
    s.bpml1 = device_array(cells, 0.9f, 1.0f, rng);
    s.apml2 = device_array(cells, -1e-3f, 1e-3f, rng);
    s.bpml2 = device_array(cells, 0.9f, 1.0f, rng);
    s.dmap = device_array(9 * 2 * 2, -1.2f, 1.2f, rng);
    std::vector<int> columns(cells);
    for (int& col : columns) col = static_cast<int>(rng() % 2);
    cudaMalloc(&s.dcmap, cells * sizeof(int));
    cudaMemcpy(s.dcmap, columns.data(), cells * sizeof(int), cudaMemcpyHostToDevice);
    s.p = device_array(2 * cells, -1e3f, 1e3f, rng);
    s.u = device_array(2 * cells, -1e-3f, 1e-3f, rng);
    s.v = device_array(2 * cells, -1e-3f, 1e-3f, rng);
    s.w = device_array(2 * cells, -1e-3f, 1e-3f, rng);
    for (float*& psi : s.psi) psi = device_array(2 * cells, -1e-4f, 1e-4f, rng);
    return s;
}

// One slab serves both kernels: fd_u advances psi[0..5], fd_p psi[6..11].
Slab& shared_slab() {
    static Slab s = make_slab();
    return s;
}

const dim3 block = cell_block();
const dim3 grid = cell_grid_3d(region, n, n);

void report(benchmark::State& state) {
    state.counters["Mcells"] = benchmark::Counter(static_cast<double>(state.iterations()) * region * region * region /
                                                      1e6,
                                                  benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(omp_get_max_threads()) + " threads");
}

void velocity_update(benchmark::State& state) {
    Slab& s = shared_slab();
    for (auto _ : state) {
        launch_kernel(fd_u, grid, block, cudaStream_t{}, s.rho, s.K, s.dmap, s.dcmap, s.kappa, s.apml1, s.bpml1,
                      s.apml2, s.bpml2, s.p, s.u, s.v, s.w, s.psi[0], s.psi[1], s.psi[2], s.psi[3], s.psi[4],
                      s.psi[5], margin, n, n, n, n, 1e-3f, 1e-7f, 2, margin, n - margin, margin);
        cudaDeviceSynchronize();
    }
    report(state);
}

void pressure_update(benchmark::State& state) {
    Slab& s = shared_slab();
    for (auto _ : state) {
        launch_kernel(fd_p, grid, block, cudaStream_t{}, s.K, s.beta, s.dmap, s.dcmap, s.kappa, s.apml1, s.bpml1,
                      s.apml2, s.bpml2, s.p, s.u, s.v, s.w, s.psi[6], s.psi[7], s.psi[8], s.psi[9], s.psi[10],
                      s.psi[11], margin, n, n, n, n, 1e-3f, 1e-7f, 2, margin, n - margin, margin);
        cudaDeviceSynchronize();
    }
    report(state);
}

// The cells of the body region as hand-written OpenMP code would run them: x and y parallel, z
// innermost under omp simd, the per-cell function inlined. Rows are handed out dynamically, as the
// launcher hands out chunks of blocks, so that on a shared machine neither side loses to a static
// split that waits for its slowest thread.
template <typename CellWork>
void run_reference(benchmark::State& state, CellWork work) {
    const int size = shared_slab().n;
    for (auto _ : state) {
#pragma omp parallel for collapse(2) schedule(dynamic, 16)
        for (int x = 0; x < size - 2 * margin; ++x) {
            for (int y = margin; y < size - margin; ++y) {
#pragma omp simd
                for (int z = margin; z < size - margin; ++z) {
                    work(Cell3d{x, y, z}, size);
                }
            }
        }
    }
    report(state);
}

void velocity_update_reference(benchmark::State& state) {
    const Slab& s = shared_slab();
    run_reference(state, [&](Cell3d cell, int size) __attribute__((always_inline)) {
        fd_u_cell(cell, FixedRadius<margin>{}, s.rho, s.K, s.dmap, s.dcmap, s.kappa, s.apml1, s.bpml1, s.apml2, s.bpml2,
                  s.p, s.u, s.v, s.w, s.psi[0], s.psi[1], s.psi[2], s.psi[3], s.psi[4], s.psi[5], size, size, size,
                  1e-3f, 1e-7f, s.ndmap, margin);
    });
}

void pressure_update_reference(benchmark::State& state) {
    const Slab& s = shared_slab();
    run_reference(state, [&](Cell3d cell, int size) __attribute__((always_inline)) {
        fd_p_cell(cell, FixedRadius<margin>{}, s.K, s.beta, s.dmap, s.dcmap, s.kappa, s.apml1, s.bpml1, s.apml2,
                  s.bpml2, s.p, s.u, s.v, s.w, s.psi[6], s.psi[7], s.psi[8], s.psi[9], s.psi[10], s.psi[11], size, size,
                  size, 1e-3f, 1e-7f, s.ndmap, margin);
    });
}

BENCHMARK(velocity_update)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(velocity_update_reference)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pressure_update)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pressure_update_reference)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
