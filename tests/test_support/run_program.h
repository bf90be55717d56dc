// Runs a program as a child process in a working directory of the test's choosing, with extra
// environment variables, and collects its standard output, standard error and exit status.
// The test process itself never changes directory, so tests may run programs side by side.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

struct ProgramRun {
    // The program's exit status; 128 + the signal number when a signal ended it, as a shell shows
    // it; 127 when it could not be started, 126 when it could not take the user it was to run
    // as, -1 when no child process could be made.
    int exit_status;
    std::string out;
    std::string err;
    // The signal that ended the program, 0 when it exited: a shell tells the two apart.
    int end_signal = 0;
};

// How the child starts besides its environment: the signals it starts with ignored, as a shell
// starts a background job of a script with SIGINT ignored; the standard descriptors it starts
// with closed, as `prog >&-` or a batch launcher starts it; and, when `user` is not 0, the user
// and group it runs as (a test running as root runs a program as an unprivileged user so).
struct ChildStart {
    std::vector<int> ignored_signals;
    std::vector<int> closed_descriptors;
    uid_t user = 0;
    gid_t group = 0;
};

// The user and group "nobody" of Debian, which owns no file of the tests.
const uid_t unprivileged_user = 65534;
const gid_t unprivileged_group = 65534;

// A fresh, empty directory under $TMPDIR (or /tmp); the caller removes it.
inline std::string make_temp_directory() {
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root != nullptr && root[0] != '\0' ? root : "/tmp") + "/velmora_run_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        return std::string();
    }
    return std::string(buffer.data());
}

namespace run_program_detail {

inline std::string read_and_remove(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(file);
    }
    std::remove(path.c_str());
    return text;
}

// The current environment with each "NAME=value" of `additions` replacing or extending it.
inline std::vector<std::string> merged_environment(const std::vector<std::string>& additions) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        merged.emplace_back(*entry);
    }
    for (const std::string& addition : additions) {
        const std::string name = addition.substr(0, addition.find('=') + 1);
        bool replaced = false;
        for (std::string& entry : merged) {
            if (entry.compare(0, name.size(), name) == 0) {
                entry = addition;
                replaced = true;
            }
        }
        if (!replaced) {
            merged.push_back(addition);
        }
    }
    return merged;
}

}  // namespace run_program_detail

// Runs `program` (an absolute path, since the child changes directory first) with `arguments`
// in `working_directory`; `environment` holds "NAME=value" entries added to the current
// environment. Standard output and error go through files outside the working directory, so
// the program finds there only what it and the test put there. while_running, when given, is
// called with the child's process id once it has started, before the wait for its end.
inline ProgramRun run_program(const std::string& program, const std::string& working_directory,
                              const std::vector<std::string>& environment,
                              const std::vector<std::string>& arguments = {},
                              const std::function<void(pid_t)>& while_running = nullptr,
                              const ChildStart& start = {}) {
    ProgramRun run{-1, std::string(), std::string()};
    const std::string capture_directory = make_temp_directory();
    if (capture_directory.empty()) {
        return run;
    }
    const std::string out_path = capture_directory + "/stdout";
    const std::string err_path = capture_directory + "/stderr";

    // Everything the child needs is built before the fork: between fork and exec a child of a
    // multithreaded process may only make async-signal-safe calls.
    std::vector<std::string> argument_strings{program};
    argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_strings) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment_strings = run_program_detail::merged_environment(environment);
    std::vector<char*> envp;
    for (std::string& entry : environment_strings) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
            _exit(127);
        }
        close(out_fd);
        close(err_fd);
        for (const int descriptor : start.closed_descriptors) {
            close(descriptor);
        }
        // The stop signals start at their defaults whatever the tests were started with (a
        // background job of a script ignores SIGINT), unless the test asks for them ignored.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        for (const int signal_number : start.ignored_signals) {
            signal(signal_number, SIG_IGN);
        }
        if (start.user != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(start.group) != 0 || setuid(start.user) != 0)) {
            _exit(126);
        }
        if (chdir(working_directory.c_str()) != 0) {
            _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (child > 0) {
        if (while_running) {
            while_running(child);
        }
        int status = 0;
        pid_t waited = -1;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == child && WIFEXITED(status)) {
            run.exit_status = WEXITSTATUS(status);
        } else if (waited == child && WIFSIGNALED(status)) {
            run.exit_status = 128 + WTERMSIG(status);
            run.end_signal = WTERMSIG(status);
        }
    }
    run.out = run_program_detail::read_and_remove(out_path);
    run.err = run_program_detail::read_and_remove(err_path);
    rmdir(capture_directory.c_str());
    return run;
}

// A while_running callback for a program that must not block: the child gets SIGKILL when it has
// not ended within `seconds`, so the test ends either way (with exit status 137 then).
inline std::function<void(pid_t)> kill_after(int seconds) {
    return [seconds](pid_t child) {
        for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 10) {
            siginfo_t info{};
            // WNOWAIT leaves the ended child for run_program to collect.
            if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
                return;
            }
            usleep(10000);
        }
        kill(child, SIGKILL);
    };
}
