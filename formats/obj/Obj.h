#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

#include <filesystem>
#include <span>

// Throws TMeshError, or std::bad_alloc where memory runs out.
TFaceArray ReadObj(TMeshInput& input, const TReadOptions& options = {});

// Wavefront OBJ, text: v, vt and vn lines for each distinct corner, just
// before the first face that uses it, an f line a face; each number the
// shortest text that reads back as the same float. Texture coordinates go
// out with t = 0 at the picture's bottom edge, as the format has it; the
// file is written whole or not at all (TOutputFile). Throws TOutputError.
// Where `look` has corner colours, each position has its colour after it,
// "v x y z r g b" (from 0 to 1), positions with other colours written
// apart. Its materials go in a material library of the output's name
// beside it (Kd, d, map_Kd), "usemtl" before each run of faces; their
// pictures are named by the path from the output's folder, those the model
// held written beside it (never over a file).
void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output,
              const TModelLook* look = nullptr);
