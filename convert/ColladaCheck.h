#pragma once

#include <filesystem>

// Checks a Collada file's accessors before the asset library reads it: an
// accessor whose elements (count x stride, from its offset) reach past the
// array it reads makes the library read past that array. Throws
// TImportError naming the accessor; a file that cannot be read or parsed as
// XML is left to the library to refuse.
void CheckColladaAccessors(const std::filesystem::path& path);
