#include "model/Section.h"

#include "model/Work.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace {

using TPoint = std::array<double, 3>;

// Where a point of the outline comes from: a corner on the plane (B all
// NaN bits set: no second end), or the edge between two corners on either
// side of it, its ends in a fixed order so that both faces of the edge
// name it alike.
struct TPointKey {
    std::array<std::uint32_t, 3> A, B;
    bool operator==(const TPointKey&) const = default;
};

struct TKeyHash {
    std::size_t operator()(const TPointKey& key) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t v : key.A)
            h = (h ^ v) * 1099511628211ull;
        for (std::uint32_t v : key.B)
            h = (h ^ v) * 1099511628211ull;
        return std::size_t(h ^ (h >> 29));
    }
};

std::array<std::uint32_t, 3> bitsOf(const TFaceVertex& v) {
    // Minus zero and zero are the same point.
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f == 0 ? 0.0f : f); };
    return {bits(v.Position.x), bits(v.Position.y), bits(v.Position.z)};
}

TPoint pointOf(const TFaceVertex& v) {
    return {v.Position.x, v.Position.y, v.Position.z};
}

// One face's line across the plane: from its first point to its second,
// running so that the solid the faces bound lies to its left seen from the
// cut-away side.
struct TSegment {
    TPointKey From, To;
    TPoint FromAt, ToAt;
};

// The point where the plane crosses the edge from `a` (kept side) to `b`
// (cut-away side), or `b` itself where it lies on the plane.
void edgePoint(const TFaceVertex& a, double sa, const TFaceVertex& b, double sb, TPointKey& key,
               TPoint& at) {
    if (sb == 0) {
        key = {bitsOf(b), {~0u, ~0u, ~0u}};
        at = pointOf(b);
        return;
    }
    // The same numbers whichever face asks: from the lesser end.
    std::array<std::uint32_t, 3> ka = bitsOf(a), kb = bitsOf(b);
    const TFaceVertex* p = &a;
    const TFaceVertex* q = &b;
    double sp = sa, sq = sb;
    if (kb < ka) {
        std::swap(ka, kb);
        std::swap(p, q);
        std::swap(sp, sq);
    }
    key = {ka, kb};
    const double t = sp / (sp - sq);
    const TPoint pp = pointOf(*p), qq = pointOf(*q);
    for (int k = 0; k < 3; ++k)
        at[k] = pp[k] + t * (qq[k] - pp[k]);
}

std::array<double, 3> cross(const TPoint& a, const TPoint& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

} // namespace

int PlaneAxis(const TSectionPlane& plane) {
    const TPoint& n = plane.Normal;
    for (int axis = 0; axis < 3; ++axis)
        if (std::abs(n[axis]) == 1 && n[(axis + 1) % 3] == 0 && n[(axis + 2) % 3] == 0)
            return axis;
    return -1;
}

TPlaneAxes PlaneAxes(const TSectionPlane& plane) {
    const TPoint& n = plane.Normal;
    if (const int axis = PlaneAxis(plane); axis >= 0) {
        // Across x: y and z; across y: z and x; across z: x and y; the
        // second turned over where the normal points back.
        TPlaneAxes axes{};
        axes.U[std::size_t(axis + 1) % 3] = 1;
        axes.V[std::size_t(axis + 2) % 3] = n[std::size_t(axis)];
        return axes;
    }
    // The world axis least along the normal, made square to it.
    int least = 0;
    for (int k = 1; k < 3; ++k)
        if (std::abs(n[k]) < std::abs(n[least]))
            least = k;
    TPoint along{};
    along[least] = 1;
    TPoint u = cross(along, n);
    const double length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u)
        v /= length;
    return {u, cross(n, u)};
}

std::size_t TSection::ClosedLoops() const {
    return std::size_t(std::count_if(Loops.begin(), Loops.end(),
                                     [](const TSectionLoop& loop) { return loop.Closed; }));
}

