#pragma once
// A square model in its own colours, as each source of colours writes it:
// for the viewer, krv-render and krv-convert to read. The square is 2 wide,
// centred on the origin in the z = 0 plane, facing +z; framed as loaded it
// fills the middle of the viewport.

#include "ModelFiles.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// A picture of two halves, `top` above `bottom` (16 rows, so only the
// rows next to the middle and the edges blend when it is magnified), as PNG.
inline std::string TwoRowPng(QColor top, QColor bottom) {
    QImage image(2, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 2; ++x)
            image.setPixelColor(x, y, y < 8 ? top : bottom);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

inline bool WriteBytes(const QString& path, const std::string& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// What a source's square looks like: drawn Solid Unlit, its upper quarter
// and lower quarter (the same colour where the square has one colour);
// drawn Solid Lit, its upper quarter.
struct TLookSample {
    const char* Name;
    QColor Top, Bottom, LitTop;
};

// A colour lit from the eye on a face turned to it: the full colour, and
// the ambient 0.04 of white on top.
inline QColor Lit(QColor c) {
    return QColor(std::min(255, c.red() + 10), std::min(255, c.green() + 10),
                  std::min(255, c.blue() + 10));
}

// The sources of colour, each a square of its own. A picture is lit as
// its faces' colour is, times their base colour (white, where glTF and
// 3MF give none).
inline std::vector<TLookSample> LookSamples() {
    const QColor red(255, 0, 0), blue(0, 0, 255);
    const auto one = [](const char* name, QColor c) { return TLookSample{name, c, c, Lit(c)}; };
    return {one("PLY byte colours", QColor(200, 40, 20)),
            one("PLY float colours", QColor(51, 153, 204)),
            one("PLY face colours", QColor(200, 100, 50)),
            one("OBJ vertex colours", QColor(51, 153, 204)),
            one("OBJ mtl Kd", QColor(230, 128, 26)),
            {"OBJ mtl picture", red, blue, red},
            one("glTF base colour", QColor(26, 77, 230)),
            {"GLB embedded picture", red, blue, red},
            one("glTF COLOR_0", QColor(20, 200, 100)),
            one("3MF colour group", QColor(30, 144, 255)),
            {"3MF texture group", red, blue, red},
            one("Collada diffuse", QColor(179, 51, 153))};
}

namespace LookDetail {

// The square's corners: bottom left, bottom right, top right, top left.
constexpr float X[4] = {-1, 1, 1, -1}, Y[4] = {-1, -1, 1, 1};

// A square as glTF: its positions (accessor 0) and indices (accessor 1),
// then each of `blobs` in a buffer view of its own (from view 2 on).
inline std::string gltfSquare(const std::string& attributes, const std::vector<std::string>& blobs,
                              const std::string& material, const std::string& extraJson,
                              const std::string& extraAccessors, bool glb) {
    std::string bin;
    for (int v = 0; v < 4; ++v)
        bin += BytesOf<float>({X[v], Y[v], 0});
    bin += BytesOf<std::uint16_t>({0, 1, 2, 0, 2, 3});
    std::string views =
        R"({"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12})";
    for (const std::string& blob : blobs) {
        while (bin.size() % 4 != 0)
            bin += '\0';
        views += R"(,{"buffer":0,"byteOffset":)" + std::to_string(bin.size()) +
                 R"(,"byteLength":)" + std::to_string(blob.size()) + "}";
        bin += blob;
    }
    while (bin.size() % 4 != 0)
        bin += '\0';
    std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0)" +
        attributes + R"(},"indices":1)" + material + R"(}]}],)" + R"("buffers":[{"byteLength":)" +
        std::to_string(bin.size()) + (glb ? "" : R"(,"uri":")" + DataUri(bin) + "\"") + "}]," +
        R"("bufferViews":[)" + views + "]," +
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
        R"("min":[-1,-1,0],"max":[1,1,0]},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"})" +
        extraAccessors + "]" + extraJson + "}";
    return glb ? Glb(json, bin) : json;
}

inline std::string plySquare(const std::string& colourType, const std::string& colours) {
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float "
                      "y\nproperty float z\nproperty " +
                      colourType + " red\nproperty " + colourType + " green\nproperty " +
                      colourType + " blue\nelement face 2\nproperty list uchar int "
                                   "vertex_indices\nend_header\n";
    for (int v = 0; v < 4; ++v)
        ply += std::to_string(int(X[v])) + " " + std::to_string(int(Y[v])) + " 0 " + colours +
               "\n";
    return ply + "3 0 1 2\n3 0 2 3\n";
}

inline std::string objSquare(const std::string& header, const std::string& vertexColour,
                             bool texCoords) {
    std::string obj = header;
    for (int v = 0; v < 4; ++v)
        obj += "v " + std::to_string(int(X[v])) + " " + std::to_string(int(Y[v])) + " 0" +
               vertexColour + "\n";
    // OBJ's v = 0 is the picture's bottom.
    if (texCoords)
        obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    else
        obj += "f 1 2 3\nf 1 3 4\n";
    return obj;
}

inline std::string threeMfSquare(const std::string& resources, const std::string& firstProps,
                                 const std::string& secondProps, const std::string& objectProps) {
    std::string xml = resources + "<object id=\"9\" type=\"model\"" + objectProps +
                      "><mesh><vertices>";
    // Standing on the build plate, facing the front (-y), as a 3MF part is
    // seen when it opens: its up is +z.
    for (int v = 0; v < 4; ++v)
        xml += "<vertex x=\"" + std::to_string(int(X[v])) + "\" y=\"0\" z=\"" +
               std::to_string(int(Y[v])) + "\"/>";
    xml += "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"" + firstProps +
           "/><triangle v1=\"0\" v2=\"2\" v3=\"3\"" + secondProps +
           "/></triangles></mesh></object>";
    const std::string model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
        "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">"
        "<resources>" +
        xml + "</resources><build><item objectid=\"9\"/></build></model>";
    return model;
}

} // namespace LookDetail

