#include "gpu/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gpu/common/stop_signals.h"

namespace {

const char* const output_file_name = "genout.dat";

const char* const cannot_write_message = "Error: %s cannot be written: %s\n";
const char* const cannot_create_message = "Error: %s cannot be created in the working directory: %s\n";
const char* const not_regular_reason = "it is not a regular file";

bool refuse(const char* message, const char* reason) {
    std::fflush(stdout);
    std::fprintf(stderr, message, output_file_name, reason);
    return false;
}

// With the effective ids, which are the ones the later open is made with.
bool may_write(const char* path) {
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

}  // namespace

// A FIFO is never opened: opening it for writing would block the run until a reader comes.
bool check_output_file() {
    struct stat status;
    if (stat(output_file_name, &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return refuse(cannot_write_message, std::strerror(EISDIR));
        if (!S_ISREG(status.st_mode))
            return refuse(cannot_write_message, not_regular_reason);
        if (!may_write(output_file_name))
            return refuse(cannot_write_message, std::strerror(errno));
        return true;
    }
    if (errno != ENOENT)
        return refuse(cannot_write_message, std::strerror(errno));
    if (!may_write("."))
        return refuse(cannot_create_message, std::strerror(errno));
    return true;
}

bool start_output_writer(FloatWriterContext* writer, pthread_t* writer_thread, std::uint64_t frame_size) {
    return !stop_requested_during(phase_setting_up_gpus) &&
           start_float_writer(writer, writer_thread, frame_size, output_file_name);
}
