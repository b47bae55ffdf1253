#include "formats/PolygonCut.h"

#include "model/Work.h"
#include <algorithm>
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
    for (int i = 0; i < max; ++i)
        Scratch2_[std::size_t(i)] = {coordinate(corners[std::size_t(i)], ac),
                                     coordinate(corners[std::size_t(i)], bc)};
    After_.resize(corners.size());
    Before_.resize(corners.size());
    for (int i = 0; i < max; ++i) {
        After_[std::size_t(i)] = i + 1 == max ? 0 : i + 1;
        Before_[std::size_t(i)] = i == 0 ? max - 1 : i - 1;
    }
    if (corners.size() <= AllAskedUpTo)
        cutAsTheLibrary(out);
    else
        cutQuickly(out);
}

// Convex, assuming counter-clockwise winding.
bool TPolygonCutter::isConvex(int prev, int ear, int next) const {
    return !onLeftSideOfLine(Scratch2_[std::size_t(prev)], Scratch2_[std::size_t(next)],
                             Scratch2_[std::size_t(ear)]);
}

void TPolygonCutter::cutAsTheLibrary(std::vector<TTriangle>& out) {
    // Ear by ear, as the library does it: from where the last ear was cut,
    // round the ring to the next corner that is convex with no corner (of
    // all the polygon's, those cut off too) inside its triangle.
    const int max = int(Scratch2_.size());
    const auto anyInside = [&](int p0, int p1, int p2) {
        const TPoint2 &a = Scratch2_[std::size_t(p0)], &b = Scratch2_[std::size_t(p1)],
                      &c = Scratch2_[std::size_t(p2)];
        const auto same = [](const TPoint2& u, const TPoint2& v) {
            return u.x == v.x && u.y == v.y;
        };
        for (const TPoint2& v : Scratch2_)
            if (!same(v, b) && !same(v, c) && !same(v, a) && pointInTriangle(a, b, c, v))
                return true;
        return false;
    };
    int num = max, ear = 0, prev = max - 1, next = 0;
    while (num > 3) {
        int found = 0;
        for (ear = next;; prev = ear, ear = next) {
            next = After_[std::size_t(ear)];
            if (next < ear && ++found == 2)
                break;
            if (isConvex(prev, ear, next) && !anyInside(prev, ear, next))
                break;
        }
        if (found == 2) // not a simple polygon: the library gives up here
            return;
        out.push_back({std::uint32_t(prev), std::uint32_t(ear), std::uint32_t(next)});
        After_[std::size_t(prev)] = next;
        Before_[std::size_t(next)] = prev;
        --num;
    }
    lastTriangle(next, out);
}

// The last three corners, in the order of their numbers.
void TPolygonCutter::lastTriangle(int any, std::vector<TTriangle>& out) const {
    std::uint32_t last[3] = {std::uint32_t(any), std::uint32_t(After_[std::size_t(any)]),
                             std::uint32_t(After_[std::size_t(After_[std::size_t(any)])])};
    std::sort(last, last + 3);
    out.push_back({last[0], last[1], last[2]});
}

