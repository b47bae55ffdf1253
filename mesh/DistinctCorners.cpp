/*
 * Numbers the distinct corners of a list of faces with an open-addressing hash table. The
 * constructor passes each corner through the writer's function, looks for an equal one and gives a
 * new vertex number where there is none. The table holds just the numbers, so comparisons and
 * growth produce the corners again from the faces; the function must therefore return the same
 * bytes each time.
 */
#include "DistinctCorners.h"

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
    // Slots are taken from the low bits, so the high ones are folded into them.
    return h ^ (h >> 31);
}

// Compares bits, not values: 0.0 and -0.0 stay apart, while equal NaN patterns match.
bool same(const TFaceVertex& a, const TFaceVertex& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TDistinctCorners::TDistinctCorners(std::span<const TFace> faces, TOut out)
    : Faces_(faces), Out_(std::move(out)), Table_(std::size_t(1) << 16, Empty) {
    for (std::uint64_t c = 0; c < 3 * std::uint64_t(faces.size()); ++c) {
        const TFaceVertex v = corner(c);
        const std::size_t slot = slotOf(v);
        if (Table_[slot] != Empty)
            continue;
        // Keeps the number that marks an empty slot from being given to a vertex.
        if (First_.size() >= Empty)
            throw std::length_error("more than 4294967294 distinct corners");
        Table_[slot] = std::uint32_t(First_.size());
        First_.push_back(c);
        // The 32769th vertex doubles the first 65536 slots. Staying at most half full leaves empty
        // slots, without which the search in slotOf might not end.
        if (2 * First_.size() > Table_.size())
            grow();
    }
}

TFaceVertex TDistinctCorners::corner(std::uint64_t corner) const {
    // Corner 7 is corner 1 of face 2.
    return Out_(Faces_[std::size_t(corner / 3)], int(corner % 3));
}

TFaceVertex TDistinctCorners::Vertex(std::size_t vertex) const {
    return corner(First_[vertex]);
}

std::uint32_t TDistinctCorners::VertexOf(std::size_t face, int c) const {
    return Table_[slotOf(Out_(Faces_[face], c))];
}

// The slot that holds `v`'s vertex, or the empty one where it would go.
std::size_t TDistinctCorners::slotOf(const TFaceVertex& v) const {
    const std::size_t mask = Table_.size() - 1;
    // The size is a power of two, so the mask wraps the last slot round to 0. Empty is tested
    // first because it is no index into First_.
    for (std::size_t slot = std::size_t(hashOf(v)) & mask;; slot = (slot + 1) & mask)
        if (Table_[slot] == Empty || same(corner(First_[Table_[slot]]), v))
            return slot;
}

// Twice the slots, every vertex placed again.
void TDistinctCorners::grow() {
    std::vector<std::uint32_t> old(Table_.size() * 2, Empty);
    old.swap(Table_);
    const std::size_t mask = Table_.size() - 1;
    for (std::uint32_t vertex = 0; vertex < First_.size(); ++vertex) {
        std::size_t slot = std::size_t(hashOf(corner(First_[vertex]))) & mask;
        // The vertices are known to differ, so a free slot is enough and nothing is compared.
        while (Table_[slot] != Empty)
            slot = (slot + 1) & mask;
        Table_[slot] = vertex;
    }
}
