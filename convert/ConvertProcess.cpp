#include "convert/ConvertProcess.h"
#include "convert/CadImport.h"
#include "model/PointCloud.h"

#include "files/NamedFile.h"
#include "files/OutputFile.h"
#include "files/Readable.h"
#include "files/RegularFile.h"
#include "formats/Formats.h"
#include "formats/ReadLimits.h"
#include "formats/krv/KrvFile.h"
#include "model/FacesFile.h"
#include "model/Work.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// What the child tells its parent: a tag byte, a 32-bit length, and that
// many bytes.
enum TTag : char {
    tLimits = 'L',     // u64 seconds, u64 megabytes: the limits in force now
    tProgress = 'P',   // u64: bytes read so far, the input and the files it names
    tWriting = 'W',    // reading is done; writing has begun
    tCommitting = 'C', // the output begins to take its name: no more time limit
    tDone = 'D',       // u64 faces, TBounds, then warnings one a line
    tFailed = 'E',     // the reason, on the current side
    tNoMemory = 'M',   // an allocation failed
};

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

// The child's threads (its reading and its progress reports) send one at
// a time, and each message in one write of at most PIPE_BUF bytes, which a
// pipe takes whole: a message is never cut into by another.
std::mutex Sending;
constexpr std::size_t MessageBytes = PIPE_BUF;

bool send(int fd, TTag tag, const void* data = nullptr, std::size_t size = 0) {
    char message[MessageBytes];
    size = std::min(size, MessageBytes - 5);
    const auto length = std::uint32_t(size);
    message[0] = tag;
    std::memcpy(message + 1, &length, 4);
    if (size != 0)
        std::memcpy(message + 5, data, size);
    const std::lock_guard lock(Sending);
    return writeAll(fd, message, 5 + size);
}

template <class T> std::string bytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// In the done message, before a warning of the input's (not the output's).
constexpr char InputWarningMark = '\x01';
// The unit of the input's lengths, and a line Model Information tells of it.
constexpr char UnitMark = '\x02', AboutMark = '\x03';

// ---- The child ----

// The child's end of the pipe, for the allocation-failure handler.
int ChildOut = -1;

// Called instead of throwing std::bad_alloc inside the library: some of its
// code does not survive one (it aborts, or carries on with what it lacks),
// so the child says so and ends at once.
void outOfMemory() {
    send(ChildOut, tNoMemory);
    _exit(4);
}

// The allocation-failure handler above while the library runs; our own
// code gets std::bad_alloc, and some of it has a way around it.
class TLibraryRunning {
public:
    TLibraryRunning() : Saved_(std::set_new_handler(outOfMemory)) {}
    ~TLibraryRunning() { std::set_new_handler(Saved_); }
    TLibraryRunning(const TLibraryRunning&) = delete;
    TLibraryRunning& operator=(const TLibraryRunning&) = delete;

private:
    std::new_handler Saved_;
};

