#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

#include <cstddef>
#include <filesystem>
#include <span>

// The mesh formats the programs tell apart.
enum class TMeshFormat { Krv, Stl, Ply, Obj, Other };

// What a file is, by its first bytes and its name's extension, as
// krv-convert tells it: "KRV!" or a .krv name; "ply" at the start; an STL
// by its .stl name; an OBJ by its .obj name. Everything else is Other (for
// the library).
TMeshFormat MeshFormatOf(std::span<const std::byte> start, const std::filesystem::path& name);

// The reader for `format` (Stl, Ply or Obj). Throws TMeshError, or
// std::bad_alloc where memory runs out.
TFaceArray ReadMesh(TMeshFormat format, TMeshInput& input, const TReadOptions& options = {});
