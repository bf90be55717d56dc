// Preloaded into a program (LD_PRELOAD) by the tests of a file that cannot be opened: an open of
// the path that VELMORA_TEST_REFUSE_OPEN names fails with EACCES, as it would for a file the user
// may not use; every other open goes on as usual. The programs call open, never open64.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    const char* refused = std::getenv("VELMORA_TEST_REFUSE_OPEN");
    if (refused != nullptr && std::strcmp(path, refused) == 0) {
        errno = EACCES;
        return -1;
    }
    // The mode is passed only with the flags that create a file.
    int mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    }
    static const OpenFunction next_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    return next_open(path, flags, mode);
}
