/*
 * Runs the importer in a forked child and carries its result back through a pipe: one status byte,
 * then either a face count and the raw faces, or the text of a message. The child sets its own
 * resource limits before it imports and ends without returning. The parent reads against a
 * wall-clock deadline, then reaps the child, and weighs the deadline, the wait status, the status
 * byte and the completeness of the data, in that order, to return faces or throw one error. The
 * pipe is read before the wait because a child with much to send blocks once the pipe is full.
 */
#include "ImportProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child sends first: faces follow, or a message, or it ran out of memory.
enum TStatus : char { sFaces = 'F', sError = 'E', sMemory = 'M' };

// A write to a pipe may take only part of the data, so this goes on from where the last one
// stopped. A size of zero succeeds without a write, which covers an empty message or no faces.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

[[noreturn]] void childMain(int out, const std::filesystem::path& input, const TImportOptions& options,
                            const TImportLimits& limits) {
    const rlim_t seconds = limits.Seconds;
    const rlimit cpu{seconds, seconds + 5}; // SIGXCPU, and SIGKILL if that is ignored
    // Megabytes to bytes: 16384 << 20 is 17179869184.
    const rlim_t bytes = rlim_t(limits.MegaBytes) << 20;
    const rlimit memory{bytes, bytes};
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_AS, &memory);
    setrlimit(RLIMIT_CORE, &core);

    std::vector<TFace> faces;
    char status = sFaces;
    std::string message;
    try {
        faces = ImportMesh(input, options);
    } catch (const std::bad_alloc&) {
        status = sMemory;
    } catch (const std::exception& e) {
        message = e.what();
        // The library reports an allocation that failed as its own error.
        status = message.find("bad_alloc") != std::string::npos ? sMemory : sError;
    }
    if (options.Finished)
        options.Finished();
    const std::uint64_t count = faces.size();
    // The count goes ahead of the faces so that the parent can allocate the whole array before
    // reading them. A message has no length in front; the closing of the pipe ends it.
    const bool sent =
        writeAll(out, &status, 1) &&
        (status == sFaces ? writeAll(out, &count, sizeof count) &&
                                writeAll(out, faces.data(), faces.size() * sizeof(TFace))
                          : writeAll(out, message.data(), message.size()));
    // _exit skips the exit handlers and stream buffers that fork copied from the parent, which
    // would otherwise run or be flushed twice.
    _exit(sent ? 0 : 3);
}

// Reads exactly `size` bytes unless the pipe ends or the deadline passes;
// returns how many arrived. `timedOut` is set at the deadline.
std::size_t readUntil(int fd, void* data, std::size_t size,
                      std::chrono::steady_clock::time_point deadline, bool& timedOut) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // Waits a second at most, then reckons the time left again; the cap also keeps the value
        // within an int.
        const int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, bytes + done, std::min<std::size_t>(size - done, 1 << 24));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the pipe; the caller sees it as a count below `size`.
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

std::string signalName(int signal) {
    const char* name = sigabbrev_np(signal);
    const char* text = sigdescr_np(signal);
    return std::string("SIG") + (name != nullptr ? name : std::to_string(signal).c_str()) +
           (text != nullptr ? std::string(", ") + text : std::string());
}

} // namespace

TFaceArray ImportInChild(const std::filesystem::path& input, const TImportOptions& options,
                         const TImportLimits& limits) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw TImportError(std::string("cannot start the importer: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw TImportError(std::string("cannot start the importer: ") + std::strerror(error));
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        childMain(pipeFds[1], input, options, limits);
    }
    ::close(pipeFds[1]);
    // With the parent's copy of the write end closed, the child's exit ends the pipe; otherwise
    // reads would wait for the deadline.
    const int in = pipeFds[0];

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(3 * std::uint64_t(limits.Seconds));
    bool timedOut = false;
    char status = 0;
    std::uint64_t count = 0;
    std::string message;
    TFaceArray faces;
    bool complete = false;
    try {
        if (readUntil(in, &status, 1, deadline, timedOut) == 1) {
            if (status == sFaces) {
                // The count is checked before it sizes an allocation. A count of 0 reads nothing
                // and is complete.
                if (readUntil(in, &count, sizeof count, deadline, timedOut) == sizeof count &&
                    count <= std::uint64_t(TFaceArray::MaxLength)) {
                    faces = TFaceArray(std::int64_t(count));
                    complete = readUntil(in, faces.data(), faces.ByteSize(), deadline, timedOut) ==
                               faces.ByteSize();
                }
            } else {
                char buffer[4096];
                for (std::size_t n; (n = readUntil(in, buffer, sizeof buffer, deadline, timedOut)) != 0;)
                    message.append(buffer, n);
                complete = true;
            }
        }
    } catch (const std::bad_alloc&) {
        ::kill(child, SIGKILL);
        ::close(in);
        ::waitpid(child, nullptr, 0);
        throw TImportError("not enough memory for the faces the importer read");
    }
    if (timedOut)
        ::kill(child, SIGKILL);
    ::close(in);
    // The read end is closed by now, so a child still writing fails instead of blocking this wait
    // forever.
    int wstatus = 0;
    rusage usage{};
    while (::wait4(child, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    // Dropping the fractions loses less than 2 s in all, while the hard limit lies 5 s above
    // `Seconds`, so a SIGKILL from that limit still passes the test below.
    const auto cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;

    const std::string time = "the importer took longer than the time limit (" +
                             std::to_string(limits.Seconds) + " s)";
    const std::string memory = "the importer needed more memory than the limit (" +
                               std::to_string(limits.MegaBytes) + " MB)";
    // Comes before the signal test, which would otherwise report the parent's own SIGKILL as a
    // crash.
    if (timedOut)
        throw TImportError(time);
    if (WIFSIGNALED(wstatus)) {
        const int signal = WTERMSIG(wstatus);
        if (signal == SIGXCPU || (signal == SIGKILL && cpuSeconds >= limits.Seconds))
            throw TImportError(time);
        throw TImportError("the importer was killed by a signal (" + signalName(signal) + ")");
    }
    if (status == sMemory)
        throw TImportError(memory);
    if (!complete || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
        throw TImportError("the importer's output was cut short");
    if (status == sError)
        throw TImportError(message.empty() ? "the importer failed" : message);
    if (status != sFaces)
        throw TImportError("the importer's output was cut short");
    return faces;
}
