#include "ConvertProcess.h"

#include "KrvFile.h"
#include "OutputFile.h"
#include "Readable.h"
#include "RegularFile.h"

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
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child tells its parent, a byte each and what follows it.
enum TMessage : char {
    mSize = 'S',    // u64: bytes read so far, the input and the files it names
    mWriting = 'W', // reading is done; writing has begun
    mDone = 'D',    // u64 faces, then the bounds: the output is in place
    mFailed = 'E',  // u32 length, then the message: failed on the current side
    mMemory = 'M',  // an allocation failed
};

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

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

// The child's end of the pipe, for the allocation-failure handler.
int ChildOut = -1;

// Called instead of throwing std::bad_alloc, anywhere in the child: some
// code does not survive one (it aborts, or carries on with what it lacks),
// so the child says so and ends at once.
void outOfMemory() {
    const char message = mMemory;
    (void)!::write(ChildOut, &message, 1);
    _exit(4);
}

struct TChildLimits {
    unsigned Seconds;
    std::uint64_t MegaBytes;
};

TChildLimits limitsFor(const TConvertLimits& given, std::uint64_t bytes) {
    return {given.Seconds != 0 ? given.Seconds : DefaultSeconds(bytes),
            given.MegaBytes != 0 ? given.MegaBytes : DefaultMegaBytes(bytes)};
}

void applyLimits(const TChildLimits& limits) {
    // Processor time is only a backstop for the parent's clock: SIGXCPU a
    // second past it, SIGKILL if that is ignored.
    const rlimit cpu{rlim_t(limits.Seconds) + 1, rlim_t(limits.Seconds) + 3};
    const rlimit memory{rlim_t(limits.MegaBytes * MiB), rlim_t(limits.MegaBytes * MiB)};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_AS, &memory);
}

[[noreturn]] void childMain(int out, pid_t parent, const std::filesystem::path& input,
                            const std::filesystem::path& output, const TExportFormat& format,
                            TImportOptions options, const TConvertLimits& given,
                            std::uint64_t inputBytes) {
    // Dies with the parent, also if it went before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        _exit(5);
    // Nothing of the libraries' reaches the terminal: the parent says what
    // happened, in one line.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    // A file size limit set by the caller fails the write ("File too large")
    // instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Growing limits are raised from here as files are opened; the limits
    // given on the command line are final.
    const bool grows = given.Seconds == 0 || given.MegaBytes == 0;
    if (grows) {
        const rlimit open{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CPU, &open);
        setrlimit(RLIMIT_AS, &open);
    }
    applyLimits(limitsFor(given, inputBytes));
    ChildOut = out;
    std::set_new_handler(outOfMemory);

    std::uint64_t read = 0;
    options.FileOpened = [&](std::uint64_t bytes) {
        read += bytes;
        if (read <= inputBytes)
            return;
        if (grows)
            applyLimits(limitsFor(given, read));
        const char message = mSize;
        writeAll(out, &message, 1);
        writeAll(out, &read, sizeof read);
    };

    std::string message;
    try {
        std::vector<TFace> imported;
        TFaceArray krv;
        std::span<const TFace> faces;
        bool isKrv = false;
        {
            const int fd = OpenRegularFile(input);
            char magic[4] = {};
            isKrv = ::read(fd, magic, 4) == 4 && std::string(magic, 4) == "KRV!";
            ::close(fd);
        }
        if (isKrv) {
            TKrvFile file(input);
            krv = ReadKrv(file);
            faces = {krv.data(), std::size_t(krv.Length())};
        } else {
            imported = ImportMesh(input, options);
            faces = imported;
        }
        const char phase = mWriting;
        writeAll(out, &phase, 1);
        ExportMesh(faces, output, format);
        const TBounds bounds = BoundsOf(faces);
        const std::uint64_t count = faces.size();
        const char done = mDone;
        _exit(writeAll(out, &done, 1) && writeAll(out, &count, sizeof count) &&
                      writeAll(out, &bounds, sizeof bounds)
                  ? 0
                  : 3);
    } catch (const TKrvError& e) {
        message = e.Reason();
    } catch (const std::exception& e) {
        message = e.what();
    }
    const char failed = mFailed;
    message = Readable(message, MessageLimit);
    const auto length = std::uint32_t(message.size());
    _exit(writeAll(out, &failed, 1) && writeAll(out, &length, sizeof length) &&
                  writeAll(out, message.data(), message.size())
              ? 0
              : 3);
}

