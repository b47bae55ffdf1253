#pragma once

#include "files/RegularFile.h"
#include "formats/MeshInput.h"
#include "model/FaceArray.h"
#include "model/Face.h"

#include <filesystem>
#include <set>
#include <span>

// Reads a glTF 2.0 file, .gltf or .glb (see GltfReader.cpp): the files it
// names are read from options.Folder and below. Throws TMeshError, or
// std::bad_alloc where memory runs out.
TFaceArray ReadGltf(TMeshInput& input, const TReadOptions& options = {});

// Writes the faces as glTF 2.0: a .gltf file with a buffer file beside it,
// or one .glb file. Normals go out as stored where they are of unit length
// as the Khronos validator reckons it (within 0.00674), scaled to it
// elsewhere, and made from the face where they have no direction.
//
// A .gltf file's buffer gets a new name at every export, `STEM-xxxxxxxx.bin`
// beside the file the output's links lead to, so the new pair never touches
// the old one until it is whole: the new buffer first, then the .gltf. The
// old .gltf's buffer is removed after that, but only where it is surely
// ours and of no further use: the old .gltf was written by krv-convert,
// names exactly one buffer of our naming pattern for this output, and has
// no other hard link; the buffer is a plain file that no other .gltf file in
// its folder mentions, and is none of `keep` (the conversion's input and
// the files it named). A malformed old .gltf is simply left out of this.
//
// Where `look` has corner colours, each vertex has its colour as COLOR_0
// (four bytes, normalised), corners of one place with other colours made
// vertices of their own. Its materials have their base colour and picture,
// each run of faces a primitive of its own: a GLB holds the pictures (PNG
// and JPEG; others are left out with a warning), a .gltf names them by the
// path from its folder, those the model held written beside it first,
// never over a file.
//
// Throws TOutputError or TExportError.
void WriteGltf(std::span<const TFace> faces, const std::filesystem::path& output, bool binary,
               const std::set<TFileId>& keep = {}, const TModelLook* look = nullptr);
