#include "formats/Formats.h"

#include "formats/obj/Obj.h"
#include "formats/ply/Ply.h"
#include "formats/stl/Stl.h"

#include "files/RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string lowerExtension(const std::filesystem::path& name) {
    std::string extension = name.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

bool startsWith(std::span<const std::byte> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

} // namespace

TMeshFormat MeshFormatOf(std::span<const std::byte> start, const std::filesystem::path& name) {
    const std::string extension = lowerExtension(name);
    if (startsWith(start, "KRV!") || extension == ".krv")
        return TMeshFormat::Krv;
    if (startsWith(start, "ply\n") || startsWith(start, "ply\r") || extension == ".ply")
        return TMeshFormat::Ply;
    if (extension == ".stl")
        return TMeshFormat::Stl;
    if (extension == ".obj")
        return TMeshFormat::Obj;
    return TMeshFormat::Other;
}

TFaceArray ReadMesh(TMeshFormat format, TMeshInput& input, const TReadOptions& options) {
    switch (format) {
    case TMeshFormat::Stl:
        return ReadStl(input, options);
    case TMeshFormat::Ply:
        return ReadPly(input, options);
    case TMeshFormat::Obj:
        return ReadObj(input, options);
    default:
        throw TMeshError("not a format our readers read");
    }
}
