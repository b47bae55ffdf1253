#include "formats/PolygonCut.h"

#include <cmath>
#include <utility>

// The arithmetic follows the library's step by step, in the same precision
// (single where it works in single, double where it converts), so that the
// same corners give the same cut to the last bit.

namespace {

constexpr float Pi = 3.14159265358979323846f;

TPoint3 minus(const TPoint3& a, const TPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float dot(const TPoint3& a, const TPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// As the library normalises: divided by the length through its inverse,
// left alone when of zero length.
TPoint3 normalized(TPoint3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length == 0)
        return v;
    const float inverse = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x * inverse, v.y * inverse, v.z * inverse};
}

template <class T> double area2D(const T& v1, const T& v2, const T& v3) {
    return 0.5 * (v1.x * (double(v3.y) - v2.y) + v2.x * (double(v1.y) - v3.y) +
                  v3.x * (double(v2.y) - v1.y));
}

template <class T> bool onLeftSideOfLine(const T& p0, const T& p1, const T& p2) {
    return area2D(p0, p2, p1) > 0;
}

template <class T> bool pointInTriangle(const T& p0, const T& p1, const T& p2, const T& pp) {
    const T v0{p1.x - p0.x, p1.y - p0.y}, v1{p2.x - p0.x, p2.y - p0.y},
        v2{pp.x - p0.x, pp.y - p0.y};
    double dot00 = v0.x * v0.x + v0.y * v0.y;
    double dot11 = v1.x * v1.x + v1.y * v1.y;
    const double dot01 = v0.x * v1.x + v0.y * v1.y;
    const double dot02 = v0.x * v2.x + v0.y * v2.y;
    const double dot12 = v1.x * v2.x + v1.y * v2.y;
    const double denom = dot00 * dot11 - dot01 * dot01;
    if (denom == 0.0)
        return false;
    const double inverse = 1.0 / denom;
    dot11 = (dot11 * dot02 - dot01 * dot12) * inverse;
    dot00 = (dot00 * dot12 - dot01 * dot02) * inverse;
    return dot11 > 0 && dot00 > 0 && dot11 + dot00 < 1;
}

} // namespace

void TPolygonCutter::Cut(std::span<const TPoint3> corners, std::vector<TTriangle>& out) {
    if (corners.size() < 3)
        return;
    if (corners.size() == 3) {
        out.push_back({0, 1, 2});
        return;
    }
    if (corners.size() > 4) {
        cutLarge(corners, out);
        return;
    }
    // A quad has at most one concave corner: the fan starts there.
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const TPoint3& v = corners[i];
        const TPoint3 left = normalized(minus(corners[(i + 3) % 4], v));
        const TPoint3 diagonal = normalized(minus(corners[(i + 2) % 4], v));
        const TPoint3 right = normalized(minus(corners[(i + 1) % 4], v));
        const float angle = std::acos(dot(left, diagonal)) + std::acos(dot(right, diagonal));
        if (angle > Pi) {
            start = i;
            break;
        }
    }
    out.push_back({start, (start + 1) % 4, (start + 2) % 4});
    out.push_back({start, (start + 2) % 4, (start + 3) % 4});
}

void TPolygonCutter::cutLarge(std::span<const TPoint3> corners, std::vector<TTriangle>& out) {
    const int max = int(corners.size());
    // The Newell normal, over the corners with the first two repeated.
    Scratch3_.assign(corners.begin(), corners.end());
    Scratch3_.push_back(corners[0]);
    Scratch3_.push_back(corners[1]);
    float xy = 0, yz = 0, zx = 0;
    for (int i = 0; i < max; ++i) {
        const TPoint3 &p = Scratch3_[std::size_t(i) + 1], &low = Scratch3_[std::size_t(i)],
                      &high = Scratch3_[std::size_t(i) + 2];
        xy += p.x * (high.y - low.y);
        yz += p.y * (high.z - low.z);
        zx += p.z * (high.x - low.x);
    }
    const TPoint3 n{yz, zx, xy};
    // Projected onto the plane of the normal's largest coordinate.
    const float ax = n.x > 0 ? n.x : -n.x, ay = n.y > 0 ? n.y : -n.y, az = n.z > 0 ? n.z : -n.z;
    int ac = 0, bc = 1;
    float inverse = n.z;
    if (ax > ay) {
        if (ax > az) {
            ac = 1;
            bc = 2;
            inverse = n.x;
        }
    } else if (ay > az) {
        ac = 2;
        bc = 0;
        inverse = n.y;
    }
    if (inverse < 0.f)
        std::swap(ac, bc);
    const auto coordinate = [](const TPoint3& p, int axis) {
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    Scratch2_.resize(corners.size());
    Done_.assign(corners.size(), false);
    for (int i = 0; i < max; ++i)
        Scratch2_[std::size_t(i)] = {coordinate(corners[std::size_t(i)], ac),
                                     coordinate(corners[std::size_t(i)], bc)};
    const auto point = [&](int i) -> const TPoint2& { return Scratch2_[std::size_t(i)]; };
    const auto done = [&](int i) { return Done_[std::size_t(i)]; };

    // Ear by ear, as the library does it (the slow O(kn) variant).
    int num = max, ear = 0, prev = max - 1, next = 0;
    while (num > 3) {
        int found = 0;
        for (ear = next;; prev = ear, ear = next) {
            for (next = ear + 1; done(next >= max ? next = 0 : next); ++next) {
            }
            if (next < ear && ++found == 2)
                break;
            const TPoint2 &p1 = point(ear), &p0 = point(prev), &p2 = point(next);
            // Convex, assuming counter-clockwise winding.
            if (onLeftSideOfLine(p0, p2, p1))
                continue;
            // No other corner inside.
            int other = 0;
            for (; other < max; ++other) {
                const TPoint2& v = point(other);
                const auto same = [](const TPoint2& a, const TPoint2& b) {
                    return a.x == b.x && a.y == b.y;
                };
                if (!same(v, p1) && !same(v, p2) && !same(v, p0) && pointInTriangle(p0, p1, p2, v))
                    break;
            }
            if (other != max)
                continue;
            break;
        }
        if (found == 2) // not a simple polygon: the library gives up here
            return;
        out.push_back({std::uint32_t(prev), std::uint32_t(ear), std::uint32_t(next)});
        Done_[std::size_t(ear)] = true;
        --num;
    }
    std::uint32_t last[3];
    int k = 0;
    for (int i = 0; i < max && k < 3; ++i)
        if (!done(i))
            last[k++] = std::uint32_t(i);
    out.push_back({last[0], last[1], last[2]});
}
