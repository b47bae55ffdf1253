/*
 * Finds where a ray first meets a list of triangles, with one shared test in double precision.
 * PickFace tests every face, cut into a slice a thread, and merges the slices' nearest hits.
 * TPickBoxes boxes runs of faces once; Pick then searches the runs in the order the ray enters
 * them, until no later one can be nearer. Both settle equal distances by the lower face index, so
 * thread count and search order do not change the answer.
 */
#include "model/RayPick.h"
#include "model/Work.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Möller and Trumbore's test, in double precision: the distance along the
// ray, or none.
std::optional<double> hitDouble(const double o[3], const double d[3], const TFace& f) {
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
        p[c][0] = f.Vertices[c].Position.x;
        p[c][1] = f.Vertices[c].Position.y;
        p[c][2] = f.Vertices[c].Position.z;
    }
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                          d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
    // Zero for a degenerate triangle or a ray parallel to its plane; the negated test catches NaN
    // too. The sign is not looked at, so either side can be met.
    if (!(std::abs(det) > 0) || !std::isfinite(det))
        return std::nullopt;
    const double inv = 1 / det;
    const double tv[3] = {o[0] - p[0][0], o[1] - p[0][1], o[2] - p[0][2]};
    // u and v weigh the second and third corners at the meeting point, which is inside where both
    // are at least 0 and their sum at most 1: 0.7 and 0.4 give 1.1, outside.
    const double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * inv;
    if (u < 0 || u > 1)
        return std::nullopt;
    const double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2],
                          tv[0] * e1[1] - tv[1] * e1[0]};
    const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
    if (v < 0 || u + v > 1)
        return std::nullopt;
    const double t = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
    // Negative is behind the origin. A tiny determinant can make inv infinite and u or v NaN,
    // which pass the tests above; t is then infinite or NaN and is turned away here.
    if (!(t >= 0) || !std::isfinite(t))
        return std::nullopt;
    return t;
}

} // namespace

std::optional<TRayHit> PickFace(std::span<const TFace> faces, const double origin[3],
                                const double direction[3], unsigned threads) {
    threads = ThreadsFor(threads);
    if (faces.size() < 65536)
        threads = 1;
    struct TBest {
        std::size_t Face = SIZE_MAX;
        double Distance = INFINITY;
    };
    std::vector<TBest> best(threads);
    const auto work = [&](unsigned t) {
        // Slices meet without gap or overlap: of 100000 faces on 8 threads, slice 1 takes 12500 to
        // 24999.
        const std::size_t first = faces.size() * t / threads,
                          end = faces.size() * (t + 1) / threads;
        TBest& b = best[t];
        for (std::size_t f = first; f < end; ++f) {
            if (const std::optional<double> d = hitDouble(origin, direction, faces[f]);
                d && *d < b.Distance) {
                b.Distance = *d;
                b.Face = f;
            }
        }
    };
    // Each share writes its own element of best alone, so no lock is needed.
    ForEachShare(threads, threads, [&](std::size_t t) { work(unsigned(t)); });
    TBest first;
    for (const TBest& b : best) // the nearest; of equals, the first face
        if (b.Distance < first.Distance || (b.Distance == first.Distance && b.Face < first.Face))
            first = b;
    if (first.Face == SIZE_MAX)
        return std::nullopt;
    TRayHit hit;
    hit.Face = first.Face;
    hit.Distance = first.Distance;
    for (int k = 0; k < 3; ++k)
        hit.Point[k] = origin[k] + first.Distance * direction[k];
    return hit;
}

