#pragma once

// The one table of the mesh formats the programs know: how each is told
// apart, who reads it and who writes it. The viewer, krv-render,
// krv-convert (--formats, the output's format), the desktop entry's test
// and the README's format table all take it from here.

#include "files/RegularFile.h"
#include "formats/MeshFormat.h"
#include "formats/MeshInput.h"
#include "model/Face.h"
#include "model/FaceArray.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

// Who reads or writes a format: nobody, our own code, or the Open Asset
// Import Library (in krv-convert's child process, see convert/).
// Who reads or writes a format: nobody, our own code, the Open Asset Import
// Library, or (CAD files) Open CASCADE, both in krv-convert's child.
enum class TCodec { None, Ours, Library, Cad };

// What a writer of ours is told besides the faces and the output.
struct TWriteOptions {
    // Files an export must never remove (the input and what it named):
    // replacing a .gltf removes its old buffer only where it is none of these.
    std::set<TFileId> Keep;
    // The model's look, where the input has one: written where the format
    // holds it.
    const TModelLook* Look = nullptr;
};

using TReadFunction = TFaceArray (*)(TMeshInput& input, const TReadOptions& options);
using TWriteFunction = void (*)(std::span<const TFace> faces, const std::filesystem::path& output,
                                const TWriteOptions& options);
using TWriteCloudFunction = void (*)(const TPointCloud& cloud, const std::filesystem::path& output);

struct TFormatInfo {
    TMeshFormat Format;
    std::string_view Name;        // as the user knows it: "PLY"
    std::string_view Description; // as krv-convert --formats lists it
    std::string_view Extension;   // the extension written, lower case, without the dot
    std::string_view Magic[2];    // bytes a file of it may begin with, where it has any
    TCodec Reader, Writer;
    TReadFunction Read;         // where Reader is Ours
    TWriteFunction Write;       // where Writer is Ours
    std::string_view MimeType;  // as the desktop knows it
    std::string_view OpenedBy;  // programs people open our files of it in
    bool HoldsNonFinite;        // NaN and infinities (binary floats without bounds)
    bool HoldsEmptyModel;       // a model without triangles
    // Other extensions files of it have, read as it but never written.
    std::string_view MoreExtensions[3];
    // Where ours writes point clouds in it (as the formats of points do).
    TWriteCloudFunction WriteCloud;
};

// Every format of TMeshFormat but Other, KRV first.
std::span<const TFormatInfo> MeshFormats();
// What the table says of `format`; of Other: read by the library, not written.
const TFormatInfo& FormatInfo(TMeshFormat format);

// Whether the format's own definition has +z up: 3MF (a part stands on
// the build plate, its xy plane), LAS (a survey's ground), and the CAD
// formats (parts are drawn with z up).
bool StandsOnZ(TMeshFormat format);

// The format a file name's extension names, letter case aside, or none.
const TFormatInfo* FormatOfExtension(const std::filesystem::path& name);

// What a file is, by its first bytes and its name's extension: "KRV!" or a
// .krv name; "ply" at the start, or .ply; another format's magic bytes
// where it has any; then the extension. Other for anything else.
TMeshFormat MeshFormatOf(std::span<const std::byte> start, const std::filesystem::path& name);

// The same for the file at `path`, reading its first bytes. Throws
// TFileError where it cannot be opened or is not a regular file.
TMeshFormat FormatOfFile(const std::filesystem::path& path);

// `text` with the letters A to Z made lower case (file names and extensions
// are compared so, whatever the locale).
std::string LowerCase(std::string_view text);

// The reader for `format`, which ours read. Throws TMeshError, or
// std::bad_alloc where memory runs out.
TFaceArray ReadMesh(TMeshFormat format, TMeshInput& input, const TReadOptions& options = {});
