#include "formats/DistinctCorners.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

// A hash of a corner's 32 bytes: four 64-bit words, mixed.
std::uint64_t hashOf(const TFaceVertex& v) {
    std::uint64_t words[4];
    std::memcpy(words, &v, sizeof words);
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const std::uint64_t w : words) {
        h ^= w * 0xBF58476D1CE4E5B9ull;
        h = (h << 27 | h >> 37) * 0x94D049BB133111EBull;
    }
    return h ^ (h >> 31);
}

bool same(const TFaceVertex& a, const TFaceVertex& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TDistinctCorners::TDistinctCorners(std::span<const TFace> faces, TOut out)
    : Faces_(faces), Out_(std::move(out)),
      // Most meshes have about half as many vertices as faces.
      Table_(std::bit_ceil(std::max<std::size_t>(faces.size(), 1 << 16)), EmptySlot),
      Recent_(RecentSlots) {
    // Corners are taken a few ahead of their turn, and the slots they will
    // look at fetched meanwhile, as most new vertices miss the cache.
    constexpr std::uint64_t Ahead = 8;
    const std::uint64_t corners = 3 * std::uint64_t(faces.size());
    std::array<TFaceVertex, Ahead> coming;
    std::array<std::uint64_t, Ahead> hashes;
    const auto fetch = [&](std::uint64_t c) {
        const std::size_t i = std::size_t(c % Ahead);
        coming[i] = corner(c);
        hashes[i] = hashOf(coming[i]);
        __builtin_prefetch(&Table_[std::size_t(hashes[i]) & (Table_.size() - 1)]);
        __builtin_prefetch(&recent(hashes[i]));
    };
    for (std::uint64_t c = 0; c < std::min(Ahead, corners); ++c)
        fetch(c);
    for (std::uint64_t c = 0; c < corners; ++c) {
        const TFaceVertex v = coming[std::size_t(c % Ahead)];
        const std::uint64_t hash = hashes[std::size_t(c % Ahead)];
        if (c + Ahead < corners)
            fetch(c + Ahead);
        TRecent& seen = recent(hash);
        if (seen.Vertex != Empty && same(seen.Corner, v))
            continue;
        const std::size_t slot = slotOf(v, hash);
        seen.Corner = v;
        if (Table_[slot] != EmptySlot) {
            seen.Vertex = std::uint32_t(Table_[slot]);
            continue;
        }
        if (First_.size() >= Empty)
            throw std::length_error("more than 4294967294 distinct corners");
        seen.Vertex = std::uint32_t(First_.size());
        Table_[slot] = (hash & 0xFFFFFFFF00000000) | seen.Vertex;
        First_.push_back(c);
        if (2 * First_.size() > Table_.size())
            grow();
    }
}

TFaceVertex TDistinctCorners::corner(std::uint64_t corner) const {
    return Out_(Faces_[std::size_t(corner / 3)], int(corner % 3));
}

TFaceVertex TDistinctCorners::Vertex(std::size_t vertex) const {
    return corner(First_[vertex]);
}

std::uint32_t TDistinctCorners::VertexOf(std::size_t face, int c) const {
    const TFaceVertex v = Out_(Faces_[face], c);
    const std::uint64_t hash = hashOf(v);
    TRecent& seen = recent(hash);
    // A vertex's first corner needs no search: vertices are numbered in the
    // order of their first corners.
    if (Next_ < First_.size() && First_[Next_] == 3 * std::uint64_t(face) + std::uint64_t(c))
        seen = {v, Next_++};
    else if (seen.Vertex == Empty || !same(seen.Corner, v))
        seen = {v, std::uint32_t(Table_[slotOf(v, hash)])};
    return seen.Vertex;
}

// The small table's slot for a hash: other bits than the large table's.
TDistinctCorners::TRecent& TDistinctCorners::recent(std::uint64_t hash) const {
    return Recent_[std::size_t(hash >> 48) & (RecentSlots - 1)];
}

// The slot that holds `v`'s vertex, or the empty one where it would go.
std::size_t TDistinctCorners::slotOf(const TFaceVertex& v, std::uint64_t hash) const {
    const std::size_t mask = Table_.size() - 1;
    for (std::size_t slot = std::size_t(hash) & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = Table_[slot];
        if (entry == EmptySlot ||
            ((entry ^ hash) >> 32 == 0 && same(corner(First_[std::uint32_t(entry)]), v)))
            return slot;
    }
}

// Twice the slots, every vertex placed again.
void TDistinctCorners::grow() {
    std::vector<std::uint64_t> old(Table_.size() * 2, EmptySlot);
    old.swap(Table_);
    const std::size_t mask = Table_.size() - 1;
    for (std::uint32_t vertex = 0; vertex < First_.size(); ++vertex) {
        const std::uint64_t hash = hashOf(corner(First_[vertex]));
        std::size_t slot = std::size_t(hash) & mask;
        while (Table_[slot] != EmptySlot)
            slot = (slot + 1) & mask;
        Table_[slot] = (hash & 0xFFFFFFFF00000000) | vertex;
    }
}
