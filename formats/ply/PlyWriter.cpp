#include "formats/ply/Ply.h"

#include "formats/MeshOutput.h"

#include <string>

void WritePly(std::span<const TFace> faces, const std::filesystem::path& output) {
    const TDistinctCorners corners(faces, TurnedCorner);
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    bytes += "ply\nformat binary_little_endian 1.0\ncomment krv-convert\n"
             "element vertex " +
             std::to_string(corners.Count()) +
             "\nproperty float x\nproperty float y\nproperty float z\n"
             "property float nx\nproperty float ny\nproperty float nz\n"
             "property float s\nproperty float t\n"
             "property float texture_u\nproperty float texture_v\n"
             "element face " +
             std::to_string(faces.size()) +
             "\nproperty list uchar uint vertex_indices\nend_header\n";
    for (std::size_t v = 0; v < corners.Count(); ++v) {
        const TFaceVertex vertex = corners.Vertex(v);
        bytes.append(reinterpret_cast<const char*>(&vertex), sizeof vertex);
        // The texture coordinates again, under the names other readers
        // know them by (Blender reads s and t, MeshLab and f3d texture_u
        // and texture_v).
        bytes.append(reinterpret_cast<const char*>(&vertex.TexCoord), sizeof vertex.TexCoord);
        out.Spill();
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        bytes += char(3);
        for (int c = 0; c < 3; ++c)
            AppendBinary(bytes, corners.VertexOf(f, c));
        out.Spill();
    }
    out.Commit();
}
