#pragma once

#include "Face.h"

#include <filesystem>
#include <span>

// Writers for the common formats whose files any mesh program reads, each
// one mesh whose vertices are the faces' corners in file order, written
// whole or not at all (TOutputFile), in one pass with little memory beside
// the faces. Texture coordinates go out with t = 0 at the picture's bottom
// edge, as these formats have it. Throw TOutputError.

// Wavefront OBJ, text: a v, vt and vn line a corner, an f line a face;
// each number the shortest text that reads back as the same float.
void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output);

// Stanford PLY, binary little-endian: x y z nx ny nz s t a vertex, bit for
// bit (t turned), and a list of three indices a face.
void WritePly(std::span<const TFace> faces, const std::filesystem::path& output);

// Binary STL: positions bit for bit, and one normal a face: the unit-length
// mean of its corners' normals (of its corners' positions where those have
// no mean direction). STL has no texture coordinates.
void WriteStl(std::span<const TFace> faces, const std::filesystem::path& output);
