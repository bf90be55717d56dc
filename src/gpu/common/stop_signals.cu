#include "gpu/common/stop_signals.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* const stopped_message =
    "\nStopped by %s before step %d of %d: the frames handed over are written whole\n";
const char* const stopped_in_phase_message = "Stopped by %s while %s: nothing was written\n";
const char* const phase_names[] = {"reading the inputs", "setting up the GPUs"};

volatile sig_atomic_t stop_signal = 0;

extern "C" void record_stop_signal(int signal_number) {
    stop_signal = signal_number;
}

void install(int signal_number) {
    struct sigaction action = {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

const char* signal_name(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace

void install_stop_signal_handlers() {
    install(SIGINT);
    install(SIGTERM);
    // A file size limit then fails a write like a full disk, which the writer handles, instead
    // of ending the process in the middle of a frame.
    signal(SIGXFSZ, SIG_IGN);
}

bool stop_requested_during(RunPhase phase) {
    const int signal_number = stop_signal;
    if (signal_number == 0)
        return false;
    std::fflush(stdout);
    std::fprintf(stderr, stopped_in_phase_message, signal_name(signal_number), phase_names[phase]);
    return true;
}

bool stop_requested_before_step(int t, int nT) {
    const int signal_number = stop_signal;
    if (signal_number == 0)
        return false;
    std::fflush(stdout);
    std::fprintf(stderr, stopped_message, signal_name(signal_number), t, nT);
    return true;
}

int run_exit_status(bool succeeded) {
    const int signal_number = stop_signal;
    if (signal_number != 0 && !succeeded)
        return 128 + signal_number;
    return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
}
