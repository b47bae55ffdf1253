/*
 * Writes a model's faces as OBJ, binary PLY, binary STL, Collada or X3D. The writers other than
 * WriteStl first number the distinct corners, with t already turned, then write each corner's
 * values once and refer to them by number; STL has no shared vertices and repeats the positions
 * face by face. Text and bytes gather in a TBufferedOutput, which passes them on in blocks through
 * Spill. Each writer must end with Commit, since bytes still in the buffer reach the file only
 * there.
 */
#include "formats/MeshWriters.h"

#include "files/OutputFile.h"
#include "formats/DistinctCorners.h"
#include "model/FaceNormal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes gathered for the output and handed to it in large writes.
class TBufferedOutput {
public:
    explicit TBufferedOutput(const std::filesystem::path& output) : File_(output) {
        // Spill looks at the size only after a piece has been added, so the buffer runs a little
        // past Block; the 4096 bytes more take that up without a new allocation.
        Buffer_.reserve(Block + 4096);
    }
    std::string& Buffer() { return Buffer_; }
    // Hands the bytes gathered on once there are enough of them.
    void Spill() {
        // Called between whole faces or vertices, so the buffer overshoots Block by one such piece
        // at most, after any header text.
        if (Buffer_.size() >= Block)
            flush();
    }
    void Commit() {
        // The last bytes seldom fill a block, so they are handed on here before the file is
        // committed.
        flush();
        File_.Commit();
    }

private:
    static constexpr std::size_t Block = std::size_t(4) << 20;
    void flush() {
        File_.Write(Buffer_);
        // The string is emptied, not replaced, so the references the writers hold from Buffer stay
        // valid.
        Buffer_.clear();
    }
    TOutputFile File_;
    std::string Buffer_;
};

template <class T> void append(std::string& bytes, T value) {
    // The bytes go out as they lie in memory, and the type of the argument sets the field's width.
    // Callers cast for that reason: a std::uint16_t adds two bytes, a std::uint32_t four.
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A float as text that reads back as the same float: the shortest such
// text, never more than 9 significant digits.
void appendNumber(std::string& text, float value) {
    // Ample for any float: the longest of these texts, such as "-1.17549435e-38", is 15
    // characters, so the result needs no error check.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text += ' ';
    text.append(digits, end);
}

// The library's and these formats' t = 0 is the picture's bottom edge.
float turned(float t) {
    // 0 and 1 change places, and 0.25 becomes 0.75.
    return 1.0f - t;
}

// The vector scaled to length 1, or three zeros where it has no direction (zero, NaN or infinite),
// which the caller can test for. (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). The squares are
// taken in double, as a float component of 1e30 would overflow when squared in float.
std::array<float, 3> unit(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length == 0)
        return {0, 0, 0};
    return {float(x / length), float(y / length), float(z / length)};
}

} // namespace

// The corner as OBJ and PLY files have it: t = 0 at the picture's bottom.
TFaceVertex turnedCorner(const TFace& face, int corner) {
    // A copy, so the caller's faces stay as they are. The writers give this function to
    // TDistinctCorners, so values read back from there are turned already and must not be turned
    // again.
    TFaceVertex v = face.Vertices[corner];
    v.TexCoord.t = turned(v.TexCoord.t);
    return v;
}

void WriteObj(std::span<const TFace> faces, const std::filesystem::path& output) {
    // Each distinct corner once, its v, vt and vn lines just before the
    // first face that uses it.
    const TDistinctCorners corners(faces, turnedCorner);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "# krv-convert\n";
    // The number of corners written so far, and so also the number of the next one. This needs
    // VertexOf to number corners in the order they are first met: a number below it has its lines
    // already, any other is the next.
    std::uint64_t written = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        std::uint64_t face[3];
        for (int c = 0; c < 3; ++c) {
            face[c] = corners.VertexOf(f, c);
            // With faces 0 1 2 and 2 1 3, the second face adds lines for corner 3 alone.
            if (face[c] < written)
                continue;
            const TFaceVertex v = corners.Vertex(face[c]);
            text += 'v';
            appendNumber(text, v.Position.x);
            appendNumber(text, v.Position.y);
            appendNumber(text, v.Position.z);
            text += "\nvt";
            appendNumber(text, v.TexCoord.s);
            appendNumber(text, v.TexCoord.t);
            text += "\nvn";
            appendNumber(text, v.Normal.x);
            appendNumber(text, v.Normal.y);
            appendNumber(text, v.Normal.z);
            text += '\n';
            ++written;
        }
        text += 'f';
        for (const std::uint64_t n : face) {
            // OBJ counts from 1. One number serves v, vt and vn because each corner writes one
            // line of each, so the three lists stay in step: corner 0 is "1/1/1".
            const std::string number = std::to_string(n + 1);
            text += ' ' + number + '/' + number + '/' + number;
        }
        text += '\n';
        out.Spill();
    }
    out.Commit();
}

