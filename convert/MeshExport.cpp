/*
 * Picks the output format by file extension, then passes the faces to that format's own writer.
 * Each refusal here is thrown before the writer is called, so a refused model leaves an existing
 * output file untouched.
 */
#include "convert/MeshExport.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The first face with a NaN or infinite number, or -1.
std::int64_t firstNonFinite(std::span<const TFace> faces) {
    for (std::size_t f = 0; f < faces.size(); ++f) {
        // Reads the face as 24 packed floats, three corners of 8 (position 3, normal 3, texture
        // coordinates 2), so this count must follow the layout of TFace.
        const auto* values = reinterpret_cast<const float*>(&faces[f]);
        for (int i = 0; i < 24; ++i)
            if (!std::isfinite(values[i]))
                return std::int64_t(f);
    }
    return -1;
}

} // namespace

const TFormatInfo& ExportFormatFor(const std::filesystem::path& output) {
    const TFormatInfo* format = FormatOfExtension(output);
    // A format that writes only point clouds passes here; ExportMesh refuses it later, when it
    // finds no mesh writer.
    if (format == nullptr || (format->Writer == TCodec::None && format->WriteCloud == nullptr)) {
        std::string extension = LowerCase(output.extension().string());
        if (!extension.empty())
            extension.erase(0, 1);
        throw TExportError("no format writes \"." + extension +
                           "\" files (krv-convert --formats lists those that can be written)");
    }
    return *format;
}

void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TFormatInfo& format, const std::set<TFileId>& keep,
                const TModelLook* look) {
    // An empty model gives -1 and goes on to the next check; index 0 is reported as face 1.
    if (!format.HoldsNonFinite)
        if (const std::int64_t f = firstNonFinite(faces); f >= 0)
            throw TExportError(std::string(format.Description) +
                               " holds no NaN or infinite numbers, and face " +
                               std::to_string(f + 1) + " has one");
    if (faces.empty() && !format.HoldsEmptyModel)
        throw TExportError("the model has no triangles; only KRV and glTF files are written "
                           "without any");
    if (format.Write == nullptr)
        throw TExportError("no writer for " + std::string(format.Name) + " files");
    format.Write(faces, output, TWriteOptions{keep, look});
}
