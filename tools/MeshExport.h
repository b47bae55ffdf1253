#pragma once

#include "Face.h"

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A model that cannot be written in the format asked for.
class TExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// Whether a model without triangles can be written in `format`: KRV, and
// glTF as a scene with nothing in it.
bool HoldsEmptyModel(const TExportFormat& format);

// Writes the faces in `format`, as one mesh whose vertices are the faces'
// corners in file order, three a face: positions as stored, texture
// coordinates with t turned back to the format's own convention, normals as
// stored but in glTF. KRV, glTF, OBJ, PLY and STL are written here
// (MeshWriters.h), the rest by the library. glTF normals go out as stored
// where they are of unit length as the Khronos validator reckons it, scaled
// to it elsewhere, and made from the face where they have no direction. A
// .gltf file's buffer gets a name of its own at every export, and the
// buffer of the file it replaces goes once the new pair is in place.
//
// The output, and every file that comes with it, is written whole or not at
// all, and only over a regular file (see TOutputFile). Formats that hold no
// NaN or infinity refuse them; a model without triangles is refused where
// the format cannot hold one. Throws TExportError or TOutputError.
void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TExportFormat& format);
