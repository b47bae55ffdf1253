#pragma once

#include "Face.h"

#include <array>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

// A mesh file that could not be read or holds no triangles.
class TImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TImportOptions {
    // Face normals instead of smooth ones where the input has none.
    bool FlatNormals = false;
    // Told the share read so far, 0 to 1, now and then while reading.
    std::function<void(float)> Progress;
};

// Reads any mesh format the Open Asset Import Library knows as KRV faces:
// polygons triangulated, points and lines left out, every mesh of every node
// with the node's transform baked into positions and normals, in the order
// of the node tree (depth first) and each node's mesh list. The first
// texture-coordinate channel is kept with t = 0 at the picture's top edge
// (zero where there is none); the input's normals are kept, smooth (or flat)
// ones computed where it has none. Throws TImportError.
std::vector<TFace> ImportMesh(const std::filesystem::path& input, const TImportOptions& options = {});

// The smallest and largest coordinate on each axis, NaN skipped.
struct TBounds {
    std::array<float, 3> Min{}, Max{};
};
TBounds BoundsOf(std::span<const TFace> faces);
