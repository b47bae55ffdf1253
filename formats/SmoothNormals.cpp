#include "formats/SmoothNormals.h"

#include "model/Work.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

// Numbers by key, in a table open-addressed by the key's hash that grows as
// it fills: for the many look-ups of first-seen keys here, in compact memory.
template <class TKey, class THash> class TFirstSeen {
public:
    // Room for `count` keys without growing.
    void Reserve(std::size_t count) {
        while (2 * count > Slots_.size())
            grow();
    }

    // The number kept for `key`; where it has none, `next`, kept from now on.
    std::uint32_t Find(const TKey& key, std::uint32_t next) {
        if (2 * (Used_ + 1) > Slots_.size())
            grow();
        std::size_t slot = THash()(key) & (Slots_.size() - 1);
        for (; Slots_[slot].Used; slot = (slot + 1) & (Slots_.size() - 1))
            if (Slots_[slot].Key == key)
                return Slots_[slot].Value;
        Slots_[slot] = {key, next, true};
        ++Used_;
        return next;
    }

private:
    struct TSlot {
        TKey Key{};
        std::uint32_t Value = 0;
        bool Used = false;
    };
    void grow() {
        std::vector<TSlot> old(std::max<std::size_t>(64, 2 * Slots_.size()));
        old.swap(Slots_);
        Used_ = 0;
        for (const TSlot& slot : old)
            if (slot.Used)
                Find(slot.Key, slot.Value);
    }
    std::vector<TSlot> Slots_;
    std::size_t Used_ = 0;
};

// Mixes a 64-bit number so that its low bits depend on all of its bits.
inline std::size_t mixed(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    h *= 0x94D049BB133111EBull;
    return std::size_t(h ^ (h >> 32));
}

struct TNumberHash {
    std::size_t operator()(std::uint32_t n) const { return mixed(n); }
};
struct TBitsHash {
    std::size_t operator()(const std::array<std::uint32_t, 3>& k) const {
        return mixed(std::uint64_t(k[0]) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(k[1]) << 21 ^
                     std::uint64_t(k[2]) * 0xC2B2AE3D27D4EB4Full);
    }
};

// Sorts `values` as std::sort would: in pieces on all processors, then
// merged pairwise, also on all processors (for orders where no two
// values are equal, the same order).
template <class T> void sortOnAllProcessors(std::vector<T>& values) {
    const unsigned threads = ThreadsFor(0);
    const std::size_t pieces = values.size() < (std::size_t(1) << 16) ? 1 : threads;
    std::vector<std::size_t> bounds(pieces + 1);
    for (std::size_t k = 0; k <= pieces; ++k)
        bounds[k] = values.size() * k / pieces;
    ForEachShare(pieces, threads, [&](std::size_t k) {
        std::sort(values.begin() + std::ptrdiff_t(bounds[k]),
                  values.begin() + std::ptrdiff_t(bounds[k + 1]));
    });
    for (std::size_t width = 1; width < pieces; width *= 2)
        ForEachShare((pieces + 2 * width - 1) / (2 * width), threads, [&](std::size_t pair) {
            const std::size_t first = 2 * width * pair;
            const std::size_t middle = std::min(pieces, first + width);
            const std::size_t last = std::min(pieces, first + 2 * width);
            std::inplace_merge(values.begin() + std::ptrdiff_t(bounds[first]),
                               values.begin() + std::ptrdiff_t(bounds[middle]),
                               values.begin() + std::ptrdiff_t(bounds[last]));
        });
}

