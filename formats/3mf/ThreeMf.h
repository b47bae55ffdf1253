#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

#include <filesystem>
#include <span>

// Reads a 3MF file (see ThreeMfReader.cpp): the triangles of its build
// items, each object's faces with smooth normals of their own (flat ones
// with FlatNormals). Throws TMeshError, or std::bad_alloc where memory runs
// out.
TFaceArray ReadThreeMf(TMeshInput& input, const TReadOptions& options = {});

// Writes a 3MF file (see ThreeMfWriter.cpp): one object of the model's
// distinct positions and its triangles, in a deflated archive made in
// memory and written whole or not at all. Throws TExportError or
// TOutputError.
// Where `look` colours the model (corner colours, or its materials' base
// colours), each triangle's corners name their colours in a colour group
// (the materials extension), each distinct colour once; a face whose
// material has a picture names its texture coordinates in a texture group
// instead, the picture (PNG or JPEG) held in the archive.
void WriteThreeMf(std::span<const TFace> faces, const std::filesystem::path& output,
                  const TModelLook* look = nullptr);
