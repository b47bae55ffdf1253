#pragma once

#include "model/PointCloud.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A large cloud covers each pixel with many points, and with the depth test
// only the nearest of them shows. A software renderer spends its time on
// all of them, so the points that certainly show nowhere are left out
// before they are drawn, and the picture stays the same to the pixel.
//
// A point of integer size s covers the pixels whose centres lie less than
// s/2 from its position in x and in y (the rule OpenGL's points follow, in
// its own words and in the renderers' centred form, which agree but at
// exact halves). A pixel's nearest depth is taken over the points that
// cover it beyond doubt (by a margin of a 32nd of a pixel), and a point is
// left out when, on every pixel it may cover, it lies farther than that
// depth by more than `DepthMargin` (the depth buffer's steps and the
// arithmetic's rounding): with the depth test LESS, it would lose every
// one of them in any order. A point in doubt is kept: one near the near or
// far plane, or the viewport's edge, or not finite.

// Where the points fall: the projection times the model-view matrix (as
// OpenGL's, column by column), the viewport's size, the point size and the
// depth margin in window depth (0 to 1).
struct TPointView {
    double Matrix[16] = {};
    int Width = 0, Height = 0;
    float PointSize = 1;
    double DepthMargin = 0;
};

// The ordinals (from 0, in order) of the points that may show, of `count`
// points, the k-th at `positions[k * step]`; none where more than `most`
// would be kept (left out so few, drawing them all costs less) or where
// the point size is not a whole number from 1 to 16. Complexity O(count +
// the viewport's pixels x the point size).
std::optional<std::vector<std::uint32_t>> PointsThatMayShow(const TPoint3* positions,
                                                            std::size_t count, std::size_t step,
                                                            const TPointView& view,
                                                            std::size_t most);

// The depth margin for a depth buffer of `bits` bits: a few of its steps,
// and the rounding of a window depth worked out in single precision.
double PointDepthMargin(int bits);
