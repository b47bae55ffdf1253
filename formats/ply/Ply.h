#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

#include <filesystem>
#include <span>

// Throws TMeshError, or std::bad_alloc where memory runs out.
TFaceArray ReadPly(TMeshInput& input, const TReadOptions& options = {});

// Stanford PLY, binary little-endian: x y z nx ny nz s t a distinct corner,
// bit for bit (t turned to the format's own convention), and a list of
// three indices a face; written whole or not at all. Throws TOutputError.
void WritePly(std::span<const TFace> faces, const std::filesystem::path& output);
