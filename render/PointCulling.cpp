#include "render/PointCulling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double PixelMargin = 1.0 / 32; // of a pixel, beyond the renderers' rounding
constexpr double ClipMargin = 1e-5;      // of the clip volume's half size

// A point's place in the viewport (less the half pixel, so that a column's
// centre is at its number) and its depth. Points that are dropped are
// clipped; points in doubt are kept as they are; the others are looked at,
// and those whose middle is inside the viewport hide others.
struct TPlaced {
    double X, Y, Z;
    enum { Drop, Doubt, Look } Kind;
    bool Hides;
};

[[gnu::always_inline]] inline TPlaced place(const TPoint3& p, const TPointView& v) {
    const double* m = v.Matrix;
    const double x = p.x, y = p.y, z = p.z;
    const double cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const double cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const double cz = m[2] * x + m[6] * y + m[10] * z + m[14];
    const double cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    TPlaced placed{0, 0, 0, TPlaced::Doubt, false};
    if (!(cw > 0)) {
        // Behind the eye: clipped, unless so near the eye's plane that
        // rounding may put it on either side (or not a number).
        const double scale =
            std::abs(m[3] * x) + std::abs(m[7] * y) + std::abs(m[11] * z) + std::abs(m[15]);
        if (cw < -ClipMargin * scale)
            placed.Kind = TPlaced::Drop;
        return placed;
    }
    // In front of it, near the eye a point's depth is far past the near
    // plane, so the depth alone tells what is clipped.
    const double toNormal = 1 / cw;
    const double nz = cz * toNormal, nx = cx * toNormal, ny = cy * toNormal;
    if (nz < -1 - ClipMargin || nz > 1 + ClipMargin) {
        placed.Kind = TPlaced::Drop; // nearer than the near plane or past the far one
        return placed;
    }
    if (!(nz > -1 + ClipMargin && nz < 1 - ClipMargin && std::abs(nx) < 1e5 && std::abs(ny) < 1e5))
        return placed; // at a plane, far outside, or not a number
    placed.X = (nx + 1) * 0.5 * v.Width - 0.5;
    placed.Y = (ny + 1) * 0.5 * v.Height - 0.5;
    placed.Z = (nz + 1) * 0.5;
    placed.Kind = TPlaced::Look;
    placed.Hides = std::abs(nx) < 1 - ClipMargin && std::abs(ny) < 1 - ClipMargin;
    return placed;
}

// floor(v) of |v| up to a few million, as whole numbers (std::floor is a
// call of the C library's on processors without SSE 4.1).
[[gnu::always_inline]] inline int floorOf(double v) {
    const int t = int(v);
    return t - (double(t) > v);
}

// The columns (or rows) whose centres lie less than `reach` from `at`
// (a place less the half pixel), within 0..count-1, and one at `reach`
// exactly; empty where first > last.
struct TSpan {
    int First, Last;
};

[[gnu::always_inline]] inline TSpan within(double at, double reach, int count) {
    return {std::max(floorOf(at - reach) + 1, 0), std::min(floorOf(at + reach), count - 1)};
}

// The largest of `grid` over windows of `side` x `side` pixels, the window
// at (column, row) of the result reaching from (column - side + 1, row -
// side + 1) of the grid: so a point's window of columns from `first` is
// found at first + side - 1. Pixels outside the grid count for nothing.
std::vector<float> largestOver(const std::vector<float>& grid, int width, int height, int side) {
    const int wide = width + side - 1, high = height + side - 1;
    const float none = -std::numeric_limits<float>::infinity();
    std::vector<float> rows(std::size_t(wide) * std::size_t(height), none);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float value = grid[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            float* row = &rows[std::size_t(y) * std::size_t(wide)];
            for (int k = x; k < x + side; ++k)
                row[k] = std::max(row[k], value);
        }
    std::vector<float> largest(std::size_t(wide) * std::size_t(high), none);
    for (int y = 0; y < height; ++y)
        for (int k = y; k < y + side; ++k)
            for (int x = 0; x < wide; ++x) {
                float& into = largest[std::size_t(k) * std::size_t(wide) + std::size_t(x)];
                into = std::max(into, rows[std::size_t(y) * std::size_t(wide) + std::size_t(x)]);
            }
    return largest;
}

} // namespace

double PointDepthMargin(int bits) {
    const double step = std::ldexp(1.0, -std::clamp(bits, 8, 32));
    return 4 * step + 1e-6;
}

std::optional<std::vector<std::uint32_t>> PointsThatMayShow(const TPoint3* positions,
                                                            std::size_t count, std::size_t step,
                                                            const TPointView& view,
                                                            std::size_t most) {
    const float size = view.PointSize;
    if (!(size >= 1 && size <= 16 && size == std::floor(size)) || view.Width <= 0 ||
        view.Height <= 0 || count > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const int width = view.Width, height = view.Height;
    const double half = size / 2.0;
    // Each point marks the pixels it covers beyond doubt, up to 4 x 4 of
    // them: larger points are cleared by the pixels round their middle.
    const double sure = std::min(half, 2.0) - PixelMargin, reach = half + PixelMargin;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::vector<float> nearest(pixels, std::numeric_limits<float>::infinity());
    // Where there are many points a pixel, every other one is enough to
    // find its nearest depth nearly as near.
    const std::size_t hiders = count >= 8 * pixels ? 2 : 1;
    for (std::size_t k = 0; k < count; k += hiders) {
        const TPlaced p = place(positions[k * step], view);
        if (!p.Hides)
            continue;
        const TSpan xs = within(p.X, sure, width), ys = within(p.Y, sure, height);
        const float depth = float(p.Z);
        for (int y = ys.First; y <= ys.Last; ++y) {
            float* row = &nearest[std::size_t(y) * std::size_t(width)];
            for (int x = xs.First; x <= xs.Last; ++x)
                row[x] = std::min(row[x], depth);
        }
    }
    // Points up to 4 pixels across look at each pixel they may cover;
    // larger ones at the farthest nearest depth of a window as large as
    // they may be.
    const int side = int(size) + 1;
    const std::vector<float> largest =
        size > 4 ? largestOver(nearest, width, height, side) : std::vector<float>();
    const std::size_t wide = std::size_t(width + side - 1);
    std::vector<std::uint32_t> kept;
    for (std::size_t k = 0; k < count; ++k) {
        const TPlaced p = place(positions[k * step], view);
        bool keep = p.Kind == TPlaced::Doubt;
        if (p.Kind == TPlaced::Look) {
            const TSpan xs = within(p.X, reach, width), ys = within(p.Y, reach, height);
            const double depth = p.Z - view.DepthMargin;
            if (xs.First > xs.Last || ys.First > ys.Last) {
                keep = false; // outside the viewport
            } else if (size > 4) {
                const int x = floorOf(p.X - reach) + 1, y = floorOf(p.Y - reach) + 1;
                keep =
                    depth <= largest[std::size_t(y + side - 1) * wide + std::size_t(x + side - 1)];
            } else {
                for (int y = ys.First; y <= ys.Last && !keep; ++y) {
                    const float* row = &nearest[std::size_t(y) * std::size_t(width)];
                    for (int x = xs.First; x <= xs.Last && !keep; ++x)
                        keep = depth <= row[x];
                }
            }
        }
        if (keep) {
            if (kept.size() == most)
                return std::nullopt;
            kept.push_back(std::uint32_t(k));
        }
    }
    return kept;
}
