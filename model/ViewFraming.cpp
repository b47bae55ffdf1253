#include "model/ViewFraming.h"
#include "model/Work.h"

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
        threads = faces.size() >= ParallelFromFaces ? ThreadsFor(0) : 1u;
    const std::size_t per = (faces.size() + threads - 1) / std::max(threads, 1u);
    if (threads <= 1 || per == 0)
        return work(faces);
    std::vector<Result> results(threads);
    ForEachShare(threads, threads, [&](std::size_t t) {
        const std::size_t first = std::min(faces.size(), t * per);
        results[t] = work(faces.subspan(first, std::min(per, faces.size() - first)));
    });
    Result all = results[0];
    for (unsigned t = 1; t < threads; ++t)
        all = merge(all, results[t]);
    return all;
}

using TPosition = decltype(TFaceVertex::Position);

// The framing's scan of vertices, in their order: the bounds and the
// distance as the view keeps them, before the 1.2 and the centre.
//
// The distance is that of the farthest position from the origin, formed with
// a 64-bit significand (long double is the x87 80-bit format on x86-64
// Linux), rounded once to double and then to float, as the framing has
// always been. Square root and roundings keep order, so it is the root of
// the greatest sum of squares. That sum is formed in double first, within a
// few units of the last place of the extended one: only a vertex whose
// double sum comes near the greatest so far can be the farthest, and only
// for such a vertex is the extended sum formed. The scan is then as fast as
// reading the positions, and its result the same to the bit.
struct TFrameScan {
    float MinX = 2147483648.0f, MinY = 2147483648.0f;
    float MaxX = -2147483648.0f, MaxY = -2147483648.0f;
    double Nearest = 0;       // the greatest double sum, less its error margin
    long double Farthest = 0; // the greatest extended sum

    void Add(const TPosition& p) {
        // Strict comparisons: a NaN leaves the value it is compared with alone.
        MinX = std::min(MinX, p.x); // p.x < MinX ? p.x : MinX
        MinY = std::min(MinY, p.y);
        MaxX = std::max(MaxX, p.x);
        MaxY = std::max(MaxY, p.y);
        const double x = p.x, y = p.y, z = p.z;
        const double sum = (x * x + y * y) + z * z;
        if (sum >= Nearest) [[unlikely]] {
            const long double lx = p.x, ly = p.y, lz = p.z;
            Farthest = std::max(Farthest, (lx * lx + ly * ly) + lz * lz);
            Nearest = std::max(Nearest, sum * (1 - 0x1p-40));
        }
    }

    TViewFrame Result() const {
        TViewFrame f;
        f.MinX = MinX;
        f.MinY = MinY;
        f.MaxX = MaxX;
        f.MaxY = MaxY;
        f.Distance = float(double(std::sqrt(Farthest))); // beyond the float range: +infinity
        return f;
    }
};

// The box of finite positions: a non-finite coordinate counts as +infinity
// toward the least and -infinity toward the greatest, so its vertex changes
// nothing, with no branch to slow the scan.
struct TBoxScan {
    static constexpr float Inf = std::numeric_limits<float>::infinity();
    float Low[3] = {Inf, Inf, Inf}, High[3] = {-Inf, -Inf, -Inf};

    void Add(const TPosition& position) {
        const float p[3] = {position.x, position.y, position.z};
        // x - x is 0 for a finite x, NaN otherwise.
        const bool ok = (p[0] - p[0]) + (p[1] - p[1]) + (p[2] - p[2]) == 0.0f;
        for (int axis = 0; axis < 3; ++axis) {
            Low[axis] = std::min(Low[axis], ok ? p[axis] : Inf);
            High[axis] = std::max(High[axis], ok ? p[axis] : -Inf);
        }
    }

    TModelBox Result() const {
        TModelBox box;
        box.Empty = !(Low[0] <= High[0]);
        for (int axis = 0; axis < 3 && !box.Empty; ++axis) {
            box.Min[axis] = Low[axis];
            box.Max[axis] = High[axis];
        }
        return box;
    }
};

// One pass of the scans over some faces' positions, in order.
template <class... Scans> void scan(std::span<const TFace> faces, Scans&... scans) {
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices)
            (scans.Add(v.Position), ...);
}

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

TModelBox mergeBoxes(TModelBox a, const TModelBox& b) {
    if (a.Empty)
        return b;
    for (int axis = 0; axis < 3 && !b.Empty; ++axis) {
        a.Min[axis] = std::min(a.Min[axis], b.Min[axis]);
        a.Max[axis] = std::max(a.Max[axis], b.Max[axis]);
    }
    return a;
}

bool finite(const TFaceVertex& v) {
    return std::isfinite(v.Position.x) && std::isfinite(v.Position.y) &&
           std::isfinite(v.Position.z);
}

} // namespace

TViewFrame FrameView(std::span<const TFace> faces, unsigned threads) {
    const auto pass = [](std::span<const TFace> run) {
        TFrameScan frame;
        scan(run, frame);
        return frame.Result();
    };
    return finishFrame(inParallel<TViewFrame>(faces, threads, pass, mergeFrames));
}

TModelBox BoxOf(std::span<const TFace> faces) {
    const auto pass = [](std::span<const TFace> run) {
        TBoxScan box;
        scan(run, box);
        return box.Result();
    };
    return inParallel<TModelBox>(faces, 0, pass, mergeBoxes);
}

TFrameAndBox FrameAndBoxOf(std::span<const TFace> faces) {
    // One pass over the faces for both: a large model is read from memory
    // once instead of twice.
    const TFrameAndBox both = inParallel<TFrameAndBox>(
        faces, 0,
        [](std::span<const TFace> run) {
            TFrameScan frame;
            TBoxScan box;
            scan(run, frame, box);
            return TFrameAndBox{frame.Result(), box.Result()};
        },
        [](const TFrameAndBox& a, const TFrameAndBox& b) {
            return TFrameAndBox{mergeFrames(a.Frame, b.Frame), mergeBoxes(a.Box, b.Box)};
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

TBoundingSphere BoundingSphereOf(std::span<const std::span<const TFace>> models,
                                 const TModelBox& box) {
    TBoundingSphere round = BoundingSphereOf(std::span<const TFace>(), box);
    for (const std::span<const TFace> faces : models)
        round.Radius = std::max(round.Radius, BoundingSphereOf(faces, box).Radius);
    return round;
}

TModelBox BoxUnion(const TModelBox& a, const TModelBox& b) {
    if (a.Empty || b.Empty)
        return a.Empty ? b : a;
    TModelBox both = a;
    for (int k = 0; k < 3; ++k) {
        both.Min[k] = std::min(a.Min[k], b.Min[k]);
        both.Max[k] = std::max(a.Max[k], b.Max[k]);
    }
    return both;
}

float ZUpCenterY(const TModelBox& box, float otherwise) {
    return box.Empty ? otherwise : float((double(box.Min[2]) + double(box.Max[2])) / 2);
}

TFrameAndBox FramingBoth(const TFrameAndBox& faces, const TFrameAndBox& points) {
    if (faces.Box.Empty)
        return points;
    if (points.Box.Empty)
        return faces;
    TFrameAndBox both{mergeFrames(faces.Frame, points.Frame), mergeBoxes(faces.Box, points.Box)};
    both.Frame.CenterX = float((double(both.Frame.MaxX) + both.Frame.MinX) / 2);
    both.Frame.CenterY = float((double(both.Frame.MaxY) + both.Frame.MinY) / 2);
    return both;
}
