#include "gpu/common/receiver_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/common/cuda_check.h"
#include "gpu/common/device_arrays.h"
#include "gpu/common/frame_handover.h"
#include "gpu/common/launch_check.h"
#include "gpu/common/receiver_kernels.h"

// The output domain must lie inside the GPU domain, or the samples land in the wrong frame
// positions. The decomposition guarantees it; the check stays in release builds all the same and
// ends the process abnormally, as a failed assertion does.
#define check_layout(expression) ((expression) ? static_cast<void>(0) : layout_check_failed(#expression))

namespace {

constexpr int receiver_block = 16;
constexpr int receiver_margin = 8;
constexpr double bytes_per_gb = 1.0 / (1024.0 * 1024.0 * 1024.0);
const char* const relaxation_estimate_lines =
    "  TOTAL ESTIMATED (user allocs)    : %10.2f GB\n"
    "  Context overhead (pre-alloc)     : %10.2f GB\n"
    "  PREDICTED nvtop total            : %10.2f GB\n"
    "  GPU free / total                 : %.2f / %.2f GB\n";
const char* const exponential_estimate_lines =
    "  TOTAL ESTIMATED (user allocs)  : %10.2f GB\n"
    "  Context overhead (pre-alloc)   : %10.2f GB\n"
    "  PREDICTED nvtop total          : %10.2f GB\n"
    "  GPU free / total               : %.2f / %.2f GB\n";

[[noreturn]] void layout_check_failed(const char* expression) {
    std::fflush(stdout);
    std::fprintf(stderr, "Assertion `%s' failed.\n", expression);
    std::abort();
}

// outc rows are (x, y, z) in 3D and (x, y) in 2D; there is no lower bound on y or z: the
// sampling kernel gives such a receiver 0.
bool keeps_receiver(const SlabDecomposition& d, int gpu_id, const int* row, const GridShape& grid) {
    return d.output_domain_start[gpu_id] <= row[0] && row[0] < d.output_domain_end[gpu_id] && row[1] < grid.nY &&
           (grid.dimensions == 2 || row[2] < grid.nZ);
}

// A receiver_list row: (x - output_domain_start, y, z, x) in 3D, (x - output_domain_start, y, x) in 2D.
int receiver_row_length(const GridShape& grid) {
    return grid.dimensions + 1;
}

bool print_memory_estimate(int gpu_id, int local_nx, const GridShape& grid, std::uint64_t estimate_bytes,
                           EstimateLabels labels) {
    char host_name[256];
    if (gethostname(host_name, sizeof host_name) != 0)
        std::strcpy(host_name, "unknown");
    host_name[sizeof host_name - 1] = '\0';
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    // Left unchecked, a failure would stay behind as the last error and be blamed on the next launch.
    CUDA_CHECK(gpu_id, cudaMemGetInfo(&free_bytes, &total_bytes));
    const std::uint64_t context_bytes = static_cast<std::uint64_t>(total_bytes - free_bytes);
    if (grid.dimensions == 2)
        std::printf("[Rank %2d | %s | GPU %d] GPU memory estimate (local_nx=%d, nY=%d):\n", gpu_id, host_name, gpu_id,
                    local_nx, grid.nY);
    else
        std::printf("[Rank %2d | %s | GPU %d] GPU memory estimate (local_nx=%d, nY=%d, nZ=%d):\n", gpu_id, host_name,
                    gpu_id, local_nx, grid.nY, grid.nZ);
    std::printf(
        labels == relaxation_estimate_labels ? relaxation_estimate_lines : exponential_estimate_lines,
        static_cast<double>(estimate_bytes) * bytes_per_gb,
        static_cast<double>(context_bytes) * bytes_per_gb,
        static_cast<double>(estimate_bytes + context_bytes) * bytes_per_gb,
        static_cast<double>(free_bytes) * bytes_per_gb, static_cast<double>(total_bytes) * bytes_per_gb);
    std::fflush(stdout);
    return true;
}

bool build_receiver_tables(int** outc, int ncoordsout, const GridShape& grid, const SlabDecomposition& d, int gpu_id,
                           ReceiverTables* receivers) {
    const int count = receivers->output_count[gpu_id];
    receivers->receiver_list_host[gpu_id] = nullptr;
    receivers->receiver_list[gpu_id] = nullptr;
    receivers->receiver_values[gpu_id] = nullptr;
    receivers->receiver_index[gpu_id] = nullptr;
    if (count == 0)
        return true;
    const int row_length = receiver_row_length(grid);
    const std::size_t list_bytes = sizeof(int) * row_length * static_cast<std::size_t>(count);
    if (!allocate_pinned_bytes(reinterpret_cast<void**>(&receivers->receiver_list_host[gpu_id]), list_bytes,
                               "the receiver list", gpu_id))
        return false;
    int* row_out = receivers->receiver_list_host[gpu_id];
    for (int i = 0; i < ncoordsout; ++i) {
        const int* row = outc[i];
        if (!keeps_receiver(d, gpu_id, row, grid))
            continue;
        row_out[0] = row[0] - d.output_domain_start[gpu_id];
        for (int axis = 1; axis < grid.dimensions; ++axis)
            row_out[axis] = row[axis];
        row_out[grid.dimensions] = row[0];
        row_out += row_length;
    }
    if (!allocate_plain_device_array(&receivers->receiver_values[gpu_id], count, "receiver_values", gpu_id) ||
        !allocate_plain_device_bytes(reinterpret_cast<void**>(&receivers->receiver_list[gpu_id]), list_bytes,
                                     "receiver_list", gpu_id))
        return false;
    CUDA_CHECK(gpu_id, cudaMemcpy(receivers->receiver_list[gpu_id], receivers->receiver_list_host[gpu_id], list_bytes,
                                  cudaMemcpyHostToDevice));
    if (!allocate_plain_device_array(&receivers->receiver_index[gpu_id], count, "receiver_index", gpu_id))
        return false;
    return true;
}

}  // namespace

