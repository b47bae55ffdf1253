// Faults on request, for the tests of what the programs leave behind when a
// file system call fails or is slow. Preloaded (LD_PRELOAD) into a program:
//   FAULT_RENAME_TO=SUFFIX     rename() onto a name ending in SUFFIX fails (EIO)
//   FAULT_RENAME_DELAY_MS=N    ... or, with this, waits N ms and then renames
//   FAULT_FSYNC_FOLDER=1       fsync() of a folder fails (EIO)
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

bool endsWith(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

template <class F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) {
    const char* suffix = std::getenv("FAULT_RENAME_TO");
    if (suffix != nullptr && *suffix != '\0' && endsWith(to, suffix)) {
        const char* delay = std::getenv("FAULT_RENAME_DELAY_MS");
        if (delay == nullptr) {
            errno = EIO;
            return -1;
        }
        const long ms = std::atol(delay);
        timespec wait{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int fsync(int fd) {
    struct stat st;
    if (std::getenv("FAULT_FSYNC_FOLDER") != nullptr && fstat(fd, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

} // extern "C"
