// Kernel launches: the checks a GPU makes at launch, and the grid's blocks spread over a small
// pool of std::threads. The pool (rather than OpenMP) keeps every hand-off in mutexes and
// condition variables that ThreadSanitizer understands, so the sanitised build checks the very
// code that the tests and the programs run. OMP_NUM_THREADS still sets the number of threads.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cfenv>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>

#include <unistd.h>

#include "cpu_cuda/launch.h"
#include "cpu_cuda/state.h"

thread_local uint3 threadIdx;
thread_local uint3 blockIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace cpu_cuda {

namespace {

constexpr unsigned int max_threads_per_block = 1024;
constexpr unsigned int max_block_x = 1024;
constexpr unsigned int max_block_y = 1024;
constexpr unsigned int max_block_z = 64;
constexpr unsigned int max_grid_x = 2147483647;
constexpr unsigned int max_grid_y = 65535;
constexpr unsigned int max_grid_z = 65535;

struct Grid {
    dim3 grid;
    dim3 block;
    void (*run_block)(const void* launch);
    const void* launch;
    const std::uint64_t* order;  // block run order when shuffled, else nullptr
    std::uint64_t block_count;
    std::uint64_t chunk;  // blocks taken per claim
};

// A grid is published by bumping generation (after grid is set) and finished when workers_busy
// drops to 0. Both are atomics so that a worker, and the launching thread, can spin on them for a
// short while: waking a sleeping thread costs far more than the blocks of a small grid. The mutex
// and condition variables take over after the spin, and guard against lost wake-ups.
struct WorkerPool {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::vector<std::thread> workers;
    std::atomic<std::uint64_t> generation{0};  // counts grids handed to the workers
    const Grid* grid = nullptr;
    std::atomic<std::uint64_t> next_block{0};  // the first block of the next chunk
    std::atomic<int> workers_busy{0};
    std::atomic<bool> stopping{false};
};

// Long enough to bridge the host's work between back-to-back launches, short enough not to hold
// the cores when the host does something else.
constexpr std::chrono::microseconds spin_time{50};

// Never destroyed: a forked child (a death test's) inherits the pool without its threads, and
// destroying joinable std::threads would end the process with std::terminate.
WorkerPool& pool = *new WorkerPool;
std::once_flag pool_started;
pid_t pool_process = 0;  // the process that started the workers

void run_blocks(const Grid& grid) {
    blockDim = grid.block;
    gridDim = grid.grid;
    const std::uint64_t plane = std::uint64_t{grid.grid.x} * grid.grid.y;
    for (std::uint64_t taken = pool.next_block.fetch_add(grid.chunk); taken < grid.block_count;
         taken = pool.next_block.fetch_add(grid.chunk)) {
        const std::uint64_t chunk_end = std::min(taken + grid.chunk, grid.block_count);
        for (std::uint64_t position = taken; position < chunk_end; ++position) {
            const std::uint64_t index = grid.order != nullptr ? grid.order[position] : position;
            blockIdx = uint3{static_cast<unsigned int>(index % grid.grid.x),
                             static_cast<unsigned int>(index / grid.grid.x % grid.grid.y),
                             static_cast<unsigned int>(index / plane)};
            grid.run_block(grid.launch);
        }
    }
}

// Claims of one block each would make the threads queue on one atomic counter when blocks are
// small (a 32-thread copy block takes less time than the claim); a few dozen chunks per thread
// keep them busy and still balance the load.
std::uint64_t chunk_for(std::uint64_t block_count) {
    const std::uint64_t threads = static_cast<std::uint64_t>(std::max(1, omp_get_max_threads()));
    return std::max<std::uint64_t>(1, block_count / (threads * 32));
}

// Spins, then sleeps, until ready() holds.
template <typename Ready>
void wait_for(std::condition_variable& condition, Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + spin_time;
    do {
        if (ready()) {
            return;
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < give_up);
    std::unique_lock<std::mutex> lock(pool.mutex);
    condition.wait(lock, ready);
}

void work() {
    // A thread may inherit the creator's floating-point modes; kernels run with traps off and
    // subnormals kept, the default environment.
    std::fesetenv(FE_DFL_ENV);
    std::uint64_t seen = 0;
    for (;;) {
        wait_for(pool.work_ready, [&] { return pool.stopping.load() || pool.generation.load() != seen; });
        if (pool.stopping.load()) {
            return;
        }
        seen = pool.generation.load();
        run_blocks(*pool.grid);
        if (pool.workers_busy.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.work_done.notify_one();
        }
    }
}

void stop_workers() {
    if (getpid() != pool_process) {
        return;  // a forked child has none of the workers to join
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping.store(true);
    }
    pool.work_ready.notify_all();
    for (std::thread& worker : pool.workers) {
        worker.join();
    }
    pool.workers.clear();
}

void start_workers() {
    pool_process = getpid();
    const int threads = std::max(1, omp_get_max_threads());
    for (int worker = 1; worker < threads; ++worker) {
        pool.workers.emplace_back(work);
    }
    std::atexit(stop_workers);
}

// The calling thread runs blocks too; it returns when every worker has finished with the grid,
// so no worker still holds it when the next one is handed out.
void run_grid(const Grid& grid) {
    std::call_once(pool_started, start_workers);
    pool.next_block.store(0);
    // A forked child has the pool's bookkeeping but none of its threads: it runs grids alone.
    if (grid.block_count == 1 || pool.workers.empty() || getpid() != pool_process) {
        run_blocks(grid);
        return;
    }
    pool.grid = &grid;
    pool.workers_busy.store(static_cast<int>(pool.workers.size()));
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.generation.fetch_add(1);
    }
    pool.work_ready.notify_all();
    run_blocks(grid);
    wait_for(pool.work_done, [] { return pool.workers_busy.load() == 0; });
}

bool valid_configuration(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0) {
        return false;
    }
    if (grid.x > max_grid_x || grid.y > max_grid_y || grid.z > max_grid_z) {
        return false;
    }
    if (block.x > max_block_x || block.y > max_block_y || block.z > max_block_z) {
        return false;
    }
    return std::uint64_t{block.x} * block.y * block.z <= max_threads_per_block;
}

}  // namespace

