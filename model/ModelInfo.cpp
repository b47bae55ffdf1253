#include "model/ModelInfo.h"
#include "model/Work.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The bits of a position, as a key.
struct TKey {
    std::uint32_t x, y, z;
    bool operator==(const TKey&) const = default;
};

TKey keyOf(const TFaceVertex& v) {
    TKey k;
    std::memcpy(&k, &v.Position, sizeof k);
    return k;
}

std::uint64_t hashOf(const TKey& k) {
    std::uint64_t h = (std::uint64_t(k.x) * 0x9E3779B97F4A7C15ull) ^
                      (std::uint64_t(k.y) * 0xC2B2AE3D27D4EB4Full) ^
                      (std::uint64_t(k.z) * 0x165667B19E3779F9ull);
    return h ^ (h >> 31);
}

// Numbers the distinct positions of the corners: an open-addressed table
// of twice as many slots as corners at most, each slot a position's number.
std::vector<std::uint32_t> numberPositions(std::span<const TFace> faces, std::uint64_t& distinct) {
    const std::size_t corners = 3 * faces.size();
    std::size_t slots = 1024;
    while (slots < 2 * corners)
        slots *= 2;
    constexpr std::uint32_t Empty = UINT32_MAX;
    std::vector<std::uint32_t> table(slots, Empty); // the first corner of each position
    std::vector<std::uint32_t> number(corners);
    std::vector<std::uint32_t> numberOfCorner; // the position number of a table entry's corner
    distinct = 0;
    for (std::size_t c = 0; c < corners; ++c) {
        const TKey key = keyOf(faces[c / 3].Vertices[c % 3]);
        for (std::size_t slot = hashOf(key) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            const std::uint32_t first = table[slot];
            if (first == Empty) {
                table[slot] = std::uint32_t(c);
                number[c] = std::uint32_t(distinct++);
                break;
            }
            if (keyOf(faces[first / 3].Vertices[first % 3]) == key) {
                number[c] = number[first];
                break;
            }
        }
    }
    return number;
}

// The signed volume of the tetrahedron of a face and the origin.
double tetrahedronVolume(const TFace& face) {
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
        const auto& q = face.Vertices[c].Position;
        p[c][0] = q.x;
        p[c][1] = q.y;
        p[c][2] = q.z;
    }
    return (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
            p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
            p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
           6;
}

// Which faces are turned against which: sets of faces joined through
// shared edges, each face knowing whether it faces the other way from its
// set's first (union by size with path halving, the turn carried along).
class TFaceTurns {
public:
    explicit TFaceTurns(std::size_t faces) : Parent_(faces), Size_(faces, 1), Turned_(faces, 0) {
        for (std::size_t f = 0; f < faces; ++f)
            Parent_[f] = std::uint32_t(f);
    }
    // Faces `a` and `b` share an edge; `opposite`: they face opposite ways.
    // False where that contradicts what is known (a surface with no
    // inside, as a Klein bottle).
    bool Join(std::uint32_t a, std::uint32_t b, bool opposite) {
        const auto [ra, ta] = find(a);
        const auto [rb, tb] = find(b);
        const bool turn = (ta != tb) != opposite;
        if (ra == rb)
            return !turn;
        const auto [big, small] = Size_[ra] >= Size_[rb] ? std::pair(ra, rb) : std::pair(rb, ra);
        Parent_[small] = big;
        Turned_[small] = turn;
        Size_[big] += Size_[small];
        return true;
    }
    // The faces that face the other way from most of their set.
    std::vector<bool> Minority() {
        std::vector<bool> turned(Parent_.size());
        std::vector<std::uint64_t> count(Parent_.size(), 0); // of each set, those turned
        for (std::uint32_t f = 0; f < Parent_.size(); ++f) {
            const auto [root, t] = find(f);
            turned[f] = t;
            count[root] += t;
        }
        for (std::uint32_t f = 0; f < Parent_.size(); ++f) {
            const std::uint32_t root = find(f).first;
            if (2 * count[root] > Size_[root])
                turned[f] = !turned[f];
        }
        return turned;
    }

private:
    std::pair<std::uint32_t, bool> find(std::uint32_t f) {
        bool turned = false;
        while (Parent_[f] != f) {
            turned = turned != bool(Turned_[f]);
            f = Parent_[f];
        }
        return {f, turned};
    }
    std::vector<std::uint32_t> Parent_;
    std::vector<std::uint64_t> Size_;
    std::vector<char> Turned_;
};

} // namespace

