#include "formats/MeshInput.h"

#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    }
    ::close(fd); // the mapping keeps the file
}

TMappedInput::~TMappedInput() {
    if (Data_ != nullptr)
        ::munmap(const_cast<std::byte*>(Data_), Size_);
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
        std::string digits = std::to_string(n);
        for (std::ptrdiff_t at = std::ptrdiff_t(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(std::size_t(at), ",");
        return digits + " " + (n == 1 ? one : many);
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