void TPolygonCutter::cutQuickly(std::vector<TTriangle>& out) {
    // Only the corners where the polygon turns the other way (reflex) can
    // lie in an ear of a simple polygon; they are found through a tree of
    // boxes, as long as they stay reflex. The corners are tried in laps
    // round the ring. A corner is tried again only when its triangle can
    // have changed: a corner next to it was cut off (it waits for the next
    // lap, so the ears of one lap do not fan round one corner), or the
    // reflex corner found in it turned convex. So each corner is tried a
    // few times, not once a lap, and a spiral, a comb or a star of 100,000
    // corners is cut in a fraction of a second (n log n).
    const int max = int(Scratch2_.size());
    ThrowIfStopped();
    Reflex_.assign(Scratch2_.size(), false);
    for (int i = 0; i < max; ++i)
        Reflex_[std::size_t(i)] = !isConvex(Before_[std::size_t(i)], i, After_[std::size_t(i)]);
    ThrowIfStopped();
    makeTree();
    std::vector<char> cut(Scratch2_.size(), 0), waits(Scratch2_.size(), 0);
    // The corners whose triangle a reflex corner was found in, by that
    // corner; a corner counts only under the last one found in it.
    std::vector<std::vector<int>> blocked(Scratch2_.size());
    std::vector<int> blockedBy(Scratch2_.size(), -1);
    std::vector<int> lap(Scratch2_.size()), nextLap;
    for (int i = 0; i < max; ++i)
        lap[std::size_t(i)] = i;
    const auto wait = [&](int k) {
        if (!waits[std::size_t(k)]) {
            waits[std::size_t(k)] = 1;
            nextLap.push_back(k);
        }
    };
    const auto release = [&](int blocker) {
        for (const int k : blocked[std::size_t(blocker)])
            if (blockedBy[std::size_t(k)] == blocker) {
                blockedBy[std::size_t(k)] = -1;
                wait(k);
            }
        std::vector<int>().swap(blocked[std::size_t(blocker)]);
    };
    // A polygon that is simple in its file's numbers may not be once they
    // are rounded to single precision: where two arms of a spiral or comb
    // lie nearer each other than the rounding, they touch or cross, and a
    // lap comes when no ear is left. The rest is cut then by looser rules,
    // each only until a lap cuts nothing again: a reflex corner that lies
    // in an ear by less than a ten-thousandth of its height does not stop
    // it (the rounding's touch); then a convex corner is cut whatever lies
    // in its ear; then any corner. So a polygon of n corners always gives
    // n - 2 triangles; those of the last two rules are counted in Forced_.
    enum TRule { Strict, Near, Convex, Any };
    TRule rule = Strict;
    int num = max, left = 0;
    std::size_t tried = 0;
    while (num > 3) {
        if (lap.empty()) {
            if (rule == Any)
                break; // not reached: any corner cuts
            rule = TRule(rule + 1);
            for (int k = left, first = true; first || k != left; k = After_[std::size_t(k)]) {
                first = false;
                lap.push_back(k);
                blockedBy[std::size_t(k)] = -1;
                std::vector<int>().swap(blocked[std::size_t(k)]);
            }
            std::sort(lap.begin(), lap.end());
        }
        nextLap.clear();
        for (const int ear : lap)
            waits[std::size_t(ear)] = 0;
        for (const int ear : lap) {
            if (num <= 3)
                break;
            if (++tried % 4096 == 0)
                ThrowIfStopped();
            if (cut[std::size_t(ear)] || waits[std::size_t(ear)])
                continue;
            const int prev = Before_[std::size_t(ear)], next = After_[std::size_t(ear)];
            if (rule != Any) {
                if (Reflex_[std::size_t(ear)] || !isConvex(prev, ear, next))
                    continue;
                if (rule != Convex) {
                    if (const int blocker = reflexInside(prev, ear, next, rule == Near ? 1e-4 : 0);
                        blocker >= 0) {
                        blocked[std::size_t(blocker)].push_back(ear);
                        blockedBy[std::size_t(ear)] = blocker;
                        continue;
                    }
                }
            }
            out.push_back({std::uint32_t(prev), std::uint32_t(ear), std::uint32_t(next)});
            if (rule >= Convex)
                ++Forced_;
            After_[std::size_t(prev)] = next;
            Before_[std::size_t(next)] = prev;
            cut[std::size_t(ear)] = 1;
            --num;
            left = next;
            // Its neighbours may be convex now (never the other way).
            for (const int k : {prev, next}) {
                if (Reflex_[std::size_t(k)] &&
                    isConvex(Before_[std::size_t(k)], k, After_[std::size_t(k)])) {
                    Reflex_[std::size_t(k)] = false;
                    release(k);
                }
                wait(k);
            }
        }
        std::sort(nextLap.begin(), nextLap.end());
        lap.swap(nextLap);
    }
    if (num == 3) {
        lastTriangle(left, out);
        if (rule >= Convex)
            ++Forced_;
    }
}

