#pragma once

// The pictures a model's materials name, as the readers gather them into
// its look: each distinct one once, files only from the model's folder and
// below (files/NamedFile.h).

#include "model/ModelLook.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

// Whether the file's extension is a picture's (.png, .jpg, .tga, ...): only
// such files are read outside a model's folder, and only as pictures.
bool IsPictureName(const std::filesystem::path& name);

// The picture file `name` names (as the model writes it, relative to
// `folder`), found as people keep pictures: where the path leads (outside
// the folder only to a file with a picture's extension, as
// "../textures/a.png"), else by its file name beside the model (a path
// from another machine, "C:\\work\\a.png"); where the exact name is not
// there, a file whose name differs only in letter case. With the reason it
// cannot be had where it cannot: "not found", "it lies outside the model's
// folder" (a file of another kind), "it is not a local file".
TLookPicture PictureFile(const std::filesystem::path& folder, const std::string& name);

// A picture's name as a model names it, as a path: backslashes made
// slashes, and one that begins with a backslash ("\\..\\maps\\a.jpg", a
// Windows program's path from its folder's drive) made a path from the
// model's folder, as the program that wrote it meant.
std::string PicturePath(const std::string& name);

// A picture the model holds, under the name it is known by in messages.
TLookPicture HeldPicture(std::string name, std::span<const std::byte> bytes);

// The picture's number in `look`, added unless one of the same file (or
// of the same name and bytes, for one held) is there already.
int AddPicture(TModelLook& look, TLookPicture picture);
