// SIGINT and SIGTERM stop a run in order instead of ending the process at once. The handler only
// records the signal; the run asks at its phase boundaries. While it reads its inputs and sets up
// its GPUs nothing is written yet, so a stop there leaves "genout.dat" as it was; in the time loop
// it asks before each step, so every frame handed to the writer is written whole and
// "genout.dat" never ends in a torn frame. Once everything is released the process ends by the
// signal that stopped it, as shells and scripts expect of a program that cleans up on Ctrl-C.
#pragma once

// Installs the handlers (with SA_RESTART, so no file operation sees EINTR) and ignores SIGXFSZ.
// Called first thing in main: from then on no stop ends the process by the default action. A
// signal that was ignored when the process started (a background job of a script) stays ignored.
void install_stop_signal_handlers();

// The phases before the output file is opened.
enum RunPhase { phase_reading_inputs, phase_setting_up_gpus };

// True when a stop signal arrived; prints nothing.
bool stop_pending();

// True when a stop signal arrived; then prints on standard error which signal stopped the run
// in which phase, and that nothing was written. Like the next, it prints only for the first ask
// that finds the stop.
bool stop_requested_during(RunPhase phase);

// True when a stop signal arrived; then prints on standard error which signal stopped the run
// before step t of nT.
bool stop_requested_before_step(int t, int nT);

// How the process ends, for main to return: 0 after a complete run, 1 after any other failure.
// After a run that a stop signal ended it does not return: it flushes the console and ends the
// process by that signal (the first one, which the stop message named), so the parent sees a
// death by SIGINT or SIGTERM (a shell shows 130 or 143, and a script's loop stops as it would for
// any program ended by Ctrl-C).
int end_process(bool succeeded);
