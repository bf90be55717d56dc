// Frames of 1 MiB handed to the output writer, written to a file on local disk: the rate at
// which the main thread can hand frames over when the writer, not the GPUs, sets the pace.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/common/float_writer.h"

namespace {

void hand_over_1_mib_frames(benchmark::State& state) {
    const std::uint64_t frame_size = (1u << 20) / sizeof(float);
    std::vector<float> frame(frame_size, 1.0f);
    char file_name[] = "/tmp/velmora_writer_bench_XXXXXX";
    const int fd = mkstemp(file_name);
    close(fd);
    FloatWriterContext context{};
    pthread_t writer{};
    if (!start_float_writer(&context, &writer, frame_size, file_name)) {
        state.SkipWithError("the writer could not start");
        return;
    }
    for (auto _ : state) {
        fill_float_buffer(&context, frame.data(), frame_size, 0);
    }
    // At most two frames are still unwritten when the timing ends: a small share of the run.
    stop_float_writer(&context, writer, true);
    std::remove(file_name);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame_size * sizeof(float)));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(hand_over_1_mib_frames)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
