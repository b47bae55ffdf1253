/*
 * Tells a mesh file's format, maps the file into memory and passes the bytes to the reader for
 * that format. MeshFormatOf looks at the first bytes and the name, and ReadMesh takes the format
 * it gives along with an input such as TMappedInput. While a reader runs, it can let go of the
 * pages it has finished with through Release, and the mapping itself lasts as long as the input
 * object.
 */
#include "formats/MeshReaders.h"

#include "files/RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The result keeps its dot: "A.STL" gives ".stl", and a name without an extension gives an empty
// string, which matches no format.
std::string lowerExtension(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

bool startsWith(std::span<const std::byte> bytes, std::string_view text) {
    // The size is checked first, so a file shorter than the mark is not read past its end.
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

} // namespace

TMeshFormat MeshFormatOf(std::span<const std::byte> start, const std::filesystem::path& name) {
    const std::string extension = lowerExtension(name);
    // The first bytes and the extension count alike, and the order settles conflicts: a file that
    // starts with "KRV!" is Krv even if named ".obj".
    if (startsWith(start, "KRV!") || extension == ".krv")
        return TMeshFormat::Krv;
    // The line end is part of the mark, so a text that merely begins with "ply", such as
    // "plywood", does not match.
    if (startsWith(start, "ply\n") || startsWith(start, "ply\r") || extension == ".ply")
        return TMeshFormat::Ply;
    if (extension == ".stl")
        return TMeshFormat::Stl;
    if (extension == ".obj")
        return TMeshFormat::Obj;
    return TMeshFormat::Other;
}

TMappedInput::TMappedInput(const std::filesystem::path& path) {
    const int fd = OpenRegularFile(path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // errno is kept before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        ThrowSystemError(error);
    }
    Size_ = std::size_t(st.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped and Bytes gives an empty
    // span.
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

// Spans taken from Bytes are no longer valid after this.
TMappedInput::~TMappedInput() {
    if (Data_ != nullptr)
        ::munmap(const_cast<std::byte*>(Data_), Size_);
}

void TMappedInput::Release(std::uint64_t offset) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounded down to a whole page, as the reader may still need the rest of that page: with pages
    // of 4096, offset 10000 gives 8192.
    const std::size_t end = std::size_t(std::min<std::uint64_t>(offset, Size_)) / page * page;
    // Released_ only grows, so an offset that is lower or in the same page does nothing.
    if (end > Released_) {
        ::madvise(const_cast<std::byte*>(Data_) + Released_, end - Released_, MADV_DONTNEED);
        Released_ = end;
    }
}

TFaceArray ReadMesh(TMeshFormat format, TMeshInput& input, const TReadOptions& options) {
    switch (format) {
    case TMeshFormat::Stl:
        return ReadStl(input, options);
    case TMeshFormat::Ply:
        return ReadPly(input, options);
    case TMeshFormat::Obj:
        return ReadObj(input, options);
    // Krv and Other, which MeshFormatOf can return, end here too, so a caller must deal with them
    // before.
    default:
        throw TMeshError("not a format our readers read");
    }
}
