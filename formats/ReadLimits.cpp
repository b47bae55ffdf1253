/*
 * Derives a read's time and memory limits from its input size, refuses scenes whose triangles
 * would outgrow the memory limit, and words the messages about limits.
 */
#include "formats/ReadLimits.h"

#include "formats/MeshInput.h"
#include "model/Work.h"

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

} // namespace

unsigned DefaultSeconds(std::uint64_t bytes) {
    // A started 8 MiB counts whole: 0 bytes give 10 s, 1 byte gives 11 s.
    return unsigned(10 + (bytes + 8 * MiB - 1) / (8 * MiB));
}

std::uint64_t DefaultMegaBytes(std::uint64_t bytes) {
    return 1536 + 6 * ((bytes + MiB - 1) / MiB);
}

std::uint64_t LimitBytes(TMeshFormat format, std::uint64_t bytes) {
    // The bound keeps 16 * bytes from wrapping; larger sizes stay unmultiplied.
    return IsCadFormat(format) && bytes < (UINT64_MAX >> 4) ? 16 * bytes : bytes;
}

TReadLimits LimitsFor(const TReadLimits& given, std::uint64_t bytes) {
    return {given.Seconds != 0 ? given.Seconds : DefaultSeconds(bytes),
            given.MegaBytes != 0 ? given.MegaBytes : DefaultMegaBytes(bytes)};
}

std::string WithThousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Going from the right keeps the remaining places valid: 1234567 gets commas at 4, then 1. The
    // signed index ends the loop for short numbers.
    for (std::ptrdiff_t at = std::ptrdiff_t(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

void CheckPlacedTriangles(std::uint64_t triangles) {
    const TWork* work = TWork::Current();
    const std::uint64_t limit = work != nullptr ? work->Limits().Bytes : 0;
    // Dividing the limit avoids overflow in a product; 1548 MiB allow 12,681,216 triangles.
    if (limit == 0 || triangles <= limit / PlacedTriangleBytes)
        return;
    throw TMeshError("the scene places " + WithThousands(triangles) + " triangles, more than " +
                     WithThousands(limit / MiB) + " MB can hold");
}

std::string TimeLimitReason(unsigned seconds, bool options) {
    return "it took longer than the time limit (" + std::to_string(seconds) + " s" +
           (options ? "; --timeout sets another)" : ")");
}

std::string MemoryLimitReason(std::uint64_t megaBytes, bool options) {
    return "it needed more memory than the limit (" + std::to_string(megaBytes) + " MB" +
           (options ? "; --memory sets another)" : ")");
}