// Writes the square of source `name` into `dir` (with the files it names)
// and returns the model's path; empty for an unknown name.
inline QString WriteLookSample(const QTemporaryDir& dir, const QString& name) {
    using namespace LookDetail;
    const std::string picture = TwoRowPng(QColor(255, 0, 0), QColor(0, 0, 255));
    const auto write = [&](const QString& file, const std::string& bytes) {
        return WriteBytes(dir.filePath(file), bytes) ? dir.filePath(file) : QString();
    };
    if (name == "PLY byte colours")
        return write("square.ply", plySquare("uchar", "200 40 20"));
    if (name == "PLY float colours")
        return write("square.ply", plySquare("float", "0.2 0.6 0.8"));
    if (name == "PLY face colours") // on the faces, as CAD programs write them
        return write("square.ply",
                     "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                     "property float y\nproperty float z\nelement face 2\n"
                     "property list uchar int vertex_indices\nproperty uchar red\n"
                     "property uchar green\nproperty uchar blue\nend_header\n"
                     "-1 -1 0\n1 -1 0\n1 1 0\n-1 1 0\n3 0 1 2 200 100 50\n3 0 2 3 200 100 50\n");
    if (name == "OBJ vertex colours")
        return write("square.obj", objSquare("", " 0.2 0.6 0.8", false));
    if (name == "OBJ mtl Kd") {
        write("square.mtl", "newmtl orange\nKd 0.9 0.5 0.1\n");
        return write("square.obj", objSquare("mtllib square.mtl\nusemtl orange\n", "", false));
    }
    if (name == "OBJ mtl picture") {
        write("pictures/rows.png", picture);
        write("square.mtl", "newmtl rows\nKd 1 1 1\nmap_Kd -s 1 1 1 pictures/rows.png\n");
        return write("square.obj", objSquare("mtllib square.mtl\nusemtl rows\n", "", true));
    }
    if (name == "glTF base colour")
        return write("square.gltf",
                     gltfSquare("", {}, R"(,"material":0)",
                                R"(,"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.3,0.9,1]}}])",
                                "", false));
    if (name == "GLB embedded picture")
        // glTF's texture coordinate (0, 0) is the picture's top left.
        return write(
            "square.glb",
            gltfSquare(R"(,"TEXCOORD_0":2)", {BytesOf<float>({0, 1, 1, 1, 1, 0, 0, 0}), picture},
                       R"(,"material":0)",
                       R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
                       R"("textures":[{"source":0}],"images":[{"bufferView":3,"mimeType":"image/png"}])",
                       R"(,{"bufferView":2,"componentType":5126,"count":4,"type":"VEC2"})", true));
    if (name == "glTF COLOR_0") {
        std::string colours;
        for (int v = 0; v < 4; ++v)
            colours += BytesOf<std::uint8_t>({20, 200, 100, 255});
        return write("square.gltf",
                     gltfSquare(R"(,"COLOR_0":2)", {colours}, "", "",
                                R"(,{"bufferView":2,"componentType":5121,"normalized":true,"count":4,"type":"VEC4"})",
                                false));
    }
    if (name == "3MF colour group")
        return write("square.3mf",
                     ThreeMf(threeMfSquare("<m:colorgroup id=\"3\"><m:color color=\"#000000\"/>"
                                           "<m:color color=\"#1E90FF\"/></m:colorgroup>",
                                           " pid=\"3\" p1=\"1\"", " pid=\"3\" p1=\"1\"", "")));
    if (name == "3MF texture group")
        // 3MF's v = 0 is the picture's bottom; the object's own group.
        return write("square.3mf",
                     ThreeMf(threeMfSquare("<m:texture2d id=\"4\" path=\"/3D/Textures/rows.png\" "
                                           "contenttype=\"image/png\"/><m:texture2dgroup id=\"5\" "
                                           "texid=\"4\"><m:tex2coord u=\"0\" v=\"0\"/><m:tex2coord "
                                           "u=\"1\" v=\"0\"/><m:tex2coord u=\"1\" v=\"1\"/><m:tex2coord "
                                           "u=\"0\" v=\"1\"/></m:texture2dgroup>",
                                           " p1=\"0\" p2=\"1\" p3=\"2\"", " p1=\"0\" p2=\"2\" p3=\"3\"",
                                           " pid=\"5\" pindex=\"0\""),
                             {{"3D/Textures/rows.png", picture}}));
    if (name == "Collada diffuse")
        return write(
            "square.dae",
            R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><up_axis>Y_UP</up_axis></asset>
<library_effects><effect id="pink-fx"><profile_COMMON><technique sid="t"><lambert><diffuse><color>0.7 0.2 0.6 1</color></diffuse></lambert></technique></profile_COMMON></effect></library_effects>
<library_materials><material id="pink" name="pink"><instance_effect url="#pink-fx"/></material></library_materials>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="12">-1 -1 0 1 -1 0 1 1 0 -1 1 0</float_array><technique_common><accessor source="#pa" count="4" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles material="m" count="2"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 0 2 3</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"><bind_material><technique_common><instance_material symbol="m" target="#pink"/></technique_common></bind_material></instance_geometry></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    return {};
}
