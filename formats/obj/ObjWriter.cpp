#include "formats/obj/Obj.h"

#include "formats/MeshOutput.h"

#include <cstdint>
#include <string>

void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output) {
    // Each distinct corner once, its v, vt and vn lines just before the
    // first face that uses it.
    const TDistinctCorners corners(faces, TurnedCorner);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "# krv-convert\n";
    std::uint64_t written = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        std::uint64_t face[3];
        for (int c = 0; c < 3; ++c) {
            face[c] = corners.VertexOf(f, c);
            if (face[c] < written)
                continue;
            const TFaceVertex v = corners.Vertex(face[c]);
            text += 'v';
            AppendNumber(text, v.Position.x);
            AppendNumber(text, v.Position.y);
            AppendNumber(text, v.Position.z);
            text += "\nvt";
            AppendNumber(text, v.TexCoord.s);
            AppendNumber(text, v.TexCoord.t);
            text += "\nvn";
            AppendNumber(text, v.Normal.x);
            AppendNumber(text, v.Normal.y);
            AppendNumber(text, v.Normal.z);
            text += '\n';
            ++written;
        }
        text += 'f';
        for (const std::uint64_t n : face) {
            const std::string number = std::to_string(n + 1);
            text += ' ' + number + '/' + number + '/' + number;
        }
        text += '\n';
        out.Spill();
    }
    out.Commit();
}
