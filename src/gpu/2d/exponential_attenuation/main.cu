// velmora_2d_exponential_attenuation_multi_gpu: nonlinear acoustic waves in a 2D medium with
// per-cell exponential attenuation, split along X over every visible GPU. Reads its inputs from
// the working directory and writes the pressure at the receivers, or on the sparse output grid,
// to "genout.dat", one frame every modT steps.
#include "gpu/2d/exponential_attenuation/exponential_time_loop_2d.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/standard_streams.h"
#include "gpu/common/stop_signals.h"

int main() {
    if (!open_closed_standard_streams())
        return end_process(false);
    install_stop_signal_handlers();
    ExponentialRun run{};
    if (!read_exponential_inputs(2, &run) || !set_up_exponential_gpus(output_stream_greatest, &run) ||
        !start_exponential_writer(&run))
        return end_process(false);
    print_progress_header();
    const bool completed = set_up_exponential_output(&run) && run_exponential_time_loop_2d(&run);
    return end_process(finish_exponential_run(&run, completed));
}