double SignedLoopArea(const TSectionLoop& loop, const TSectionPlane& plane) {
    if (!loop.Closed || loop.Points.size() < 3)
        return 0;
    const TPlaneAxes axes = PlaneAxes(plane);
    // About the loop's first point, so far coordinates lose nothing.
    const TPoint& o = loop.Points.front();
    const auto flat = [&](const TPoint& p) {
        const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
        return std::array<double, 2>{d[0] * axes.U[0] + d[1] * axes.U[1] + d[2] * axes.U[2],
                                     d[0] * axes.V[0] + d[1] * axes.V[1] + d[2] * axes.V[2]};
    };
    double twice = 0;
    std::array<double, 2> previous = flat(loop.Points.back());
    for (const TPoint& p : loop.Points) {
        const std::array<double, 2> here = flat(p);
        twice += previous[0] * here[1] - previous[1] * here[0];
        previous = here;
    }
    return twice / 2;
}

TSectionRuns::TSectionRuns(std::span<const TFace> faces, unsigned threads)
    : Faces_(faces), Boxes_((faces.size() + RunFaces - 1) / RunFaces) {
    constexpr std::size_t ShareRuns = 256;
    ForEachShare((Boxes_.size() + ShareRuns - 1) / ShareRuns, threads, [&](std::size_t share) {
        const std::size_t last = std::min(Boxes_.size(), (share + 1) * ShareRuns);
        for (std::size_t run = share * ShareRuns; run < last; ++run) {
            TBox box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
            const std::size_t end = std::min(faces.size(), (run + 1) * RunFaces);
            for (std::size_t i = run * RunFaces; i < end; ++i)
                for (const TFaceVertex& v : faces[i].Vertices) {
                    const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
                    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                        continue;
                    for (int k = 0; k < 3; ++k)
                        box.Min[k] = std::min(box.Min[k], p[k]),
                        box.Max[k] = std::max(box.Max[k], p[k]);
                }
            Boxes_[run] = box;
        }
    });
}

bool TSectionRuns::MayCross(std::size_t run, const TSectionPlane& plane) const {
    const TBox& box = Boxes_[run];
    if (!(box.Min[0] <= box.Max[0]))
        return false;
    // The least and greatest side of the plane over the box's corners: the
    // run may cross where some corner may be kept (below zero) and some cut
    // away (zero or more), with a margin for the sums' rounding.
    double low = -plane.Offset, high = -plane.Offset, size = std::abs(plane.Offset);
    for (std::size_t k = 0; k < 3; ++k) {
        const double a = plane.Normal[k] * double(box.Min[k]),
                     b = plane.Normal[k] * double(box.Max[k]);
        low += std::min(a, b);
        high += std::max(a, b);
        size += std::max(std::abs(a), std::abs(b));
    }
    const double margin = 1e-12 * size;
    return low < margin && high >= -margin;
}

