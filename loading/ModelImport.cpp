/*
 * Reads a model on a detached thread, either in this process or, for formats only the library
 * reads, by running krv-convert as a child and mapping the faces it leaves in a memory file. The
 * import object and the thread share one state, so either may go first. Run picks the reader,
 * frames what was read, may build an index, turns failures into text and hands the result over
 * through Finish. Callers watch Share or Done, or call Wait, before they call Take; ReadModel does
 * these steps in one blocking call.
 */
#include "loading/ModelImport.h"

#include "files/NamedFile.h"
#include "files/RegularFile.h"
#include "formats/Formats.h"
#include "formats/krv/KrvFile.h"
#include "model/FacesFile.h"
#include "model/Work.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A descriptor closed with this.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd_(fd) {}
    ~TFd() {
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    TFd(TFd&& other) noexcept : Fd_(std::exchange(other.Fd_, -1)) {}
    // Swapping hands the old descriptor to the other object, which closes it. Assigning a
    // temporary TFd() therefore closes the descriptor at the end of that statement.
    TFd& operator=(TFd&& other) noexcept {
        std::swap(Fd_, other.Fd_);
        return *this;
    }
    int Get() const { return Fd_; }

private:
    int Fd_;
};

} // namespace

struct TModelImport::TState {
    std::filesystem::path Path, Converter;
    TMeshFormat Format;
    TOptions Options;
    // Starts at 1 and is replaced only by a size above zero, so Share never divides by zero.
    std::uint64_t Bytes = 1;            // the file's size
    // Atomic because the reading thread writes it while Share reads it without taking Lock.
    std::atomic<std::uint64_t> Read{0}; // bytes read so far
    std::stop_source Stop;
    std::atomic<int> Child{-1}; // a descriptor of the converting process (pidfd), or -1
    // Runs when both the import and its thread have let go of the state, so Cancel cannot meet a
    // descriptor closed here.
    ~TState() {
        if (Child >= 0)
            ::close(Child);
    }

    // Guards Done and Result. Path, Converter, Format, Options and Bytes need no lock, since they
    // are set before the thread starts and not changed after.
    mutable std::mutex Lock;
    mutable std::condition_variable Finished;
    bool Done = false;
    TResult Result;

    void Run();
    TFaceArray ReadHere(TModelLook& look, TWork& work, std::vector<std::string>& warnings,
                        std::string& unit, TPointCloud& cloud);
    TFaceArray ReadInConverter(TModelLook& look, std::string& unit,
                               std::vector<std::string>& about);
    // Stores the result before Done is seen as true, both under the lock, so a caller woken by
    // Wait finds it complete.
    void Finish(TResult result) {
        std::lock_guard guard(Lock);
        Result = std::move(result);
        Done = true;
        Finished.notify_all();
    }
};

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// Seconds stay seconds and megabytes become bytes: 512 gives 536870912. The second number is the
// time limit multiplied by WaitFactor.
TWorkLimits workLimits(const TReadLimits& limits) {
    return {double(limits.Seconds), double(WaitFactor) * limits.Seconds, limits.MegaBytes * MiB};
}

} // namespace

