#include "model/FacesFile.h"

#include "files/OutputFile.h"
#include "files/RegularFile.h"

#include <cerrno>
#include <charconv>

#include <sys/stat.h>
#include <unistd.h>

void WriteFacesFile(int fd, std::span<const TFace> faces) {
    const std::uint64_t count = faces.size();
    if (::ftruncate(fd, off_t(FacesFileOffset + faces.size_bytes())) != 0)
        ThrowSystemError<TOutputError>(errno);
    WriteAllAt(fd, FacesFileOffset, faces.data(), faces.size_bytes());
    WriteAllAt(fd, 0, &count, sizeof count);
}

TFaceArray MapFacesFile(int fd) {
    std::uint64_t count = 0;
    struct stat st;
    if (::pread(fd, &count, sizeof count, 0) != ssize_t(sizeof count) ||
        count > std::uint64_t(TFaceArray::MaxLength) || ::fstat(fd, &st) != 0 ||
        std::uint64_t(st.st_size) < FacesFileOffset + count * sizeof(TFace))
        throw TFileError(EINVAL, "krv-convert gave no faces");
    return TFaceArray::MapFile(fd, FacesFileOffset, std::int32_t(count));
}

std::optional<int> FacesFdOf(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3)
        return std::nullopt;
    return fd;
}
