#include "render/EdgeCulling.h"

#include "model/CornerIndex.h"
#include "render/CornerRing.h"

#include <algorithm>
#include <cmath>

TDepthTiles::TDepthTiles(std::span<const std::uint32_t> packed, int width, int height) {
    if (width <= 0 || height <= 0 || packed.size() < std::size_t(width) * std::size_t(height))
        return;
    Columns_ = (width + Tile - 1) / Tile;
    const int rows = (height + Tile - 1) / Tile;
    Farthest_.assign(std::size_t(Columns_) * std::size_t(rows), 0);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = packed.data() + std::size_t(y) * std::size_t(width);
        std::uint32_t* tiles = Farthest_.data() + std::size_t(y / Tile) * std::size_t(Columns_);
        for (int x = 0; x < width; ++x)
            tiles[x / Tile] = std::max(tiles[x / Tile], row[x] >> 8);
    }
}

std::uint32_t TDepthTiles::FarthestOver(int x0, int y0, int x1, int y1) const {
    std::uint32_t farthest = 0;
    for (int ty = y0 / Tile; ty <= y1 / Tile; ++ty)
        for (int tx = x0 / Tile; tx <= x1 / Tile; ++tx)
            farthest = std::max(
                farthest, Farthest_[std::size_t(ty) * std::size_t(Columns_) + std::size_t(tx)]);
    return farthest;
}

namespace {

// How far an edge's pixels may lie from where the corners project (the
// renderer widens a line by half a pixel and lets it run up to a pixel past
// its ends), and the depth error allowed for (far above the rounding of
// single precision, far below what the picture's depths tell apart).
constexpr double PixelMargin = 2;
constexpr double DepthMargin = 1e-5;
// Depth along an edge changes by at most twice its face's depth slope a
// pixel, so up to a pixel and a half past its ends by three times; the
// line pass's polygon offset draws it 0.75 slopes nearer. Together, with room.
constexpr double SlopeMargin = 4;
// Faces smaller than this in the picture (in square pixels) are kept: the
// renderer finds their depth slope from corners it rounds to single
// precision, which for a smaller face can be far from the true slope.
constexpr double SmallestArea = 1e-2;

enum TVerdict { vKeep, vOutside, vBehind };

// A corner in the picture and its depth; Drawn false where the face is kept
// for it (behind the eye, or past a depth plane).
struct TProjected {
    double X, Y, Z;
    bool Drawn;
};

template <class TPosition> TProjected project(const TPosition& p, const TEdgeView& view) {
    const double* m = view.Matrix;
    const double cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const double cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const double cz = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
    const double cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // In front of the eye and between the depth planes (NaN fails too):
    // the edge is drawn as it projects, unclipped.
    if (!(cw > 0) || !(std::fabs(cz) <= cw * (1 - 1e-6)))
        return {0, 0, 0, false};
    return {(cx / cw + 1) * 0.5 * view.Viewport[2], (cy / cw + 1) * 0.5 * view.Viewport[3],
            (cz / cw + 1) * 0.5, true};
}

TVerdict judge(const TProjected (&c)[3], const TEdgeView& view, const TDepthTiles* depth) {
    const double width = view.Viewport[2], height = view.Viewport[3];
    double x[3], y[3], z[3];
    for (int i = 0; i < 3; ++i) {
        if (!c[i].Drawn)
            return vKeep;
        x[i] = c[i].X;
        y[i] = c[i].Y;
        z[i] = c[i].Z;
    }
    // The pixels the edges may reach, within the picture.
    const double left = std::floor(std::min({x[0], x[1], x[2]}) - PixelMargin);
    const double right = std::ceil(std::max({x[0], x[1], x[2]}) + PixelMargin);
    const double bottom = std::floor(std::min({y[0], y[1], y[2]}) - PixelMargin);
    const double top = std::ceil(std::max({y[0], y[1], y[2]}) + PixelMargin);
    if (right < 0 || left > width - 1 || top < 0 || bottom > height - 1)
        return vOutside;
    const int x0 = int(std::max(left, 0.0)), x1 = int(std::min(right, width - 1));
    const int y0 = int(std::max(bottom, 0.0)), y1 = int(std::min(top, height - 1));
    // A face across the picture's edge is clipped there, and the offset of
    // the pieces it is drawn as follows their own, often thin, shapes: it
    // is kept.
    if (depth == nullptr || left < 0 || right > width - 1 || bottom < 0 || top > height - 1)
        return vKeep;
    // The face's depth slope, as the polygon offset takes it.
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (!(std::fabs(area) > SmallestArea))
        return vKeep;
    const double dzdx = ((z[1] - z[0]) * (y[2] - y[0]) - (z[2] - z[0]) * (y[1] - y[0])) / area;
    const double dzdy = ((x[1] - x[0]) * (z[2] - z[0]) - (x[2] - x[0]) * (z[1] - z[0])) / area;
    const double slope = std::max(std::fabs(dzdx), std::fabs(dzdy));
    const double nearest =
        std::min({z[0], z[1], z[2]}) - SlopeMargin * slope - DepthMargin; // of any edge pixel
    if (!(nearest > 0))
        return vKeep;
    // Behind: no pixel of the edges comes nearer than what the picture holds
    // there, so the depth test (less) passes none.
    const double maxDepth = 16777215.0;
    const std::uint32_t farthest = depth->FarthestOver(x0, y0, x1, y1);
    return nearest * maxDepth >= double(farthest) + 1 ? vBehind : vKeep;
}

} // namespace

void FindFacesWithVisibleEdges(const TSceneModel& scene, const TEdgeView& view, const TDepthTiles* depth,
                               TEdgeFaces& kept) {
    kept.Entries.clear();
    kept.BatchEnds.clear();
    const TCornerIndex& index = *scene.Index;
    const std::size_t batchFaces = index.BatchFaces();
    const std::span<const TFace> faces = scene.Faces;
    if (depth != nullptr && depth->Empty())
        depth = nullptr;
    const bool atOrigin = view.Viewport[0] == 0 && view.Viewport[1] == 0;
    TCornerRing<TProjected> ring;
    for (std::size_t first = 0; first < faces.size(); first += batchFaces) {
        const std::size_t count = std::min(batchFaces, faces.size() - first);
        const std::uint32_t* entries = index.Entries(scene.IndexFirst + first);
        for (std::size_t f = 0; f < count; ++f) {
            const std::uint32_t* e = entries + 3 * f;
            TProjected corners[3];
            for (std::uint32_t k = 0; k < 3; ++k)
                corners[k] = ring.Of(std::uint32_t(3 * f) + k, e[k], 0, [&] {
                    return project(faces[first + f].Vertices[k].Position, view);
                });
            if (!atOrigin || judge(corners, view, depth) == vKeep)
                kept.Entries.insert(kept.Entries.end(), e, e + 3);
        }
        kept.BatchEnds.push_back(kept.Entries.size());
    }
}