void TModelImport::TState::Run() {
    TResult result;
    TWork work(workLimits(LimitsFor(Options.Limits, LimitBytes(Format, Bytes))), Stop.get_token());
    {
        const TWorking working(&work);
        try {
            bool ours = FormatInfo(Format).Reader == TCodec::Ours;
            if (ours)
                try {
                    result.Faces =
                        ReadHere(result.Look, work, result.Warnings, result.Unit, result.Cloud);
                } catch (const TReadByLibrary&) {
                    // What the abandoned attempt put into the look and the warnings is dropped, so
                    // it does not reach the result beside what the converter gives.
                    result.Look.Clear();
                    result.Warnings.clear();
                    ours = false; // a kind of file only the library reads
                }
            if (!ours)
                result.Faces = ReadInConverter(result.Look, result.Unit, result.About);
            const std::span<const TFace> faces(result.Faces.data(),
                                               std::size_t(result.Faces.Length()));
            // Without a cloud the faces alone are framed, even when there are none; with a cloud
            // and no faces, the cloud alone; with both, a frame that takes in the two.
            result.Framed = result.Cloud.Empty() ? FrameAndBoxOf(faces)
                            : faces.empty()      ? FrameAndBoxOf(result.Cloud)
                                                 : FramingBoth(FrameAndBoxOf(faces),
                                                               FrameAndBoxOf(result.Cloud));
            // The index is built only where the caller gave an IndexBatch function and it returns
            // a batch above zero for this number of faces.
            if (const std::size_t batch = Options.IndexBatch ? Options.IndexBatch(faces.size()) : 0)
                result.Index = BuildCornerIndex(faces, work.Token(), 0, batch, result.Look.Colours);
            work.ThrowIfStopped();
        } catch (const std::bad_alloc&) {
            result.Error = "not enough memory for its faces";
        } catch (const std::exception& e) {
            result.Error = e.what();
        }
    }
    // A read stopped at a limit says which; the faces of a failed read go.
    const TWorkLimits& limits = work.Limits();
    // The reason for the stop replaces the text of whatever exception it led to, so the user reads
    // of the limit and not of its side effect. It also makes an error of a stop that threw
    // nothing.
    if (work.Reason() == TStopReason::Time)
        result.Error = TimeLimitReason(unsigned(limits.Seconds), Options.LimitOptions);
    else if (work.Reason() == TStopReason::Memory)
        result.Error = MemoryLimitReason(limits.Bytes / MiB, Options.LimitOptions);
    else if (work.Reason() == TStopReason::Asked)
        result.Error = "stopped";
    // Only the text moves into a fresh result, so an error never comes with a partial look, cloud
    // or index.
    if (!result.Error.empty()) {
        TResult failed;
        failed.Error = std::move(result.Error);
        result = std::move(failed);
    }
    Finish(std::move(result));
}

TFaceArray TModelImport::TState::ReadHere(TModelLook& look, TWork& work,
                                          std::vector<std::string>& warnings, std::string& unit,
                                          TPointCloud& cloud) {
    TMappedInput input(Path);
    TReadOptions options;
    options.Warnings = &warnings;
    options.Unit = &unit;
    options.Progress = &Read;
    options.Stop = work.Token();
    options.Folder = FolderOf(Path);
    // A null pointer tells the reader that the look, or below it the cloud, is not wanted.
    options.Look = Options.Look ? &look : nullptr;
    options.Cloud = Options.Clouds ? &cloud : nullptr;
    options.WindingFollowsNormals = true; // read to be drawn
    // The limits grow with the files the model names, as krv-convert's do.
    std::uint64_t named = Bytes;
    // Called during ReadMesh, so the references to named and work stay valid. The sizes add up: a
    // model of 10 MB that names files of 5 and 25 MB gets the limits for 15 MB, then for 40 MB.
    options.FileOpened = [&](std::uint64_t bytes, TFileId) {
        named += bytes;
        work.Widen(workLimits(LimitsFor(Options.Limits, named)));
    };
    return ReadMesh(Format, input, options);
}

