#include "gpu/common/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The process ends by the signal its stop message named: a second stop signal of the other kind
// during the orderly stop (a Ctrl-C after a scheduler's SIGTERM, or the reverse) changes neither.
TEST(StopSignals, TheProcessEndsByTheFirstStopSignalThatCame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int first;
        int second;
        const char* told;
    } cases[] = {{SIGINT, SIGTERM, "Stopped by SIGINT while reading the inputs"},
                 {SIGTERM, SIGINT, "Stopped by SIGTERM while reading the inputs"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        EXPECT_EXIT(
            {
                // Whatever the tests were started with: a background job starts with SIGINT ignored.
                std::signal(SIGINT, SIG_DFL);
                std::signal(SIGTERM, SIG_DFL);
                install_stop_signal_handlers();
                std::raise(c.first);
                stop_requested_during(phase_reading_inputs);
                std::raise(c.second);
                end_process(false);
            },
            ::testing::KilledBySignal(c.first), c.told);
    }
}

}  // namespace
