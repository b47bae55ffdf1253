#pragma once

#include "model/Face.h"
#include "model/ModelLook.h"

#include <filesystem>
#include <span>

// Collada 1.4.1 (.dae), one geometry of triangles, every number the
// shortest text that reads back as the same float; the look's corner
// colours, and its materials (a diffuse colour, or a picture named by its
// path from the output's folder), a triangles element a run of faces;
// faces without a material grey.
// Written whole or not at all. Throws TOutputError.
void WriteCollada(std::span<const TFace> faces, const std::filesystem::path& output,
                  const TModelLook* look = nullptr);