// Positions in cells twice the near distance wide: those near a position
// lie in its own cell or in the 7 next to it on the sides it is nearer to.
// The near distance is 1/10000 of the box's diagonal, so the box is at most
// 5000 cells wide on each axis, and a cell's three numbers (from the box's
// least corner) fit in 21 bits each of one key. The points are sorted by
// key (in their order within a cell); the cells next to a point's are
// found among the sorted cells by a binary search, where a filter of one
// bit a key does not already tell that no point lies there.
class TGrid {
public:
    TGrid(std::span<const TPoint3> points, float near)
        : Points_(points), Near_(near), Cell_(2.0 * double(near)) {
        double low[3] = {INFINITY, INFINITY, INFINITY};
        for (const TPoint3& p : points)
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
                low[0] = std::min(low[0], double(p.x));
                low[1] = std::min(low[1], double(p.y));
                low[2] = std::min(low[2], double(p.z));
            }
        for (int axis = 0; axis < 3; ++axis)
            Low_[axis] = std::isfinite(low[axis]) ? std::floor(low[axis] / Cell_) : 0;
        // Each point's cell, its key, on all processors; a point that is
        // no number gets NoCell, sorted last and left out.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(points.size());
        constexpr std::size_t run = 65536;
        ForEachShare((points.size() + run - 1) / run, ThreadsFor(0), [&](std::size_t share) {
            const std::size_t last = std::min(points.size(), (share + 1) * run);
            for (std::size_t i = share * run; i < last; ++i)
                keyed[i] = {keyOf(points[i]).value_or(NoCell), std::uint32_t(i)};
        });
        ThrowIfStopped();
        sortOnAllProcessors(keyed);
        ThrowIfStopped();
        Sorted_.reserve(keyed.size());
        CellOf_.assign(points.size(), UINT32_MAX);
        for (std::size_t k = 0; k < keyed.size() && keyed[k].first != NoCell; ++k) {
            if (k == 0 || keyed[k].first != keyed[k - 1].first)
                Cells_.push_back({keyed[k].first, std::uint32_t(k), 0});
            Cells_.back().End = std::uint32_t(k + 1);
            Sorted_.push_back(keyed[k].second);
            CellOf_[keyed[k].second] = std::uint32_t(Cells_.size() - 1);
        }
        Filter_.assign(std::bit_ceil(Cells_.size() / 4 + 1), 0); // 16 to 32 bits a cell
        for (const TCell& cell : Cells_)
            Filter_[filterBit(cell.Key) / 64] |= std::uint64_t(1) << filterBit(cell.Key) % 64;
    }

    // Every point nearer point `i` than the near distance (by squared
    // distance, strictly), and `i` itself: near(j), in the order of the
    // cells and within a cell in the points' order. A point that is no
    // number finds itself alone.
    // Where the cells to look through hold more than `most` points, it
    // looks at none and returns false.
    template <class Near>
    bool ForEachNearOf(std::uint32_t i, Near near, std::size_t most = SIZE_MAX) const {
        if (CellOf_[i] == UINT32_MAX)
            return near(i), true;
        const TCell& cell = Cells_[CellOf_[i]];
        const TPoint3& p = Points_[i];
        std::int64_t step[3];
        const double coordinates[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            const double position = coordinates[axis] / Cell_;
            step[axis] = position - std::floor(position) < 0.5 ? -1 : 1;
        }
        const TCell* cells[8];
        std::size_t found = 0, candidates = 0;
        for (const std::int64_t dx :
             {std::min<std::int64_t>(step[0], 0), std::max<std::int64_t>(step[0], 0)})
            for (const std::int64_t dy :
                 {std::min<std::int64_t>(step[1], 0), std::max<std::int64_t>(step[1], 0)})
                for (const std::int64_t dz :
                     {std::min<std::int64_t>(step[2], 0), std::max<std::int64_t>(step[2], 0)}) {
                    const std::uint64_t target =
                        cell.Key + std::uint64_t(dx * (std::int64_t(1) << 42) +
                                                 dy * (std::int64_t(1) << 21) + dz);
                    const TCell* c = &cell;
                    if (target != cell.Key) {
                        const std::size_t bit = filterBit(target);
                        if ((Filter_[bit / 64] >> bit % 64 & 1) == 0)
                            continue; // no point lies there
                        const auto at = std::lower_bound(
                            Cells_.begin(), Cells_.end(), target,
                            [](const TCell& a, std::uint64_t key) { return a.Key < key; });
                        if (at == Cells_.end() || at->Key != target)
                            continue;
                        c = &*at;
                    }
                    cells[found++] = c;
                    candidates += c->End - c->Begin;
                }
        if (candidates > most)
            return false;
        const float squared = Near_ * Near_;
        for (std::size_t k = 0; k < found; ++k)
            for (std::uint32_t m = cells[k]->Begin; m < cells[k]->End; ++m) {
                const std::uint32_t j = Sorted_[m];
                const TPoint3& q = Points_[j];
                const TPoint3 d{q.x - p.x, q.y - p.y, q.z - p.z};
                if (d.x * d.x + d.y * d.y + d.z * d.z < squared || j == i)
                    near(j);
            }
        return true;
    }