// Sets the soft limits only, so they can be raised again as the input
// grows, up to the hard ones; returns the limits in force.
TConvertLimits applyLimits(const TConvertLimits& wanted) {
    TConvertLimits inForce = wanted;
    rlimit memory{};
    ::getrlimit(RLIMIT_AS, &memory);
    memory.rlim_cur = std::min<rlim_t>(rlim_t(wanted.MegaBytes * MiB), memory.rlim_max);
    if (::setrlimit(RLIMIT_AS, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY)
        inForce.MegaBytes = std::uint64_t(memory.rlim_cur) / MiB;
    // The time limit is processor time (SIGXCPU at it), which a busy
    // machine does not use up; the parent's clock only bounds a read that waits.
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = std::min<rlim_t>(rlim_t(std::max(wanted.Seconds, 1u)), cpu.rlim_max);
    if (::setrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur != RLIM_INFINITY)
        inForce.Seconds = unsigned(cpu.rlim_cur);
    return inForce;
}

// The child's set-up before any work: it dies with the parent (also if that
// went before this line), prints nothing, leaves no core, and turns a file
// size limit or a closed pipe into a failing write.
void prepareChild(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        _exit(5);
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    const rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

// Once the output begins to take its name, the child finishes even if the
// parent dies (it then gets SIGTERM, held until the child ends) or the user
// interrupts: the old files or the new ones, never a mix.
void beginCommit(int out, pid_t parent) {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        _exit(5);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
    // A parent that cannot hear that the output takes its place would
    // report a failure beside a replaced file: nothing is replaced then.
    if (!send(out, tCommitting))
        _exit(3);
}

// The child's reports of what it reads: the limits grow with it.
class TReadReports {
public:
    TReadReports(int out, const TConvertLimits& given, std::uint64_t inputBytes)
        : Out_(out), Given_(given), Read_(inputBytes),
          Work_(TWorkLimits{0, 0, LimitsFor(given, inputBytes).MegaBytes * MiB}), Working_(&Work_) {
        Grows_ = given.Seconds == 0 || given.MegaBytes == 0;
        sendLimits(applyLimits(LimitsFor(given, inputBytes)));
    }
    // A file the input names, of `bytes`, is about to be read.
    void FileOpened(std::uint64_t bytes, TFileId id) {
        Files_.insert(id);
        Read_ += bytes;
        if (Grows_)
            sendLimits(applyLimits(LimitsFor(Given_, Read_)));
    }
    // `bytes` of the files read so far.
    void Progress(std::uint64_t bytes) {
        const auto now = TClock::now();
        if (now - LastProgress_ < std::chrono::milliseconds(50))
            return;
        LastProgress_ = now;
        send(Out_, tProgress, &bytes, sizeof bytes);
    }
    const std::set<TFileId>& Files() const { return Files_; }

private:
    // Field by field, so that no padding byte (never written) goes out.
    void sendLimits(const TConvertLimits& limits) {
        Work_.Widen(TWorkLimits{0, 0, limits.MegaBytes * MiB});
        const std::string bytes =
            bytesOf(std::uint64_t(limits.Seconds)) + bytesOf(limits.MegaBytes);
        send(Out_, tLimits, bytes.data(), bytes.size());
    }

    int Out_;
    TConvertLimits Given_;
    bool Grows_;
    std::uint64_t Read_;
    std::set<TFileId> Files_;
    TClock::time_point LastProgress_{};
    // The read's work: the memory the readers' counts are held to.
    TWork Work_;
    TWorking Working_;
};

// Sends the bytes read so far every 50 ms while it lives.
class TProgressReports {
public:
    explicit TProgressReports(TReadReports& reports)
        : Thread_([this, &reports](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  reports.Progress(Read.load());
              }
          }) {}
    std::atomic<std::uint64_t> Read{0};

private:
    std::jthread Thread_;
};

// The faces of the input, with whatever holds them.
struct TReadFaces {
    TFaceArray Krv;
    std::vector<TFace> Imported;
    std::span<const TFace> Faces;
    TModelLook Look;
    std::vector<std::string> Warnings; // of the input
    TPointCloud Cloud;                 // a file of points alone, where an output is written
    std::string Unit;                  // of its lengths, where the input names one
    std::vector<std::string> About;    // what Model Information tells of it besides
};

// Whether the job reads the input's look: for the faces file where it is
// asked for, and for an output, to say that the output leaves it out.
bool readsLook(const TConvertJob& job) {
    return job.Output.empty() ? job.Look : true;
}

// What an output loses of the input's look, or nothing.
std::string lookLeftOut(const TModelLook& look, const TFormatInfo& format) {
    if (!look.Drawn())
        return {};
    // A material of the grey every model is drawn in loses nothing (our
    // own Collada and X3D files have one).
    const bool colours =
        !look.Colours.empty() ||
        std::any_of(look.Materials.begin(), look.Materials.end(), [](const TMaterial& m) {
            TMaterial colour = m;
            colour.Picture = -1;
            return m.HasColour && !colour.PlainGrey();
        });
    const bool pictures = !look.Pictures.empty();
    if (!colours && !pictures)
        return {};
    const std::string what = colours && pictures ? "colours and pictures"
                             : colours           ? "colours"
                                                 : "pictures";
    const std::string name(format.Name);
    if (format.Format == TMeshFormat::Krv || format.Format == TMeshFormat::Stl)
        return name + " holds no colours or pictures: the input's " + what + " are left out";
    // PLY keeps the colours (a vertex's), not the pictures; 3DS its
    // materials, not colours at corners; the others all of it (a picture
    // one cannot have is named by the writer).
    if (format.Format == TMeshFormat::Ply)
        return pictures ? "PLY holds no pictures: the input's pictures are left out" : "";
    if (format.Format == TMeshFormat::ThreeDs)
        return look.Colours.empty()
                   ? ""
                   : "3DS holds no colours at corners: the input's corner colours are left out";
    return {};
}

TReadFaces readFaces(const TConvertJob& job, TReadReports& reports) {
    TReadFaces read;
    const TMeshFormat format = FormatOfFile(job.Input);
    if (format == TMeshFormat::Krv) {
        TKrvFile file(job.Input);
        read.Krv = ReadKrv(file);
        read.Faces = {read.Krv.data(), std::size_t(read.Krv.Length())};
        return read;
    }
    if (FormatInfo(format).Reader == TCodec::Cad) {
        const TLibraryRunning library;
        TCadModel cad = ImportCad(job.Input, format);
        read.Imported = std::move(cad.Faces);
        read.Faces = read.Imported;
        if (readsLook(job))
            read.Look = std::move(cad.Look);
        read.Unit = std::move(cad.Unit);
        read.About = std::move(cad.About);
        return read;
    }
    if (FormatInfo(format).Reader == TCodec::Ours && !job.Options.LibraryOnly) try {
        TMappedInput input(job.Input);
        TProgressReports progress(reports);
        TReadOptions options;
        options.FlatNormals = job.Options.FlatNormals;
        options.Progress = &progress.Read;
        options.Folder = FolderOf(job.Input);
        options.FileOpened = [&](std::uint64_t bytes, TFileId id) {
            reports.FileOpened(bytes, id);
        };
        if (readsLook(job))
            options.Look = &read.Look;
        options.Warnings = &read.Warnings;
        if (!job.Output.empty())
            options.Cloud = &read.Cloud;
        read.Krv = ReadMesh(format, input, options);
        read.Faces = {read.Krv.data(), std::size_t(read.Krv.Length())};
        return read;
    } catch (const TReadByLibrary&) {
        read = TReadFaces(); // read by the library below
    }
    TImportOptions options = job.Options;
    if (readsLook(job))
        options.Look = &read.Look;
    options.FileOpened = [&](std::uint64_t bytes, TFileId id) { reports.FileOpened(bytes, id); };
    options.Progress = [&](std::uint64_t bytes) { reports.Progress(bytes); };
    {
        const TLibraryRunning library;
        read.Imported = ImportMesh(job.Input, options);
    }
    read.Faces = read.Imported;
    return read;
}

void writeFaces(const TConvertJob& job, std::span<const TFace> faces, const TModelLook& look,
                const std::set<TFileId>& keep) {
    if (job.Output.empty()) {
        WriteFacesFile(job.FacesFd, faces, job.Look ? &look : nullptr);
        return;
    }
    if (job.Format->Writer == TCodec::Library) {
        const TLibraryRunning library;
        ExportMesh(faces, job.Output, *job.Format, keep, &look);
    } else {
        ExportMesh(faces, job.Output, *job.Format, keep, &look);
    }
}

// A cloud into the output, in a format that holds points.
void writeCloud(const TConvertJob& job, const TPointCloud& cloud) {
    if (job.Format->WriteCloud == nullptr)
        throw TExportError("a point cloud cannot be written as " + std::string(job.Format->Name) +
                           ", which holds triangles: write PLY, XYZ or PCD");
    job.Format->WriteCloud(cloud, job.Output);
}

// The cloud's bounds where its file has them (about no origin).
TBounds boundsOf(const TPointCloud& cloud) {
    const TModelBox box = BoxOf(cloud);
    TBounds bounds;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        bounds.Min[axis] = float(cloud.Origin[axis] + double(box.Min[axis]));
        bounds.Max[axis] = float(cloud.Origin[axis] + double(box.Max[axis]));
    }
    return bounds;
}

