#pragma once

#include "model/Face.h"

#include <filesystem>
#include <span>
#include <stdexcept>

// A model that cannot be written in the format asked for.
class TExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writers for the common formats whose files any mesh program reads, each
// one mesh, written whole or not at all (TOutputFile). OBJ and PLY write
// each distinct corner once (TDistinctCorners), in the order of first use,
// and faces that name them. Texture coordinates go out with t = 0 at the
// picture's bottom edge, as these formats have it. Throw TOutputError.

// Wavefront OBJ, text: v, vt and vn lines for each distinct corner, just
// before the first face that uses it, an f line a face; each number the
// shortest text that reads back as the same float.
void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output);

// Stanford PLY, binary little-endian: x y z nx ny nz s t a distinct corner,
// bit for bit (t turned), and a list of three indices a face.
void WritePly(std::span<const TFace> faces, const std::filesystem::path& output);

// Binary STL: positions bit for bit, and one normal a face: the unit-length
// mean of its corners' normals (of its corners' positions where those have
// no mean direction). STL has no texture coordinates.
void WriteStl(std::span<const TFace> faces, const std::filesystem::path& output);

// Collada 1.4.1 (.dae), one geometry of triangles, every number the
// shortest text that reads back as the same float, a grey material.
void WriteCollada(std::span<const TFace> faces, const std::filesystem::path& output);

// X3D 3.3 (.x3d, XML), one IndexedFaceSet of triangles, numbers as in
// Collada, a grey material, lit from both sides.
void WriteX3d(std::span<const TFace> faces, const std::filesystem::path& output);
