#include "model/CornerIndex.h"
#include "model/Work.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// Work is handed out in slices of at most this many faces, each within one
// draw batch: short enough that a stop is noticed within a millisecond or
// so, long enough that starting each with an empty table loses nothing
// measurable.
constexpr std::size_t SliceFaces = std::size_t(1) << 16;

// The table of recently seen corners: 2^14 slots of 4 bytes, which stays in
// the processor's cache. Each slot holds the last corner whose bytes hash to it.
constexpr int TableBits = 14;
constexpr std::uint32_t Empty = UINT32_MAX;

// A renderer reuses a shaded corner only within a short stretch of the
// index (llvmpipe: 1024 entries, graphics processors fewer). A corner whose
// name lies further back than this is named afresh, by itself: nothing is
// lost, and the corners a stretch shares are fetched from nearby memory.
constexpr std::uint32_t NearCorners = 1024;

struct TCornerBits {
    std::uint64_t w[4];
};
static_assert(sizeof(TCornerBits) == sizeof(TFaceVertex));

std::uint32_t slotOf(const TCornerBits& c) {
    const std::uint64_t h = (c.w[0] * 0x9E3779B97F4A7C15ull) ^ (c.w[1] * 0xC2B2AE3D27D4EB4Full) ^
                            (c.w[2] * 0x165667B19E3779F9ull) ^ (c.w[3] * 0xD6E8FEB86659FD93ull);
    return std::uint32_t((h ^ (h >> 29)) >> (64 - TableBits));
}

// Indexes the faces [first, first + count) of the batch that starts at
// `batch` (whose corner colours start at `colours`, where there are any);
// returns how many corners name themselves.
std::size_t indexSlice(const TFace* batch, const TCornerColour* colours, std::size_t first,
                       std::size_t count, std::uint32_t* out, std::vector<std::uint32_t>& table) {
    std::fill(table.begin(), table.end(), Empty);
    const auto* corners = reinterpret_cast<const unsigned char*>(batch->Vertices);
    std::size_t distinct = 0;
    const std::uint32_t begin = std::uint32_t(3 * first), end = std::uint32_t(3 * (first + count));
    for (std::uint32_t i = begin; i < end; ++i) {
        TCornerBits bits;
        std::memcpy(&bits, corners + std::size_t(i) * sizeof bits, sizeof bits);
        TCornerBits hashed = bits;
        if (colours != nullptr) { // colours hash apart too
            std::uint32_t colour;
            std::memcpy(&colour, &colours[i], sizeof colour);
            hashed.w[0] ^= std::uint64_t(colour) * 0x9E3779B1u;
        }
        std::uint32_t& slot = table[slotOf(hashed)];
        if (slot != Empty && i - out[slot] <= NearCorners &&
            std::memcmp(corners + std::size_t(slot) * sizeof bits, &bits, sizeof bits) == 0 &&
            (colours == nullptr || colours[slot] == colours[i])) {
            out[i] = out[slot]; // the corner the earlier one names, so all name one
        } else {
            out[i] = i;
            ++distinct;
        }
        slot = i;
    }
    return distinct;
}

} // namespace

std::optional<TCornerIndex> BuildCornerIndex(std::span<const TFace> faces, std::stop_token stop,
                                             unsigned threads, std::size_t batchFaces,
                                             std::span<const TCornerColour> colours) {
    if (colours.size() != 3 * faces.size())
        colours = {};
    TCornerIndex index;
    index.Faces_ = faces.size();
    index.BatchFaces_ = batchFaces = std::clamp<std::size_t>(batchFaces, 1, DrawBatchFaces);
    index.Data_.reset(new (std::nothrow) std::uint32_t[3 * faces.size() + 1]);
    if (!index.Data_)
        return std::nullopt;

    const std::size_t batches = (faces.size() + batchFaces - 1) / batchFaces;
    const std::size_t slicesPerBatch = (batchFaces + SliceFaces - 1) / SliceFaces;
    const std::size_t slices = batches * slicesPerBatch;
    std::atomic<std::size_t> next{0}, distinct{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        std::vector<std::uint32_t> table;
        try {
            table.resize(std::size_t(1) << TableBits);
        } catch (const std::bad_alloc&) {
            failed = true;
            return;
        }
        std::size_t found = 0;
        for (std::size_t s; !stop.stop_requested() && !failed && (s = next++) < slices;) {
            const std::size_t batch = s / slicesPerBatch * batchFaces;
            const std::size_t first = s % slicesPerBatch * SliceFaces; // within the batch
            const std::size_t end = std::min(batchFaces, faces.size() - batch);
            if (first < end)
                found += indexSlice(
                    faces.data() + batch, colours.empty() ? nullptr : colours.data() + 3 * batch,
                    first, std::min(SliceFaces, end - first), index.Data_.get() + 3 * batch, table);
        }
        distinct += found;
    };

    threads = unsigned(std::min<std::size_t>(ThreadsFor(threads, 64), slices));
    try {
        ForEachShare(threads, threads, [&](std::size_t) { work(); });
    } catch (const TStopped&) {
        return std::nullopt;
    }
    if (stop.stop_requested() || failed)
        return std::nullopt;
    index.Distinct_ = distinct;
    return index;
}
