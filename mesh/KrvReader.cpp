#include "KrvReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "face records are read into memory unchanged");

std::size_t TMemorySource::Read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, Bytes_.size() - Position_);
    if (n != 0)
        std::memcpy(buffer, Bytes_.data() + Position_, n);
    Position_ += n;
    return n;
}

namespace {

void readExact(TByteSource& source, void* buffer, std::size_t count, const char* what) {
    auto* out = static_cast<std::byte*>(buffer);
    while (count != 0) {
        const std::size_t n = source.Read(out, count);
        if (n == 0)
            throw TKrvError(std::string("Unexpected end of file in ") + what);
        out += n;
        count -= n;
    }
}

std::uint32_t readUInt32(TByteSource& source, const char* what) {
    std::uint32_t value;
    readExact(source, &value, sizeof value, what);
    return value; // little-endian on disk and in memory
}

} // namespace

TFaceArray ReadKrv(TByteSource& source) {
    for (const char expected : {'K', 'R', 'V', '!'}) {
        char c;
        readExact(source, &c, 1, "the magic");
        if (c != expected)
            throw TKrvError("Invalid file format");
    }
    if (readUInt32(source, "the vertex format") != 0)
        throw TKrvError("Unknown vertex format");
    const std::uint32_t count = readUInt32(source, "the face count");
    if (count > TFaceArray::MaxLength)
        throw TKrvError("Face count too large");
    const std::uint64_t bytes = std::uint64_t(count) * sizeof(TFace);
    if (bytes > source.Remaining())
        throw TKrvError("File shorter than its face count");

    TFaceArray faces(count);
    readExact(source, faces.data(), bytes, "the face records");
    return faces;
}
