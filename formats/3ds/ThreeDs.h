#pragma once

#include "model/Face.h"
#include "model/ModelLook.h"

#include <filesystem>
#include <span>

// Writes a 3DS file (see ThreeDsWriter.cpp): the model cut into objects of
// at most 65,535 vertices and faces, each sharing its corners; the look's
// materials (diffuse and ambient colour, a picture named by its path from
// the output's folder), grey for faces without one; smoothing groups where
// the model's normals are smooth. Corner colours are left out. Written whole or not at all. Throws
// TExportError or TOutputError.
void WriteThreeDs(std::span<const TFace> faces, const std::filesystem::path& output,
                  const TModelLook* look = nullptr);
