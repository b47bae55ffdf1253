#pragma once

#include "Face.h"

#include <span>

// Where the camera looks at a model: the x and y extent of its vertex
// positions, the camera distance and the point in x and y the view centres on.
struct TViewFrame {
    float MinX, MinY, MaxX, MaxY;
    float Distance; // 1.2 x the farthest vertex from the model's origin
    float CenterX, CenterY;
};

// Frames `faces`: one pass over every vertex position, no allocation, never
// fails. The bounds start at +-2147483648, comparisons are strict so NaN
// coordinates are skipped, and the arithmetic is carried in extended precision
// and rounded to single precision where it is stored. An empty model gives
// distance 0 and centre (0, 0).
TViewFrame FrameView(std::span<const TFace> faces);