// krv-convert reads the file in its child and fills a file in memory
// handed to it as descriptor 3 (model/FacesFile.h).
TFaceArray TModelImport::TState::ReadInConverter(TModelLook& look, std::string& unit,
                                                 std::vector<std::string>& about) {
    const int memory = ::memfd_create("krv-model", MFD_CLOEXEC);
    if (memory < 0)
        ThrowSystemError(errno);
    // Above the descriptors the child's are moved to.
    const TFd faces(::fcntl(memory, F_DUPFD_CLOEXEC, 10));
    // Kept before close, which may change errno.
    const int duplicated = errno;
    ::close(memory);
    if (faces.Get() < 0)
        ThrowSystemError(duplicated);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        ThrowSystemError(errno);
    TFd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0)
        ThrowSystemError(errno);
    TFd errRead(err[0]), errWrite(err[1]);

    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0)
        ThrowSystemError(error);
    // Destroys the actions on each way out from here, the throws included.
    const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> destroy(
        &actions, posix_spawn_file_actions_destroy);
    // The child carries these out in the order they are added. Descriptor 3 comes last, so a pipe
    // end that happens to have that number has been copied before it is replaced. The copies stay
    // open in the started program, while the originals close by their close-on-exec flag.
    for (const int error :
         {posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO),
          posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), STDERR_FILENO),
          posix_spawn_file_actions_adddup2(&actions, faces.Get(), 3)})
        if (error != 0)
            ThrowSystemError(error);
    const std::string program = Converter.string(), input = Path.string();
    // The "3" must match the descriptor the actions above give the memory file.
    std::vector<std::string> words{program, std::string(FacesFdOption), "3"};
    if (Options.Look)
        words.emplace_back(LookOption);
    // A limit of zero is not passed on.
    if (Options.Limits.Seconds != 0)
        words.insert(words.end(), {"--timeout", std::to_string(Options.Limits.Seconds)});
    if (Options.Limits.MegaBytes != 0)
        words.insert(words.end(), {"--memory", std::to_string(Options.Limits.MegaBytes)});
    words.push_back(input);
    // These point into the strings of words, which must not change or grow from here until the
    // spawn.
    std::vector<const char*> args;
    for (const std::string& word : words)
        args.push_back(word.c_str());
    args.push_back(nullptr);
    pid_t pid = 0;
    // The error is the returned number, not errno. The program is taken as a path, with no search
    // of PATH.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                      const_cast<char* const*>(args.data()), environ);
    if (spawned != 0)
        throw std::runtime_error("cannot start krv-convert (" + program + "), which reads this " +
                                 "format: " + std::strerror(spawned));
    // Cancel kills it through a descriptor of the process, never by its
    // number, which this thread's reaping may give to another process.
    Child = int(::syscall(SYS_pidfd_open, pid, 0));
    // Checked after Child is set, for a stop asked while Cancel had no descriptor to signal. The
    // number is still the child's here, as it has not been waited for.
    if (Stop.stop_requested())
        ::kill(pid, SIGKILL);
    // This process must close its own write ends, or the reads below would never meet the end of
    // the pipes.
    outWrite = TFd();
    errWrite = TFd();

    // Its output and errors, until both end.
    std::string said, errors;
    pollfd fds[2] = {{outRead.Get(), POLLIN, 0}, {errRead.Get(), POLLIN, 0}};
    // Both pipes are drained together, so the child cannot block on a full one while this waits on
    // the other. A finished pipe gets descriptor -1, which poll ignores.
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0)
                continue;
            char block[4096];
            const ssize_t n = ::read(p.fd, block, sizeof block);
            // Zero is the end of the pipe. An interrupted read is no end: it appends nothing and
            // is tried again.
            if (n <= 0 && !(n < 0 && errno == EINTR)) {
                p.fd = -1;
                --open;
                continue;
            }
            (p.fd == outRead.Get() ? said : errors)
                .append(block, std::size_t(std::max<ssize_t>(n, 0)));
        }
        // "progress BYTES" lines (the last whole one counts), then the
        // unit and the about lines.
        for (std::size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1)) {
            // A view into said, valid until the loop erases the line. After "progress 4096\nprogr"
            // Read is 4096 and "progr" waits for the next block.
            const std::string_view line(said.data(), end);
            if (line.starts_with(ProgressWord))
                Read = std::strtoull(said.c_str() + ProgressWord.size(), nullptr, 10);
            else if (line.starts_with(UnitWord))
                unit = line.substr(UnitWord.size());
            else if (line.starts_with(AboutWord))
                about.emplace_back(line.substr(AboutWord.size()));
        }
    }
    // From here a cancel need not kill: it has ended or is ending.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Comes before the exit status, so a child killed by Cancel is reported as stopped and not as
    // a failed conversion.
    if (Stop.stop_requested())
        throw TMeshError("stopped");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
            errors.pop_back();
        // What the child wrote to its error output, without the trailing line ends, becomes the
        // message.
        throw TMeshError(errors.empty() ? "krv-convert ended without a result" : errors);
    }
    // Brings Share to 1 whatever the last progress line said.
    Read = Bytes;
    try {
        return MapFacesFile(faces.Get(), Options.Look ? &look : nullptr);
    } catch (const TLookError& e) {
        throw TMeshError(e.what());
    }
}

