#include "formats/SmoothNormals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

TPoint3 add(const TPoint3& a, const TPoint3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

// As the library normalises: through the inverse of the length.
TPoint3 normalizedSafe(TPoint3 n) {
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length > 0) {
        const float inverse = 1.0f / length;
        n = {n.x * inverse, n.y * inverse, n.z * inverse};
    }
    return n;
}

// The distance under which positions count as one: 1/10000 of the
// diagonal of the box of the faces' positions, in single precision.
float nearDistance(std::span<const TFace> faces) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    TPoint3 low{inf, inf, inf}, high{-inf, -inf, -inf};
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            low = {std::min(low.x, v.Position.x), std::min(low.y, v.Position.y),
                   std::min(low.z, v.Position.z)};
            high = {std::max(high.x, v.Position.x), std::max(high.y, v.Position.y),
                    std::max(high.z, v.Position.z)};
        }
    const TPoint3 d{high.x - low.x, high.y - low.y, high.z - low.z};
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * 1e-4f;
}

// Positions in cells of the near distance, to find those near a position
// among its own and the 26 next cells.
class TGrid {
public:
    TGrid(std::span<const TPoint3> points, float cell) : Points_(points), Cell_(cell) {
        Cells_.reserve(points.size());
        for (std::uint32_t i = 0; i < points.size(); ++i)
            if (const auto key = keyOf(points[i]))
                Cells_[*key].push_back(i);
    }

    // Every point nearer `p` than the near distance (by squared distance,
    // strictly); a point that is no number finds only itself.
    template <class Visit> void Near(std::uint32_t index, Visit visit) const {
        const TPoint3& p = Points_[index];
        const auto key = keyOf(p);
        if (!key) {
            visit(index);
            return;
        }
        const float squared = Cell_ * Cell_;
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const auto it = Cells_.find({(*key)[0] + dx, (*key)[1] + dy, (*key)[2] + dz});
                    if (it == Cells_.end())
                        continue;
                    for (const std::uint32_t j : it->second) {
                        const TPoint3& q = Points_[j];
                        const TPoint3 d{q.x - p.x, q.y - p.y, q.z - p.z};
                        if (d.x * d.x + d.y * d.y + d.z * d.z < squared || j == index)
                            visit(j);
                    }
                }
    }

private:
    using TKey = std::array<std::int64_t, 3>;
    struct THash {
        std::size_t operator()(const TKey& k) const {
            // Unsigned, as cell numbers far from the origin overflow.
            return std::size_t(k[0]) * 73856093 ^ std::size_t(k[1]) * 19349663 ^
                   std::size_t(k[2]) * 83492791;
        }
    };
    std::optional<TKey> keyOf(const TPoint3& p) const {
        constexpr double largest = 1e15;
        const double x = std::floor(p.x / double(Cell_)), y = std::floor(p.y / double(Cell_)),
                     z = std::floor(p.z / double(Cell_));
        if (!(std::abs(x) < largest && std::abs(y) < largest && std::abs(z) < largest))
            return std::nullopt;
        return TKey{std::int64_t(x), std::int64_t(y), std::int64_t(z)};
    }

    std::span<const TPoint3> Points_;
    float Cell_;
    std::unordered_map<TKey, std::vector<std::uint32_t>, THash> Cells_;
};

// As the library makes a face's normal: in single precision, normalised
// through the inverse of its length, zero for a face without area.
TPoint3 libraryFaceNormal(const TFace& face) {
    const auto& a = face.Vertices[0].Position;
    const auto& b = face.Vertices[1].Position;
    const auto& c = face.Vertices[2].Position;
    const TPoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    TPoint3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length > 0) {
        const float inverse = 1.0f / length;
        n = {n.x * inverse, n.y * inverse, n.z * inverse};
    }
    return n;
}

} // namespace

