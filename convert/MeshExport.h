#pragma once

#include "files/RegularFile.h"
#include "formats/MeshOutput.h"
#include "model/Face.h"

#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct TExportFormat {
    std::string Id;        // "krv", or the Open Asset Import Library's: "stlb", "plyb", ...
    std::string Extension; // without the dot
    std::string Description;
};

// Every format krv-convert writes, one an extension, KRV and glTF first:
// those whose files the Open Asset Import Library reads back whole.
std::vector<TExportFormat> ExportFormats();

// The format an output file's extension asks for, letter case aside (binary
// STL for .stl, binary PLY for .ply, glTF 2 for .gltf and .glb, OBJ without
// a material file for .obj). Throws TExportError for an extension no format
// has.
TExportFormat ExportFormatFor(const std::filesystem::path& output);

// Whether the Open Asset Import Library writes `format` (the others are
// written by our own code).
bool WrittenByLibrary(const TExportFormat& format);

// Whether a model without triangles can be written in `format`: KRV, and
// glTF as a scene with nothing in it.
bool HoldsEmptyModel(const TExportFormat& format);

// Writes the faces in `format`, as one mesh whose vertices are the faces'
// corners in file order, three a face: positions as stored, texture
// coordinates with t turned back to the format's own convention, normals as
// stored but in glTF. KRV, glTF, OBJ, PLY and STL are written here
// (GltfWriter.h, MeshWriters.h), the rest by the library. `keep` names files
// that replacing a .gltf must never remove (the input and what it named).
//
// The output, and every file that comes with it, is written whole or not at
// all, and only over a regular file (see TOutputFile). Formats that hold no
// NaN or infinity refuse them; a model without triangles is refused where
// the format cannot hold one. Throws TExportError or TOutputError.
void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TExportFormat& format, const std::set<TFileId>& keep = {});
