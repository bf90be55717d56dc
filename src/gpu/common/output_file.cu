#include "gpu/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// As the kernel counts when it follows links.
const int max_link_hops = 40;

// The path a chain of links starting at `path` ends in: the file an open with O_CREAT would
// create when the chain dangles. A relative target is taken from the link's own folder.
std::string link_chain_end(std::string path) {
    for (int hop = 0; hop < max_link_hops; ++hop) {
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0)
            break;
        target[length] = '\0';
        const std::size_t slash = path.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            path = target;
        else
            path = path.substr(0, slash + 1) + target;
    }
    return path;
}

// A link that points to no file yet: the open would create its target, which needs a folder
// that exists and that the process may write into.
bool check_dangling_link() {
    const std::string target = link_chain_end(output_file_name);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(cannot_write_message, std::strerror(errno));
    return true;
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
    if (lstat(output_file_name, &status) == 0 && S_ISLNK(status.st_mode))
        return check_dangling_link();
    if (!may_write("."))
        return refuse(cannot_create_message, std::strerror(errno));
    return true;
}

bool start_output_writer(FloatWriterContext* writer, pthread_t* writer_thread, std::uint64_t frame_size) {
    return !stop_requested_during(phase_setting_up_gpus) &&
           start_float_writer(writer, writer_thread, frame_size, output_file_name);
}
