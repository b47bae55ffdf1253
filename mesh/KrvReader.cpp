/*
 * Reads a KRV model from a byte source: a 12-byte header of magic, vertex format and face count,
 * then the face records straight into the array's memory. ReadKrv checks each header field before
 * it uses it and reports failures as TKrvError with a short text and a fuller reason. The memory
 * source serves the same reads from bytes already held.
 */
#include "KrvReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

static_assert(std::endian::native == std::endian::little,
              "face records are read into memory unchanged");

std::size_t TMemorySource::Read(void* buffer, std::size_t count) {
    // Near the end this gives fewer bytes than asked, and 0 once all are read, which readExact
    // takes as the end.
    const std::size_t n = std::min(count, Bytes_.size() - Position_);
    // An empty source may have a null pointer, which memcpy must not be given even for no bytes.
    if (n != 0)
        std::memcpy(buffer, Bytes_.data() + Position_, n);
    Position_ += n;
    return n;
}

namespace {

// Reads exactly `count` bytes.
void readExact(TByteSource& source, void* buffer, std::size_t count, const char* what,
               const char* reason = "not a KRV file: it ends inside the 12-byte header") {
    auto* out = static_cast<std::byte*>(buffer);
    // A source may return less than was asked, so it is called until the count is met.
    while (count != 0) {
        const std::size_t n = source.Read(out, count);
        if (n == 0)
            throw TKrvError(std::string("Unexpected end of file in ") + what, reason);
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
    // Read byte by byte, so a file that starts with a wrong letter is told from one that merely
    // ends early: "X" is not KRV, "KR" ends inside the header.
    for (const char expected : {'K', 'R', 'V', '!'}) {
        char c;
        readExact(source, &c, 1, "the magic");
        if (c != expected)
            throw TKrvError("Invalid file format",
                            "not a KRV file: it does not begin with \"KRV!\"");
    }
    if (const std::uint32_t format = readUInt32(source, "the vertex format"); format != 0)
        throw TKrvError("Unknown vertex format",
                        "unknown vertex format " + std::to_string(format) + " (only 0 is defined)");
    const std::uint32_t count = readUInt32(source, "the face count");
    if (count > TFaceArray::MaxLength)
        throw TKrvError("Face count too large",
                        "its face count " + std::to_string(count) +
                            " is above the most a KRV file holds (2147483647)");
    // Widened first, as the product can pass 32 bits.
    const std::uint64_t bytes = std::uint64_t(count) * sizeof(TFace);
    // Tested before memory is taken, so a tiny file that announces two billion faces costs
    // nothing. A partial record is not counted: with 5 announced and 3 and a half there, the
    // message says 3. Bytes beyond the records are accepted.
    if (const std::uint64_t remaining = source.Remaining(); bytes > remaining)
        throw TKrvError("File shorter than its face count",
                        "cut short: " + std::to_string(count) + " faces announced, " +
                            std::to_string(remaining / sizeof(TFace)) + " present");

    TFaceArray faces;
    try {
        faces = TFaceArray(count);
    } catch (const std::bad_alloc&) {
        throw TKrvError("Out of memory",
                        "face count too large for this machine's memory: " + std::to_string(count) +
                            " faces need " + std::to_string(bytes >> 20) + " MB");
    }
    // The source can still end early if the file shrinks after the check, hence a reason of its
    // own. A count of 0 reads nothing and gives an empty array.
    readExact(source, faces.data(), bytes, "the face records", "cut short while it was read");
    return faces;
}
