/*
 * Passes faces, and optionally a look, through a file descriptor. The file starts with two 64-bit
 * numbers, the face count and the look's byte length; the faces begin at FacesFileOffset and the
 * look follows them directly. The reader checks both numbers against the file's size before using
 * them, copies the look out and maps the faces in place.
 */
#include "model/FacesFile.h"

#include "files/OutputFile.h"
#include "files/RegularFile.h"

#include <cerrno>
#include <charconv>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

void WriteFacesFile(int fd, std::span<const TFace> faces, const TModelLook* look) {
    const std::uint64_t count = faces.size();
    const std::vector<std::byte> lookBytes =
        look != nullptr && look->Drawn() ? EncodeLook(*look) : std::vector<std::byte>();
    const std::uint64_t lookSize = lookBytes.size();
    if (::ftruncate(fd, off_t(FacesFileOffset + faces.size_bytes() + lookSize)) != 0)
        ThrowSystemError<TOutputError>(errno);
    WriteAllAt(fd, FacesFileOffset, faces.data(), faces.size_bytes());
    if (lookSize != 0)
        WriteAllAt(fd, FacesFileOffset + faces.size_bytes(), lookBytes.data(), lookSize);
    WriteAllAt(fd, sizeof count, &lookSize, sizeof lookSize);
    // Written last: in a newly created file the count reads as zero until everything else is in
    // place.
    WriteAllAt(fd, 0, &count, sizeof count);
}

TFaceArray MapFacesFile(int fd, TModelLook* look) {
    std::uint64_t head[2] = {0, 0}; // the count, the look's length
    struct stat st;
    // The order matters: bounding the count first keeps its product with 96 from overflowing, and
    // knowing that the faces fit keeps the last subtraction from wrapping below zero.
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) ||
        head[0] > std::uint64_t(TFaceArray::MaxLength) || ::fstat(fd, &st) != 0 ||
        std::uint64_t(st.st_size) < FacesFileOffset + head[0] * sizeof(TFace) ||
        head[1] > std::uint64_t(st.st_size) - FacesFileOffset - head[0] * sizeof(TFace))
        throw TFileError(EINVAL, "krv-convert gave no faces");
    if (look != nullptr) {
        std::vector<std::byte> bytes(head[1]);
        const off_t at = off_t(FacesFileOffset + head[0] * sizeof(TFace));
        // pread may return fewer bytes than asked, so the loop continues from `done`; zero means
        // the file ended early and counts as failure.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n =
                ::pread(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw TFileError(EINVAL, "krv-convert gave no faces");
            done += std::size_t(n);
        }
        *look = DecodeLook(bytes, std::size_t(head[0]));
    }
    // The count was checked against MaxLength, so the narrowing keeps its value.
    return TFaceArray::MapFile(fd, FacesFileOffset, std::int32_t(head[0]));
}

std::optional<int> FacesFdOf(std::string_view text) {
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The whole text must be the number, and 0 to 2 are the standard streams: "7" gives 7, while
    // "7x", "2" and "-1" give nothing.
    if (error != std::errc() || end != text.data() + text.size() || fd < 3)
        return std::nullopt;
    return fd;
}
