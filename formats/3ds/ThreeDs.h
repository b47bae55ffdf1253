#pragma once

#include "model/Face.h"

#include <filesystem>
#include <span>

// Writes a 3DS file (see ThreeDsWriter.cpp): the model cut into objects of
// at most 65,535 vertices and faces, each sharing its corners; a grey
// material lit as the viewer lights it; smoothing groups where the
// model's normals are smooth. Written whole or not at all. Throws
// TExportError or TOutputError.
void WriteThreeDs(std::span<const TFace> faces, const std::filesystem::path& output);
