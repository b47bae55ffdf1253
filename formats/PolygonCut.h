#pragma once

#include "model/PointCloud.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

// Cuts polygons into triangles exactly as the Open Asset Import Library's
// triangulation cuts them, so a file read by our readers gives the same
// triangles, in the same order, as when the library reads it: a triangle
// stays as it is; a quad is fanned from its one concave corner (or its
// first); a larger polygon is projected onto the plane its Newell normal is
// closest to and cut ear by ear. A polygon that has no ear left (not a
// simple polygon) gives only the triangles cut so far.
//
// The library asks every corner of the polygon whether it lies in each ear
// it tries, and goes on from the corner after an ear cut, which makes a fan
// of ever longer ears round one corner: its time grows with the square of
// the corners and more. Polygons of more than AllAskedUpTo corners are cut
// quickly instead: only the reflex corners still to cut are asked (only
// they can lie in an ear of a simple polygon), through a tree of boxes;
// the corners are tried in laps, each again only where its triangle may
// have changed, so the ears stay small and the time grows as n log n on
// every shape (a spiral, a comb, a star). Their cut may differ from the
// library's; a polygon of 300,000 corners is cut in a fraction of a second.
// One that is not simple once its corners are rounded to single precision
// (arms nearer each other than the rounding) still gives n - 2 triangles,
// its last ones cut by looser rules (Forced).
//
// One cutter per thread: it keeps its scratch space between polygons.
class TPolygonCutter {
public:
    using TTriangle = std::array<std::uint32_t, 3>; // corners of the polygon, by number
    static constexpr std::size_t AllAskedUpTo = 1000;

    // The triangles of the polygon whose corners are at `corners`, appended
    // to `out`. Polygons of fewer than three corners give none.
    void Cut(std::span<const TPoint3> corners, std::vector<TTriangle>& out);

    // Of the triangles cut so far, those of large polygons that were not
    // simple once their corners were rounded to single precision, cut by
    // looser rules so that each gives all of its n - 2 (see cutQuickly).
    std::size_t Forced() const { return Forced_; }

private:
    struct TPoint2 {
        float x, y;
    };
    void cutLarge(std::span<const TPoint3> corners, std::vector<TTriangle>& out);
    void cutAsTheLibrary(std::vector<TTriangle>& out);
    void cutQuickly(std::vector<TTriangle>& out);
    void lastTriangle(int any, std::vector<TTriangle>& out) const;
    bool isConvex(int prev, int ear, int next) const;
    void makeTree();
    // A reflex corner still to cut strictly inside the triangle (further
    // than `margin` of its height from each edge), or -1.
    int reflexInside(int p0, int p1, int p2, double margin = 0) const;

    std::size_t Forced_ = 0;
    std::vector<TPoint3> Scratch3_;
    std::vector<TPoint2> Scratch2_;   // the corners, projected
    std::vector<int> After_, Before_; // the corners next to one still to cut, round the ring
    // Of a polygon cut quickly: whether a corner is reflex (and still to
    // cut), and the reflex corners in a tree of boxes (Tree_ ordered so that
    // each node's are Begin to End).
    std::vector<bool> Reflex_;
    struct TNode {
        float Low[2] = {INFINITY, INFINITY}, High[2] = {-INFINITY, -INFINITY};
        std::uint32_t Begin = 0, End = 0, Children = 0; // 0: a leaf
    };
    std::vector<TNode> Nodes_;
    std::vector<std::uint32_t> Tree_;
};