void WritePly(std::span<const TFace> faces, const std::filesystem::path& output) {
    const TDistinctCorners corners(faces, turnedCorner);
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    // The header states both counts before any data, so the corners must all be numbered by now.
    // Its properties describe the records below byte for byte, and a change to one needs the same
    // change to the other.
    bytes += "ply\nformat binary_little_endian 1.0\ncomment krv-convert\n"
             "element vertex " +
             std::to_string(corners.Count()) +
             "\nproperty float x\nproperty float y\nproperty float z\n"
             "property float nx\nproperty float ny\nproperty float nz\n"
             "property float s\nproperty float t\n"
             "element face " +
             std::to_string(faces.size()) +
             "\nproperty list uchar uint vertex_indices\nend_header\n";
    for (std::size_t v = 0; v < corners.Count(); ++v) {
        const TFaceVertex vertex = corners.Vertex(v);
        // The corner goes out as it lies in memory, so the fields of TFaceVertex must be eight
        // floats without padding, in the header's order: position, normal, s and t, 32 bytes in
        // all.
        bytes.append(reinterpret_cast<const char*>(&vertex), sizeof vertex);
        out.Spill();
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        // The list's length as a single byte, the "uchar" of the header. Three numbers of four
        // bytes follow, so a face takes 13 bytes.
        bytes += char(3);
        for (int c = 0; c < 3; ++c)
            append(bytes, corners.VertexOf(f, c));
        out.Spill();
    }
    out.Commit();
}

// The size follows from the faces: 80 bytes of header, 4 of count and 50 a face, so two faces make
// 184 bytes. Texture coordinates are not written, as the format has no place for them.
void WriteStl(std::span<const TFace> faces, const std::filesystem::path& output) {
    TBufferedOutput out(output);
    std::string& bytes = out.Buffer();
    // A header that does not begin with "solid", which would read as text.
    std::string header = "Binary STL written by krv-convert";
    // Filled with zeros to exactly 80 bytes, where readers expect the count of faces.
    header.resize(80, '\0');
    bytes += header;
    append(bytes, std::uint32_t(faces.size()));
    for (const TFace& face : faces) {
        const auto& v = face.Vertices;
        // STL keeps one normal a face, so the three corners' normals are added and scaled to
        // length 1; dividing by three first would change nothing. The cast of the first term makes
        // the whole sum double.
        std::array<float, 3> n = unit(double(v[0].Normal.x) + v[1].Normal.x + v[2].Normal.x,
                                      double(v[0].Normal.y) + v[1].Normal.y + v[2].Normal.y,
                                      double(v[0].Normal.z) + v[1].Normal.z + v[2].Normal.z);
        // The corner normals gave no direction, for example because they cancel out or hold a NaN,
        // so the normal comes from the face itself. Where that has none either, zeros are written.
        if (n == std::array<float, 3>{0, 0, 0})
            n = FaceNormal(face).value_or(n);
        bytes.append(reinterpret_cast<const char*>(n.data()), 12);
        for (const TFaceVertex& corner : v)
            bytes.append(reinterpret_cast<const char*>(&corner.Position), 12);
        // The attribute byte count, zero as no attribute bytes follow. It closes the record: 12
        // bytes of normal, 36 of positions and these 2.
        append(bytes, std::uint16_t(0));
        out.Spill();
    }
    out.Commit();
}

namespace {

// Each distinct corner's values, `count` of them from `first`, after a
// space each, in the shortest text that reads back as the same float; the
// buffer handed on as it fills.
template <class Values>
void appendVertices(TBufferedOutput& out, const TDistinctCorners& corners, Values values) {
    for (std::size_t v = 0; v < corners.Count(); ++v) {
        // `values` must return its floats by value, not a view into the corner, which may be a
        // temporary gone before the loop runs. The length of its array decides how many numbers a
        // vertex gets.
        for (const float value : values(corners.Vertex(v)))
            appendNumber(out.Buffer(), value);
        out.Spill();
    }
}

// Writes each face's corner numbers, counted from 0, each repeated `times` times before the next.
// Face 0 4 7 with `times` 3 gives " 0 0 0 4 4 4 7 7 7", then `afterFace`.
void appendIndices(TBufferedOutput& out, const TDistinctCorners& corners, std::size_t faces,
                   const char* afterFace, int times = 1) {
    std::string& text = out.Buffer();
    for (std::size_t f = 0; f < faces; ++f) {
        for (int c = 0; c < 3; ++c) {
            const std::string number = std::to_string(corners.VertexOf(f, c));
            for (int i = 0; i < times; ++i)
                text += ' ' + number;
        }
        text += afterFace;
        out.Spill();
    }
}

// This and the two below pick what appendVertices writes. The array's size must match the stride
// declared for the same source in WriteCollada: three here, two for texture coordinates.
std::array<float, 3> positionOf(const TFaceVertex& v) {
    return {v.Position.x, v.Position.y, v.Position.z};
}
std::array<float, 3> normalOf(const TFaceVertex& v) {
    return {v.Normal.x, v.Normal.y, v.Normal.z};
}
std::array<float, 2> texCoordOf(const TFaceVertex& v) {
    return {v.TexCoord.s, v.TexCoord.t};
}

} // namespace