std::string reasonOf(const std::exception& e) {
    if (const auto* krv = dynamic_cast<const TKrvError*>(&e))
        return krv->Reason();
    return e.what();
}

[[noreturn]] void childMain(const TConvertJob& job, int out, pid_t parent,
                            std::uint64_t inputBytes) {
    prepareChild(parent);
    ChildOut = out;
    SetBeforeFirstCommit([out, parent] { beginCommit(out, parent); });
    std::string message;
    try {
        TReadReports reports(out, job.Limits, inputBytes);
        const TReadFaces read = readFaces(job, reports);
        send(out, tWriting);
        std::set<TFileId> keep = reports.Files();
        if (const std::optional<TFileId> input = FileIdOf(job.Input))
            keep.insert(*input);
        std::string done;
        // Points and lines beside triangles: the triangles are written.
        if (!read.Cloud.Empty() && !read.Faces.empty()) {
            std::string beside;
            if (read.Cloud.Size() != 0)
                beside = WithThousands(read.Cloud.Size()) + " points";
            if (read.Cloud.Lines() != 0)
                beside += (beside.empty() ? "" : " and ") + WithThousands(read.Cloud.Lines()) +
                          " lines";
            AddOutputWarning("the input's " + beside + " beside its triangles are left out");
        }
        if (!read.Cloud.Empty() && read.Faces.empty()) {
            if (read.Cloud.Size() == 0)
                throw TExportError("the input holds lines alone, which none of the formats "
                                   "written holds");
            if (read.Cloud.Lines() != 0)
                AddOutputWarning("the input's " + WithThousands(read.Cloud.Lines()) +
                                 " lines are left out: its points are written");
            writeCloud(job, read.Cloud);
            done = bytesOf(std::uint64_t(0)) + bytesOf(std::uint64_t(read.Cloud.Size())) +
                   bytesOf(boundsOf(read.Cloud));
        } else {
            if (!job.Output.empty() && job.Format->Writer == TCodec::None)
                throw TExportError(std::string(job.Format->Name) +
                                   " holds points, not triangles: write the model to another "
                                   "format (krv-convert --formats lists them)");
            writeFaces(job, read.Faces, read.Look, keep);
            done = bytesOf(std::uint64_t(read.Faces.size())) + bytesOf(std::uint64_t(0)) +
                   bytesOf(BoundsOf(read.Faces));
        }
        for (const std::string& warning : TakeOutputWarnings())
            done += warning + "\n";
        for (const std::string& warning : read.Warnings)
            done += InputWarningMark + warning + "\n";
        if (!read.Unit.empty())
            done += UnitMark + read.Unit + "\n";
        for (const std::string& line : read.About)
            done += AboutMark + line + "\n";
        if (!job.Output.empty())
            if (const std::string lost = lookLeftOut(read.Look, *job.Format); !lost.empty())
                done += lost + "\n";
        _exit(send(out, tDone, done.data(), done.size()) ? 0 : 3);
    } catch (const std::bad_alloc&) {
        send(out, tNoMemory);
        _exit(4);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::not_enough_memory) { // a mapping past the limit
            send(out, tNoMemory);
            _exit(4);
        }
        message = Readable(e.what(), 4 * LineLimit);
    } catch (const std::exception& e) {
        message = Readable(reasonOf(e), 4 * LineLimit);
    }
    if (message.empty())
        message = "it failed";
    _exit(send(out, tFailed, message.data(), message.size()) ? 0 : 3);
}