private:
    struct TCell {
        std::uint64_t Key;
        std::uint32_t Begin, End; // its points in Sorted_
    };

    // The cell's numbers from the least one, each one more than that (so
    // the cells next to it have numbers from 0 too), in 21 bits each; none
    // for a point that is no number.
    std::optional<std::uint64_t> keyOf(const TPoint3& p) const {
        std::uint64_t key = 0;
        const double cells[3] = {std::floor(double(p.x) / Cell_) - Low_[0] + 1,
                                 std::floor(double(p.y) / Cell_) - Low_[1] + 1,
                                 std::floor(double(p.z) / Cell_) - Low_[2] + 1};
        for (const double cell : cells) {
            if (!(cell >= 1 && cell < double((1 << 21) - 1)))
                return std::nullopt;
            key = key << 21 | std::uint64_t(cell);
        }
        return key;
    }

    static constexpr std::uint64_t NoCell = UINT64_MAX; // no key is: they have 63 bits

    // A cell key's bit in Filter_.
    std::size_t filterBit(std::uint64_t key) const {
        return mixed(key) & (64 * Filter_.size() - 1);
    }

    std::span<const TPoint3> Points_;
    float Near_;
    double Cell_;
    double Low_[3] = {0, 0, 0};         // the least cell's numbers
    std::vector<std::uint32_t> Sorted_; // point numbers, by cell
    std::vector<TCell> Cells_;          // by key
    // A bit for each cell's key, by its hash (others may share it): most
    // cells next to a point's hold none, and most such look-ups end here.
    std::vector<std::uint64_t> Filter_;
    std::vector<std::uint32_t> CellOf_; // each point's cell, UINT32_MAX for none
};

// Unit vectors summed by direction: a bin for each cell of a cube's faces
// cut 16 x 16, the cube's middle at the origin.
class TDirectionBins {
public:
    static constexpr std::size_t ExactUpTo = 4096; // vectors summed one by one up to this many

    void Add(const TPoint3& n) {
        if (const std::optional<std::size_t> bin = binOf(n)) {
            Sums_[*bin] = add(Sums_[*bin], n);
            if (!Used_[*bin])
                Used_[*bin] = true, Middles_.push_back({*bin, middleOf(*bin)});
        }
    }

    // Whether a bin's middle lies more than 60 degrees from `own`.
    bool AnyBeyond60(const TPoint3& own) const {
        for (const auto& [bin, m] : Middles_)
            if (m.x * own.x + m.y * own.y + m.z * own.z < HardEdgeCosine)
                return true;
        return false;
    }

    // The sum of the bins whose middle lies within 60 degrees of `own`.
    TPoint3 Within60(const TPoint3& own) const {
        TPoint3 sum{};
        for (const auto& [bin, m] : Middles_)
            if (m.x * own.x + m.y * own.y + m.z * own.z >= HardEdgeCosine)
                sum = add(sum, Sums_[bin]);
        return sum;
    }

private:
    static constexpr int Side = 16;
    static constexpr std::size_t Bins = 6 * Side * Side;

    static std::optional<std::size_t> binOf(const TPoint3& n) {
        const float a[3] = {std::abs(n.x), std::abs(n.y), std::abs(n.z)};
        const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
        const float c[3] = {n.x, n.y, n.z};
        if (!(a[axis] > 0))
            return std::nullopt; // no direction (or no number)
        const int face = 2 * axis + (c[axis] < 0);
        const float u = c[(axis + 1) % 3] / a[axis], v = c[(axis + 2) % 3] / a[axis];
        const auto cell = [](float t) {
            return std::clamp(int((t + 1) * 0.5f * Side), 0, Side - 1);
        };
        return std::size_t((face * Side + cell(u)) * Side + cell(v));
    }

    static TPoint3 middleOf(std::size_t bin) {
        const int face = int(bin) / (Side * Side), axis = face / 2;
        const float u = (float(int(bin) / Side % Side) + 0.5f) / Side * 2 - 1;
        const float v = (float(int(bin) % Side) + 0.5f) / Side * 2 - 1;
        float c[3];
        c[axis] = face % 2 == 0 ? 1.0f : -1.0f;
        c[(axis + 1) % 3] = u;
        c[(axis + 2) % 3] = v;
        return normalizedSafe({c[0], c[1], c[2]});
    }

