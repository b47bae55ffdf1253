#include "formats/collada/Collada.h"

#include "formats/LookOutput.h"
#include "formats/MeshOutput.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// The text is built with a separator before each number, so the first character is dropped. With
// four values there is always one to drop.
std::string colourText(const std::array<float, 4>& colour) {
    std::string text;
    for (const float value : colour)
        AppendNumber(text, value);
    return text.substr(1);
}

// An effect of a diffuse colour, or of a picture (Collada's diffuse is one
// or the other).
std::string effect(const std::string& id, const std::string& colour, const std::string& picture) {
    // picture is the id of an image element, not a path. The chain runs from texture to sampler to
    // surface to image, each step by id, and colour goes unused when there is a picture. The
    // texcoord name "UV" must stay the same as the semantic in the material bindings, or the
    // texture loses its coordinates.
    std::string xml = "<effect id=\"" + id + "-effect\"><profile_COMMON>";
    std::string diffuse = "<color>" + colour + "</color>";
    if (!picture.empty()) {
        xml += "<newparam sid=\"" + id + "-surface\"><surface type=\"2D\"><init_from>" + picture +
               "</init_from></surface></newparam><newparam sid=\"" + id +
               "-sampler\"><sampler2D><source>" + id + "-surface</source></sampler2D></newparam>";
        diffuse = "<texture texture=\"" + id + "-sampler\" texcoord=\"UV\"/>";
    }
    return xml + "<technique sid=\"common\"><lambert><diffuse>" + diffuse +
           "</diffuse></lambert></technique></profile_COMMON></effect>\n";
}

// The look's libraries: its pictures as images, and each material's effect
// of a diffuse colour (white where the corner colours hold it) or picture,
// the material itself, and its binding in the scene's node.
struct TLookLibraries {
    std::string Images, Effects, Materials, Bindings;
};

TLookLibraries lookLibraries(const TModelLook& look, bool cornerColours,
                             const TOutputPictures& pictures) {
    TLookLibraries made;
    for (std::size_t p = 0; p < look.Pictures.size(); ++p)
        if (const TOutputPicture* picture = pictures.Of(int(p)))
            made.Images += "<image id=\"picture-" + std::to_string(p + 1) + "\"><init_from>" +
                           XmlText(UriOfPath(picture->Name)) + "</init_from></image>\n";
    for (std::size_t i = 0; i < look.Materials.size(); ++i) {
        const TMaterial& m = look.Materials[i];
        const std::string id = "material-" + std::to_string(i + 1);
        const std::array<float, 4> colour = DiffuseOf(m, cornerColours);
        const bool pictured = pictures.Of(m.Picture) != nullptr;
        made.Effects += effect(id, colourText(colour),
                               pictured ? "picture-" + std::to_string(m.Picture + 1) : "");
        made.Materials += "<material id=\"" + id + "\" name=\"" + id +
                          "\"><instance_effect url=\"#" + id + "-effect\"/></material>\n";
        made.Bindings += "<instance_material symbol=\"" + id + "\" target=\"#" + id +
                         "\"><bind_vertex_input semantic=\"UV\" input_semantic=\"TEXCOORD\" "
                         "input_set=\"0\"/></instance_material>";
    }
    return made;
}

// The document up to the geometry's sources: the asset, the images, the
// effects and materials (grey for faces without one, white where the
// corner colours hold the colour).
std::string documentHead(const TLookLibraries& libraries, bool cornerColours) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><contributor><authoring_tool>krv-convert</authoring_tool></contributor>"
           "<created>2000-01-01T00:00:00</created><modified>2000-01-01T00:00:00</modified>"
           "<up_axis>Y_UP</up_axis></asset>\n" +
           (libraries.Images.empty()
                ? std::string()
                : "<library_images>\n" + libraries.Images + "</library_images>\n") +
           "<library_effects><effect id=\"grey-effect\"><profile_COMMON><technique sid=\"common\">"
           "<lambert><diffuse><color>" +
           std::string(cornerColours ? "1 1 1 1" : "0.8 0.8 0.8 1") +
           "</color></diffuse></lambert></technique>"
           "</profile_COMMON></effect>\n" +
           libraries.Effects +
           "</library_effects>\n"
           "<library_materials><material id=\"grey\" name=\"grey\">"
           "<instance_effect url=\"#grey-effect\"/></material>\n" +
           libraries.Materials +
           "</library_materials>\n"
           "<library_geometries><geometry id=\"model\" name=\"model\"><mesh>\n";
}