// ---- The parent ----

// Reads `size` bytes the child sent, until the pipe ends or the deadline
// passes; false if they did not all arrive.
bool readUntil(int fd, void* data, std::size_t size, TClock::time_point deadline, bool& timedOut) {
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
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

// What the parent learned from the child.
struct TChildStory {
    TConvertLimits Limits;
    bool TimedOut = false, Writing = false, Finished = false, NoMemory = false;
    std::string Message;
    TConverted Result;
};

// Follows the child's messages until it ends, fails or runs out of time.
// The clock runs from the start, its limit growing with what the child
// reads, and stops once the child puts its output in place.
TChildStory followChild(int in, const TConvertJob& job, std::uint64_t inputBytes) {
    TChildStory story;
    story.Limits = LimitsFor(job.Limits, inputBytes);
    const auto start = TClock::now();
    bool committing = false;
    while (!story.Finished && story.Message.empty()) {
        const auto deadline = committing
                                  ? TClock::time_point::max()
                                  : start + WaitFactor * std::chrono::seconds(story.Limits.Seconds);
        char tag = 0;
        std::uint32_t length = 0;
        if (!readUntil(in, &tag, 1, deadline, story.TimedOut) ||
            !readUntil(in, &length, 4, deadline, story.TimedOut) || length > 16 * LineLimit)
            break;
        std::string payload(length, '\0');
        if (!readUntil(in, payload.data(), length, deadline, story.TimedOut))
            break;
        if (tag == tLimits && length == 16) {
            std::uint64_t seconds = 0;
            std::memcpy(&seconds, payload.data(), 8);
            std::memcpy(&story.Limits.MegaBytes, payload.data() + 8, 8);
            story.Limits.Seconds = unsigned(seconds);
        } else if (tag == tProgress && length == 8 && job.Progress) {
            std::uint64_t bytes = 0;
            std::memcpy(&bytes, payload.data(), 8);
            job.Progress(bytes);
        } else if (tag == tWriting) {
            story.Writing = true;
        } else if (tag == tCommitting) {
            committing = true;
        } else if (tag == tNoMemory) {
            story.NoMemory = true;
        } else if (tag == tDone && length >= 16 + sizeof(TBounds)) {
            std::memcpy(&story.Result.Faces, payload.data(), 8);
            std::memcpy(&story.Result.Points, payload.data() + 8, 8);
            std::memcpy(&story.Result.Bounds, payload.data() + 16, sizeof(TBounds));
            std::string warnings = payload.substr(16 + sizeof(TBounds));
            for (std::size_t end; (end = warnings.find('\n')) != std::string::npos;
                 warnings.erase(0, end + 1)) {
                if (warnings[0] == InputWarningMark)
                    story.Result.ReadWarnings.push_back(warnings.substr(1, end - 1));
                else if (warnings[0] == UnitMark)
                    story.Result.Unit = warnings.substr(1, end - 1);
                else if (warnings[0] == AboutMark)
                    story.Result.About.push_back(warnings.substr(1, end - 1));
                else
                    story.Result.Warnings.push_back(warnings.substr(0, end));
            }
            story.Finished = true;
        } else if (tag == tFailed) {
            story.Message = payload.empty() ? "it failed" : payload;
        }
    }
    return story;
}

// The reason a child that did not finish gives, by how it ended.
std::string failureReason(const TChildStory& story, int status, const rusage& usage) {
    const auto cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    if (story.TimedOut || (WIFSIGNALED(status) &&
                           (WTERMSIG(status) == SIGXCPU ||
                            (WTERMSIG(status) == SIGKILL && cpuSeconds >= story.Limits.Seconds))))
        return "it took longer than the time limit (" + std::to_string(story.Limits.Seconds) +
               " s; --timeout sets another)";
    if (story.NoMemory)
        return "it needed more memory than the limit (" + std::to_string(story.Limits.MegaBytes) +
               " MB; --memory sets another)";
    if (WIFSIGNALED(status))
        return std::string(story.Writing ? "the writer" : "the reader") + " crashed (" +
               signalName(WTERMSIG(status)) + ")";
    if (!story.Message.empty())
        return story.Message;
    return "the converting process ended without a result";
}

} // namespace

