// SIGINT and SIGTERM stop a run in order instead of ending the process at once. The handler only
// records the signal; the run asks at its phase boundaries. While it reads its inputs and sets up
// its GPUs nothing is written yet, so a stop there leaves "genout.dat" as it was; in the time loop
// it asks before each step, so every frame handed to the writer is written whole and
// "genout.dat" never ends in a torn frame.
#pragma once

// Installs the handlers (with SA_RESTART, so no file operation sees EINTR) and ignores SIGXFSZ.
// Called first thing in main: from then on no stop ends the process by the default action.
void install_stop_signal_handlers();

// The phases before the output file is opened.
enum RunPhase { phase_reading_inputs, phase_setting_up_gpus };

// True when a stop signal arrived; then prints on standard error which signal stopped the run
// in which phase, and that nothing was written.
bool stop_requested_during(RunPhase phase);

// True when a stop signal arrived; then prints on standard error which signal stopped the run
// before step t of nT.
bool stop_requested_before_step(int t, int nT);

// The exit status of the process: 0 after a complete run, 128 + the signal number after a run
// stopped by a signal (130 for SIGINT, 143 for SIGTERM), 1 after any other failure.
int run_exit_status(bool succeeded);
