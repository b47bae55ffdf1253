#pragma once

#include "render/Scene.h"

#include <cstdint>
#include <span>
#include <vector>

// The line pass draws every face's three edges, and a software renderer
// pays for each edge it is given, also one that leaves no pixel. The faces
// whose edges certainly leave none, because they lie wholly outside the
// picture or wholly behind what the picture already holds, can be left out
// of the pass without changing a pixel: an edge that leaves no pixel writes
// neither colour nor depth, so what every other edge meets is the same.

// A picture's depth as 8 x 8 tiles, each holding the farthest depth of its
// pixels: 24-bit values, as a depth-stencil buffer packs them (depth above
// 8 bits of stencil), bottom row first.
class TDepthTiles {
public:
    static constexpr int Tile = 8;

    TDepthTiles() = default;
    TDepthTiles(std::span<const std::uint32_t> packed, int width, int height);

    bool Empty() const { return Farthest_.empty(); }
    // The farthest depth over the pixels of x0..x1, y0..y1 (inclusive, within
    // the picture), and perhaps a few more around them.
    std::uint32_t FarthestOver(int x0, int y0, int x1, int y1) const;

private:
    std::vector<std::uint32_t> Farthest_;
    int Columns_ = 0;
};

// Where the line pass's faces go: the matrix that takes a position to clip
// coordinates (projection times view, column-major as OpenGL keeps it) and
// the viewport, as the frame sets them.
struct TEdgeView {
    double Matrix[16];
    int Viewport[4]; // x, y, width, height
};

// Of the scene's faces, drawn with its corner index batch by batch, the
// index entries of those whose edges may leave a pixel in the line pass, in
// their order, and where each batch's entries end. Without `depth` only
// the faces outside the picture are left out; with it (the depth the line
// pass starts from), also those behind it. Every test has a margin: a face
// it is not sure of is kept.
struct TEdgeFaces {
    std::vector<std::uint32_t> Entries;
    std::vector<std::size_t> BatchEnds; // one a batch of the scene's faces
};
// Fills `kept`, whose memory serves again from frame to frame.
void FindFacesWithVisibleEdges(const TSceneModel& scene, const TEdgeView& view, const TDepthTiles* depth,
                               TEdgeFaces& kept);
