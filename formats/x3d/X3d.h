#pragma once

#include "model/Face.h"

#include <filesystem>
#include <span>

// X3D 3.3 (.x3d, XML), one IndexedFaceSet of triangles, numbers as in
// Collada, a grey material, lit from both sides. Written whole or not at
// all. Throws TOutputError.
void WriteX3d(std::span<const TFace> faces, const std::filesystem::path& output);