void MakeSmoothNormals(std::span<TFace> faces, std::span<const std::uint32_t> positionOf,
                       std::span<const std::uint32_t> same, std::span<const TPoint3> faceNormals) {
    // The part's distinct positions, in the order of first use, each with
    // the sum of the normals of the faces at it.
    std::unordered_map<std::uint32_t, std::uint32_t> local;
    std::vector<TPoint3> points, sums;
    std::vector<std::uint32_t> localOf(positionOf.size());
    for (std::size_t c = 0; c < positionOf.size(); ++c) {
        const auto [it, added] = local.emplace(same[positionOf[c]], std::uint32_t(points.size()));
        if (added) {
            const auto& p = faces[c / 3].Vertices[c % 3].Position;
            points.push_back({p.x, p.y, p.z});
            sums.push_back({});
        }
        localOf[c] = it->second;
        sums[it->second] = add(sums[it->second], faceNormals[c / 3]);
    }
    std::vector<TPoint3> normals(points.size());
    const float near = nearDistance(faces);
    if (near > 0 && std::isfinite(near)) {
        const TGrid grid(points, near);
        std::vector<bool> done(points.size(), false);
        std::vector<std::uint32_t> found;
        for (std::uint32_t i = 0; i < points.size(); ++i) {
            if (done[i])
                continue;
            found.clear();
            TPoint3 sum{};
            grid.Near(i, [&](std::uint32_t j) {
                found.push_back(j);
                sum = add(sum, sums[j]);
            });
            const TPoint3 n = normalizedSafe(sum);
            for (const std::uint32_t j : found) {
                normals[j] = n;
                done[j] = true;
            }
        }
    } else {
        for (std::size_t i = 0; i < points.size(); ++i)
            normals[i] = normalizedSafe(sums[i]);
    }
    for (std::size_t c = 0; c < positionOf.size(); ++c) {
        const TPoint3& n = normals[localOf[c]];
        faces[c / 3].Vertices[c % 3].Normal = {n.x, n.y, n.z};
    }
}

// Positions of the same bits, under one number: the first that has them.
std::vector<std::uint32_t> SamePositions(std::span<const TPoint3> positions) {
    struct THash {
        std::size_t operator()(const std::array<std::uint32_t, 3>& k) const {
            return (std::size_t(k[0]) * 0x9E3779B97F4A7C15ull) ^ (std::size_t(k[1]) << 21) ^
                   (std::size_t(k[2]) * 0xC2B2AE3D27D4EB4Full);
        }
    };
    std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, THash> first;
    first.reserve(positions.size());
    std::vector<std::uint32_t> same(positions.size());
    for (std::uint32_t i = 0; i < positions.size(); ++i) {
        std::array<std::uint32_t, 3> key;
        std::memcpy(key.data(), &positions[i], 12);
        same[i] = first.emplace(key, i).first->second;
    }
    return same;
}

void MakeNormals(std::span<TFace> faces, std::span<const std::uint32_t> positionOf,
                 std::span<const std::uint32_t> same, bool flat) {
    std::vector<TPoint3> faceNormals(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        faceNormals[f] = libraryFaceNormal(faces[f]);
    if (!flat) {
        MakeSmoothNormals(faces, positionOf, same, faceNormals);
        return;
    }
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (TFaceVertex& v : faces[f].Vertices)
            v.Normal = {faceNormals[f].x, faceNormals[f].y, faceNormals[f].z};
}

void MakeNormals(std::span<TFace> faces, bool flat) {
    std::vector<TPoint3> positions(3 * faces.size());
    std::vector<std::uint32_t> positionOf(3 * faces.size());
    for (std::size_t c = 0; c < positions.size(); ++c) {
        const auto& p = faces[c / 3].Vertices[c % 3].Position;
        positions[c] = {p.x, p.y, p.z};
        positionOf[c] = std::uint32_t(c);
    }
    MakeNormals(faces, positionOf, SamePositions(positions), flat);
}
