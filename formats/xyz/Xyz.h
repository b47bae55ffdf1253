#pragma once

#include "formats/MeshInput.h"
#include "model/PointCloud.h"

// Reads points written as text, a point a line (.xyz, .pts, .txt, .csv; see
// XyzReader.cpp). Throws TMeshError naming the line of a fault, or
// std::bad_alloc where memory runs out.
TPointCloud ReadTextPoints(TMeshInput& input, const TReadOptions& options = {});

// The same as a reader of the formats' table: the points into
// options.Cloud, and no faces; without options.Cloud, refused (a model of
// triangles cannot hold them).
TFaceArray ReadXyz(TMeshInput& input, const TReadOptions& options);
