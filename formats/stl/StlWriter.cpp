/*
 * Writes a binary STL: header, facet count, then one fixed-size record a face. A facet has room
 * for a single normal, so the three corner normals are summed and scaled to unit length. Texture
 * coordinates are not written. Commit comes last, after every record is in the buffer.
 */
#include "formats/stl/Stl.h"

#include "formats/MeshOutput.h"
#include "model/FaceNormal.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

std::array<float, 3> unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length == 0)
        return {0, 0, 0};
    return {float(x / length), float(y / length), float(z / length)};
}

} // namespace

void WriteStl(std::span<const TFace> faces, const std::filesystem::path& output) {
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    // A header that does not begin with "solid", which would read as text.
    std::string header = "Binary STL written by krv-convert";
    // Padding with NULs puts the count at byte 80, where ReadStl looks for it.
    header.resize(80, '\0');
    bytes += header;
    AppendBinary(bytes, std::uint32_t(faces.size()));
    for (const TFace& face : faces) {
        const auto& v = face.Vertices;
        std::array<float, 3> n = unit(double(v[0].Normal.x) + v[1].Normal.x + v[2].Normal.x,
                                      double(v[0].Normal.y) + v[1].Normal.y + v[2].Normal.y,
                                      double(v[0].Normal.z) + v[1].Normal.z + v[2].Normal.z);
        // Corner normals that cancel out, such as (0,0,1), (0,0,-1) and (0,0,0), come back as
        // zeros; FaceNormal is then asked, and zeros stay if it has no answer.
        if (n == std::array<float, 3>{0, 0, 0})
            n = FaceNormal(face).value_or(n);
        bytes.append(reinterpret_cast<const char*>(n.data()), 12);
        for (const TFaceVertex& corner : v)
            bytes.append(reinterpret_cast<const char*>(&corner.Position), 12);
        // These two bytes bring the record to 12 + 36 + 2 = 50.
        AppendBinary(bytes, std::uint16_t(0));
        out.Spill();
    }
    out.Commit();
}
