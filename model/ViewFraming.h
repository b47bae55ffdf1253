#pragma once

#include "model/Face.h"

#include <span>

// Where the camera looks at a model: the x and y extent of its vertex
// positions, the camera distance and the point in x and y the view centres on.
struct TViewFrame {
    float MinX, MinY, MaxX, MaxY;
    float Distance; // 1.2 x the farthest vertex from the model's origin
    float CenterX, CenterY;
};

// Frames `faces`: one pass over every vertex position, never fails. The
// bounds start at +-2147483648, comparisons are strict so NaN coordinates
// are skipped, and the arithmetic is carried in extended precision and
// rounded to single precision where it is stored. An empty model gives
// distance 0 and centre (0, 0). A large model's pass is shared out over
// `threads` threads (0: the processors), with the same result to the bit.
TViewFrame FrameView(std::span<const TFace> faces, unsigned threads = 0);

// The box of a model's finite vertex positions: NaN and infinite coordinates
// are passed over, with the rest of their vertex. Empty when no vertex has
// only finite coordinates.
struct TModelBox {
    float Min[3] = {0, 0, 0}, Max[3] = {0, 0, 0};
    bool Empty = true;
    bool operator==(const TModelBox&) const = default;
};
TModelBox BoxOf(std::span<const TFace> faces);

// The box that holds both boxes (the other where one is empty).
TModelBox BoxUnion(const TModelBox& a, const TModelBox& b);

// Where the view centres in height on a model stood with its z up: the
// middle of its box in z, or `otherwise` for an empty box.
float ZUpCenterY(const TModelBox& box, float otherwise);

// A sphere around a model's finite vertex positions: centred on their box,
// as large as the farthest of them from its centre. Radius 0 for an empty
// box or a single point.
struct TBoundingSphere {
    double Center[3] = {0, 0, 0};
    double Radius = 0;
};
TBoundingSphere BoundingSphereOf(std::span<const TFace> faces, const TModelBox& box);
// The same round several models, `box` holding them all.
TBoundingSphere BoundingSphereOf(std::span<const std::span<const TFace>> models,
                                 const TModelBox& box);

// FrameView(faces) and BoxOf(faces) in one pass.
struct TFrameAndBox {
    TViewFrame Frame;
    TModelBox Box;
};
TFrameAndBox FrameAndBoxOf(std::span<const TFace> faces);

// The frame and box of a model of faces and points both (a glTF file's
// triangles, points and lines): the union of the two boxes, the frame's
// extent theirs and its centre the middle of it, its distance the greater.
TFrameAndBox FramingBoth(const TFrameAndBox& faces, const TFrameAndBox& points);
