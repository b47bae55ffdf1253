#pragma once

#include "Face.h"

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
// Memory: a hash table of the vertex numbers (4 bytes a slot, at most half
// full) and the first corner of each vertex; the faces are not copied, so
// they must outlive this.
class TDistinctCorners {
public:
    using TOut = std::function<TFaceVertex(const TFace& face, int corner)>;

    // Throws std::bad_alloc, or std::length_error past 2^32 - 1 vertices.
    TDistinctCorners(std::span<const TFace> faces, TOut out);

    std::size_t Count() const { return First_.size(); }
    // The vertex's corner as the writer writes it.
    TFaceVertex Vertex(std::size_t vertex) const;
    // The number of the vertex of a face's corner.
    std::uint32_t VertexOf(std::size_t face, int corner) const;

private:
    static constexpr std::uint32_t Empty = UINT32_MAX;
    TFaceVertex corner(std::uint64_t corner) const;
    std::size_t slotOf(const TFaceVertex& v) const;
    void grow();

    std::span<const TFace> Faces_;
    TOut Out_;
    std::vector<std::uint32_t> Table_; // vertex numbers, by hash
    std::vector<std::uint64_t> First_; // first corner of each vertex: 3 x face + corner
};