bool allocate_genout_frame(float** genout_frame, int frame_size) {
    *genout_frame = nullptr;
    if (frame_size <= 0)
        return true;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(frame_size);
    if (!allocate_pinned_bytes(reinterpret_cast<void**>(genout_frame), bytes, "genout_frame", 0))
        return false;
    std::memset(*genout_frame, 0, bytes);
    return true;
}

bool release_genout_frame(float* genout_frame) {
    if (genout_frame != nullptr)
        CUDA_CHECK(0, cudaFreeHost(genout_frame));
    return true;
}

bool set_up_receivers(int** outc, int ncoordsout, const GridShape& grid, const SlabDecomposition& d,
                      const std::uint64_t estimate_bytes[max_gpus], EstimateLabels labels,
                      ReceiverTables* receivers) {
    int frame_position = 0;
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        int count = 0;
        for (int i = 0; i < ncoordsout; ++i)
            count += keeps_receiver(d, gpu_id, outc[i], grid) ? 1 : 0;
        receivers->output_count[gpu_id] = count;
        receivers->frame_position[gpu_id] = frame_position;
        frame_position += count;
        // receiver_values, receiver_index and the receiver_list row of every kept receiver.
        const std::uint64_t receiver_bytes = (8 + 4 * receiver_row_length(grid)) * static_cast<std::uint64_t>(count);
        if (!print_memory_estimate(gpu_id, d.gpu_domain_local_nx[gpu_id], grid,
                                   estimate_bytes[gpu_id] + receiver_bytes, labels) ||
            !build_receiver_tables(outc, ncoordsout, grid, d, gpu_id, receivers))
            return false;
    }
    return true;
}

bool run_receiver_output_step(const void* output_step, int t) {
    const OutputStep& output = *static_cast<const OutputStep*>(output_step);
    const SlabDecomposition& d = *output.decomposition;
    const ReceiverTables& r = *output.receivers;
    const StreamSet& streams = *output.streams;
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        const int count = r.output_count[gpu_id];
        if (count == 0)
            continue;
        const int offset = offset_of(d, gpu_id);
        const int* output_domain_local_nx = d.output_domain_local_nx;
        const int* gpu_domain_local_nx = d.gpu_domain_local_nx;
        check_layout(offset >= 0);
        check_layout(offset + output_domain_local_nx[gpu_id] <= gpu_domain_local_nx[gpu_id]);
        const dim3 grid((count + receiver_block - 1) / receiver_block);
        const dim3 block(receiver_block);
        // Receiver cells are found once, at the first output step; later steps only gather.
        if (t == 0 && output.grid.dimensions == 2)
            launch_kernel(kernels_2d::compute_genout_frame_multi, grid, block, streams.output_stream[gpu_id],
                          r.receiver_index[gpu_id], r.receiver_values[gpu_id], output.p[gpu_id],
                          r.receiver_list[gpu_id], count, d.gpu_domain_local_nx[gpu_id], output.grid.nY,
                          d.output_domain_start[gpu_id], d.output_domain_end[gpu_id], receiver_margin, offset);
        else if (t == 0)
            launch_kernel(compute_genout_frame_multi, grid, block, streams.output_stream[gpu_id],
                          r.receiver_index[gpu_id], r.receiver_values[gpu_id], output.p[gpu_id],
                          r.receiver_list[gpu_id], count, d.gpu_domain_local_nx[gpu_id], output.grid.nY,
                          output.grid.nZ, d.output_domain_start[gpu_id], d.output_domain_end[gpu_id],
                          receiver_margin, offset);
        else
            launch_kernel(extract_pressure_values, grid, block, streams.output_stream[gpu_id],
                          r.receiver_index[gpu_id], r.receiver_values[gpu_id], output.p[gpu_id], count);
        if (!kernel_launches_succeeded(t == 0 ? "compute_genout_frame_multi" : "extract_pressure_values", gpu_id))
            return false;
    }
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        const int count = r.output_count[gpu_id];
        if (count == 0)
            continue;
        CUDA_CHECK(gpu_id, cudaMemcpyAsync(output.genout_frame + r.frame_position[gpu_id], r.receiver_values[gpu_id],
                                           sizeof(float) * count, cudaMemcpyDeviceToHost,
                                           streams.output_stream[gpu_id]));
    }
    return hand_over_frame(streams, d.ngpu, output.writer, output.genout_frame,
                           static_cast<std::uint64_t>(output.frame_size), t, output.nT);
}

bool release_receivers(int gpu_id, ReceiverTables* receivers) {
    CUDA_CHECK(gpu_id, cudaFree(receivers->receiver_values[gpu_id]));
    CUDA_CHECK(gpu_id, cudaFree(receivers->receiver_index[gpu_id]));
    CUDA_CHECK(gpu_id, cudaFree(receivers->receiver_list[gpu_id]));
    return true;
}