TSection SectionOf(std::span<const TFace> faces, const TSectionPlane& plane, unsigned threads,
                   const TSectionRuns* runs) {
    TSection section;
    section.Plane = plane;
    // Each face that crosses the plane gives one segment; with the runs'
    // boxes, only the runs the plane may pass through are looked at.
    if (runs != nullptr &&
        (runs->Faces().data() != faces.data() || runs->Faces().size() != faces.size()))
        runs = nullptr;
    constexpr std::size_t ShareFaces = 1 << 16;
    static_assert(ShareFaces % TSectionRuns::RunFaces == 0);
    const std::size_t shares = (faces.size() + ShareFaces - 1) / ShareFaces;
    std::vector<std::vector<TSegment>> found(shares);
    ForEachShare(shares, threads, [&](std::size_t share) {
        std::vector<TSegment>& out = found[share];
        const std::size_t end = std::min(faces.size(), (share + 1) * ShareFaces);
        for (std::size_t i = share * ShareFaces; i < end; ++i) {
            if (runs != nullptr && i % TSectionRuns::RunFaces == 0 &&
                !runs->MayCross(i / TSectionRuns::RunFaces, plane)) {
                i += TSectionRuns::RunFaces - 1;
                continue;
            }
            const TFace& face = faces[i];
            double s[3];
            bool finite = true;
            for (int k = 0; k < 3; ++k) {
                const TPoint p = pointOf(face.Vertices[k]);
                finite =
                    finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
                s[k] = PlaneSide(plane, p.data());
            }
            const int cut = (s[0] >= 0) + (s[1] >= 0) + (s[2] >= 0);
            if (!finite || cut == 0 || cut == 3)
                continue;
            // The lone corner on its side, and the edges from it to the others.
            const bool loneKept = cut == 2;
            int lone = 0;
            for (int k = 0; k < 3; ++k)
                if ((s[k] < 0) == loneKept)
                    lone = k;
            const int next = (lone + 1) % 3, other = (lone + 2) % 3;
            TSegment segment;
            const TFaceVertex& l = face.Vertices[lone];
            if (loneKept) {
                edgePoint(l, s[lone], face.Vertices[next], s[next], segment.From, segment.FromAt);
                edgePoint(l, s[lone], face.Vertices[other], s[other], segment.To, segment.ToAt);
            } else {
                edgePoint(face.Vertices[next], s[next], l, s[lone], segment.From, segment.FromAt);
                edgePoint(face.Vertices[other], s[other], l, s[lone], segment.To, segment.ToAt);
            }
            if (segment.From == segment.To)
                continue; // the face touches the plane at one corner
            // Run it along the plane's normal across the face's.
            const TPoint a = pointOf(face.Vertices[0]), b = pointOf(face.Vertices[1]),
                         c = pointOf(face.Vertices[2]);
            const TPoint normal = cross({b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                                        {c[0] - a[0], c[1] - a[1], c[2] - a[2]});
            const TPoint along = cross(plane.Normal, normal);
            const double forward = (segment.ToAt[0] - segment.FromAt[0]) * along[0] +
                                   (segment.ToAt[1] - segment.FromAt[1]) * along[1] +
                                   (segment.ToAt[2] - segment.FromAt[2]) * along[2];
            if (forward < 0) {
                std::swap(segment.From, segment.To);
                std::swap(segment.FromAt, segment.ToAt);
            }
            out.push_back(segment);
        }
    });

    // The points, each once, and the segments at each.
    std::unordered_map<TPointKey, std::uint32_t, TKeyHash> ids;
    std::vector<TPoint> points;
    struct TEnds {
        std::uint32_t From, To;
    };
    std::vector<TEnds> segments;
    const auto idOf = [&](const TPointKey& key, const TPoint& at) {
        const auto [it, added] = ids.try_emplace(key, std::uint32_t(points.size()));
        if (added)
            points.push_back(at);
        return it->second;
    };
    for (const std::vector<TSegment>& share : found)
        for (const TSegment& s : share)
            segments.push_back({idOf(s.From, s.FromAt), idOf(s.To, s.ToAt)});
    found.clear();
    std::vector<std::uint32_t> firstAt(points.size() + 1, 0), at(segments.size() * 2);
    for (const TEnds& s : segments)
        ++firstAt[s.From + 1], ++firstAt[s.To + 1];
    for (std::size_t i = 1; i < firstAt.size(); ++i)
        firstAt[i] += firstAt[i - 1];
    {
        std::vector<std::uint32_t> fill(firstAt.begin(), firstAt.end() - 1);
        for (std::uint32_t i = 0; i < segments.size(); ++i) {
            at[fill[segments[i].From]++] = i;
            at[fill[segments[i].To]++] = i;
        }
    }
    std::vector<bool> used(segments.size(), false);
    const auto unusedAt = [&](std::uint32_t point) -> std::int64_t {
        for (std::uint32_t k = firstAt[point]; k < firstAt[point + 1]; ++k)
            if (!used[at[k]])
                return at[k];
        return -1;
    };
    // Walks from `start` while an unused segment goes on, the way each
    // segment runs counted against the other way.
    const auto walk = [&](std::uint32_t start) {
        TSectionLoop loop;
        std::vector<std::uint32_t> run{start};
        std::int64_t forward = 0;
        std::uint32_t here = start;
        for (std::int64_t s; (s = unusedAt(here)) >= 0;) {
            used[std::size_t(s)] = true;
            const TEnds& ends = segments[std::size_t(s)];
            forward += ends.From == here ? 1 : -1;
            here = ends.From == here ? ends.To : ends.From;
            if (here == start) {
                loop.Closed = true;
                break;
            }
            run.push_back(here);
        }
        if (forward < 0)
            std::reverse(run.begin(), run.end());
        for (std::uint32_t id : run)
            loop.Points.push_back(points[id]);
        return loop;
    };
    // Open runs from their ends first, then the closed ones.
    for (std::uint32_t p = 0; p < points.size(); ++p)
        if ((firstAt[p + 1] - firstAt[p]) % 2 == 1 && unusedAt(p) >= 0)
            section.Loops.push_back(walk(p));
    for (std::uint32_t p = 0; p < points.size(); ++p)
        while (unusedAt(p) >= 0)
            section.Loops.push_back(walk(p));

    double area = 0;
    for (const TSectionLoop& loop : section.Loops) {
        const std::size_t n = loop.Points.size();
        for (std::size_t i = 0; i + 1 < n + (loop.Closed ? 1 : 0); ++i) {
            const TPoint& a = loop.Points[i];
            const TPoint& b = loop.Points[(i + 1) % n];
            section.Perimeter += std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        }
        area += SignedLoopArea(loop, plane);
    }
    section.Area = std::abs(area);
    return section;
}

void AddSection(TSection& into, const TSection& from, std::uint32_t part) {
    const std::size_t first = into.Loops.size();
    into.Loops.insert(into.Loops.end(), from.Loops.begin(), from.Loops.end());
    for (std::size_t i = first; i < into.Loops.size(); ++i)
        into.Loops[i].Part = part;
    into.Perimeter += from.Perimeter;
    into.Area += from.Area;
}

std::string GroupedNumber(double value) {
    if (value == 0)
        return "0"; // minus zero too
    char text[64];
    std::snprintf(text, sizeof text, "%.7g", value);
    std::string s = text;
    if (s.find_first_of("eEni") != std::string::npos)
        return s; // exponent, inf or nan
    const std::size_t start = s[0] == '-' ? 1 : 0;
    std::size_t end = s.find('.');
    if (end == std::string::npos)
        end = s.size();
    for (std::size_t at = end; at > start + 3; at -= 3)
        s.insert(at - 3, 1, ',');
    return s;
}

std::string PlaneText(const TSectionPlane& plane, const std::string& unit) {
    const std::string in = unit.empty() ? std::string() : " " + unit;
    const std::array<double, 3>& n = plane.Normal;
    if (const int axis = PlaneAxis(plane); axis >= 0)
        return std::string(1, char('x' + axis)) + " = " +
               GroupedNumber(plane.Offset * n[std::size_t(axis)]) + in;
    const auto digits = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", std::abs(v) < 5e-4 ? 0.0 : v);
        return std::string(text);
    };
    return GroupedNumber(plane.Offset) + in + " along (" + digits(n[0]) + ", " + digits(n[1]) +
           ", " + digits(n[2]) + ")";
}

std::string SectionSummary(const TSection& section, const std::string& unit) {
    const std::string in = unit.empty() ? std::string() : " " + unit;
    const std::size_t loops = section.Loops.size();
    std::string text = "Section at " + PlaneText(section.Plane, unit) + ": ";
    if (loops == 0)
        return text + "the plane meets no face";
    text += GroupedNumber(double(loops)) + (loops == 1 ? " loop" : " loops");
    if (const std::size_t open = loops - section.ClosedLoops(); open != 0)
        text += " (" + GroupedNumber(double(open)) + " open)";
    text += ", perimeter " + GroupedNumber(section.Perimeter) + in;
    text += ", area " + GroupedNumber(section.Area) + (unit.empty() ? "" : in + "\u00b2");
    return text;
}