// The reflex corners in a tree of boxes: each node's corners halved by the
// median of the box's wider side, down to a few a leaf.
void TPolygonCutter::makeTree() {
    Tree_.clear();
    for (std::size_t i = 0; i < Scratch2_.size(); ++i)
        if (Reflex_[i])
            Tree_.push_back(std::uint32_t(i));
    Nodes_.clear();
    if (Tree_.empty())
        return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges{{0, std::uint32_t(Tree_.size())}};
    Nodes_.resize(1);
    for (std::size_t n = 0; n < ranges.size(); ++n) {
        if (n % 256 == 0)
            ThrowIfStopped();
        const auto [begin, end] = ranges[n];
        TNode node;
        node.Begin = begin;
        node.End = end;
        for (std::uint32_t k = begin; k < end; ++k) {
            const TPoint2& p = Scratch2_[Tree_[k]];
            node.Low[0] = std::min(node.Low[0], p.x);
            node.Low[1] = std::min(node.Low[1], p.y);
            node.High[0] = std::max(node.High[0], p.x);
            node.High[1] = std::max(node.High[1], p.y);
        }
        if (end - begin > 8) {
            const int axis = node.High[0] - node.Low[0] >= node.High[1] - node.Low[1] ? 0 : 1;
            const std::uint32_t middle = begin + (end - begin) / 2;
            std::nth_element(Tree_.begin() + begin, Tree_.begin() + middle, Tree_.begin() + end,
                             [&](std::uint32_t a, std::uint32_t b) {
                                 return axis == 0 ? Scratch2_[a].x < Scratch2_[b].x
                                                  : Scratch2_[a].y < Scratch2_[b].y;
                             });
            node.Children = std::uint32_t(ranges.size());
            ranges.emplace_back(begin, middle);
            ranges.emplace_back(middle, end);
            Nodes_.resize(ranges.size());
        }
        Nodes_[n] = node;
    }
}

// Whether `v` lies strictly inside the triangle: on the same side of each
// edge as the triangle's third corner. Unlike the library's test, whose
// rounding takes corners near a thin ear (and far from it) for inside
// ones, this holds for thin ears too.
// With `margin`, only where it lies further inside than that share of the
// triangle's height over each edge.
template <class T>
bool strictlyInside(const T& a, const T& b, const T& c, const T& v, double margin = 0) {
    const auto turn = [](const T& p, const T& q, const T& r) {
        return (double(q.x) - p.x) * (double(r.y) - p.y) -
               (double(q.y) - p.y) * (double(r.x) - p.x);
    };
    const double whole = turn(a, b, c);
    const double u = turn(a, b, v), w = turn(b, c, v), z = turn(c, a, v);
    const double least = margin * std::abs(whole);
    return whole > 0   ? u > least && w > least && z > least
           : whole < 0 ? u < -least && w < -least && z < -least
                       : false;
}

// Whether a box may meet the triangle: not apart along an axis or along an
// edge's normal (boxes of corners that are no numbers always may).
static bool mayMeet(const float low[2], const float high[2], const float (&t)[3][2]) {
    for (int axis = 0; axis < 2; ++axis) {
        const float a = std::min({t[0][axis], t[1][axis], t[2][axis]});
        const float b = std::max({t[0][axis], t[1][axis], t[2][axis]});
        if (b < low[axis] || a > high[axis])
            return false;
    }
    for (int e = 0; e < 3; ++e) {
        const float* p = t[e];
        const float* q = t[(e + 1) % 3];
        const float* r = t[(e + 2) % 3];
        const double nx = double(q[1]) - p[1], ny = double(p[0]) - q[0];
        const double side = nx * (double(r[0]) - p[0]) + ny * (double(r[1]) - p[1]);
        // The box's corner farthest toward the triangle's side of the edge.
        const double x = (nx * side >= 0) ? high[0] : low[0];
        const double y = (ny * side >= 0) ? high[1] : low[1];
        const double reach = nx * (x - p[0]) + ny * (y - p[1]);
        if ((side > 0 && reach < 0) || (side < 0 && reach > 0))
            return false;
    }
    return true;
}

int TPolygonCutter::reflexInside(int p0, int p1, int p2, double margin) const {
    const TPoint2 &a = Scratch2_[std::size_t(p0)], &b = Scratch2_[std::size_t(p1)],
                  &c = Scratch2_[std::size_t(p2)];
    const auto same = [](const TPoint2& u, const TPoint2& v) { return u.x == v.x && u.y == v.y; };
    const float t[3][2] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
    if (Nodes_.empty())
        return -1;
    std::uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const TNode& node = Nodes_[stack[--top]];
        if (!mayMeet(node.Low, node.High, t))
            continue;
        if (node.Children == 0) {
            for (std::uint32_t k = node.Begin; k < node.End; ++k) {
                const TPoint2& v = Scratch2_[Tree_[k]];
                if (Reflex_[Tree_[k]] && !same(v, b) && !same(v, c) && !same(v, a) &&
                    strictlyInside(a, b, c, v, margin))
                    return int(Tree_[k]);
            }
            continue;
        }
        stack[top++] = node.Children;
        stack[top++] = node.Children + 1;
    }
    return -1;
}