bool accept_launch(dim3 grid, dim3 block, cudaStream_t stream) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    const cpu_cuda_stream* found = find_stream_locked(stream);
    if (found == nullptr || found->device != current_device()) {
        fail(cudaErrorInvalidResourceHandle);
        return false;
    }
    if (!valid_configuration(grid, block)) {
        fail(cudaErrorInvalidConfiguration);
        return false;
    }
    if (runtime_locked().options.no_kernel_image[current_device()]) {
        fail(cudaErrorNoKernelImageForDevice);
        return false;
    }
    return true;
}

// The end of an allocation is accepted: a kernel may well be handed a one-past-the-end pointer.
// A block whose free is queued is refused already: the kernel would run after the free.
bool kernel_may_access(const void* pointer) {
    if (pointer == nullptr) {
        return true;
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    std::uintptr_t base = 0;
    const Allocation* allocation = find_allocation_locked(pointer, &base, true);
    return allocation != nullptr && allocation->lifetime == Lifetime::live &&
           (allocation->device == pinned_host || allocation->device == current_device());
}

void refuse_launch_argument() { fail(cudaErrorLaunchFailure); }

void submit_grid(cudaStream_t stream, dim3 grid, dim3 block, void (*run_block)(const void* launch),
                 std::shared_ptr<const void> launch) {
    cpu_cuda_stream* found = nullptr;
    std::uint64_t seed = 0;
    bool shuffle = false;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        Runtime& runtime = runtime_locked();
        found = find_stream_locked(stream);
        seed = ++runtime.launches;
        shuffle = runtime.options.shuffle_blocks;
    }
    const std::uint64_t block_count = std::uint64_t{grid.x} * grid.y * grid.z;
    std::shared_ptr<std::vector<std::uint64_t>> order;
    if (shuffle) {
        order = std::make_shared<std::vector<std::uint64_t>>(block_count);
        std::iota(order->begin(), order->end(), std::uint64_t{0});
        std::shuffle(order->begin(), order->end(), std::mt19937_64(seed));
    }
    submit(found, [grid, block, run_block, launch, order, block_count] {
        run_grid(Grid{grid, block, run_block, launch.get(), order ? order->data() : nullptr, block_count,
                      chunk_for(block_count)});
    });
}

}  // namespace cpu_cuda
