// SIGINT and SIGTERM end a run at the next step boundary instead of at once, so that every frame
// handed to the writer is written whole and "genout.dat" never ends in a torn frame. The handler
// only records the signal; the time loop asks before each step.
#pragma once

// Installs the handlers (with SA_RESTART, so no file operation sees EINTR) and ignores SIGXFSZ.
// Called once the output file is open; before that the default action ends the process with
// nothing to lose.
void install_stop_signal_handlers();

// True when a stop signal arrived; then prints on standard error which signal stopped the run
// before step t of nT.
bool stop_requested_before_step(int t, int nT);

// The exit status of the process: 0 after a complete run, 128 + the signal number after a run
// stopped by a signal (130 for SIGINT, 143 for SIGTERM), 1 after any other failure.
int run_exit_status(bool succeeded);