    std::array<TPoint3, Bins> Sums_{};
    std::array<bool, Bins> Used_{};
    // Of the bins used, in the order first used.
    std::vector<std::pair<std::size_t, TPoint3>> Middles_;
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

// The distinct positions of a part, in the order of first use, each with
// the sum of the normals of the faces at it, and each corner's position
// among them. Position numbers are made the part's own through an array
// where the part names much of the mesh's positions, through a table where
// it is a small part of a large mesh.
struct TPartPositions {
    std::vector<TPoint3> Points, Sums;
    std::vector<std::uint32_t> LocalOf; // of each corner
};

TPartPositions distinctPositions(std::span<const TFace> faces,
                                 std::span<const std::uint32_t> positionOf,
                                 std::span<const std::uint32_t> same,
                                 std::span<const TPoint3> faceNormals,
                                 std::span<const std::uint8_t> counts) {
    TPartPositions part;
    std::vector<TPoint3>& points = part.Points;
    std::vector<TPoint3>& sums = part.Sums;
    std::vector<std::uint32_t>& localOf = part.LocalOf;
    localOf.resize(positionOf.size());
    const auto collect = [&](auto localOfPosition) {
        for (std::size_t c = 0; c < positionOf.size(); ++c) {
            if (c % 65536 == 0)
                ThrowIfStopped();
            const std::uint32_t i = localOfPosition(same[positionOf[c]]);
            if (i == points.size()) {
                const auto& p = faces[c / 3].Vertices[c % 3].Position;
                points.push_back({p.x, p.y, p.z});
                sums.push_back({});
            }
            localOf[c] = i;
            if (counts.empty() || counts[c] != 0)
                sums[i] = add(sums[i], faceNormals[c / 3]);
        }
    };
    if (same.size() <= 2 * positionOf.size()) {
        std::vector<std::uint32_t> local(same.size(), UINT32_MAX);
        collect([&](std::uint32_t position) {
            std::uint32_t& i = local[position];
            if (i == UINT32_MAX)
                i = std::uint32_t(points.size());
            return i;
        });
    } else {
        TFirstSeen<std::uint32_t, TNumberHash> local;
        collect([&](std::uint32_t position) {
            return local.Find(position, std::uint32_t(points.size()));
        });
    }
    return part;
}

// Which positions count as one: a gathering position i holds the positions
// List[Start[i]] on, Count[i] of them (none for a position gathered by
// another); GatheredBy names each position's last gathering.
struct TGatherings {
    std::vector<std::uint32_t> Start, Count, List, GatheredBy;
    std::vector<bool> Gathered; // whether any gathering holds the position
};

// Gathered in the order of first use: each position not gathered yet
// gathers those near it (itself alone where no distance serves), and a
// position gathered twice belongs to the last gathering. Only the
// gathering positions look for their near ones, and no two of them are
// near each other, so a cell's points are looked at by a few gatherings
// at most: time and memory grow as the positions do (n log n), also
// where many lie nearer each other than the distance (a dense part
// with one vertex far away makes the distance large).
TGatherings gatherNearPositions(std::span<const TFace> faces, const std::vector<TPoint3>& points) {
    TGatherings gatherings;
    std::vector<std::uint32_t>& start = gatherings.Start;
    std::vector<std::uint32_t>& count = gatherings.Count;
    std::vector<std::uint32_t>& list = gatherings.List;
    std::vector<std::uint32_t>& gatheredBy = gatherings.GatheredBy;
    start.resize(points.size());
    count.assign(points.size(), 0);
    gatheredBy.resize(points.size());
    list.reserve(points.size());
    std::optional<TGrid> grid;
    if (const float near = nearDistance(faces); near > 0 && std::isfinite(near))
        grid.emplace(points, near);
    // The positions near each are found first on all processors, where
    // few points lie in the cells around it; in a dense part, where most
    // positions are gathered by others, only as the gatherings need them.
    constexpr std::size_t runPoints = 65536, fewPoints = 64;
    const std::size_t pointRuns = (points.size() + runPoints - 1) / runPoints;
    std::vector<std::vector<std::uint32_t>> nearIn(grid ? pointRuns : 0);    // of each run
    std::vector<std::uint32_t> nearAt(grid ? points.size() : 0, UINT32_MAX); // in its run's
    std::vector<std::uint32_t> nearCount(grid ? points.size() : 0, 0);
    if (grid)
        ForEachShare(pointRuns, ThreadsFor(0), [&](std::size_t run) {
            std::vector<std::uint32_t>& found = nearIn[run];
            const std::size_t last = std::min(points.size(), (run + 1) * runPoints);
            for (std::size_t i = run * runPoints; i < last; ++i) {
                if (i % 4096 == 0)
                    ThrowIfStopped();
                const std::size_t before = found.size();
                if (grid->ForEachNearOf(
                        std::uint32_t(i), [&](std::uint32_t j) { found.push_back(j); },
                        fewPoints)) {
                    nearAt[i] = std::uint32_t(before);
                    nearCount[i] = std::uint32_t(found.size() - before);
                }
            }
        });
    std::vector<bool>& done = gatherings.Gathered;
    done.assign(points.size(), false);
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        if (i % 65536 == 0)
            ThrowIfStopped();
        if (done[i])
            continue;
        start[i] = std::uint32_t(list.size());
        if (!grid) {
            list.push_back(i);
        } else if (nearAt[i] != UINT32_MAX) {
            const auto first = nearIn[i / runPoints].begin() + std::ptrdiff_t(nearAt[i]);
            list.insert(list.end(), first, first + std::ptrdiff_t(nearCount[i]));
        } else {
            grid->ForEachNearOf(i, [&](std::uint32_t j) { list.push_back(j); });
        }
        count[i] = std::uint32_t(list.size() - start[i]);
        for (std::uint32_t k = start[i]; k < start[i] + count[i]; ++k) {
            gatheredBy[list[k]] = i;
            done[list[k]] = true;
        }
    }
    return gatherings;
}

