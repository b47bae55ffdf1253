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

// Every format krv-convert writes: KRV first, then those the Open Asset
// Import Library lists.
std::vector<TExportFormat> ExportFormats();

// The format an output file's extension asks for, letter case aside: .krv,
// binary STL for .stl, binary PLY for .ply, glTF 2 for .gltf and .glb, OBJ
// without a material file for .obj, and for any other the library's first
// format of that extension. Throws TExportError for an extension no format
// has.
TExportFormat ExportFormatFor(const std::filesystem::path& output);

// Writes the faces in `format`, as one mesh whose vertices are the faces'
// corners in file order, three a face: positions and normals as stored,
// texture coordinates with t turned back to the format's own convention.
// glTF and GLB are written here, not by the library, whose writer scales
// normals to unit length. The output, and every file that comes with it
// (a glTF's .bin), is written whole or not at all. Formats that hold no
// NaN or infinity refuse them. Throws TExportError or std::system_error.
void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TExportFormat& format);
