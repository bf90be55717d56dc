// Captures what the code under test writes to standard output and standard error, byte for
// byte, by pointing file descriptors 1 and 2 at temporary files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Bytes captured from standard output and standard error between start_console_capture and
// stop_console_capture.
struct ConsoleText {
    std::string out;
    std::string err;
};

namespace console_capture_detail {

// saved_fd duplicates the original descriptor so it can be restored; file is the temporary file
// the descriptor points at meanwhile.
struct Redirection {
    int saved_fd;
    std::FILE* file;
};

inline Redirection redirect(std::FILE* stream, int fd) {
    // Flushing first keeps text already buffered in the stream out of the capture.
    std::fflush(stream);
    Redirection redirection{dup(fd), std::tmpfile()};
    dup2(fileno(redirection.file), fd);
    return redirection;
}

// Flushes buffered text into the temporary file, restores the original descriptor, then reads the
// file back from its start.
inline std::string restore(std::FILE* stream, int fd, Redirection redirection) {
    std::fflush(stream);
    dup2(redirection.saved_fd, fd);
    close(redirection.saved_fd);
    std::string text;
    std::rewind(redirection.file);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, redirection.file)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(redirection.file);
    return text;
}

// These statics carry each redirection from start to stop, so a second start before stop loses the
// saved descriptors.
inline Redirection& out_redirection() {
    static Redirection redirection{};
    return redirection;
}

inline Redirection& err_redirection() {
    static Redirection redirection{};
    return redirection;
}

}  // namespace console_capture_detail

inline void start_console_capture() {
    console_capture_detail::out_redirection() = console_capture_detail::redirect(stdout, STDOUT_FILENO);
    console_capture_detail::err_redirection() = console_capture_detail::redirect(stderr, STDERR_FILENO);
}

inline ConsoleText stop_console_capture() {
    ConsoleText text;
    text.out = console_capture_detail::restore(stdout, STDOUT_FILENO, console_capture_detail::out_redirection());
    text.err = console_capture_detail::restore(stderr, STDERR_FILENO, console_capture_detail::err_redirection());
    return text;
}
