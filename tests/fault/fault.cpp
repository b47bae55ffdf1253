// Faults on request, for the tests of what the programs leave behind when a
// file system call fails or is slow. Preloaded (LD_PRELOAD) into a program:
//   FAULT_RENAME_TO=SUFFIX     rename() onto a name ending in SUFFIX fails (EIO)
//   FAULT_RENAME_DELAY_MS=N    ... or, with this, waits N ms and then renames
//   FAULT_LINK_TO=SUFFIX       linkat() onto a name ending in SUFFIX fails (EIO)
//   FAULT_FSYNC_FOLDER=1       fsync() of a folder fails (EIO)
//   FAULT_OPEN_DELAY_MS=N      open() of a path that contains FAULT_OPEN_MATCH
//                              waits N ms first, as on a slow disk; on every
//                              thread but FAULT_OPEN_SPARE_THREAD (a thread id)
//   FAULT_PIPE_WRITE_DELAY_MS=N write() to a pipe waits N ms first, so that
//                              writers on several threads meet
// A test that links it in (rather than preloading it) gets the same faults
// in its own process, and hands them on to the programs it starts with
// LD_PRELOAD.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

template <class F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void pause(long ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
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
        pause(std::atol(delay));
    }
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    const char* suffix = std::getenv("FAULT_LINK_TO");
    if (suffix != nullptr && *suffix != '\0' && endsWith(to, suffix)) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from,
                                                                          toFolder, to, flags);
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

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const char* delay = std::getenv("FAULT_OPEN_DELAY_MS");
    const char* match = std::getenv("FAULT_OPEN_MATCH");
    const char* spare = std::getenv("FAULT_OPEN_SPARE_THREAD");
    if (delay != nullptr && match != nullptr && *match != '\0' && std::strstr(path, match) &&
        (spare == nullptr || std::atol(spare) != long(gettid())))
        pause(std::atol(delay));
    return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    struct stat st;
    if (const char* delay = std::getenv("FAULT_PIPE_WRITE_DELAY_MS");
        delay != nullptr && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        pause(std::atol(delay));
    return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

} // extern "C"
