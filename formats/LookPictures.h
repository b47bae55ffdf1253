#pragma once

// The pictures a model's materials name, as the readers gather them into
// its look: each distinct one once, files only from the model's folder and
// below (files/NamedFile.h).

#include "model/ModelLook.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

// The picture file `name` names (as the model writes it, relative to
// `folder`), with the reason it cannot be had where it cannot: "not
// found", "it lies outside the model's folder", "it is not a local file".
TLookPicture PictureFile(const std::filesystem::path& folder, const std::string& name);

// A picture the model holds, under the name it is known by in messages.
TLookPicture HeldPicture(std::string name, std::span<const std::byte> bytes);

// The picture's number in `look`, added unless one of the same file (or
// of the same name and bytes, for one held) is there already.
int AddPicture(TModelLook& look, TLookPicture picture);
