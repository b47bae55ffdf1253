/*
 * Derives a face's normal from its corner positions and uses it to mend stored normals or corner
 * order in place. FaceNormal is the base: GiveNormalsDirection falls back on it corner by corner,
 * while againstWinding weighs it against the stored normals. NormalsFollowWinding and
 * WindingFollowsNormals both act on that verdict, one rewriting the normals, the other the corner
 * order.
 */
#include "model/FaceNormal.h"

#include <cmath>
#include <utility>

std::optional<std::array<float, 3>> FaceNormal(const TFace& face) {
    const auto& p0 = face.Vertices[0].Position;
    const auto& p1 = face.Vertices[1].Position;
    const auto& p2 = face.Vertices[2].Position;
    // Widened before subtracting: finite floats differ by at most about 6.8e38, so even the
    // squared products below (near 1e156) fit a double.
    const double a[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const double b[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Corners in one line give 0; a NaN or infinite coordinate carries through to the length.
    if (!std::isfinite(length) || length == 0)
        return std::nullopt;
    return std::array<float, 3>{float(c[0] / length), float(c[1] / length), float(c[2] / length)};
}

bool HasDirection(float x, float y, float z) {
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    return std::isfinite(length) && length > 0;
}

void GiveNormalsDirection(std::span<TFace> faces) {
    for (TFace& face : faces) {
        std::optional<std::array<float, 3>> own;
        bool looked = false;
        for (TFaceVertex& v : face.Vertices) {
            if (HasDirection(v.Normal.x, v.Normal.y, v.Normal.z))
                continue;
            // Worked out at most once a face; `looked` is separate because an empty `own` may also
            // mean a face without area.
            if (!std::exchange(looked, true))
                own = FaceNormal(face);
            if (own)
                v.Normal = {(*own)[0], (*own)[1], (*own)[2]};
        }
    }
}

namespace {

// The face's own normal (by its winding) where the sum of its corners'
// normals lies on the other side of its plane; none otherwise.
std::optional<std::array<float, 3>> againstWinding(const TFace& face) {
    double sum[3] = {0, 0, 0};
    for (const TFaceVertex& v : face.Vertices) {
        sum[0] += v.Normal.x;
        sum[1] += v.Normal.y;
        sum[2] += v.Normal.z;
    }
    const std::optional<std::array<float, 3>> own = FaceNormal(face);
    // Negated so that a NaN sum, like a zero one, counts as no disagreement.
    if (!own || !(sum[0] * (*own)[0] + sum[1] * (*own)[1] + sum[2] * (*own)[2] < 0))
        return std::nullopt;
    return own;
}

} // namespace

void NormalsFollowWinding(std::span<TFace> faces) {
    for (TFace& face : faces)
        if (const std::optional<std::array<float, 3>> own = againstWinding(face))
            for (TFaceVertex& v : face.Vertices)
                v.Normal = {(*own)[0], (*own)[1], (*own)[2]};
}

void WindingFollowsNormals(std::span<TFace> faces, TCornerColour* colours) {
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!againstWinding(faces[f]))
            continue;
        // Whole corners move, so normals and texture coordinates stay with their positions; for
        // face 2, colours 7 and 8 follow.
        std::swap(faces[f].Vertices[1], faces[f].Vertices[2]);
        if (colours != nullptr)
            std::swap(colours[3 * f + 1], colours[3 * f + 2]);
    }
}

void MakeUnit(float& x, float& y, float& z) {
    const double squared = double(x) * x + double(y) * y + double(z) * z;
    // A float normal rounded from a unit one is this near 1 (three
    // components, each within half a unit in the last place).
    if (std::abs(squared - 1) <= 4e-7 || !std::isfinite(squared) || squared == 0)
        return;
    // For example (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    const double length = std::sqrt(squared);
    x = float(x / length);
    y = float(y / length);
    z = float(z / length);
}
