#include "formats/obj/Obj.h"

#include "files/OutputFile.h"
#include "formats/LookOutput.h"
#include "formats/MeshOutput.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

// A material library for the look's materials, "material-N" each (N from
// 1) and "none" for faces without one, which describes nothing; Kd is
// white where the corner colours hold the colour already. Empty where no
// face has a material.
std::string materialLibrary(const TModelLook& look, std::size_t faces, bool cornerColours,
                            const TOutputPictures& pictures) {
    bool any = false;
    ForEachRun(look, 0, faces, [&](std::size_t, std::size_t, const TMaterial* m) {
        any = any || m != nullptr;
    });
    if (!any)
        return {};
    std::string mtl = "# krv-convert\nnewmtl none\n";
    for (std::size_t i = 0; i < look.Materials.size(); ++i) {
        const TMaterial& m = look.Materials[i];
        mtl += "\nnewmtl material-" + std::to_string(i + 1) + "\n";
        if (m.HasColour) {
            mtl += "Kd";
            for (int k = 0; k < 3; ++k)
                AppendNumber(mtl, cornerColours ? 1.0f : m.Colour[k]);
            mtl += '\n';
            if (m.Colour[3] < 1 && !cornerColours) {
                mtl += 'd';
                AppendNumber(mtl, m.Colour[3]);
                mtl += '\n';
            }
        }
        if (const TOutputPicture* picture = pictures.Of(m.Picture))
            mtl += "map_Kd " + picture->Name + "\n";
    }
    return mtl;
}

// Each run of faces' usemtl line, with the face it goes before.
std::vector<std::pair<std::size_t, std::string>> usemtlLines(const TModelLook& look,
                                                              std::size_t faces) {
    std::vector<std::pair<std::size_t, std::string>> lines;
    ForEachRun(look, 0, faces, [&](std::size_t first, std::size_t, const TMaterial* m) {
        lines.emplace_back(first, m == nullptr ? "usemtl none\n"
                                               : "usemtl material-" +
                                                     std::to_string(m - look.Materials.data() + 1) +
                                                     "\n");
    });
    return lines;
}

// "v x y z", and "r g b" from 0 to 1 after it where `colour` is given.
void appendPosition(std::string& text, const TFaceVertex& v, const TCornerColour* colour) {
    text += 'v';
    AppendNumber(text, v.Position.x);
    AppendNumber(text, v.Position.y);
    AppendNumber(text, v.Position.z);
    if (colour != nullptr)
        for (const std::uint8_t byte : {colour->r, colour->g, colour->b})
            AppendNumber(text, float(byte) / 255.0f);
    text += '\n';
}

void appendTexCoord(std::string& text, const TFaceVertex& v) {
    text += "vt";
    AppendNumber(text, v.TexCoord.s);
    AppendNumber(text, v.TexCoord.t);
    text += '\n';
}

void appendNormal(std::string& text, const TFaceVertex& v) {
    text += "vn";
    AppendNumber(text, v.Normal.x);
    AppendNumber(text, v.Normal.y);
    AppendNumber(text, v.Normal.z);
    text += '\n';
}

// "f p/t/n p/t/n p/t/n", the numbers counted from 0 here, from 1 in the file.
void appendFace(std::string& text, const std::uint64_t (&p)[3], const std::uint64_t (&t)[3],
                const std::uint64_t (&n)[3]) {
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
}

} // namespace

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
    // (The materials' colours go in the material library.)
    const std::span<const TCornerColour> colours =
        look != nullptr && look->Colours.size() == 3 * faces.size()
            ? std::span<const TCornerColour>(look->Colours)
            : std::span<const TCornerColour>();
    const TColouredVertices coloured =
        colours.empty() ? TColouredVertices() : ColouredVertices(positions, faces.size(), colours);
    std::vector<std::uint64_t> writtenAs(coloured.Distinct.size(), UINT64_MAX);
    // Materials in a library of the output's name beside it, where the
    // faces have any; each run of faces after its usemtl line.
    std::optional<TOutputPictures> pictures;
    std::optional<TOutputFile> library;
    std::vector<std::pair<std::size_t, std::string>> usemtl; // before face, the line
    const std::filesystem::path target = FollowLinks(output);
    const std::string libraryName = target.stem().string() + ".mtl";
    if (look != nullptr && look->Drawn()) {
        pictures.emplace(*look, output, TPicturesGo::Beside, "OBJ", false);
        const std::string mtl = materialLibrary(*look, faces.size(),
                                                look->Colours.size() == 3 * faces.size(), *pictures);
        if (!mtl.empty()) {
            library.emplace(target.parent_path() / libraryName);
            library->Write(mtl);
            usemtl = usemtlLines(*look, faces.size());
        }
    }
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "# krv-convert\n";
    if (library)
        text += "mtllib " + libraryName + "\n";
    std::uint64_t writtenPositions = 0, writtenTexCoords = 0, writtenNormals = 0;
    std::size_t nextRun = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (nextRun < usemtl.size() && usemtl[nextRun].first == f)
            text += usemtl[nextRun++].second;
        std::uint64_t p[3], t[3], n[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = positions.VertexOf(f, c);
            t[c] = texCoords.VertexOf(f, c);
            n[c] = normals.VertexOf(f, c);
            if (!colours.empty()) {
                const std::uint32_t k = coloured.Of[3 * f + std::size_t(c)];
                if (writtenAs[k] == UINT64_MAX) {
                    appendPosition(text, positions.Vertex(coloured.Distinct[k]),
                                   &coloured.Colours[k]);
                    writtenAs[k] = writtenPositions++;
                }
                p[c] = writtenAs[k];
            } else if (p[c] == writtenPositions) {
                appendPosition(text, positions.Vertex(p[c]), nullptr);
                ++writtenPositions;
            }
            if (t[c] == writtenTexCoords) {
                appendTexCoord(text, texCoords.Vertex(t[c]));
                ++writtenTexCoords;
            }
            if (n[c] == writtenNormals) {
                appendNormal(text, normals.Vertex(n[c]));
                ++writtenNormals;
            }
        }
        appendFace(text, p, t, n);
        out.Spill();
    }
    // The pictures and the library first: the model never names a file
    // that is not there.
    if (pictures)
        pictures->WriteBeside();
    if (library)
        library->Commit();
    out.Commit();
    if (pictures)
        pictures->Keep();
}
