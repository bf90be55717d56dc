/*
 * Checks how the CPU backend takes its configuration from VELMORA_CPU_* environment variables:
 * malformed values must stop the program with exit status 1 and a message naming the variable, and
 * well-formed ones must set the device count, memory, peer access, stream mode and block order.
 * Tests that depend on the first runtime call reading the environment, or that end the program,
 * run inside death tests so the surrounding process keeps its own configuration. Each test unsets
 * every listed variable first, so values from the shell or an earlier test cannot leak in.
 */
#include <signal.h>

#include <cstdlib>
#include <string>

#include "emulated_devices.h"

namespace {

// The variables that clear_configuration removes before each test sets only the ones it needs.
const char* const configuration_variables[] = {"VELMORA_CPU_DEVICES", "VELMORA_CPU_DEVICE_MEMORY",
                                               "VELMORA_CPU_NO_PEER", "VELMORA_CPU_STREAMS",
                                               "VELMORA_CPU_SHUFFLE_BLOCKS", "VELMORA_CPU_TRACE_STREAMS",
                                               "VELMORA_CPU_RAISE"};

void clear_configuration() {
    for (const char* variable : configuration_variables) {
        unsetenv(variable);
    }
}

// The message as a regular expression that matches only itself.
std::string literal(const std::string& text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string(".[]{}()\\*+?|^$").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

// One rejected value for one variable; the pair is spliced into the expected message.
struct Malformed {
    const char* variable;
    const char* value;
};

class MalformedEnvironment : public ::testing::TestWithParam<Malformed> {
  protected:
    // Runs each death-test statement in a freshly started copy of the program rather than a plain
    // fork of this one.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A value the backend cannot read stops the program with a message naming it, instead of
// silently running with a default configuration.
TEST_P(MalformedEnvironment, StopsWithAMessageAndStatusOne) {
    const Malformed bad = GetParam();
    // The expected stderr is this prefix, then some reason text, then a newline, and nothing more.
    const std::string message = std::string("velmora CPU backend: ") + bad.variable + "=" + bad.value + " is invalid: ";
    // A valid device count is set first, so each case fails only on its own variable; when the
    // case is the device count itself, setenv overwrites it. If neither reset_from_environment nor
    // cudaGetDeviceCount stops the program, exit(0) fails the expectation of status 1.
    EXPECT_EXIT(
        {
            clear_configuration();
            setenv("VELMORA_CPU_DEVICES", "2", 1);
            setenv(bad.variable, bad.value, 1);
            int count = 0;
            cpu_cuda::reset_from_environment();
            cudaGetDeviceCount(&count);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), literal(message) + ".+\n$");
}

// The values contain characters that gtest does not allow in test names, so cases are named by
// index.
INSTANTIATE_TEST_SUITE_P(
    Values, MalformedEnvironment,
    ::testing::Values(Malformed{"VELMORA_CPU_DEVICES", "17"},
                      Malformed{"VELMORA_CPU_DEVICES", "two"}, Malformed{"VELMORA_CPU_DEVICES", "-1"},
                      Malformed{"VELMORA_CPU_DEVICES", "2x"}, Malformed{"VELMORA_CPU_DEVICES", ""},
                      Malformed{"VELMORA_CPU_DEVICE_MEMORY", "0"}, Malformed{"VELMORA_CPU_DEVICE_MEMORY", "1.5G"},
                      Malformed{"VELMORA_CPU_DEVICE_MEMORY", "12T"}, Malformed{"VELMORA_CPU_DEVICE_MEMORY", "G"},
                      Malformed{"VELMORA_CPU_DEVICE_MEMORY", "4 K"},
                      Malformed{"VELMORA_CPU_DEVICE_MEMORY", "99999999999999999999"},
                      Malformed{"VELMORA_CPU_DEVICE_MEMORY", "17179869184G"},
                      Malformed{"VELMORA_CPU_NO_PEER", "0:2"}, Malformed{"VELMORA_CPU_NO_PEER", "0:0"},
                      Malformed{"VELMORA_CPU_NO_PEER", "0-1"}, Malformed{"VELMORA_CPU_NO_PEER", "0:1,"},
                      Malformed{"VELMORA_CPU_NO_PEER", ":1"}, Malformed{"VELMORA_CPU_STREAMS", "Deferred"},
                      Malformed{"VELMORA_CPU_STREAMS", "lazy"}, Malformed{"VELMORA_CPU_SHUFFLE_BLOCKS", "yes"},
                      Malformed{"VELMORA_CPU_SHUFFLE_BLOCKS", "2"}, Malformed{"VELMORA_CPU_TRACE_STREAMS", "yes"},
                      Malformed{"VELMORA_CPU_RAISE", "cudaGetDeviceCount"},
                      Malformed{"VELMORA_CPU_RAISE", "cudaMalloc:SIGTERM"},
                      Malformed{"VELMORA_CPU_RAISE", "cudaGetDeviceCount:SIGKILL"},
                      Malformed{"VELMORA_CPU_RAISE", "cudaGetDeviceCount:SIGTERM:"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return "Case" + std::to_string(info.index); });

// Without reset() the first runtime call takes its configuration from the environment.
TEST(Environment, FirstRuntimeCallReadsIt) {
    // No reset precedes the call, so a count of 3 can only come from the environment; exit code 2
    // marks a mismatch.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            clear_configuration();
            setenv("VELMORA_CPU_DEVICES", "3", 1);
            int count = 0;
            cudaGetDeviceCount(&count);
            std::exit(count == 3 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// The named call raises the signal in the calling thread, at its first call only, so a program's
// handler has seen it when the call returns; no other call raises it.
TEST(Environment, RaiseSendsTheSignalAtTheFirstCallOfTheNamedFunctionOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // cudaGetDeviceCount runs first to load the configuration without raising, since it is not the
    // named function; before must then be 0, after_first 1, and the second stream creation must
    // leave the count at 1.
    EXPECT_EXIT(
        {
            static volatile sig_atomic_t received = 0;
            signal(SIGTERM, [](int) { received = received + 1; });
            clear_configuration();
            setenv("VELMORA_CPU_RAISE", "cudaStreamCreateWithPriority:SIGTERM", 1);
            int count = 0;
            cudaGetDeviceCount(&count);
            const int before = received;
            cudaStream_t first = nullptr;
            cudaStream_t second = nullptr;
            cudaStreamCreateWithPriority(&first, cudaStreamNonBlocking, 0);
            const int after_first = received;
            cudaStreamCreateWithPriority(&second, cudaStreamNonBlocking, 0);
            std::exit(before == 0 && after_first == 1 && received == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs in-process; the values are read at reset_from_environment and cleared right away, so
// nothing later can read them again.
TEST(Environment, WellFormedValuesConfigureTheDevices) {
    clear_configuration();
    setenv("VELMORA_CPU_DEVICES", "3", 1);
    setenv("VELMORA_CPU_DEVICE_MEMORY", "2M", 1);
    setenv("VELMORA_CPU_NO_PEER", "0:1,2:0", 1);
    setenv("VELMORA_CPU_STREAMS", "deferred", 1);
    setenv("VELMORA_CPU_SHUFFLE_BLOCKS", "1", 1);
    cpu_cuda::reset_from_environment();
    clear_configuration();

    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 3);
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    // "2M" gives 2 << 20 = 2097152 bytes per device.
    EXPECT_EQ(total_bytes, std::size_t{2} << 20);
    struct Pair {
        int device;
        int peer;
        int can_access;
    };
    // "0:1,2:0" refuses only the listed directions, 0 to 1 and 2 to 0; the reversed pairs 1 to 0
    // and 0 to 2 stay allowed.
    for (const Pair& pair : {Pair{0, 1, 0}, Pair{1, 0, 1}, Pair{2, 0, 0}, Pair{0, 2, 1}}) {
        int can_access = -1;
        ASSERT_EQ(cudaDeviceCanAccessPeer(&can_access, pair.device, pair.peer), cudaSuccess);
        EXPECT_EQ(can_access, pair.can_access) << pair.device << " -> " << pair.peer;
    }
    // Deferred: a queued kernel is not visible before its stream is waited for.
    float* pinned = nullptr;
    // Pinned host memory lets the host read the kernel's result directly.
    ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(float)), cudaSuccess);
    pinned[0] = 1.0f;
    // Two blocks of 32 threads write i + 5 to all 64 values on the default stream; in deferred
    // mode nothing has run yet, so pinned[0] keeps 1.
    launch_kernel(fill_with_index, dim3(2), dim3(32), 0, pinned, 64, 5.0f);
    EXPECT_EQ(pinned[0], 1.0f);
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    EXPECT_EQ(pinned[0], 5.0f);

    setenv("VELMORA_CPU_DEVICE_MEMORY", "123", 1);
    cpu_cuda::reset_from_environment();
    clear_configuration();
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    EXPECT_EQ(total_bytes, 123u);
    // Restores one device so later tests in this process do not inherit three.
    cpu_cuda::reset(emulated(1));
}

}  // namespace
