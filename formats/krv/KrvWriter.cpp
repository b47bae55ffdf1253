/*
 * Puts a 12-byte header before the faces' own memory, copied unconverted, so TFace's layout is the
 * record layout, in a string or a file.
 */
#include "formats/krv/KrvWriter.h"

#include "model/FaceArray.h"

#include "files/OutputFile.h"

#include <cstdint>
#include <stdexcept>

namespace {

std::string header(std::size_t count) {
    // Checked before the cast below, which would otherwise cut a larger count to its low 32 bits.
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
    // Made first, so too many faces throw before the output is opened.
    const std::string head = header(faces.size());
    TOutputFile out(path);
    out.Write(head);
    out.Write(faces.data(), faces.size_bytes());
    // Reached only when both writes returned without throwing.
    out.Commit();
}
