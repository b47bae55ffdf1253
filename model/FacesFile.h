#pragma once

// How krv-convert hands the faces it read to the viewer or krv-render: the
// one definition of that exchange, included by both ends.
//
// The program that wants the faces makes a file in memory and starts
//     krv-convert --faces-fd FD [--flat] INPUT
// with the file open as descriptor FD. The converter reads INPUT, prints
// "progress BYTES" lines on its output while it reads, writes the faces
// into the file (WriteFacesFile), prints the unit and about lines (below),
// and ends with code 0; or it prints the
// reason of a failure on its errors and ends with code 1. The file holds
// the face count (64 bits) at its start and the records from
// FacesFileOffset on, where a page starts, so the receiver maps them in
// place (MapFacesFile): no copy is made. The model's look, where it has one
// and was asked for (--look), follows the records (model/ModelLook.h), its
// length in bytes (64 bits) after the count.

#include "model/FaceArray.h"
#include "model/ModelLook.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

inline constexpr std::string_view FacesFdOption = "--faces-fd";
inline constexpr std::string_view LookOption = "--look";
inline constexpr std::string_view ProgressWord = "progress ";
// After the faces: "unit mm" where the input names the unit of its lengths,
// and "about LINE" for each line Model Information tells of it besides.
inline constexpr std::string_view UnitWord = "unit ";
inline constexpr std::string_view AboutWord = "about ";
inline constexpr std::uint64_t FacesFileOffset = 4096;

// Writes `faces` into the open file `fd` as described above. Throws
// TOutputError.
void WriteFacesFile(int fd, std::span<const TFace> faces, const TModelLook* look = nullptr);

// The faces in the file `fd`, mapped in place, and into `look` (where not
// null) the look after them. Throws TFileError where the file holds less
// than its count says, or more than a model holds; TLookError where the
// look does not fit the faces.
TFaceArray MapFacesFile(int fd, TModelLook* look = nullptr);

// The descriptor a --faces-fd option names: a number from 3 on (0, 1 and 2
// are the standard streams), or none.
std::optional<int> FacesFdOf(std::string_view text);