// Each position's normal: the normalised sum of the normals summed at the
// positions of its last gathering.
std::vector<TPoint3> gatheredNormals(const TGatherings& gatherings,
                                     const std::vector<TPoint3>& sums) {
    std::vector<TPoint3> byGathering(sums.size()), normals(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (gatherings.Count[i] == 0)
            continue;
        TPoint3 sum{};
        for (std::uint32_t k = gatherings.Start[i]; k < gatherings.Start[i] + gatherings.Count[i];
             ++k)
            sum = add(sum, sums[gatherings.List[k]]);
        byGathering[i] = normalizedSafe(sum);
    }
    for (std::size_t j = 0; j < sums.size(); ++j)
        if (gatherings.Gathered[j])
            normals[j] = byGathering[gatherings.GatheredBy[j]];
    return normals;
}

// The normal of the flat face a corner lies on, where it is the edge of
// one: faces in the corner's own plane (within FlatDegrees) that fill half
// the turn round its position or more (a straight edge, the rim of a hole),
// beside others that are not. A flat face cut into long thin triangles
// that fan out from its edges (as CAD programs cut a plate round its
// holes) stays flat to the edge, instead of taking on the slope of a
// chamfer or fillet there across the whole length of each triangle. Two
// triangles of one quad on a curved surface fill only the quad's corner,
// and a position inside a flat face has no other faces: neither changes.
// `eachCorner(corner, normal)` goes through the corners at the position.
constexpr double FlatDegrees = 0.1;

template <class EachCorner>
std::optional<TPoint3> flatFaceAt(std::span<const TFace> faces, const TPoint3& own,
                                  EachCorner eachCorner) {
    static const float flatCosine = float(std::cos(FlatDegrees * std::acos(-1.0) / 180));
    const auto dot = [](const TPoint3& a, const TPoint3& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    std::size_t inPlane = 0;
    bool others = false;
    eachCorner([&](std::uint32_t, const TPoint3& n) {
        if (dot(n, own) >= flatCosine)
            ++inPlane;
        else
            others = others || dot(n, n) > 0;
    });
    if (!others || inPlane < 2)
        return std::nullopt;
    double turn = 0;
    TPoint3 sum{};
    eachCorner([&](std::uint32_t corner, const TPoint3& n) {
        if (dot(n, own) < flatCosine)
            return;
        const TFace& face = faces[corner / 3];
        const auto& p = face.Vertices[corner % 3].Position;
        const auto& q = face.Vertices[(corner + 1) % 3].Position;
        const auto& r = face.Vertices[(corner + 2) % 3].Position;
        const double u[3] = {double(q.x) - p.x, double(q.y) - p.y, double(q.z) - p.z};
        const double v[3] = {double(r.x) - p.x, double(r.y) - p.y, double(r.z) - p.z};
        const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                 u[0] * v[1] - u[1] * v[0]};
        turn +=
            std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]),
                       u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
        sum = add(sum, n);
    });
    if (turn < std::acos(-1.0) - 1e-3)
        return std::nullopt;
    return normalizedSafe(sum);
}

