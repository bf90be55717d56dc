#include "gpu/common/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const cannot_open_message = "Error: %s is closed and /dev/null cannot be opened in its place: %s\n";
const char* const stream_names[] = {"standard input", "standard output", "standard error"};

bool is_closed(int descriptor) {
    return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

// An open takes the lowest free descriptor: with the ones below already open, that is this one.
bool open_closed_standard_streams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (!is_closed(descriptor))
            continue;
        if (open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) {
            std::fprintf(stderr, cannot_open_message, stream_names[descriptor], std::strerror(errno));
            return false;
        }
    }
    return true;
}
