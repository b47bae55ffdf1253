#include "formats/obj/Obj.h"

#include "formats/MeshOutput.h"

#include <cstdint>
#include <string>
#include <vector>

void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output,
              const TModelLook* look) {
    // Each distinct position, texture coordinate and normal once (equal in
    // every bit: one), its line just before the first face that uses it;
    // faces name the three apart, so faces that meet at a seam of normals
    // or texture share their corners' positions and a closed surface stays
    // closed.
    const TDistinctCorners positions(faces, PositionAlone), texCoords(faces, TexCoordAlone),
        normals(faces, NormalAlone);
    // With colours, a position of each colour its corners have, numbered
    // as they are first written.
    const std::vector<TCornerColour> colours =
        look != nullptr ? CornerColoursOf(*look, faces.size()) : std::vector<TCornerColour>();
    const TColouredVertices coloured =
        colours.empty() ? TColouredVertices() : ColouredVertices(positions, faces.size(), colours);
    std::vector<std::uint64_t> writtenAs(coloured.Distinct.size(), UINT64_MAX);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "# krv-convert\n";
    std::uint64_t writtenPositions = 0, writtenTexCoords = 0, writtenNormals = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        std::uint64_t p[3], t[3], n[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = positions.VertexOf(f, c);
            t[c] = texCoords.VertexOf(f, c);
            n[c] = normals.VertexOf(f, c);
            if (!colours.empty()) {
                const std::uint32_t k = coloured.Of[3 * f + std::size_t(c)];
                if (writtenAs[k] == UINT64_MAX) {
                    const TFaceVertex v = positions.Vertex(coloured.Distinct[k]);
                    const TCornerColour& colour = coloured.Colours[k];
                    text += 'v';
                    AppendNumber(text, v.Position.x);
                    AppendNumber(text, v.Position.y);
                    AppendNumber(text, v.Position.z);
                    for (const std::uint8_t byte : {colour.r, colour.g, colour.b})
                        AppendNumber(text, float(byte) / 255.0f);
                    text += '\n';
                    writtenAs[k] = writtenPositions++;
                }
                p[c] = writtenAs[k];
            } else if (p[c] == writtenPositions) {
                const TFaceVertex v = positions.Vertex(p[c]);
                text += 'v';
                AppendNumber(text, v.Position.x);
                AppendNumber(text, v.Position.y);
                AppendNumber(text, v.Position.z);
                text += '\n';
                ++writtenPositions;
            }
            if (t[c] == writtenTexCoords) {
                const TFaceVertex v = texCoords.Vertex(t[c]);
                text += "vt";
                AppendNumber(text, v.TexCoord.s);
                AppendNumber(text, v.TexCoord.t);
                text += '\n';
                ++writtenTexCoords;
            }
            if (n[c] == writtenNormals) {
                const TFaceVertex v = normals.Vertex(n[c]);
                text += "vn";
                AppendNumber(text, v.Normal.x);
                AppendNumber(text, v.Normal.y);
                AppendNumber(text, v.Normal.z);
                text += '\n';
                ++writtenNormals;
            }
        }
        text += 'f';
        for (int c = 0; c < 3; ++c) {
            text += ' ';
            text += std::to_string(p[c] + 1);
            text += '/';
            text += std::to_string(t[c] + 1);
            text += '/';
            text += std::to_string(n[c] + 1);
        }
        text += '\n';
        out.Spill();
    }
    out.Commit();
}
