// Preloaded into a program (LD_PRELOAD) by the tests of a stop while the inputs are read: the
// first fopen of the file that VELMORA_TEST_RAISE_AT_OPEN names, as "rho.dat:SIGINT" or
// "rho.dat:SIGTERM", sends the process that signal just before the file is opened, as a Ctrl-C
// at the moment the program starts to read that file would. The programs open every input
// through fopen, on their main thread.
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = FILE* (*)(const char*, const char*);

bool raised = false;

bool is_requested(const char* path, const char* request, const char* colon) {
    const std::size_t length = static_cast<std::size_t>(colon - request);
    return std::strlen(path) == length && std::strncmp(path, request, length) == 0;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
    static const OpenFunction next_fopen = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "fopen"));
    const char* request = std::getenv("VELMORA_TEST_RAISE_AT_OPEN");
    const char* colon = request != nullptr ? std::strchr(request, ':') : nullptr;
    if (!raised && colon != nullptr && is_requested(path, request, colon)) {
        raised = true;
        raise(std::strcmp(colon + 1, "SIGTERM") == 0 ? SIGTERM : SIGINT);
    }
    return next_fopen(path, mode);
}
