#pragma once

#include "model/Face.h"

#include <filesystem>
#include <span>
#include <string>

// The KRV bytes of a model: "KRV!", vertex format 0, the face count, the records.
// Throws std::length_error for 2147483648 faces or more.
std::string KrvBytes(std::span<const TFace> faces);

// Writes a model as a KRV file, whole or not at all (see TOutputFile).
// Throws std::system_error or std::length_error.
void WriteKrvFile(const std::filesystem::path& path, std::span<const TFace> faces);
