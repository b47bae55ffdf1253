#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

struct TPoint3 {
    float x = 0, y = 0, z = 0;
};

// Cuts polygons into triangles exactly as the Open Asset Import Library's
// triangulation cuts them, so a file read by our readers gives the same
// triangles, in the same order, as when the library reads it: a triangle
// stays as it is; a quad is fanned from its one concave corner (or its
// first); a larger polygon is projected onto the plane its Newell normal is
// closest to and cut ear by ear. A polygon that has no ear left (not a
// simple polygon) gives only the triangles cut so far.
//
// One cutter per thread: it keeps its scratch space between polygons.
class TPolygonCutter {
public:
    using TTriangle = std::array<std::uint32_t, 3>; // corners of the polygon, by number

    // The triangles of the polygon whose corners are at `corners`, appended
    // to `out`. Polygons of fewer than three corners give none.
    void Cut(std::span<const TPoint3> corners, std::vector<TTriangle>& out);

private:
    void cutLarge(std::span<const TPoint3> corners, std::vector<TTriangle>& out);

    struct TPoint2 {
        float x, y;
    };
    std::vector<TPoint3> Scratch3_;
    std::vector<TPoint2> Scratch2_;
    std::vector<bool> Done_;
};