void WriteCollada(std::span<const TFace> faces, const std::filesystem::path& output) {
    const TDistinctCorners corners(faces, turnedCorner);
    // Each of the three sources holds one entry a distinct corner, so this count serves all their
    // accessors.
    const std::string vertices = std::to_string(corners.Count());
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    // A source of `stride` floats a vertex, named by `params`.
    const auto source = [&](const char* id, int stride, const char* params, auto values) {
        // The array's count is of floats, the accessor's of vertices: 4 corners with stride 3 give
        // 12 and 4. appendVertices adds to the same buffer as `text`, so the numbers land between
        // the tags.
        text += "    <source id=\"" + std::string(id) + "\">\n      <float_array id=\"" + id +
                "-array\" count=\"" + std::to_string(corners.Count() * std::size_t(stride)) + "\">";
        appendVertices(out, corners, values);
        text += "</float_array>\n      <technique_common><accessor source=\"#" + std::string(id) +
                "-array\" count=\"" + vertices + "\" stride=\"" + std::to_string(stride) + "\">" +
                params + "</accessor></technique_common>\n    </source>\n";
    };
    // The dates are constants, so the file does not depend on when it is written.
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
    // The ids given here are the ones the inputs of the triangles refer to with "#", so they must
    // change together.
    source("positions", 3, xyz, positionOf);
    source("normals", 3, xyz, normalOf);
    source("texcoords", 2, "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>",
           texCoordOf);
    // The triangles' material "grey" is a symbol, tied to the material of that id by
    // instance_material in the scene below. Offsets 0, 1 and 2 mean that each corner takes three
    // numbers in the list, so a face takes nine.
    text += "    <vertices id=\"vertices\"><input semantic=\"POSITION\" source=\"#positions\"/>"
            "</vertices>\n    <triangles material=\"grey\" count=\"" +
            std::to_string(faces.size()) +
            "\"><input semantic=\"VERTEX\" source=\"#vertices\" offset=\"0\"/>"
            "<input semantic=\"NORMAL\" source=\"#normals\" offset=\"1\"/>"
            "<input semantic=\"TEXCOORD\" source=\"#texcoords\" offset=\"2\" set=\"0\"/>\n<p>";
    // Each corner's number once an input: some readers take no two inputs
    // at one offset.
    appendIndices(out, corners, faces.size(), "", 3);
    text += "</p></triangles>\n</mesh></geometry></library_geometries>\n"
            "<library_visual_scenes><visual_scene id=\"scene\"><node id=\"node\" name=\"model\">"
            "<instance_geometry url=\"#model\"><bind_material><technique_common>"
            "<instance_material symbol=\"grey\" target=\"#grey\"/></technique_common>"
            "</bind_material></instance_geometry></node></visual_scene></library_visual_scenes>\n"
            "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
    out.Commit();
}

void WriteX3d(std::span<const TFace> faces, const std::filesystem::path& output) {
    const TDistinctCorners corners(faces, turnedCorner);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    // The last string leaves the coordIndex attribute open: the numbers follow inside its quotes,
    // and the text after them closes it. No index is given for normals or texture coordinates, so
    // X3D uses coordIndex for them too, and the three lists below must have the same corners in
    // the same order. With solid="false" faces are shown from both sides.
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.3//EN\" "
            "\"http://www.web3d.org/specifications/x3d-3.3.dtd\">\n"
            "<X3D profile=\"Interchange\" version=\"3.3\">\n"
            "<head><meta name=\"generator\" content=\"krv-convert\"/></head>\n<Scene>\n"
            "<Shape DEF=\"model\">\n"
            "<Appearance><Material DEF=\"grey\" diffuseColor=\"0.8 0.8 0.8\"/></Appearance>\n"
            "<IndexedFaceSet solid=\"false\" normalPerVertex=\"true\" coordIndex=\"";
    // Each face's three, then -1: the faces every reader knows.
    appendIndices(out, corners, faces.size(), " -1");
    // Closes coordIndex and the start tag. The lists are child elements, so they can only come
    // after the faces' numbers.
    text += "\">\n<Coordinate point=\"";
    appendVertices(out, corners, positionOf);
    text += "\"/>\n<Normal vector=\"";
    appendVertices(out, corners, normalOf);
    text += "\"/>\n<TextureCoordinate point=\"";
    appendVertices(out, corners, texCoordOf);
    text += "\"/>\n</IndexedFaceSet>\n</Shape>\n</Scene>\n</X3D>\n";
    out.Commit();
}
