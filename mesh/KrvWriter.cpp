/*
 * Turns faces into KRV bytes, in memory or as a file, by putting a 12-byte header before an
 * unchanged copy of the records. Both ways share the header function, which also checks the count.
 */
#include "KrvWriter.h"

#include "FaceArray.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

std::string header(std::size_t count) {
    // Checked before the count is narrowed to 32 bits; 4294967297 faces would otherwise be written
    // as 1.
    if (count > std::size_t(TFaceArray::MaxLength))
        throw std::length_error("A KRV file holds at most 2147483647 faces");
    const std::uint32_t format = 0, n = std::uint32_t(count);
    std::string bytes = "KRV!";
    bytes.append(reinterpret_cast<const char*>(&format), 4);
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    return bytes;
}

} // namespace

std::string KrvBytes(std::span<const TFace> faces) {
    std::string bytes = header(faces.size());
    bytes.append(reinterpret_cast<const char*>(faces.data()), faces.size_bytes());
    return bytes;
}

void WriteKrvFile(const std::filesystem::path& path, std::span<const TFace> faces) {
    // Made first, so too many faces throw before a file is created.
    const std::string head = header(faces.size());
    std::filesystem::path temporary = path;
    // "model.krv" is written as "model.krv.part" in the same folder, so the rename stays within
    // one file system.
    temporary += ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
              std::fwrite(faces.data(), 1, faces.size_bytes(), out) == faces.size_bytes();
    const int error = errno;
    // fclose comes first in the condition so that it runs even after a failed write. It also
    // writes out buffered bytes, so its failure counts as a failed write.
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = ok ? errno : error;
        std::remove(temporary.c_str());
        throw std::system_error(failure, std::generic_category(), "cannot write " + path.string());
    }
}
