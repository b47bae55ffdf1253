#pragma once

#include "formats/MeshInput.h"
#include "model/PointCloud.h"

#include <filesystem>

// Reads points written as text, a point a line (.xyz, .pts, .txt, .csv; see
// XyzReader.cpp). Throws TMeshError naming the line of a fault, or
// std::bad_alloc where memory runs out.
TPointCloud ReadTextPoints(TMeshInput& input, const TReadOptions& options = {});

// The same as a reader of the formats' table: the points into
// options.Cloud, and no faces; without options.Cloud, refused (a model of
// triangles cannot hold them).
TFaceArray ReadXyz(TMeshInput& input, const TReadOptions& options);

// Points as text, a point a line: x y z, then red green blue as bytes
// where the cloud has colours, then nx ny nz where it has normals, each
// number the shortest text that reads back as it; a first line of names as
// CloudCompare writes them ("//X Y Z R G B Nx Ny Nz"). Written whole or not
// at all. Throws TOutputError.
void WriteXyz(const TPointCloud& cloud, const std::filesystem::path& output);