// Reads what the child has sent, up to `size` bytes, until the pipe ends or
// the deadline passes; returns how many arrived.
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
        const int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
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

// SIGCHLD as the system has it by default while it lives: a caller that
// ignores it would have the child reaped before we can learn how it ended.
class TDefaultChildSignal {
public:
    TDefaultChildSignal() {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGCHLD, &standard, &Saved_);
    }
    ~TDefaultChildSignal() { sigaction(SIGCHLD, &Saved_, nullptr); }
    TDefaultChildSignal(const TDefaultChildSignal&) = delete;
    TDefaultChildSignal& operator=(const TDefaultChildSignal&) = delete;

private:
    struct sigaction Saved_ {};
};

} // namespace

unsigned DefaultSeconds(std::uint64_t bytes) {
    return unsigned(10 + (bytes + 8 * MiB - 1) / (8 * MiB));
}

std::uint64_t DefaultMegaBytes(std::uint64_t bytes) {
    return 1536 + 6 * ((bytes + MiB - 1) / MiB);
}

TConverted ConvertInChild(const std::filesystem::path& input, const std::filesystem::path& output,
                          const TExportFormat& format, const TImportOptions& options,
                          const TConvertLimits& limits) {
    const std::string readFailure = "cannot read " + Readable(input.string()) + ": ";
    const std::string writeFailure = "cannot write " + Readable(output.string()) + ": ";
    struct stat st;
    const std::uint64_t inputBytes =
        ::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;

    const TDefaultChildSignal defaultChildSignal;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw TConvertError(readFailure + "cannot start a process: " + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw TConvertError(readFailure + "cannot start a process: " + std::strerror(error));
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        childMain(pipeFds[1], parent, input, output, format, options, limits, inputBytes);
    }
    ::close(pipeFds[1]);
    const int in = pipeFds[0];

    // The clock runs from the start, its limit growing with what the child reads.
    const auto start = std::chrono::steady_clock::now();
    TChildLimits current = limitsFor(limits, inputBytes);
    bool timedOut = false, writing = false, finished = false, memory = false;
    std::string message;
    TConverted result;
    for (char tag; !finished && !timedOut;) {
        const auto deadline = start + std::chrono::seconds(current.Seconds);
        if (readUntil(in, &tag, 1, deadline, timedOut) != 1)
            break;
        if (tag == mSize) {
            std::uint64_t read = 0;
            if (readUntil(in, &read, sizeof read, deadline, timedOut) != sizeof read)
                break;
            current = limitsFor(limits, std::max(read, inputBytes));
        } else if (tag == mWriting) {
            writing = true;
        } else if (tag == mMemory) {
            memory = true;
        } else if (tag == mDone) {
            finished = readUntil(in, &result.Faces, sizeof result.Faces, deadline, timedOut) ==
                           sizeof result.Faces &&
                       readUntil(in, &result.Bounds, sizeof result.Bounds, deadline, timedOut) ==
                           sizeof result.Bounds;
        } else if (tag == mFailed) {
            std::uint32_t length = 0;
            if (readUntil(in, &length, sizeof length, deadline, timedOut) != sizeof length ||
                length > 4 * MessageLimit)
                break;
            message.resize(length);
            if (readUntil(in, message.data(), length, deadline, timedOut) != length)
                break;
            message = message.empty() ? "it failed" : message;
        } else {
            break;
        }
        if (!message.empty())
            break;
    }
    if (timedOut)
        ::kill(child, SIGKILL);
    ::close(in);
    int wstatus = 0;
    rusage usage{};
    while (::wait4(child, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;

    const std::string& failure = writing ? writeFailure : readFailure;
    if (timedOut ||
        (WIFSIGNALED(wstatus) && (WTERMSIG(wstatus) == SIGXCPU ||
                                  (WTERMSIG(wstatus) == SIGKILL && cpuSeconds >= current.Seconds))))
        throw TConvertError(failure + "it took longer than the time limit (" +
                            std::to_string(current.Seconds) + " s; --timeout sets another)");
    if (memory)
        throw TConvertError(failure + "it needed more memory than the limit (" +
                            std::to_string(current.MegaBytes) + " MB; --memory sets another)");
    if (WIFSIGNALED(wstatus))
        throw TConvertError(failure + (writing ? "the writer" : "the reader") + " crashed (" +
                            signalName(WTERMSIG(wstatus)) + ")");
    if (!message.empty())
        throw TConvertError(failure + message);
    if (!finished || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
        throw TConvertError(failure + "the converting process ended without a result");
    return result;
}
