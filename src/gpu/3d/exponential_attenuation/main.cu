// velmora_3d_exponential_attenuation_multi_gpu: nonlinear acoustic waves in a 3D medium with a
// per-cell exponential damping factor, pressure and velocity sources, split along X over every
// visible GPU. Reads its inputs from the working directory and writes the pressure at the
// receivers, or on the sparse output grid, to "genout.dat", one frame every modT steps.
#include "gpu/3d/exponential_attenuation/exponential_time_loop_3d.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/standard_streams.h"
#include "gpu/common/stop_signals.h"

// The output work runs at the least priority, behind the halo updates.
int main() {
    if (!open_closed_standard_streams())
        return end_process(false);
    install_stop_signal_handlers();
    ExponentialRun run{};
    if (!read_exponential_inputs(3, &run) || !set_up_exponential_gpus(output_stream_least, &run) ||
        !start_exponential_writer(&run))
        return end_process(false);
    print_progress_header();
    const bool completed = set_up_exponential_output(&run) && run_exponential_time_loop_3d(&run);
    return end_process(finish_exponential_run(&run, completed));
}
