#pragma once
// Model files of the formats that pack their data (glTF, GLB, 3MF), built
// by the tests from a few numbers, for readers and viewers to read.

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The bytes of the values, as a glTF buffer holds them (little-endian).
template <class T> std::string BytesOf(std::initializer_list<T> values) {
    std::string bytes;
    for (const T value : values)
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

// A data URI of `bytes`, as a .gltf file embeds a buffer.
inline std::string DataUri(const std::string& bytes) {
    return "data:application/octet-stream;base64," +
           QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
}

// A .glb file of the JSON and one binary buffer, each chunk padded to 4 bytes.
inline std::string Glb(std::string json, std::string bin) {
    while (json.size() % 4 != 0)
        json += ' ';
    while (bin.size() % 4 != 0)
        bin += '\0';
    std::string glb = "glTF";
    const auto word = [&](std::uint32_t value) {
        glb.append(reinterpret_cast<const char*>(&value), 4);
    };
    word(2);
    word(std::uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    word(std::uint32_t(json.size()));
    word(0x4E4F534A);
    glb += json;
    if (!bin.empty()) {
        word(std::uint32_t(bin.size()));
        word(0x004E4942);
        glb += bin;
    }
    return glb;
}

// A zip archive of the entries (name, bytes), deflated: a 3MF file when
// they are its parts. Empty where libzip fails.
inline std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("archive.zip"));
    int error = 0;
    zip_t* zip = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        return {};
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return {};
        }
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return {};
    }
    QFile file(dir.filePath("archive.zip"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// A 3MF file whose main model part is `model` (the XML), with the parts
// the archive needs around it, and any more parts given.
inline std::string ThreeMf(const std::string& model,
                           std::vector<std::pair<std::string, std::string>> more = {}) {
    more.insert(more.begin(),
                {{"[Content_Types].xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://"
                  "schemas.openxmlformats.org/package/2006/content-types\"><Default "
                  "Extension=\"rels\" ContentType=\"application/"
                  "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
                  "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></"
                  "Types>"},
                 {"_rels/.rels",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"http://"
                  "schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                  "Target=\"/3D/3dmodel.model\" Id=\"rel0\" Type=\"http://"
                  "schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>"},
                 {"3D/3dmodel.model", model}});
    return ZipOf(more);
}

// A 3MF model part's XML around `resources` and `build`.
inline std::string ModelXml(const std::string& resources, const std::string& build) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
           "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
           "xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\">"
           "<resources>" +
           resources + "</resources><build>" + build + "</build></model>";
}

// A 3MF object of a unit cube's 8 vertices and 12 triangles, outward.
inline std::string CubeObject(int id) {
    std::string xml = "<object id=\"" + std::to_string(id) + "\" type=\"model\"><mesh><vertices>";
    for (int v = 0; v < 8; ++v)
        xml += "<vertex x=\"" + std::to_string(v & 1) + "\" y=\"" + std::to_string(v >> 1 & 1) +
               "\" z=\"" + std::to_string(v >> 2 & 1) + "\"/>";
    xml += "</vertices><triangles>";
    const int triangles[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& t : triangles)
        xml += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) +
               "\" v3=\"" + std::to_string(t[2]) + "\"/>";
    return xml + "</triangles></mesh></object>";
}

// A 3MF part of a cube of 100 mm about the origin (it opens standing on
// z); `open`, without its two triangles at the top: an open box.
inline std::string HundredMillimetreCube(bool open = false) {
    std::string object = CubeObject(1);
    if (open)
        for (const std::string top : {"<triangle v1=\"4\" v2=\"5\" v3=\"6\"/>",
                                      "<triangle v1=\"5\" v2=\"7\" v3=\"6\"/>"})
            object.erase(object.find(top), top.size());
    return ThreeMf(ModelXml(object, "<item objectid=\"1\" transform=\"100 0 0 0 100 0 0 0 100 "
                                    "-50 -50 -50\"/>"));
}

