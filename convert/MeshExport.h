#pragma once

#include "files/RegularFile.h"
#include "formats/Formats.h"
#include "formats/MeshOutput.h"
#include "model/Face.h"

#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The format an output file's extension asks for, letter case aside, of
// those that are written (binary STL for .stl, binary PLY for .ply, glTF 2
// for .gltf and .glb, OBJ without a material file for .obj). Throws
// TExportError for an extension no format written has.
const TFormatInfo& ExportFormatFor(const std::filesystem::path& output);

// Writes the faces in `format`, as one mesh whose vertices are the faces'
// corners in file order, three a face: positions as stored, texture
// coordinates with t turned back to the format's own convention, normals as
// stored but in glTF, each format by its writer in formats/. `keep` names files that replacing a
// .gltf must never remove (the input and what it named).
//
// The output, and every file that comes with it, is written whole or not at
// all, and only over a regular file (see TOutputFile). Formats that hold no
// NaN or infinity refuse them; a model without triangles is refused where
// the format cannot hold one. Throws TExportError or TOutputError.
void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TFormatInfo& format, const std::set<TFileId>& keep = {},
                const TModelLook* look = nullptr);
