#pragma once

#include "model/Face.h"

#include <filesystem>
#include <span>

// Collada 1.4.1 (.dae), one geometry of triangles, every number the
// shortest text that reads back as the same float, a grey material.
// Written whole or not at all. Throws TOutputError.
void WriteCollada(std::span<const TFace> faces, const std::filesystem::path& output);
