// velmora_3d_2_relax_multi_gpu: nonlinear acoustic waves in a 3D medium with two relaxation
// mechanisms, split along X over every visible GPU. Reads its inputs from the working directory
// and writes the pressure at the receivers to "genout.dat", one frame every modT steps.
#include "gpu/3d/multiple_relaxation/relaxation_time_loop_3d.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/standard_streams.h"
#include "gpu/common/stop_signals.h"

int main() {
    if (!open_closed_standard_streams())
        return end_process(false);
    install_stop_signal_handlers();
    RelaxationRun run{};
    if (!read_relaxation_inputs(3, &run) || !set_up_relaxation_gpus(&run) || !start_relaxation_writer(&run))
        return end_process(false);
    print_progress_header();
    const bool completed = set_up_relaxation_output(&run) && run_relaxation_time_loop_3d(&run);
    return end_process(finish_relaxation_run(&run, completed));
}
