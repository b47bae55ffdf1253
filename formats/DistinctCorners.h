#pragma once

#include "model/Face.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The distinct corners of a model as a writer writes them: corners whose
// 32 bytes, as the writer turns them out (`out`), are equal in every bit
// are one vertex; vertices are numbered in the order of their first use.
// Formats with a vertex list and faces that name vertices by number write
// each vertex once this way, so a smooth surface stays connected and its
// file is small, while corners that differ in any bit (a hard edge, a seam
// in the texture) stay apart.
//
// Memory: a hash table of the vertex numbers with part of their hash (8
// bytes a slot, a slot a face to begin with, at most half full), the first
// corner of each vertex, and a small table of corners met lately (640 KiB);
// the faces are not copied, so they must outlive this.
// VertexOf updates that small table: use an object from one thread at a time.
class TDistinctCorners {
public:
    using TOut = std::function<TFaceVertex(const TFace& face, int corner)>;

    // Throws std::bad_alloc, or std::length_error past 2^32 - 1 vertices.
    TDistinctCorners(std::span<const TFace> faces, TOut out);

    std::size_t Count() const { return First_.size(); }
    // The vertex's corner as the writer writes it.
    TFaceVertex Vertex(std::size_t vertex) const;
    // The number of the vertex of a face's corner; quickest when asked for
    // the corners in order.
    std::uint32_t VertexOf(std::size_t face, int corner) const;

private:
    static constexpr std::uint32_t Empty = UINT32_MAX;
    static constexpr std::uint64_t EmptySlot = UINT64_MAX;
    // A corner met lately and its vertex. Most meshes name a vertex again
    // within a few thousand corners, so most lookups end in this table,
    // which stays in the processor's cache, and never reach the large one.
    struct TRecent {
        TFaceVertex Corner;
        std::uint32_t Vertex = Empty;
    };
    static constexpr std::size_t RecentSlots = std::size_t(1) << 14;

    TFaceVertex corner(std::uint64_t corner) const;
    TRecent& recent(std::uint64_t hash) const;
    std::size_t slotOf(const TFaceVertex& v, std::uint64_t hash) const;
    void grow();

    std::span<const TFace> Faces_;
    TOut Out_;
    // By hash: the hash's high half above the vertex number, so that most
    // slots of other corners are passed over without comparing corners.
    std::vector<std::uint64_t> Table_;
    std::vector<std::uint64_t> First_; // first corner of each vertex: 3 x face + corner
    mutable std::vector<TRecent> Recent_;
    // The vertex whose first corner VertexOf meets next when asked in order.
    mutable std::uint32_t Next_ = 0;
};