// A GLB file of a unit cube's 8 positions and 36 indices, outward, with no
// normals: what many exporters write for a hard-edged box.
inline std::string CubeGlb() {
    std::string bin;
    for (int v = 0; v < 8; ++v)
        bin += BytesOf<float>({float(v & 1), float(v >> 1 & 1), float(v >> 2 & 1)});
    const std::uint16_t indices[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                     2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    bin.append(reinterpret_cast<const char*>(indices), sizeof indices);
    const std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        R"("buffers":[{"byteLength":168}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":72}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3",)"
        R"("min":[0,0,0],"max":[1,1,1]},{"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}]})";
    return Glb(json, bin);
}

// A glTF file (its buffer in a data URI) of the nodes, scene, accessor,
// view, meshes and buffer given, around 100 loose triangles' positions.
inline std::string GltfOf(const std::string& nodes, const std::string& scene,
                   const std::string& accessor = R"({"bufferView":0,"componentType":5126,"count":300,"type":"VEC3"})",
                   const std::string& view = R"({"buffer":0,"byteLength":3600})",
                   const std::string& meshes = R"([{"primitives":[{"attributes":{"POSITION":0}}]}])",
                   const std::string& buffer = "") {
    std::string bin;
    for (int t = 0; t < 100; ++t)
        bin += BytesOf<float>({float(t), 0, 0, float(t + 1), 0, 0, float(t), 1, 0});
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":)" + scene +
           R"(}],"nodes":)" + nodes + R"(,"meshes":)" + meshes + R"(,"accessors":[)" + accessor +
           R"(],"bufferViews":[)" + view + R"(],"buffers":[)" +
           (buffer.empty() ? R"({"byteLength":3600,"uri":")" + DataUri(bin) + "\"}" : buffer) +
           "]}";
}

// 17 levels of nodes, each naming the next twice: 2^17 placements of 100 triangles.
inline std::string NestedGltf() {
    std::string nodes = "[";
    for (int level = 0; level < 17; ++level)
        nodes += "{\"children\":[" + std::to_string(level + 1) + "," +
                 std::to_string(level + 1) + "]},";
    return GltfOf(nodes + "{\"mesh\":0}]", "[0]");
}

// A .gltf file of triangles with points and lines beside them: a red
// square from (0, 0) to (1, 1) in z = 0 (two triangles), a green strip of
// two lines from (-1, 0.5) along to (2, 0.5) and up to (2, 1.5) in z = 0.1
// (COLOR_0), and three points without colour at x = 3, y 0, 0.5 and 1.
inline std::string MixedGltf() {
    const std::string bin =
        BytesOf<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) +
        BytesOf<float>({-1, 0.5f, 0.1f, 2, 0.5f, 0.1f, 2, 1.5f, 0.1f}) +
        BytesOf<float>({0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}) +
        BytesOf<float>({3, 0, 0, 3, 0.5f, 0, 3, 1, 0}) + BytesOf<std::uint16_t>({0, 1, 2, 0, 2, 3});
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":4,"material":0},)"
           R"({"attributes":{"POSITION":1,"COLOR_0":2},"mode":3},)"
           R"({"attributes":{"POSITION":3},"mode":0}]}],)"
           R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}}],)"
           R"("buffers":[{"byteLength":180,"uri":")" +
           DataUri(bin) +
           R"("}],"bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,)"
           R"("byteLength":36},{"buffer":0,"byteOffset":84,"byteLength":48},{"buffer":0,)"
           R"("byteOffset":132,"byteLength":36},{"buffer":0,"byteOffset":168,"byteLength":12}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5126,"count":3,)"
           R"("type":"VEC3","min":[-1,0.5,0.1],"max":[2,1.5,0.1]},{"bufferView":2,)"
           R"("componentType":5126,"count":3,"type":"VEC4"},{"bufferView":3,"componentType":5126,)"
           R"("count":3,"type":"VEC3","min":[3,0,0],"max":[3,1,0]},{"bufferView":4,)"
           R"("componentType":5123,"count":6,"type":"SCALAR"}]})";
}