// Faces more than 60 degrees apart do not share a normal: a corner
// whose gathering holds such a face (at a hard edge: a flat cap of many
// thin triangles beside a cylinder's side, which would shade in
// streaks; the corner of a box) gets its normal from only the faces
// there within 60 degrees of its own, and so does a corner whose normal
// would be further than that from its face. Corners of smooth
// surfaces keep the sum of all.
void keepHardEdges(std::span<TFace> faces, std::span<const TPoint3> faceNormals,
                   const TPartPositions& part, const TGatherings& gatherings,
                   const std::vector<TPoint3>& normals) {
    const std::vector<TPoint3>& points = part.Points;
    const std::vector<std::uint32_t>& localOf = part.LocalOf;
    const std::vector<std::uint32_t>& start = gatherings.Start;
    const std::vector<std::uint32_t>& count = gatherings.Count;
    const std::vector<std::uint32_t>& list = gatherings.List;
    const std::vector<std::uint32_t>& gatheredBy = gatherings.GatheredBy;
    const std::size_t corners = localOf.size();
    constexpr std::size_t runCorners = 65536;
    const std::size_t runs = (corners + runCorners - 1) / runCorners;
    const auto dot = [](const TPoint3& a, const TPoint3& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    // The corners at each position (their faces').
    std::vector<std::uint32_t> facesStart(points.size() + 1, 0), facesAt(corners);
    for (std::size_t c = 0; c < corners; ++c)
        ++facesStart[localOf[c] + 1];
    for (std::size_t i = 0; i < points.size(); ++i)
        facesStart[i + 1] += facesStart[i];
    std::vector<std::uint32_t> filled(facesStart.begin(), facesStart.end() - 1);
    for (std::size_t c = 0; c < corners; ++c)
        facesAt[filled[localOf[c]]++] = std::uint32_t(c);
    // Each corner's normal is its own to write, so runs of corners go on
    // all processors, each run with its own bins; the normals are those of
    // one pass in order, bit for bit.
    std::vector<std::size_t> gatheredFaces(points.size(), 0); // of each gathering
    ForEachShare((points.size() + runCorners - 1) / runCorners, ThreadsFor(0),
                 [&](std::size_t run) {
                     const std::size_t last = std::min(points.size(), (run + 1) * runCorners);
                     for (std::size_t i = run * runCorners; i < last; ++i)
                         for (std::uint32_t k = start[i]; k < start[i] + count[i]; ++k)
                             gatheredFaces[i] += facesStart[list[k] + 1] - facesStart[list[k]];
                 });
    ForEachShare(runs, ThreadsFor(0), [&](std::size_t run) {
        std::unordered_map<std::uint32_t, TDirectionBins> binned;
        const std::size_t last = std::min(corners, (run + 1) * runCorners);
        for (std::size_t c = run * runCorners; c < last; ++c) {
            if (c % 4096 == 0)
                ThrowIfStopped();
            const TPoint3& own = faceNormals[c / 3];
            if (!(dot(own, own) > 0))
                continue;
            const std::uint32_t by = gatheredBy[localOf[c]];
            const auto eachCorner = [&](auto use) {
                for (std::uint32_t k = start[by]; k < start[by] + count[by]; ++k)
                    for (std::uint32_t m = facesStart[list[k]]; m < facesStart[list[k] + 1]; ++m)
                        use(facesAt[m], faceNormals[facesAt[m] / 3]);
            };
            const auto each = [&](auto use) {
                eachCorner([&](std::uint32_t, const TPoint3& n) { use(n); });
            };
            const std::size_t gathered = gatheredFaces[by];
            // Only where the smooth normal leans off the corner's own face
            // (by a degree or more) can a flat face show it.
            constexpr float leanCosine = 0.99984769f; // cos 1 degree
            if (gathered <= TDirectionBins::ExactUpTo &&
                dot(normals[localOf[c]], own) < leanCosine) {
                if (const std::optional<TPoint3> plane = flatFaceAt(faces, own, eachCorner)) {
                    faces[c / 3].Vertices[c % 3].Normal = {plane->x, plane->y, plane->z};
                    continue;
                }
            }
            TPoint3 sum{};
            bool apart = dot(normals[localOf[c]], own) < HardEdgeCosine;
            if (gathered <= TDirectionBins::ExactUpTo) {
                each([&](const TPoint3& n) {
                    if (dot(n, own) >= HardEdgeCosine)
                        sum = add(sum, n);
                    else
                        apart = apart || dot(n, n) > 0;
                });
            } else {
                const auto found = binned.try_emplace(by);
                TDirectionBins& bins = found.first->second;
                if (found.second)
                    each([&](const TPoint3& n) { bins.Add(n); });
                apart = apart || bins.AnyBeyond60(own);
                if (apart)
                    sum = bins.Within60(own);
            }
            if (!apart)
                continue;
            const TPoint3 n = normalizedSafe(sum);
            faces[c / 3].Vertices[c % 3].Normal = {n.x, n.y, n.z};
        }
    });
}

} // namespace

