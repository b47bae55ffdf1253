#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

#include <filesystem>
#include <span>

// Throws TMeshError, or std::bad_alloc where memory runs out.
TFaceArray ReadPly(TMeshInput& input, const TReadOptions& options = {});

// Stanford PLY, binary little-endian: x y z nx ny nz s t a distinct corner,
// bit for bit (t turned to the format's own convention), and a list of
// three indices a face; written whole or not at all. Where `look` colours
// the model (corner colours, or its materials' base colours), each vertex
// has its colour too, red green blue (and alpha where any is not opaque)
// as bytes: corners of one vertex with other colours become vertices of
// their own. Pictures are not written. Throws TOutputError.
void WritePly(std::span<const TFace> faces, const std::filesystem::path& output,
              const TModelLook* look = nullptr);

// A point cloud as a binary little-endian PLY file of vertices alone: x y z
// (as doubles about no origin where the cloud is held about one, floats
// otherwise), nx ny nz where it has normals, and red green blue (alpha
// where any is not opaque) as bytes where it has colours. Written whole or
// not at all. Throws TOutputError.
void WritePlyCloud(const TPointCloud& cloud, const std::filesystem::path& output);
