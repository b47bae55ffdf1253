#pragma once

// Files that a model names (glTF buffers and pictures, OBJ material
// libraries, 3MF textures): read only from the model's own folder and below.

#include <filesystem>
#include <string>
#include <string_view>

// The folder a model's named files are looked for in: that of the file
// `model` leads to, symbolic links followed. Empty where it cannot be told.
std::filesystem::path FolderOf(const std::filesystem::path& model);

// Whether `name` begins with a URI scheme ("http:", "file:", "data:"): a
// letter, then letters, digits, '+', '-' or '.', then a colon.
bool HasUriScheme(std::string_view name);

// Why the file `name` (as the model writes it, relative to `folder`, or as
// the asset library passes it, already joined to the folder) may not be
// read, or empty where it may: a URL ("it is not a local file"), or a path
// that leads out of `folder` once links are followed, absolutely or through
// ".." ("it lies outside the model's folder"). An empty folder allows nothing.
std::string RefusalOf(const std::filesystem::path& folder, const std::string& name);

// The file `name` names within `folder`. Throws TFileError with the reason
// ("refused to read \"../x.bin\": it lies outside the model's folder").
std::filesystem::path NamedFile(const std::filesystem::path& folder, const std::string& name);
