#pragma once

#include "files/RegularFile.h"
#include "model/Face.h"
#include "model/ModelLook.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

// A mesh file that could not be read or holds no triangles.
class TImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TImportOptions {
    // Face normals instead of smooth ones where the input has none.
    bool FlatNormals = false;
    // STL, PLY and OBJ through the library too, not our own readers (for
    // comparing the two).
    bool LibraryOnly = false;
    // Told the size in bytes and the id of each file the library opens (the
    // input and every file it names), once a file, before the file is read.
    std::function<void(std::uint64_t, TFileId)> FileOpened;
    // Told the bytes read so far from all files, as the library reads them.
    std::function<void(std::uint64_t)> Progress;
    // Where not null, given the model's look: its vertex colours (the first
    // set), and each mesh's material's diffuse (or base) colour and picture.
    TModelLook* Look = nullptr;
};

// Reads any mesh format the Open Asset Import Library knows as KRV faces:
// polygons triangulated, points and lines left out, every mesh of every node
// with the node's transform baked into positions and normals, in the order
// of the node tree (depth first) and each node's mesh list. The first
// texture-coordinate channel is kept with t = 0 at the picture's top edge
// (zero where there is none). The input's normals are kept at their stored
// length (turned with a node's transform where it has one); smooth (or flat)
// ones are computed where it has none; a normal of no direction becomes its
// face's. Values that no transform touches are kept bit for bit.
//
// Files the input names (glTF buffers and pictures, OBJ material libraries)
// are read only from the input's folder and below: an absolute path or a
// ".." leading out of it, or a URI other than data:, fails the import. The
// input's folder is that of the file a symbolic link leads to. Only regular
// files are opened, so no read waits on a FIFO or a device. The
// library checks the scene it builds before any step trusts its indices,
// and every index is checked again before a vertex is read through it.
// Throws TImportError.
std::vector<TFace> ImportMesh(const std::filesystem::path& input,
                              const TImportOptions& options = {});

// The same for a file held in memory; `hint` is its extension ("obj",
// "ply", ...). It may name no other file. Throws TImportError.
std::vector<TFace> ImportMeshFromMemory(std::span<const std::byte> bytes, const char* hint,
                                        const TImportOptions& options = {});

// The smallest and largest coordinate on each axis, NaN skipped.
struct TBounds {
    std::array<float, 3> Min{}, Max{};
};
TBounds BoundsOf(std::span<const TFace> faces);

// What the library says of a file it cannot read, in the user's words: its
// own where they speak of the file ("No suitable reader found for the file
// format of file ..."), a plain reason where they speak of its inner
// workings ("Postprocess_BuildMaterial. *pMaterial must be nullptr.").
std::string LibraryReason(const std::string& said);
