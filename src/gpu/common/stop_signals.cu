#include "gpu/common/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const stopped_message =
    "\nStopped by %s before step %d of %d: the frames handed over are written whole\n";
const char* const stopped_in_phase_message = "Stopped by %s while %s: nothing was written\n";
const char* const phase_names[] = {"reading the inputs", "setting up the GPUs"};

// The first stop signal only: the message names it and the process ends by it, so a second one
// of the other kind during the orderly stop may change neither. The handler may run on any
// thread, concurrently with another, so the first is kept by a compare-and-swap, which is
// async-signal-safe on a lock-free atomic.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");

// Main thread only: the stop is told once, however many places ask for it on the way out.
bool stop_reported = false;

extern "C" void record_stop_signal(int signal_number) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal_number);
}

void install(int signal_number) {
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

const char* signal_name(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : "SIGTERM";
}

// True for the first ask that finds the stop, which tells it after what stdout holds so far.
bool first_report_of_stop() {
    if (stop_reported)
        return false;
    stop_reported = true;
    std::fflush(stdout);
    return true;
}

// A shell tells a program that handled Ctrl-C and exited from one that was ended by it only by
// the wait status: an exit status of 130 would let a script's loop go on to its next case.
[[noreturn]] void end_by_signal(int signal_number) {
    std::fflush(stdout);
    std::fflush(stderr);
    signal(signal_number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal_number);
    std::_Exit(128 + signal_number);
}

}  // namespace

void install_stop_signal_handlers() {
    install(SIGINT);
    install(SIGTERM);
    // A file size limit then fails a write like a full disk, which the writer handles, instead
    // of ending the process in the middle of a frame.
    signal(SIGXFSZ, SIG_IGN);
}

bool stop_pending() {
    return stop_signal != 0;
}

bool stop_requested_during(RunPhase phase) {
    const int signal_number = stop_signal;
    if (signal_number != 0 && first_report_of_stop())
        std::fprintf(stderr, stopped_in_phase_message, signal_name(signal_number), phase_names[phase]);
    return signal_number != 0;
}

bool stop_requested_before_step(int t, int nT) {
    const int signal_number = stop_signal;
    if (signal_number != 0 && first_report_of_stop())
        std::fprintf(stderr, stopped_message, signal_name(signal_number), t, nT);
    return signal_number != 0;
}

int end_process(bool succeeded) {
    if (succeeded)
        return EXIT_SUCCESS;
    const int signal_number = stop_signal;
    if (signal_number != 0)
        end_by_signal(signal_number);
    return EXIT_FAILURE;
}