// The corner colours' source, four floats a colour.
void appendColourSource(std::string& text, const TColourList& colours) {
    text += "    <source id=\"colours\">\n      <float_array id=\"colours-array\" count=\"" +
            std::to_string(4 * colours.Colours.size()) + "\">";
    AppendColours(text, colours);
    text += "</float_array>\n      <technique_common><accessor source=\"#colours-array\" "
            "count=\"" +
            std::to_string(colours.Colours.size()) +
            "\" stride=\"4\"><param name=\"R\" type=\"float\"/><param name=\"G\" "
            "type=\"float\"/><param name=\"B\" type=\"float\"/><param name=\"A\" "
            "type=\"float\"/></accessor></technique_common>\n    </source>\n";
}

// The scene: one node of the model, every material bound.
std::string documentTail(const TLookLibraries& libraries) {
    return "</mesh></geometry></library_geometries>\n"
           "<library_visual_scenes><visual_scene id=\"scene\"><node id=\"node\" name=\"model\">"
           "<instance_geometry url=\"#model\"><bind_material><technique_common>"
           "<instance_material symbol=\"grey\" target=\"#grey\"/>" +
           libraries.Bindings +
           "</technique_common>"
           "</bind_material></instance_geometry></node></visual_scene></library_visual_scenes>\n"
           "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
}

} // namespace

void WriteCollada(std::span<const TFace> faces, const std::filesystem::path& output,
                  const TModelLook* look) {
    // Positions, normals and texture coordinates numbered apart, each
    // written once: faces that meet at a seam of normals or texture share
    // their corners' positions.
    const TDistinctCorners positions(faces, PositionAlone), normals(faces, NormalAlone),
        texCoords(faces, TexCoordAlone);
    // The look: corner colours as a COLOR input, materials with a diffuse
    // colour (white where the corner colours hold it) or picture, a
    // triangles element a run of faces; faces without one are grey.
    const bool drawn = look != nullptr && look->Drawn();
    const bool cornerColours = drawn && look->Colours.size() == 3 * faces.size();
    const TColourList colours = cornerColours ? ColourList(look->Colours) : TColourList();
    std::optional<TOutputPictures> pictures;
    if (drawn)
        pictures.emplace(*look, output, TPicturesGo::Beside, "Collada", false);
    const TLookLibraries libraries =
        drawn ? lookLibraries(*look, cornerColours, *pictures) : TLookLibraries();
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    // A source of `stride` floats a value, named by `params`.
    const auto source = [&](const char* id, const TDistinctCorners& corners, int stride,
                            const char* params, auto values) {
        text += "    <source id=\"" + std::string(id) + "\">\n      <float_array id=\"" + id +
                "-array\" count=\"" + std::to_string(corners.Count() * std::size_t(stride)) + "\">";
        AppendVertices(out, corners, values);
        text += "</float_array>\n      <technique_common><accessor source=\"#" + std::string(id) +
                "-array\" count=\"" + std::to_string(corners.Count()) + "\" stride=\"" +
                std::to_string(stride) + "\">" + params +
                "</accessor></technique_common>\n    </source>\n";
    };
    text += documentHead(libraries, cornerColours);
    const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
                      "<param name=\"Z\" type=\"float\"/>";
    source("positions", positions, 3, xyz, PositionOf);
    source("normals", normals, 3, xyz, NormalOf);
    source("texcoords", texCoords, 2,
           "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>", TexCoordOf);
    if (cornerColours)
        appendColourSource(text, colours);
    text += "    <vertices id=\"vertices\"><input semantic=\"POSITION\" source=\"#positions\"/>"
            "</vertices>\n";
    const auto triangles = [&](std::size_t first, std::size_t count, const TMaterial* m) {
        const std::string material =
            m == nullptr ? "grey" : "material-" + std::to_string(m - look->Materials.data() + 1);
        text += "    <triangles material=\"" + material + "\" count=\"" + std::to_string(count) +
                "\"><input semantic=\"VERTEX\" source=\"#vertices\" offset=\"0\"/>"
                "<input semantic=\"NORMAL\" source=\"#normals\" offset=\"1\"/>"
                "<input semantic=\"TEXCOORD\" source=\"#texcoords\" offset=\"2\" set=\"0\"/>" +
                (cornerColours ? "<input semantic=\"COLOR\" source=\"#colours\" offset=\"3\" "
                                 "set=\"0\"/>"
                               : "") +
                "\n<p>";
        // Each corner's numbers, one an input.
        AppendIndicesApart(out, {&positions, &normals, &texCoords}, first, count, "", colours.Of);
        text += "</p></triangles>\n";
    };
    if (drawn)
        ForEachRun(*look, 0, faces.size(), triangles);
    else
        triangles(0, faces.size(), nullptr);
    text += documentTail(libraries);
    if (pictures)
        pictures->WriteBeside();
    out.Commit();
    if (pictures)
        pictures->Keep();
}
