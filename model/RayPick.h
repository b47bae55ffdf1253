#pragma once

// The point of a model under the pointer: where a ray first meets one of
// its triangles.

#include "model/Face.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

struct TRayHit {
    std::size_t Face; // the triangle met first
    double Distance;  // along the ray, in lengths of its direction
    double Point[3];  // where
};

// The first triangle (nearest along the ray, from its origin on) that the
// ray from `origin` in `direction` meets, either side facing, on `threads`
// threads (0: the processors), or none. Degenerate triangles and those
// with coordinates that are not finite are never met.
std::optional<TRayHit> PickFace(std::span<const TFace> faces, const double origin[3],
                                const double direction[3], unsigned threads = 0);

// The same pick, fast for repeated picks of one model: the boxes of its
// runs of consecutive faces (which lie close together in real meshes), the
// runs the ray passes through searched nearest first, until the next run
// begins beyond the point found. The same face and point as PickFace.
// Holds a view of the faces: they must outlive it unchanged.
class TPickBoxes {
public:
    // One pass over the faces, on `threads` threads (0: the processors).
    explicit TPickBoxes(std::span<const TFace> faces, unsigned threads = 0);
    std::optional<TRayHit> Pick(const double origin[3], const double direction[3]) const;
    std::span<const TFace> Faces() const { return Faces_; }

private:
    static constexpr std::size_t RunFaces = 64;
    struct TBox {
        float Min[3], Max[3]; // of the run's faces that can be met; Min > Max: none
    };
    std::span<const TFace> Faces_;
    std::vector<TBox> Boxes_;
};
