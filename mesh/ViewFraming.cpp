#include "ViewFraming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Work on a large model is shared out over the processors in runs of faces,
// each run's result then merged with the others'. The merges below give
// exactly what one pass in order gives.
constexpr std::size_t ParallelFromFaces = 1 << 19;

template <class Result, class Work, class Merge>
Result inParallel(std::span<const TFace> faces, unsigned threads, Work work, Merge merge) {
    if (threads == 0)
        threads = faces.size() >= ParallelFromFaces
                      ? std::clamp(std::thread::hardware_concurrency(), 1u, 8u)
                      : 1u;
    const std::size_t per = (faces.size() + threads - 1) / std::max(threads, 1u);
    if (threads <= 1 || per == 0)
        return work(faces);
    std::vector<Result> results(threads);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        const std::size_t first = std::min(faces.size(), t * per);
        const std::span<const TFace> run =
            faces.subspan(first, std::min(per, faces.size() - first));
        try {
            helpers.emplace_back([&results, t, run, &work] { results[t] = work(run); });
        } catch (const std::system_error&) {
            results[t] = work(run); // no thread to be had: here, then
        }
    }
    results[0] = work(faces.first(std::min(per, faces.size())));
    for (std::thread& helper : helpers)
        helper.join();
    Result all = results[0];
    for (unsigned t = 1; t < threads; ++t)
        all = merge(all, results[t]);
    return all;
}

// The framing's pass over some faces, in their order: the bounds and the
// distance as the view keeps them, before the 1.2 and the centre.
TViewFrame framePass(std::span<const TFace> faces) {
    TViewFrame f;
    f.Distance = 0.0f;
    f.MinX = f.MinY = 2147483648.0f;
    f.MaxX = f.MaxY = -2147483648.0f;

    // Distance of the position from the origin, rounded once to double.
    // long double is the x87 80-bit format on x86-64 Linux: the distance is
    // formed with a 64-bit significand, as the framing has always been.
    const auto VertexDistance = [](const TFaceVertex& v) -> double {
        const long double x = v.Position.x, y = v.Position.y, z = v.Position.z;
        return double(std::sqrt((x * x + y * y) + z * z));
    };
    // Strict comparisons: any NaN leaves the value it is compared with alone.
    const auto ExtendBounds = [&](const TFaceVertex& v) {
        const double d = VertexDistance(v);
        if (d > double(f.Distance))
            f.Distance = float(d); // beyond the float range: +infinity
        if (v.Position.x < f.MinX)
            f.MinX = v.Position.x;
        if (v.Position.y < f.MinY)
            f.MinY = v.Position.y;
        if (v.Position.x > f.MaxX)
            f.MaxX = v.Position.x;
        if (v.Position.y > f.MaxY)
            f.MaxY = v.Position.y;
    };

    for (const TFace& face : faces) {
        ExtendBounds(face.Vertices[0]);
        ExtendBounds(face.Vertices[1]);
        ExtendBounds(face.Vertices[2]);
    }
    return f;
}

} // namespace

namespace {

// Merged runs give what one pass gives: the bounds are least and greatest
// values; the distance one pass keeps is the float of the greatest distance
// (rounding to float keeps order), so the greater of two runs'.
TViewFrame mergeFrames(TViewFrame a, const TViewFrame& b) {
    a.Distance = std::max(a.Distance, b.Distance);
    a.MinX = std::min(a.MinX, b.MinX);
    a.MinY = std::min(a.MinY, b.MinY);
    a.MaxX = std::max(a.MaxX, b.MaxX);
    a.MaxY = std::max(a.MaxY, b.MaxY);
    return a;
}

TViewFrame finishFrame(TViewFrame f) {
    f.Distance = float((long double)f.Distance * 1.2L);
    f.CenterX = float(((long double)f.MaxX + f.MinX) * 0.5L);
    f.CenterY = float(((long double)f.MaxY + f.MinY) * 0.5L);
    return f;
}

} // namespace

TViewFrame FrameView(std::span<const TFace> faces, unsigned threads) {
    return finishFrame(inParallel<TViewFrame>(faces, threads, framePass, mergeFrames));
}

namespace {

bool finite(const TFaceVertex& v) {
    return std::isfinite(v.Position.x) && std::isfinite(v.Position.y) &&
           std::isfinite(v.Position.z);
}

} // namespace

namespace {

// The box of some faces' finite positions: a non-finite coordinate counts
// as +infinity toward the least and -infinity toward the greatest, so its
// vertex changes nothing, with no branch to slow the pass.
TModelBox boxPass(std::span<const TFace> faces) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    float low[3] = {inf, inf, inf}, high[3] = {-inf, -inf, -inf};
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
            // x - x is 0 for a finite x, NaN otherwise.
            const bool ok = (p[0] - p[0]) + (p[1] - p[1]) + (p[2] - p[2]) == 0.0f;
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], ok ? p[axis] : inf);
                high[axis] = std::max(high[axis], ok ? p[axis] : -inf);
            }
        }
    TModelBox box;
    box.Empty = !(low[0] <= high[0]);
    for (int axis = 0; axis < 3 && !box.Empty; ++axis) {
        box.Min[axis] = low[axis];
        box.Max[axis] = high[axis];
    }
    return box;
}

TModelBox mergeBoxes(TModelBox a, const TModelBox& b) {
    if (a.Empty)
        return b;
    for (int axis = 0; axis < 3 && !b.Empty; ++axis) {
        a.Min[axis] = std::min(a.Min[axis], b.Min[axis]);
        a.Max[axis] = std::max(a.Max[axis], b.Max[axis]);
    }
    return a;
}

} // namespace

TModelBox BoxOf(std::span<const TFace> faces) {
    return inParallel<TModelBox>(faces, 0, boxPass, mergeBoxes);
}

TFrameAndBox FrameAndBoxOf(std::span<const TFace> faces) {
    // One pass over the faces for both: a large model is read from memory
    // once instead of twice.
    struct TBoth {
        TViewFrame Frame;
        TModelBox Box;
    };
    const TBoth both = inParallel<TBoth>(
        faces, 0,
        [](std::span<const TFace> run) {
            return TBoth{framePass(run), boxPass(run)};
        },
        [](TBoth a, const TBoth& b) {
            return TBoth{mergeFrames(a.Frame, b.Frame), mergeBoxes(a.Box, b.Box)};
        });
    return {finishFrame(both.Frame), both.Box};
}

TBoundingSphere BoundingSphereOf(std::span<const TFace> faces, const TModelBox& box) {
    TBoundingSphere sphere;
    if (box.Empty)
        return sphere;
    for (int axis = 0; axis < 3; ++axis)
        sphere.Center[axis] = (double(box.Min[axis]) + double(box.Max[axis])) / 2;
    double farthest = 0;
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            if (!finite(v))
                continue;
            const double x = v.Position.x - sphere.Center[0], y = v.Position.y - sphere.Center[1],
                         z = v.Position.z - sphere.Center[2];
            farthest = std::max(farthest, x * x + y * y + z * z);
        }
    sphere.Radius = std::sqrt(farthest);
    return sphere;
}