void MakeSmoothNormals(std::span<TFace> faces, std::span<const std::uint32_t> positionOf,
                       std::span<const std::uint32_t> same, std::span<const TPoint3> faceNormals,
                       std::span<const std::uint8_t> counts) {
    const TPartPositions part = distinctPositions(faces, positionOf, same, faceNormals, counts);
    const TGatherings gatherings = gatherNearPositions(faces, part.Points);
    const std::vector<TPoint3> normals = gatheredNormals(gatherings, part.Sums);
    constexpr std::size_t runCorners = 65536;
    const std::size_t corners = positionOf.size();
    ForEachShare((corners + runCorners - 1) / runCorners, ThreadsFor(0), [&](std::size_t run) {
        const std::size_t last = std::min(corners, (run + 1) * runCorners);
        for (std::size_t c = run * runCorners; c < last; ++c) {
            const TPoint3& n = normals[part.LocalOf[c]];
            faces[c / 3].Vertices[c % 3].Normal = {n.x, n.y, n.z};
        }
    });
    keepHardEdges(faces, faceNormals, part, gatherings, normals);
}

std::vector<std::uint32_t> SamePositions(std::span<const TPoint3> positions) {
    TFirstSeen<std::array<std::uint32_t, 3>, TBitsHash> first;
    first.Reserve(positions.size());
    std::vector<std::uint32_t> same(positions.size());
    for (std::uint32_t i = 0; i < positions.size(); ++i) {
        if (i % 65536 == 0)
            ThrowIfStopped();
        std::array<std::uint32_t, 3> key;
        std::memcpy(key.data(), &positions[i], 12);
        same[i] = first.Find(key, i);
    }
    return same;
}

void MakeFlatNormals(std::span<TFace> faces) {
    for (TFace& face : faces) {
        const TPoint3 n = libraryFaceNormal(face);
        for (TFaceVertex& v : face.Vertices)
            v.Normal = {n.x, n.y, n.z};
    }
}

void MakeNormals(std::span<TFace> faces, std::span<const std::uint32_t> positionOf,
                 std::span<const std::uint32_t> same, bool flat,
                 std::span<const std::uint8_t> counts) {
    if (flat)
        return MakeFlatNormals(faces);
    std::vector<TPoint3> faceNormals(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (f % 65536 == 0)
            ThrowIfStopped();
        faceNormals[f] = libraryFaceNormal(faces[f]);
    }
    MakeSmoothNormals(faces, positionOf, same, faceNormals, counts);
}

void MakeNormals(std::span<TFace> faces, bool flat) {
    if (flat)
        return MakeFlatNormals(faces);
    std::vector<TPoint3> positions(3 * faces.size());
    std::vector<std::uint32_t> positionOf(3 * faces.size());
    for (std::size_t c = 0; c < positions.size(); ++c) {
        const auto& p = faces[c / 3].Vertices[c % 3].Position;
        positions[c] = {p.x, p.y, p.z};
        positionOf[c] = std::uint32_t(c);
    }
    MakeNormals(faces, positionOf, SamePositions(positions), flat);
}
