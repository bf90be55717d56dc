// The options that the VELMORA_CPU_* environment variables describe. A malformed value stops the
// program with a message that names the variable, rather than falling back to a default.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu_cuda/options.h"

namespace cpu_cuda {
namespace {

[[noreturn]] void invalid(const char* variable, const char* value, const std::string& expected) {
    std::fprintf(stderr, "velmora CPU backend: %s=%s is invalid: %s\n", variable, value, expected.c_str());
    std::exit(1);
}

// A plain decimal integer (digits only) no greater than limit, parsed from text[begin, end).
bool parse_unsigned(const char* text, std::size_t begin, std::size_t end, std::uint64_t limit,
                    std::uint64_t* value) {
    if (begin >= end) {
        return false;
    }
    std::uint64_t result = 0;
    for (std::size_t index = begin; index < end; ++index) {
        const char c = text[index];
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (result > (limit - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

int read_device_count() {
    const char* variable = "VELMORA_CPU_DEVICES";
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return 1;
    }
    std::uint64_t count = 0;
    if (!parse_unsigned(value, 0, std::strlen(value), max_devices, &count)) {
        invalid(variable, value, "expected a number of devices from 0 to 16");
    }
    return static_cast<int>(count);
}

std::uint64_t read_device_memory() {
    const char* variable = "VELMORA_CPU_DEVICE_MEMORY";
    const char* value = std::getenv(variable);
    if (value == nullptr) {
        return 16ull << 30;
    }
    const std::string expected = "expected a positive number of bytes, optionally followed by K, M or G";
    std::size_t length = std::strlen(value);
    unsigned int shift = 0;
    if (length > 0) {
        switch (value[length - 1]) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            default: break;
        }
    }
    if (shift != 0) {
        --length;
    }
    std::uint64_t number = 0;
    if (!parse_unsigned(value, 0, length, UINT64_MAX >> shift, &number) || number == 0) {
        invalid(variable, value, expected);
    }
    return number << shift;
}

// A two-valued variable: unset or off_value is false, on_value true, anything else an error.
bool read_switch(const char* variable, const char* off_value, const char* on_value, const char* expected) {
    const char* value = std::getenv(variable);
    if (value == nullptr || std::strcmp(value, off_value) == 0) {
        return false;
    }
    if (std::strcmp(value, on_value) == 0) {
        return true;
    }
    invalid(variable, value, expected);
}

bool read_streams_deferred() {
    return read_switch("VELMORA_CPU_STREAMS", "immediate", "deferred", "expected immediate or deferred");
}

bool read_shuffle_blocks() {
    return read_switch("VELMORA_CPU_SHUFFLE_BLOCKS", "0", "1", "expected 0 or 1");
}

// What a profiler would show of a program's streams: each creation, with its device and priority.
bool read_trace_streams() {
    return read_switch("VELMORA_CPU_TRACE_STREAMS", "0", "1", "expected 0 or 1");
}

// Calls item(begin, end) for each comma-separated item of value, [begin, end) its characters; an
// empty item (",," or a trailing comma) is passed on too, so that the caller refuses it.
template <typename Item>
void for_each_listed_item(const char* value, Item item) {
    const std::size_t length = std::strlen(value);
    for (std::size_t begin = 0; begin <= length;) {
        std::size_t end = begin;
        while (end < length && value[end] != ',') {
            ++end;
        }
        item(begin, end);
        begin = end + 1;
    }
}

// "g:m,g:m": device g cannot access device m. Empty: every pair can.
void read_no_peer(int device_count, bool (&no_peer)[max_devices][max_devices]) {
    const char* variable = "VELMORA_CPU_NO_PEER";
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return;
    }
    const std::string expected = "expected pairs g:m separated by commas, g and m two different devices below " +
                                 std::to_string(device_count) + " (VELMORA_CPU_DEVICES)";
    for_each_listed_item(value, [&](std::size_t begin, std::size_t end) {
        std::size_t colon = begin;
        while (colon < end && value[colon] != ':') {
            ++colon;
        }
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        if (colon == end || !parse_unsigned(value, begin, colon, max_devices, &from) ||
            !parse_unsigned(value, colon + 1, end, max_devices, &to) || from >= std::uint64_t(device_count) ||
            to >= std::uint64_t(device_count) || from == to) {
            invalid(variable, value, expected);
        }
        no_peer[from][to] = true;
    });
}

// "g,g": devices the binary holds no code for, as a GPU of an architecture the build left out.
void read_no_kernel_image(int device_count, bool (&no_kernel_image)[max_devices]) {
    const char* variable = "VELMORA_CPU_NO_KERNEL_IMAGE";
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return;
    }
    const std::string expected = "expected devices below " + std::to_string(device_count) +
                                 " (VELMORA_CPU_DEVICES) separated by commas";
    for_each_listed_item(value, [&](std::size_t begin, std::size_t end) {
        std::uint64_t device = 0;
        if (!parse_unsigned(value, begin, end, max_devices, &device) || device >= std::uint64_t(device_count)) {
            invalid(variable, value, expected);
        }
        no_kernel_image[device] = true;
    });
}

// "function:signal": the first call of cudaGetDeviceCount, cudaStreamCreateWithPriority,
// cudaMallocHost or cudaDeviceSynchronize raises SIGINT or SIGTERM in the calling thread. Empty:
// no call does.
void read_raise(RaisePoint* point, int* signal_number) {
    const char* variable = "VELMORA_CPU_RAISE";
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return;
    }
    const struct {
        const char* name;
        RaisePoint point;
    } calls[] = {{"cudaGetDeviceCount", RaisePoint::device_count_query},
                 {"cudaStreamCreateWithPriority", RaisePoint::stream_creation},
                 {"cudaMallocHost", RaisePoint::pinned_allocation},
                 {"cudaDeviceSynchronize", RaisePoint::device_synchronization}};
    const struct {
        const char* name;
        int number;
    } signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    const std::string text = value;
    const std::size_t colon = text.find(':');
    for (const auto& call : calls) {
        for (const auto& named : signals) {
            if (colon != std::string::npos && text.compare(0, colon, call.name) == 0 &&
                text.compare(colon + 1, std::string::npos, named.name) == 0) {
                *point = call.point;
                *signal_number = named.number;
                return;
            }
        }
    }
    invalid(variable, value,
            "expected cudaGetDeviceCount, cudaStreamCreateWithPriority, cudaMallocHost or cudaDeviceSynchronize, a "
            "colon, and SIGINT or SIGTERM");
}

}  // namespace

Options options_from_environment() {
    Options options;
    options.device_count = read_device_count();
    options.device_memory = read_device_memory();
    options.deferred = read_streams_deferred();
    options.shuffle_blocks = read_shuffle_blocks();
    options.trace_streams = read_trace_streams();
    read_no_peer(options.device_count, options.no_peer);
    read_no_kernel_image(options.device_count, options.no_kernel_image);
    read_raise(&options.raise_at, &options.raise_signal);
    return options;
}

}  // namespace cpu_cuda
