#pragma once

#include "formats/MeshInput.h"
#include "model/PointCloud.h"

// Reads points written as text, a point a line (.xyz, .pts, .txt, .csv; see
// XyzReader.cpp). `pts`: the file is a .pts file, whose first line may be
// its count of points. Throws TMeshError naming the line of a fault, or
// std::bad_alloc where memory runs out.
TPointCloud ReadTextPoints(TMeshInput& input, const TReadOptions& options = {}, bool pts = false);
