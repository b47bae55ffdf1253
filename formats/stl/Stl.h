#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

#include <filesystem>
#include <span>
#include <string_view>

// Throws TMeshError, or std::bad_alloc where memory runs out.
TFaceArray ReadStl(TMeshInput& input, const TReadOptions& options = {});

// Binary STL: positions bit for bit, and one normal a face: the unit-length
// mean of its corners' normals (of its corners' positions where those have
// no mean direction). STL has no texture coordinates. Written whole or not
// at all. Throws TOutputError.
void WriteStl(std::span<const TFace> faces, const std::filesystem::path& output);

// Said of a text STL file whose last solid has no "endsolid": it may still
// be being written.
inline constexpr std::string_view EndsWithoutEndsolid = "it ends without endsolid";
