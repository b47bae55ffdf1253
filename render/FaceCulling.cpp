#include "render/FaceCulling.h"

#include "model/CornerIndex.h"
#include "render/CornerRing.h"

#include <algorithm>
#include <cmath>

namespace {

// Pixels from a corner's place here to the renderer's, beside its single
// precision: it snaps corners to a grid of 1/256 pixel (half a step at
// most) and places them in the viewport in single precision too. With
// room to spare.
constexpr double SnapMargin = 1.0 / 64;
// Of a clip coordinate, how far the renderer's single precision may take
// it, as a share of the sum of its terms' magnitudes: the product of the
// two matrices, then the product with the position, each rounded a few
// times at 2^-24, and as much again for this test's own single precision.
// With room to spare.
constexpr double RoundingShare = 16.0 / 16777216.0;

// The most pixel centres a face's box may hold for the face to be tested
// against each of them; a larger face is kept.
constexpr int MostCentres = 4;

// The view in single precision, as a face's test takes it.
struct TFloatView {
    float M[16];
    float Bound[4][2];   // of clip x, y and w (rows 0, 1, 3): over the
                         // largest coordinate, and alone
    float Width, Height; // the viewport's
    // Beside a corner's own margin: the grid the renderer snaps it to, and
    // this test's own single precision at the picture's scale.
    float Slack;
};

TFloatView floatView(const TFaceView& view) {
    TFloatView f;
    for (int k = 0; k < 16; ++k)
        f.M[k] = float(view.Matrix[k]);
    for (int row = 0; row < 4; ++row) {
        const double* a = view.Magnitude;
        f.Bound[row][0] = float(RoundingShare * (a[row] + a[4 + row] + a[8 + row]));
        f.Bound[row][1] = float(RoundingShare * a[12 + row]);
    }
    f.Width = float(view.Viewport[2]);
    f.Height = float(view.Viewport[3]);
    f.Slack = float(SnapMargin) + 4e-6f * std::max(f.Width, f.Height);
    return f;
}

// A corner in the picture: where it projects, and how far the renderer may
// place it from there. X is NaN for a corner the face is kept for.
struct TCorner {
    float X, Y, Margin;
};

template <class TPosition> TCorner project(const TPosition& p, const TFloatView& v) {
    const float* m = v.M;
    const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // In front of the eye (NaN fails too): what is clipped off at the
    // depth planes or the picture's sides lies within the projection.
    if (!(cw > 0))
        return {NAN, 0, 0};
    const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float largest = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    const float ex = v.Bound[0][0] * largest + v.Bound[0][1];
    const float ey = v.Bound[1][0] * largest + v.Bound[1][1];
    const float ew = v.Bound[3][0] * largest + v.Bound[3][1];
    const float w = 1 / cw, nx = cx * w, ny = cy * w;
    // The corner's place over x / w and y / w, to first order in the
    // errors (which are far below w where the face is kept at all).
    return {(nx + 1) * 0.5f * v.Width, (ny + 1) * 0.5f * v.Height,
            std::max((ex + std::fabs(nx) * ew) * w * 0.5f * v.Width,
                     (ey + std::fabs(ny) * ew) * w * 0.5f * v.Height)};
}

// Four faces' tests side by side, in the compiler's vectors (on x86-64 the
// instructions every such processor has).
typedef float TFloats __attribute__((vector_size(16)));
typedef int TInts __attribute__((vector_size(16)));

// What a face's box says: no pixel centre there, a centre or more to test
// against its edges (in these columns and rows), or too many to test.
struct TBox {
    enum { None, Few, Many } Verdict;
    int Left, Right, Bottom, Top;
};

// The boxes of four faces (their corners), within the picture.
void boxesOf(const TCorner (&c)[4][3], const TFloatView& v, TBox (&boxes)[4]) {
    const auto lanes = [&](int k, float TCorner::*field) {
        return TFloats{c[0][k].*field, c[1][k].*field, c[2][k].*field, c[3][k].*field};
    };
    const TFloats x0 = lanes(0, &TCorner::X), x1 = lanes(1, &TCorner::X),
                  x2 = lanes(2, &TCorner::X);
    const TFloats y0 = lanes(0, &TCorner::Y), y1 = lanes(1, &TCorner::Y),
                  y2 = lanes(2, &TCorner::Y);
    const TFloats m0 = lanes(0, &TCorner::Margin), m1 = lanes(1, &TCorner::Margin),
                  m2 = lanes(2, &TCorner::Margin);
    const auto min = [](TFloats a, TFloats b) { return a < b ? a : b; };
    const auto max = [](TFloats a, TFloats b) { return a > b ? a : b; };
    const TFloats margin = max(m0, max(m1, m2)) + v.Slack;
    // NaN or infinite anywhere: kept (the sum is then no finite number).
    const TFloats sum = margin + x0 + x1 + x2 + y0 + y1 + y2;
    const TInts finite = sum - sum == TFloats{0, 0, 0, 0};
    const TFloats zero{0, 0, 0, 0};
    const TFloats width{v.Width, v.Width, v.Width, v.Width};
    const TFloats height{v.Height, v.Height, v.Height, v.Height};
    // The columns and rows of the pixel centres (k + 1/2) between `low`
    // and `high`, within 0 .. `most` - 1: the least whole number not below
    // low - 1/2 and the largest not above high - 1/2, each taken within
    // -1 .. most + 1 (the processors this is built for may lack rounding
    // instructions: through whole numbers towards zero).
    const auto centres = [&](TFloats low, TFloats high, TFloats most, TInts& first, TInts& last) {
        low = finite ? max(min(low - 0.5f, most + 1), zero - 1) : zero;
        high = finite ? max(min(high - 0.5f, most + 1), zero - 1) : zero;
        const TInts lowWhole = __builtin_convertvector(low, TInts);
        const TInts highWhole = __builtin_convertvector(high, TInts);
        first = lowWhole - (__builtin_convertvector(lowWhole, TFloats) < low);
        last = highWhole + (__builtin_convertvector(highWhole, TFloats) > high);
        const TInts none{0, 0, 0, 0}, top = __builtin_convertvector(most, TInts) - 1;
        first = first < none ? none : first;
        last = last > top ? top : last;
    };
    TInts left, right, bottom, top;
    centres(min(x0, min(x1, x2)) - margin, max(x0, max(x1, x2)) + margin, width, left, right);
    centres(min(y0, min(y1, y2)) - margin, max(y0, max(y1, y2)) + margin, height, bottom, top);
    const TInts some = (left <= right) & (bottom <= top);
    // Most small faces' boxes hold one centre: each face against the first
    // centre of its box at once, outside one of its edges by more than the
    // margin not covering it (the edge function is the distance from the
    // edge times its length).
    const TFloats cx = __builtin_convertvector(left, TFloats) + 0.5f;
    const TFloats cy = __builtin_convertvector(bottom, TFloats) + 0.5f;
    const TFloats area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    const TFloats sign = area > zero ? zero + 1 : zero - 1;
    const TFloats xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    TInts inside = finite;
    for (int k = 0; k < 3; ++k) {
        const int l = k == 2 ? 0 : k + 1;
        const TFloats dx = (xs[l] - xs[k]) * sign, dy = (ys[l] - ys[k]) * sign;
        // At least minus the margin times the length, squared where it is
        // below nothing.
        const TFloats edge = dx * (cy - ys[k]) - dy * (cx - xs[k]);
        inside &= (edge >= zero) | (edge * edge <= margin * margin * (dx * dx + dy * dy));
    }
    // So thin that its edges tell no side apart here: kept.
    const TInts thin = (area < 1e-4f) & (area > -1e-4f);
    for (int i = 0; i < 4; ++i) {
        TBox& box = boxes[i];
        box = {TBox::Many, left[i], right[i], bottom[i], top[i]};
        const int count = (right[i] - left[i] + 1) * (top[i] - bottom[i] + 1);
        if (!finite[i])
            continue;
        if (!some[i])
            box.Verdict = TBox::None;
        else if (count == 1)
            box.Verdict = inside[i] || thin[i] ? TBox::Many : TBox::None;
        else if (count <= MostCentres)
            box.Verdict = TBox::Few;
    }
}

// Whether the face covers one of the centres in its box, by the margin.
bool coversACentre(const TCorner (&c)[3], const TFloatView& v, const TBox& box) {
    const float x[3] = {c[0].X, c[1].X, c[2].X}, y[3] = {c[0].Y, c[1].Y, c[2].Y};
    const float margin = std::max({c[0].Margin, c[1].Margin, c[2].Margin}) + v.Slack;
    // Each centre against the face's edges: outside one by more than the
    // margin, the centre is not covered.
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (!(std::fabs(area) > 1e-4f))
        return true; // so thin that its edges tell no side apart here
    float dx[3], dy[3], reach[3];
    for (int k = 0; k < 3; ++k) {
        const int l = k == 2 ? 0 : k + 1;
        dx[k] = area > 0 ? x[l] - x[k] : x[k] - x[l];
        dy[k] = area > 0 ? y[l] - y[k] : y[k] - y[l];
        // The edge function is the distance from the edge times its length.
        reach[k] = -margin * std::sqrt(dx[k] * dx[k] + dy[k] * dy[k]);
    }
    for (int row = box.Bottom; row <= box.Top; ++row)
        for (int column = box.Left; column <= box.Right; ++column) {
            const float cx = float(column) + 0.5f, cy = float(row) + 0.5f;
            if (dx[0] * (cy - y[0]) - dy[0] * (cx - x[0]) >= reach[0] &&
                dx[1] * (cy - y[1]) - dy[1] * (cx - x[1]) >= reach[1] &&
                dx[2] * (cy - y[2]) - dy[2] * (cx - x[2]) >= reach[2])
                return true;
        }
    return false;
}

// The verdicts of four faces.
void coverOf(const TCorner (&c)[4][3], const TFloatView& v, bool (&covered)[4]) {
    TBox boxes[4];
    boxesOf(c, v, boxes);
    for (int i = 0; i < 4; ++i)
        covered[i] = boxes[i].Verdict == TBox::Many ||
                     (boxes[i].Verdict == TBox::Few && coversACentre(c[i], v, boxes[i]));
}

} // namespace

