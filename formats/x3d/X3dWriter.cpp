#include "formats/x3d/X3d.h"

#include "formats/LookOutput.h"
#include "formats/MeshOutput.h"

#include <optional>
#include <string>

namespace {

// A shape's appearance: its material's diffuse colour (white where the
// corner colours hold it), transparency and picture; grey without one,
// made once and used after.
std::string appearance(const TMaterial* m, bool cornerColours, bool& greyMade,
                       const std::optional<TOutputPictures>& pictures) {
    if (m == nullptr) {
        // White where the corner colours hold the colour.
        const std::string grey =
            greyMade ? "<Appearance><Material USE=\"grey\"/></Appearance>\n"
                     : std::string("<Appearance><Material DEF=\"grey\" diffuseColor=\"") +
                           (cornerColours ? "1 1 1" : "0.8 0.8 0.8") + "\"/></Appearance>\n";
        greyMade = true;
        return grey;
    }
    const std::array<float, 4> colour = DiffuseOf(*m, cornerColours);
    std::string diffuse;
    for (int k = 0; k < 3; ++k)
        AppendNumber(diffuse, colour[k]);
    std::string text = "<Appearance><Material diffuseColor=\"" + diffuse.substr(1) + "\"";
    if (colour[3] < 1) {
        std::string transparency;
        AppendNumber(transparency, 1 - colour[3]);
        text += " transparency=\"" + transparency.substr(1) + "\"";
    }
    text += "/>";
    if (const TOutputPicture* picture = pictures->Of(m->Picture))
        // The name alone, not in quotes: the asset library reads no
        // other form.
        text += "<ImageTexture url=\"" + XmlText(picture->Name) + "\"/>";
    return text + "</Appearance>\n";
}

// The points, normals, texture coordinates (and colours) of the first
// shape, which the others use.
void appendVertexNodes(TBufferedOutput& out, const TDistinctCorners& corners,
                       const TColourList* colours) {
    std::string& text = out.Buffer();
    text += "<Coordinate DEF=\"points\" point=\"";
    AppendVertices(out, corners, PositionOf);
    text += "\"/>\n<Normal DEF=\"normals\" vector=\"";
    AppendVertices(out, corners, NormalOf);
    text += "\"/>\n<TextureCoordinate DEF=\"texcoords\" point=\"";
    AppendVertices(out, corners, TexCoordOf);
    text += "\"/>\n";
    if (colours != nullptr) {
        text += "<ColorRGBA DEF=\"colours\" color=\"";
        AppendColours(text, *colours);
        text += "\"/>\n";
    }
}

// Each face's colours' numbers, then -1.
void appendColourIndex(TBufferedOutput& out, const TColourList& colours, std::size_t from,
                       std::size_t count) {
    std::string& text = out.Buffer();
    text += " colorPerVertex=\"true\" colorIndex=\"";
    for (std::size_t f = from; f < from + count; ++f) {
        for (int c = 0; c < 3; ++c) {
            text += ' ';
            text += std::to_string(colours.Of[3 * f + std::size_t(c)]);
        }
        text += " -1";
        out.Spill();
    }
    text += "\"";
}

} // namespace

void WriteX3d(std::span<const TFace> faces, const std::filesystem::path& output,
              const TModelLook* look) {
    const TDistinctCorners corners(faces, TurnedCorner);
    // The look: a shape a run of faces, with its material's diffuse colour
    // (white where the corner colours hold it) and picture; corner colours
    // as a ColorRGBA node; faces without a material grey. The shapes share
    // the first one's coordinates, normals, texture coordinates and colours.
    const bool drawn = look != nullptr && look->Drawn();
    const bool cornerColours = drawn && look->Colours.size() == 3 * faces.size();
    const TColourList colours = cornerColours ? ColourList(look->Colours) : TColourList();
    std::optional<TOutputPictures> pictures;
    if (drawn)
        pictures.emplace(*look, output, TPicturesGo::Beside, "X3D", false);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.3//EN\" "
            "\"http://www.web3d.org/specifications/x3d-3.3.dtd\">\n"
            "<X3D profile=\"Interchange\" version=\"3.3\">\n"
            "<head><meta name=\"generator\" content=\"krv-convert\"/></head>\n<Scene>\n";
    bool first = true, greyMade = false;
    const auto shape = [&](std::size_t from, std::size_t count, const TMaterial* m) {
        if (first && m == nullptr)
            text += "<Shape DEF=\"model\">\n";
        else
            text += "<Shape>\n";
        text += appearance(m, cornerColours, greyMade, pictures);
        text += "<IndexedFaceSet solid=\"false\" normalPerVertex=\"true\"";
        if (cornerColours)
            appendColourIndex(out, colours, from, count);
        text += " coordIndex=\"";
        // Each face's three, then -1: the faces every reader knows.
        AppendIndicesApart(out, {&corners}, from, count, " -1");
        text += "\">\n";
        if (first) {
            appendVertexNodes(out, corners, cornerColours ? &colours : nullptr);
        } else {
            text += "<Coordinate USE=\"points\"/><Normal USE=\"normals\"/>"
                    "<TextureCoordinate USE=\"texcoords\"/>";
            if (cornerColours)
                text += "<ColorRGBA USE=\"colours\"/>";
            text += "\n";
        }
        text += "</IndexedFaceSet>\n</Shape>\n";
        first = false;
    };
    if (drawn)
        ForEachRun(*look, 0, faces.size(), shape);
    else
        shape(0, faces.size(), nullptr);
    text += "</Scene>\n</X3D>\n";
    if (pictures)
        pictures->WriteBeside();
    out.Commit();
    if (pictures)
        pictures->Keep();
}
