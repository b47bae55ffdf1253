#pragma once

#include "Face.h"

#include <filesystem>
#include <span>
#include <string>

// The KRV bytes of a model: "KRV!", vertex format 0, the face count, the records.
// Throws std::length_error for 2147483648 faces or more.
std::string KrvBytes(std::span<const TFace> faces);

// Writes a model as a KRV file through a temporary file beside `path`, renamed
// over it at the end, so a failed write never leaves a partial file.
// Throws std::system_error or std::length_error.
void WriteKrvFile(const std::filesystem::path& path, std::span<const TFace> faces);
