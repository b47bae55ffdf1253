#include "formats/MeshInput.h"

#include "files/RegularFile.h"
#include "formats/ReadLimits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mappings of files being read. A page of one touched past the file's
// end (the file shrank meanwhile) raises SIGBUS; the handler puts a page of
// zeros in its place and marks the mapping cut short, and the read goes on
// over zeros to its end, where the mark is found.
struct TWatched {
    std::atomic<std::uintptr_t> Begin{0}, End{0};
    std::atomic<bool> CutShort{false};
};
constexpr int MostWatched = 64;
TWatched Watched[MostWatched];
std::uintptr_t PageSize = 4096;
struct sigaction Previous {};

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (TWatched& watched : Watched) {
        const std::uintptr_t begin = watched.Begin.load(), end = watched.End.load();
        if (begin == 0 || address < begin || address >= end)
            continue;
        void* page = reinterpret_cast<void*>(address & ~(PageSize - 1));
        if (::mmap(page, PageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            watched.CutShort = true;
            return; // the read goes on, over zeros
        }
    }
    // Not a file being read: as before this handler, which the fault meets again.
    if ((Previous.sa_flags & SA_SIGINFO) != 0 && Previous.sa_sigaction != nullptr)
        return Previous.sa_sigaction(signal, info, context);
    ::sigaction(SIGBUS, &Previous, nullptr);
}

// A slot for the mapping at [begin, end); -1 where all are taken (the
// mapping is then read without this net).
int watch(const void* begin, std::size_t size) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        PageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &Previous);
    });
    // A slot is claimed by its Begin, and only then given its End: the
    // slots passed on the way belong to other mappings and stay as they are.
    for (int i = 0; i < MostWatched; ++i) {
        std::uintptr_t none = 0;
        if (Watched[i].Begin.compare_exchange_strong(none,
                                                     reinterpret_cast<std::uintptr_t>(begin))) {
            Watched[i].CutShort = false;
            Watched[i].End = reinterpret_cast<std::uintptr_t>(begin) + size;
            return i;
        }
    }
    return -1;
}

} // namespace

TMappedInput::TMappedInput(const std::filesystem::path& path) {
    const int fd = OpenRegularFile(path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        ThrowSystemError(error);
    }
    Size_ = std::size_t(st.st_size);
    if (Size_ != 0) {
        void* p = ::mmap(nullptr, Size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            ThrowSystemError(error);
        }
        Data_ = static_cast<const std::byte*>(p);
        ::madvise(p, Size_, MADV_SEQUENTIAL);
        Watch_ = watch(p, Size_);
        if (Watch_ < 0) {
            // Every slot is taken: the file is copied into memory instead,
            // where a file that shrinks meanwhile only gives fewer bytes.
            ::munmap(p, Size_);
            Data_ = nullptr;
            try {
                copyIn(fd);
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
    }
    ::close(fd); // the mapping keeps the file
}

void TMappedInput::copyIn(int fd) {
    void* p = ::mmap(nullptr, Size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        ThrowSystemError(errno);
    Data_ = static_cast<const std::byte*>(p);
    for (std::size_t done = 0; done < Size_;) {
        const ssize_t n = ::pread(fd, static_cast<char*>(p) + done, Size_ - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowSystemError(errno);
        if (n == 0) {
            CopiedShort_ = true; // the rest stays zeros
            break;
        }
        done += std::size_t(n);
    }
    ::mprotect(p, Size_, PROT_READ);
}

TMappedInput::~TMappedInput() {
    if (Watch_ >= 0) {
        Watched[Watch_].End = 0;
        Watched[Watch_].Begin = 0;
    }
    if (Data_ != nullptr)
        ::munmap(const_cast<std::byte*>(Data_), Size_);
}

bool TMappedInput::CutShort() const {
    return CopiedShort_ || (Watch_ >= 0 && Watched[Watch_].CutShort);
}

void TMappedInput::Release(std::uint64_t offset) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::size_t(std::min<std::uint64_t>(offset, Size_)) / page * page;
    if (end > Released_) {
        ::madvise(const_cast<std::byte*>(Data_) + Released_, end - Released_, MADV_DONTNEED);
        Released_ = end;
    }
}

std::string NothingToDraw(std::uint64_t points, std::uint64_t lines) {
    const auto count = [](std::uint64_t n, const char* one, const char* many) {
        return WithThousands(n) + " " + (n == 1 ? one : many);
    };
    if (points == 0 && lines == 0)
        return "the file holds no triangles";
    std::string what;
    if (points != 0)
        what = count(points, "point", "points");
    if (lines != 0)
        what += (what.empty() ? "" : ", ") + count(lines, "line", "lines");
    return what + " and no faces: nothing to draw";
}