TPickBoxes::TPickBoxes(std::span<const TFace> faces, unsigned threads) : Faces_(faces) {
    threads = ThreadsFor(threads);
    // Rounded up, so a short last run has a box too: 130 faces make 3 boxes, the last for faces
    // 128 and 129.
    Boxes_.resize((faces.size() + RunFaces - 1) / RunFaces);
    if (Boxes_.size() < 1024)
        threads = 1;
    const auto work = [&](unsigned t) {
        const std::size_t first = Boxes_.size() * t / threads,
                          end = Boxes_.size() * (t + 1) / threads;
        for (std::size_t b = first; b < end; ++b) {
            // Starts inside out, so the first finite face sets both ends; a run without one keeps
            // Min > Max, which Pick tests for.
            TBox box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
            const std::size_t last = std::min(faces.size(), (b + 1) * RunFaces);
            for (std::size_t f = b * RunFaces; f < last; ++f) {
                const TFace& face = faces[f];
                // A face with a coordinate that is not finite is never met.
                bool finite = true;
                for (const TFaceVertex& v : face.Vertices)
                    finite = finite && std::isfinite(v.Position.x) && std::isfinite(v.Position.y) &&
                             std::isfinite(v.Position.z);
                if (!finite)
                    continue;
                for (const TFaceVertex& v : face.Vertices) {
                    const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
                    for (int k = 0; k < 3; ++k) {
                        box.Min[k] = std::min(box.Min[k], p[k]);
                        box.Max[k] = std::max(box.Max[k], p[k]);
                    }
                }
            }
            Boxes_[b] = box;
        }
    };
    ForEachShare(threads, threads, [&](std::size_t t) { work(unsigned(t)); });
}

std::optional<TRayHit> TPickBoxes::Pick(const double origin[3], const double direction[3]) const {
    // The runs whose box the ray enters (from its origin on), by where.
    struct TRun {
        double Enter;
        std::size_t Box;
    };
    std::vector<TRun> runs;
    for (std::size_t b = 0; b < Boxes_.size(); ++b) {
        const TBox& box = Boxes_[b];
        // The ray's stretch inside the box, narrowed axis by axis. Starting at 0 cuts off what
        // lies behind the origin.
        double enter = 0, leave = INFINITY;
        for (int k = 0; k < 3 && enter <= leave; ++k) {
            // Widened a little, so rounding never leaves out a face's point.
            const double lo = box.Min[k], hi = box.Max[k];
            const double margin = 1e-6 * (std::abs(lo) + std::abs(hi)) + 1e-30;
            if (!(lo <= hi)) {
                enter = INFINITY; // no face of it can be met
                break;
            }
            // Without movement along this axis the ray is between the two planes everywhere or
            // nowhere, and dividing by zero could give NaN.
            if (direction[k] == 0) {
                if (origin[k] < lo - margin || origin[k] > hi + margin)
                    enter = INFINITY;
                continue;
            }
            double t0 = (lo - margin - origin[k]) / direction[k],
                   t1 = (hi + margin - origin[k]) / direction[k];
            // A negative direction reaches the high plane first: from 10 with direction -2, a box
            // from 2 to 6 gives 4 and 2, swapped to enter at 2 and leave at 4.
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        if (enter <= leave)
            runs.push_back({enter, b});
    }
    std::sort(runs.begin(), runs.end(),
              [](const TRun& a, const TRun& b) { return a.Enter < b.Enter; });
    std::size_t best = SIZE_MAX;
    double bestDistance = INFINITY;
    for (const TRun& run : runs) {
        // Entries and face distances are in the same unit, lengths of the direction. With a hit at
        // 5, a run entered at 7 ends the search, but one entered at 5 is still searched, as it may
        // hold an equally near face of lower index.
        if (run.Enter > bestDistance * (1 + 1e-9) + 1e-30)
            break; // every face of this run and the rest lies beyond
        const std::size_t last = std::min(Faces_.size(), (run.Box + 1) * RunFaces);
        // Runs come by entry, not by index, so ties must be settled on the face index to match
        // PickFace.
        for (std::size_t f = run.Box * RunFaces; f < last; ++f)
            if (const std::optional<double> d = hitDouble(origin, direction, Faces_[f]);
                d && (*d < bestDistance || (*d == bestDistance && f < best))) {
                bestDistance = *d;
                best = f;
            }
    }
    if (best == SIZE_MAX)
        return std::nullopt;
    TRayHit hit;
    hit.Face = best;
    hit.Distance = bestDistance;
    for (int k = 0; k < 3; ++k)
        hit.Point[k] = origin[k] + bestDistance * direction[k];
    return hit;
}