void FindFacesThatMayCoverPixels(const TSceneModel& scene, const TFaceView& view, TEdgeFaces& kept) {
    kept.Entries.clear();
    kept.BatchEnds.clear();
    const TCornerIndex& index = *scene.Index;
    const std::size_t batchFaces = index.BatchFaces();
    const std::span<const TFace> faces = scene.Faces;
    const bool atOrigin = view.Viewport[0] == 0 && view.Viewport[1] == 0;
    const TFloatView view32 = floatView(view);
    TCornerRing<TCorner> ring;
    for (std::size_t first = 0; first < faces.size();) {
        // The faces may begin inside a batch, whose first corner the
        // entries count from.
        const std::size_t face = scene.IndexFirst + first;
        const std::size_t into = face % batchFaces;
        const std::size_t count = std::min(batchFaces - into, faces.size() - first);
        const std::uint32_t* entries = index.Entries(face);
        const std::uint32_t firstCorner = std::uint32_t(3 * into);
        // Room for all the batch's entries, those kept written in turn.
        const std::size_t before = kept.Entries.size();
        kept.Entries.resize(before + 3 * count);
        std::uint32_t* out = kept.Entries.data() + before;
        for (std::size_t f0 = 0; f0 < count; f0 += 4) {
            const std::size_t n = std::min<std::size_t>(4, count - f0);
            TCorner corners[4][3];
            for (std::size_t i = 0; i < 4; ++i) {
                if (i >= n) { // no face: the first again, its verdict unused
                    std::copy(corners[0], corners[0] + 3, corners[i]);
                    continue;
                }
                const std::size_t f = f0 + i;
                const std::uint32_t* e = entries + 3 * f;
                for (std::uint32_t k = 0; k < 3; ++k)
                    corners[i][k] =
                        ring.Of(firstCorner + std::uint32_t(3 * f) + k, e[k], firstCorner, [&] {
                            return project(faces[first + f].Vertices[k].Position, view32);
                        });
            }
            bool covered[4];
            coverOf(corners, view32, covered);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t* e = entries + 3 * (f0 + i);
                std::copy(e, e + 3, out);
                out += !atOrigin || covered[i] ? 3 : 0;
            }
        }
        kept.Entries.resize(std::size_t(out - kept.Entries.data()));
        kept.BatchEnds.push_back(kept.Entries.size());
        first += count;
    }
}
