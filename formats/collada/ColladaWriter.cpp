#include "formats/collada/Collada.h"

#include "formats/MeshOutput.h"

#include <string>

void WriteCollada(std::span<const TFace> faces, const std::filesystem::path& output) {
    // Positions, normals and texture coordinates numbered apart, each
    // written once: faces that meet at a seam of normals or texture share
    // their corners' positions.
    const TDistinctCorners positions(faces, PositionAlone), normals(faces, NormalAlone),
        texCoords(faces, TexCoordAlone);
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
    text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
            "<asset><contributor><authoring_tool>krv-convert</authoring_tool></contributor>"
            "<created>2000-01-01T00:00:00</created><modified>2000-01-01T00:00:00</modified>"
            "<up_axis>Y_UP</up_axis></asset>\n"
            "<library_effects><effect id=\"grey-effect\"><profile_COMMON><technique sid=\"common\">"
            "<lambert><diffuse><color>0.8 0.8 0.8 1</color></diffuse></lambert></technique>"
            "</profile_COMMON></effect></library_effects>\n"
            "<library_materials><material id=\"grey\" name=\"grey\">"
            "<instance_effect url=\"#grey-effect\"/></material></library_materials>\n"
            "<library_geometries><geometry id=\"model\" name=\"model\"><mesh>\n";
    const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
                      "<param name=\"Z\" type=\"float\"/>";
    source("positions", positions, 3, xyz, PositionOf);
    source("normals", normals, 3, xyz, NormalOf);
    source("texcoords", texCoords, 2,
           "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>", TexCoordOf);
    text += "    <vertices id=\"vertices\"><input semantic=\"POSITION\" source=\"#positions\"/>"
            "</vertices>\n    <triangles material=\"grey\" count=\"" +
            std::to_string(faces.size()) +
            "\"><input semantic=\"VERTEX\" source=\"#vertices\" offset=\"0\"/>"
            "<input semantic=\"NORMAL\" source=\"#normals\" offset=\"1\"/>"
            "<input semantic=\"TEXCOORD\" source=\"#texcoords\" offset=\"2\" set=\"0\"/>\n<p>";
    // Each corner's numbers, one an input.
    AppendIndicesApart(out, {&positions, &normals, &texCoords}, faces.size(), "");
    text += "</p></triangles>\n</mesh></geometry></library_geometries>\n"
            "<library_visual_scenes><visual_scene id=\"scene\"><node id=\"node\" name=\"model\">"
            "<instance_geometry url=\"#model\"><bind_material><technique_common>"
            "<instance_material symbol=\"grey\" target=\"#grey\"/></technique_common>"
            "</bind_material></instance_geometry></node></visual_scene></library_visual_scenes>\n"
            "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
    out.Commit();
}
