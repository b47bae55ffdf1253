/*
 * Turns a byte source into an array of faces, refusing input whose header does not hold up.
 * ReadKrv takes the 12 header bytes in order, checks each value before using it, and allocates
 * only once the source is known to hold the announced faces. readRecords then fills the array,
 * either in sequence through Read or by several threads through ReadAt. Both ways rely on one
 * convention: a read that returns 0 means the source has ended. Format errors leave as TKrvError,
 * while what a source throws passes through unchanged.
 */
#include "formats/krv/KrvReader.h"
#include "model/Work.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "face records are read into memory unchanged");

std::size_t TMemorySource::Read(void* buffer, std::size_t count) {
    // Position_ never passes the size, so the subtraction cannot wrap; at the end n is 0.
    const std::size_t n = std::min(count, Bytes_.size() - Position_);
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0)
        std::memcpy(buffer, Bytes_.data() + Position_, n);
    Position_ += n;
    return n;
}

// A source whose ReadsAt() is true has to override this, since readRecords takes the 0 for an
// early end.
std::size_t TByteSource::ReadAt(std::uint64_t, void*, std::size_t) {
    return 0;
}

namespace {

// Reads exactly `count` bytes.
void readExact(TByteSource& source, void* buffer, std::size_t count, const char* what,
               const char* reason = "not a KRV file: it ends inside the 12-byte header") {
    auto* out = static_cast<std::byte*>(buffer);
    // Read may deliver less than asked, so it is called until all has arrived; a count of 0 never
    // touches the source.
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

// Reads the face records, `bytes` of them. For a large model the processor
// is the limit: the system zeroes fresh memory and copies each page into
// it. So where the source can read at offsets, several threads read parts
// of it at once, each part a run of whole huge pages of the array.
void readRecords(TByteSource& source, void* records, std::uint64_t bytes, unsigned threads) {
    constexpr std::uint64_t PartAlign = std::uint64_t(2) << 20;
    threads = ThreadsFor(threads, 4);
    if (!source.ReadsAt() || bytes < (std::uint64_t(64) << 20))
        threads = 1;
    if (threads == 1) {
        readExact(source, records, bytes, "the face records", "cut short while it was read");
        return;
    }
    // Rounded up to whole 2 MiB steps: 100 MiB over 3 threads gives 34 MiB a part, so the parts
    // start at 0, 34 and 68 MiB and the last is 32 MiB.
    const std::uint64_t per = (bytes / threads + PartAlign - 1) / PartAlign * PartAlign;
    std::atomic<bool> shortRead{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto readPart = [&](std::uint64_t first, std::uint64_t end) {
        try {
            // Offsets count from the source's current position, just past the header, which ReadAt
            // must leave unmoved for the other threads. The flag also stops the remaining parts
            // once one has failed.
            for (std::uint64_t at = first; at < end && !shortRead;) {
                const std::size_t n = source.ReadAt(
                    at, static_cast<char*>(records) + at,
                    std::size_t(std::min<std::uint64_t>(end - at, std::uint64_t(1) << 30)));
                if (n == 0)
                    shortRead = true;
                at += n;
            }
        } catch (...) {
            std::lock_guard lock(failureLock);
            failure = std::current_exception();
            shortRead = true;
        }
    };
    const std::size_t parts = std::size_t((bytes + per - 1) / per);
    ForEachShare(parts, threads, [&](std::size_t t) {
        readPart(t * per, std::min(bytes, (t + 1) * per));
    });
    // Tested before shortRead, which a caught exception sets too; otherwise the real cause would
    // be reported as a short file.
    if (failure)
        std::rethrow_exception(failure);
    if (shortRead)
        throw TKrvError("Unexpected end of file in the face records",
                        "cut short while it was read");
}

} // namespace

TFaceArray ReadKrv(TByteSource& source, unsigned threads) {
    // Compared byte by byte, so a short file that starts wrongly is reported as a wrong format,
    // not as a premature end.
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
    // Widened before multiplying, as the product can exceed 32 bits.
    const std::uint64_t bytes = std::uint64_t(count) * sizeof(TFace);
    // Checked before allocating, so a false count in a small file cannot demand a huge array.
    // Bytes beyond the last face are accepted and left unread.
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
    readRecords(source, faces.data(), bytes, threads);
    return faces;
}