TConverted ConvertInChild(const TConvertJob& job) {
    const auto failure = [&](bool writing, const std::string& reason) {
        const std::filesystem::path& file = writing ? job.Output : job.Input;
        const std::string line = MessageLine(writing ? "cannot write " : "cannot read ",
                                             file.string(), reason, LineLimit - 13);
        return TConvertError(line, Readable(reason, 200));
    };
    struct stat st;
    const bool regular = ::stat(job.Input.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A CAD file's limits follow more than its size; a file that cannot be
    // looked at is refused by the child, which says why.
    TMeshFormat format = TMeshFormat::Other;
    try {
        if (regular)
            format = FormatOfFile(job.Input);
    } catch (const std::exception&) {
    }
    const std::uint64_t inputBytes = LimitBytes(format, regular ? std::uint64_t(st.st_size) : 0);

    const TDefaultChildSignal defaultChildSignal;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw failure(false, std::string("cannot start a process: ") + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw failure(false, std::string("cannot start a process: ") + std::strerror(error));
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        childMain(job, pipeFds[1], parent, inputBytes);
    }
    ::close(pipeFds[1]);
    const TChildStory story = followChild(pipeFds[0], job, inputBytes);
    if (story.TimedOut)
        ::kill(child, SIGKILL);
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (story.Finished) // the output is in place, however the child ended
        return story.Result;
    throw failure(story.Writing && !job.Output.empty(), failureReason(story, status, usage));
}