TModelImport::TModelImport(std::filesystem::path path, TMeshFormat format,
                           std::filesystem::path converter, TOptions options)
    : State_(std::make_shared<TState>()) {
    State_->Path = std::move(path);
    State_->Converter = std::move(converter);
    State_->Format = format;
    State_->Options = options;
    struct stat st;
    // Where stat fails, Bytes stays 1 and the reading itself meets the error.
    if (::stat(State_->Path.c_str(), &st) == 0 && st.st_size > 0)
        State_->Bytes = std::uint64_t(st.st_size);
    // The thread holds the state too, so a cancelled import ends on its own.
    std::thread([state = State_] { state->Run(); }).detach();
}

// Asks for a stop but does not wait; the thread ends later with its own hold on the state.
TModelImport::~TModelImport() {
    if (!Done())
        Cancel();
}

// Capped at 1, should more bytes be counted than the file's size.
double TModelImport::Share() const {
    return std::min(1.0, double(State_->Read.load()) / double(State_->Bytes));
}

bool TModelImport::Done() const {
    std::lock_guard guard(State_->Lock);
    return State_->Done;
}

void TModelImport::Wait() const {
    std::unique_lock guard(State_->Lock);
    // The condition covers an import that finished before this call, as well as spurious wakeups.
    State_->Finished.wait(guard, [&] { return State_->Done; });
}

void TModelImport::Cancel() {
    // The stop is asked before Child is read, the reverse of the order in ReadInConverter, which
    // sets Child and then looks for a stop.
    State_->Stop.request_stop();
    if (const int child = State_->Child; child >= 0)
        ::syscall(SYS_pidfd_send_signal, child, SIGKILL, nullptr, 0);
}

// Moves the result out, so call it once, after Done or Wait.
TModelImport::TResult TModelImport::Take() {
    std::lock_guard guard(State_->Lock);
    return std::move(State_->Result);
}

std::filesystem::path ConverterBesideProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = self.parent_path();
    for (const std::filesystem::path& candidate :
         {folder / "krv-convert", folder.parent_path() / "app" / "krv-convert"})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    // Returned though no candidate can be run, so that the failed start names a path.
    return folder / "krv-convert";
}

TFaceArray ReadModel(const std::filesystem::path& path, TModelLook* look,
                     const TModelImport::TOptions& given, TPointCloud* cloud,
                     std::vector<std::string>* warnings, std::string* unit) {
    const TMeshFormat format = FormatOfFile(path);
    if (format == TMeshFormat::Krv) {
        TKrvFile file(path);
        try {
            return ReadKrv(file);
        } catch (const TKrvError& e) {
            throw std::runtime_error(e.Reason());
        }
    }
    // Whether look and cloud are read follows from the pointers given here, not from the caller's
    // options.
    TModelImport::TOptions options = given;
    options.Look = look != nullptr;
    options.Clouds = cloud != nullptr;
    TModelImport import(path, format, ConverterBesideProgram(), options);
    import.Wait();
    TModelImport::TResult result = import.Take();
    // Thrown before the outputs are assigned, so a failure leaves the caller's objects as they
    // were.
    if (!result.Error.empty())
        throw std::runtime_error(result.Error);
    if (look != nullptr)
        *look = std::move(result.Look);
    if (cloud != nullptr)
        *cloud = std::move(result.Cloud);
    if (warnings != nullptr)
        *warnings = std::move(result.Warnings);
    if (unit != nullptr)
        *unit = result.Unit;
    // A member of a local is not moved on return by itself, hence the explicit move.
    return std::move(result.Faces);
}
