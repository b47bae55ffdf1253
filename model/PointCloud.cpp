/*
 * Measures a point cloud (box, bounding sphere, frame) and finds short decimal forms for
 * coordinates held relative to an origin. Points with a NaN or infinite coordinate are left out of
 * the measures. BoundingSphereOf takes the box BoxOf made from the same cloud, while FrameAndBoxOf
 * makes its own.
 */
#include "model/PointCloud.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

bool finite(const TPoint3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

TModelBox BoxOf(const TPointCloud& cloud) {
    TModelBox box;
    for (const TPoint3& p : cloud.Positions) {
        if (!finite(p))
            continue;
        const float at[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            box.Min[k] = box.Empty ? at[k] : std::min(box.Min[k], at[k]);
            box.Max[k] = box.Empty ? at[k] : std::max(box.Max[k], at[k]);
        }
        // Cleared only after all three axes, so the first finite point sets every bound.
        box.Empty = false;
    }
    return box;
}

TBoundingSphere BoundingSphereOf(const TPointCloud& cloud, const TModelBox& box) {
    TBoundingSphere sphere;
    if (box.Empty)
        return sphere;
    // The sphere is centred on the box, so it holds all finite points but need not be the smallest
    // that does.
    for (int axis = 0; axis < 3; ++axis)
        sphere.Center[axis] = (double(box.Min[axis]) + double(box.Max[axis])) / 2;
    double farthest = 0;
    for (const TPoint3& p : cloud.Positions) {
        if (!finite(p))
            continue;
        const double x = p.x - sphere.Center[0], y = p.y - sphere.Center[1],
                     z = p.z - sphere.Center[2];
        farthest = std::max(farthest, x * x + y * y + z * z);
    }
    sphere.Radius = std::sqrt(farthest);
    return sphere;
}

// Here the distance is taken from the coordinate origin, not the box's centre: a farthest point of
// (3, 4, 0) gives 5, and 6 in the frame. The products are in double, as squares of large floats
// would overflow.
TFrameAndBox FrameAndBoxOf(const TPointCloud& cloud) {
    TFrameAndBox framed{};
    framed.Box = BoxOf(cloud);
    double farthest = 0;
    for (const TPoint3& p : cloud.Positions)
        if (finite(p))
            farthest =
                std::max(farthest, double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    const TModelBox& box = framed.Box;
    framed.Frame = {box.Min[0],
                    box.Min[1],
                    box.Max[0],
                    box.Max[1],
                    float(1.2 * std::sqrt(farthest)),
                    float((double(box.Min[0]) + box.Max[0]) / 2),
                    float((double(box.Min[1]) + box.Max[1]) / 2)};
    return framed;
}

bool Placed(const TPointCloud& cloud) {
    return cloud.Origin[0] != 0 || cloud.Origin[1] != 0 || cloud.Origin[2] != 0;
}

// Finds the decimal with the fewest digits that still gives `held` once the origin is taken off.
// For origin 1000 and held 0.1f the sum is about 1000.0000000015 + 0.1; five digits give 1000.1,
// which holds, and four give 1000, which does not.
double PlacedCoordinate(double origin, float held) {
    const double exact = origin + double(held);
    const auto rounded = [exact](int digits) {
        char text[40];
        const auto end = std::to_chars(text, text + sizeof text, exact,
                                       std::chars_format::scientific, digits - 1)
                             .ptr;
        double value = exact;
        std::from_chars(text, end, value);
        return value;
    };
    const auto holds = [&](double value) { return float(value - origin) == held; };
    if (!std::isfinite(exact) || !holds(exact))
        return exact;
    // Fewer digits hold it until too few do: the fewest that do, by halves.
    int low = 1, high = 17;
    // `high` always holds: 17 digits restore any double exactly, and it moves only to a count that
    // passed.
    while (low < high) {
        const int middle = (low + high) / 2;
        if (holds(rounded(middle)))
            high = middle;
        else
            low = middle + 1;
    }
    return rounded(low);
}
