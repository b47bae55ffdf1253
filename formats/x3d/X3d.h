#pragma once

#include "model/Face.h"
#include "model/ModelLook.h"

#include <filesystem>
#include <span>

// X3D 3.3 (.x3d, XML), one IndexedFaceSet of triangles, numbers as in
// Collada, lit from both sides: a shape a run of faces with its material's
// colour and picture (grey without one), corner colours as ColorRGBA.
// Written whole or not at all. Throws TOutputError.
void WriteX3d(std::span<const TFace> faces, const std::filesystem::path& output,
              const TModelLook* look = nullptr);
