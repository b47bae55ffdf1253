/*
 * Serialises either a triangle mesh or a point cloud as a binary PLY: a text header, then packed
 * records. The header fixes the element counts and the layout of each record, so both writers
 * settle the counts, the optional colours and the alpha channel before appending anything. The
 * body then has to append the same properties in the same order. Records gather in the output's
 * own buffer, which is offered for spilling after each one, and the commit comes last.
 */
#include "formats/ply/Ply.h"

#include "formats/MeshOutput.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

void WritePly(std::span<const TFace> faces, const std::filesystem::path& output,
              const TModelLook* look) {
    const TDistinctCorners corners(faces, TurnedCorner);
    const std::vector<TCornerColour> colours =
        look != nullptr ? CornerColoursOf(*look, faces.size()) : std::vector<TCornerColour>();
    // Corners that share geometry may differ in colour, so with colours the vertices are numbered
    // anew: Distinct leads back to the geometry, Colours is parallel to it, and Of maps each face
    // corner to its new number.
    const TColouredVertices coloured =
        colours.empty() ? TColouredVertices() : ColouredVertices(corners, faces.size(), colours);
    // One colour with alpha other than 255 adds the fourth byte to every vertex, since PLY records
    // have a fixed layout. Without colours this is false.
    const bool alpha = std::any_of(colours.begin(), colours.end(),
                                   [](const TCornerColour& c) { return c.a != 255; });
    const std::size_t count = colours.empty() ? corners.Count() : coloured.Distinct.size();
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    bytes += "ply\nformat binary_little_endian 1.0\ncomment krv-convert\n"
             "element vertex " +
             std::to_string(count) +
             "\nproperty float x\nproperty float y\nproperty float z\n"
             "property float nx\nproperty float ny\nproperty float nz\n"
             "property float s\nproperty float t\n"
             "property float texture_u\nproperty float texture_v\n";
    if (!colours.empty())
        bytes += std::string("property uchar red\nproperty uchar green\nproperty uchar blue\n") +
                 (alpha ? "property uchar alpha\n" : "");
    bytes += "element face " + std::to_string(faces.size()) +
             "\nproperty list uchar uint vertex_indices\nend_header\n";
    for (std::size_t v = 0; v < count; ++v) {
        const TFaceVertex vertex = corners.Vertex(colours.empty() ? v : coloured.Distinct[v]);
        // Copied as it lies in memory, so TFaceVertex must stay eight unpadded floats in header
        // order: position, normal, s and t.
        bytes.append(reinterpret_cast<const char*>(&vertex), sizeof vertex);
        // The texture coordinates again, under the names other readers
        // know them by (Blender reads s and t, MeshLab and f3d texture_u
        // and texture_v).
        bytes.append(reinterpret_cast<const char*>(&vertex.TexCoord), sizeof vertex.TexCoord);
        if (!colours.empty()) {
            const TCornerColour& c = coloured.Colours[v];
            bytes += {char(c.r), char(c.g), char(c.b)};
            if (alpha)
                bytes += char(c.a);
        }
        out.Spill();
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        bytes += char(3);
        // Of is flat, three entries a face: corner 1 of face 2 is entry 7.
        for (int c = 0; c < 3; ++c)
            AppendBinary(bytes, colours.empty() ? corners.VertexOf(f, c)
                                                : coloured.Of[3 * f + std::size_t(c)]);
        out.Spill();
    }
    out.Commit();
}

void WritePlyCloud(const TPointCloud& cloud, const std::filesystem::path& output) {
    const bool colours = !cloud.Colours.empty(), normals = !cloud.Normals.empty();
    const bool alpha = std::any_of(cloud.Colours.begin(), cloud.Colours.end(),
                                   [](const TCornerColour& c) { return c.a != 255; });
    const bool placed = Placed(cloud);
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    // Must agree with what AppendCloudPosition writes for this cloud, as readers take the stride
    // from the header: 24 bytes a position as double, 12 as float.
    const std::string type = placed ? "double" : "float";
    bytes += "ply\nformat binary_little_endian 1.0\ncomment krv-convert\nelement vertex " +
             std::to_string(cloud.Size()) + "\nproperty " + type + " x\nproperty " + type +
             " y\nproperty " + type + " z\n";
    if (normals)
        bytes += "property float nx\nproperty float ny\nproperty float nz\n";
    if (colours)
        bytes += std::string("property uchar red\nproperty uchar green\nproperty uchar blue\n") +
                 (alpha ? "property uchar alpha\n" : "");
    bytes += "end_header\n";
    for (std::size_t i = 0; i < cloud.Size(); ++i) {
        AppendCloudPosition(bytes, cloud, i);
        if (normals)
            AppendBinary(bytes, cloud.Normals[i]);
        if (colours) {
            const TCornerColour& c = cloud.Colours[i];
            bytes += {char(c.r), char(c.g), char(c.b)};
            if (alpha)
                bytes += char(c.a);
        }
        out.Spill();
    }
    out.Commit();
}