TModelInfo InfoOf(std::span<const TFace> faces, unsigned threads) {
    TModelInfo info;
    info.Triangles = faces.size();
    if (faces.empty() || faces.size() > UINT32_MAX / 3)
        return info;
    threads = ThreadsFor(threads);

    // Area, volume and box, in runs on the threads.
    struct TSums {
        double Area = 0, Volume = 0;
        double Min[3] = {INFINITY, INFINITY, INFINITY}, Max[3] = {-INFINITY, -INFINITY, -INFINITY};
    };
    std::vector<TSums> sums(threads);
    const auto sum = [&](unsigned t) {
        TSums& s = sums[t];
        const std::size_t first = faces.size() * t / threads,
                          end = faces.size() * (t + 1) / threads;
        for (std::size_t f = first; f < end; ++f) {
            double p[3][3];
            for (int c = 0; c < 3; ++c) {
                const auto& q = faces[f].Vertices[c].Position;
                p[c][0] = q.x;
                p[c][1] = q.y;
                p[c][2] = q.z;
                if (std::isfinite(p[c][0]) && std::isfinite(p[c][1]) && std::isfinite(p[c][2]))
                    for (int k = 0; k < 3; ++k) {
                        s.Min[k] = std::min(s.Min[k], p[c][k]);
                        s.Max[k] = std::max(s.Max[k], p[c][k]);
                    }
            }
            const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]};
            s.Area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
            // The signed volume of the tetrahedron on the origin.
            s.Volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                         p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                         p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                        6;
        }
    };
    ForEachShare(threads, threads, [&](std::size_t t) { sum(unsigned(t)); });
    double volume = 0;
    for (const TSums& s : sums) {
        info.Area += s.Area;
        volume += s.Volume;
        for (int k = 0; k < 3; ++k) {
            info.Min[k] =
                std::min(info.Min[k] == 0 && !info.HasBox ? s.Min[k] : info.Min[k], s.Min[k]);
            info.Max[k] =
                std::max(info.Max[k] == 0 && !info.HasBox ? s.Max[k] : info.Max[k], s.Max[k]);
        }
        info.HasBox = info.HasBox || s.Min[0] <= s.Max[0];
    }
    if (!info.HasBox)
        std::fill(info.Min, info.Min + 3, 0.0), std::fill(info.Max, info.Max + 3, 0.0);

    // Distinct positions, then every edge between two of them: sorted by
    // its ends, each must come twice, once each way.
    const std::vector<std::uint32_t> number = numberPositions(faces, info.Vertices);
    // The key of the edge, its direction in the lowest bit; and its face.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
    edges.reserve(3 * faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t a = number[3 * f + std::size_t(c)];
            const std::uint32_t b = number[3 * f + std::size_t((c + 1) % 3)];
            if (a != b)
                edges.emplace_back((std::uint64_t(std::min(a, b)) << 32 | std::max(a, b)) << 1 |
                                       (a < b ? 1 : 0),
                                   std::uint32_t(f));
        }
    std::sort(edges.begin(), edges.end());
    // Closed: every edge is shared by exactly two faces. Two that run along
    // it the same way face opposite ways: the faces of each connected part
    // are put one way round (that of most of them), and those that face
    // the other way are counted and turned for the volume.
    TFaceTurns turns(faces.size());
    bool closed = !edges.empty();
    for (std::size_t i = 0; closed && i < edges.size(); i += 2) {
        closed = i + 1 < edges.size() && (edges[i].first >> 1) == (edges[i + 1].first >> 1) &&
                 (i + 2 >= edges.size() || (edges[i + 2].first >> 1) != (edges[i].first >> 1));
        if (closed)
            closed = turns.Join(edges[i].second, edges[i + 1].second,
                                (edges[i].first & 1) == (edges[i + 1].first & 1));
    }
    info.Closed = closed;
    if (!closed)
        return info;
    const std::vector<bool> turned = turns.Minority();
    double turnedVolume = 0;
    for (std::size_t f = 0; f < faces.size(); ++f)
        if (turned[f]) {
            ++info.Inward;
            turnedVolume += tetrahedronVolume(faces[f]);
        }
    info.Volume = std::abs(volume - 2 * turnedVolume);
    return info;
}
