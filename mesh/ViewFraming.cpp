#include "ViewFraming.h"

#include <algorithm>
#include <cmath>

// long double is the x87 80-bit format on x86-64 Linux: the distance and the
// centre are formed with a 64-bit significand, as the framing has always been.
TViewFrame FrameView(std::span<const TFace> faces) {
    TViewFrame f;
    f.Distance = 0.0f;
    f.MinX = f.MinY = 2147483648.0f;
    f.MaxX = f.MaxY = -2147483648.0f;

    // Distance of the position from the origin, rounded once to double.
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
    f.Distance = float((long double)f.Distance * 1.2L);
    f.CenterX = float(((long double)f.MaxX + f.MinX) * 0.5L);
    f.CenterY = float(((long double)f.MaxY + f.MinY) * 0.5L);
    return f;
}

namespace {

bool finite(const TFaceVertex& v) {
    return std::isfinite(v.Position.x) && std::isfinite(v.Position.y) &&
           std::isfinite(v.Position.z);
}

} // namespace

TModelBox BoxOf(std::span<const TFace> faces) {
    TModelBox box;
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            if (!finite(v))
                continue;
            const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
            for (int axis = 0; axis < 3; ++axis) {
                if (box.Empty || p[axis] < box.Min[axis])
                    box.Min[axis] = p[axis];
                if (box.Empty || p[axis] > box.Max[axis])
                    box.Max[axis] = p[axis];
            }
            box.Empty = false;
        }
    return box;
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
