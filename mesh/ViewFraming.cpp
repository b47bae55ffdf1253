#include "ViewFraming.h"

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
