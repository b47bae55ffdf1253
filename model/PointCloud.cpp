#include "model/PointCloud.h"
#include "model/Work.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

bool finite(const TPoint3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// What `fold` makes of each run of a million of the cloud's positions,
// the runs on all processors: for the box and the farthest point, where
// the order the runs are joined in makes no difference.
template <class T, class Fold> std::vector<T> overRuns(const TPointCloud& cloud, Fold fold) {
    constexpr std::size_t run = std::size_t(1) << 20;
    const std::size_t size = cloud.Size(), runs = (size + run - 1) / run;
    std::vector<T> results(runs);
    ForEachShare(runs, ThreadsFor(0), [&](std::size_t k) {
        const TPoint3* first = cloud.Positions.data() + k * run;
        results[k] = fold(first, first + std::min(run, size - k * run));
    });
    return results;
}

// The box of the finite points from `p` to `end`, and the square of the
// farthest one's distance from `centre`.
struct TRunBounds {
    TModelBox Box;
    double Farthest = 0;
};

TRunBounds boundsOf(const TPoint3* p, const TPoint3* end, const double centre[3]) {
    TRunBounds bounds;
    TModelBox& box = bounds.Box;
    for (; p < end; ++p) {
        if (!finite(*p))
            continue;
        const float at[3] = {p->x, p->y, p->z};
        for (int k = 0; k < 3; ++k) {
            box.Min[k] = box.Empty ? at[k] : std::min(box.Min[k], at[k]);
            box.Max[k] = box.Empty ? at[k] : std::max(box.Max[k], at[k]);
        }
        box.Empty = false;
        const double x = p->x - centre[0], y = p->y - centre[1], z = p->z - centre[2];
        bounds.Farthest = std::max(bounds.Farthest, x * x + y * y + z * z);
    }
    return bounds;
}

// The cloud's box and the square of its farthest finite point's (or line
// end's) distance from `centre`.
TRunBounds boundsOf(const TPointCloud& cloud, const double centre[3]) {
    TRunBounds all =
        boundsOf(cloud.LineEnds.data(), cloud.LineEnds.data() + cloud.LineEnds.size(), centre);
    for (const TRunBounds& run :
         overRuns<TRunBounds>(cloud, [centre](const TPoint3*p, const TPoint3*end) {
             return boundsOf(p, end, centre);
         })) {
        all.Box = BoxUnion(all.Box, run.Box);
        all.Farthest = std::max(all.Farthest, run.Farthest);
    }
    return all;
}

constexpr double Origin[3] = {0, 0, 0};

} // namespace

TModelBox BoxOf(const TPointCloud& cloud) {
    return boundsOf(cloud, Origin).Box;
}

TBoundingSphere BoundingSphereOf(const TPointCloud& cloud, const TModelBox& box) {
    TBoundingSphere sphere;
    if (box.Empty)
        return sphere;
    for (int axis = 0; axis < 3; ++axis)
        sphere.Center[axis] = (double(box.Min[axis]) + double(box.Max[axis])) / 2;
    sphere.Radius = std::sqrt(boundsOf(cloud, sphere.Center).Farthest);
    return sphere;
}

TFrameAndBox FrameAndBoxOf(const TPointCloud& cloud) {
    TFrameAndBox framed{};
    const TRunBounds bounds = boundsOf(cloud, Origin);
    framed.Box = bounds.Box;
    const TModelBox& box = framed.Box;
    framed.Frame = {box.Min[0],
                    box.Min[1],
                    box.Max[0],
                    box.Max[1],
                    float(1.2 * std::sqrt(bounds.Farthest)),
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
