/*
 * Turns faces, corner colours and cloud points into the text and bytes a model file is made of.
 * The corner functions shape a corner before it is numbered, so the numbers the index functions
 * write refer to values already turned or stripped. Colours are handled in two ways: as a list
 * numbered apart from the corners, or by splitting a corner into one vertex a colour. The index
 * loops append to the output's own buffer and call Spill after each face, which keeps that buffer
 * near its block size. Nothing here keeps state between calls.
 */
#include "formats/MeshOutput.h"

#include <unordered_map>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include <charconv>

// An apostrophe and '>' pass unchanged, so an attribute that takes this text must stand in double
// quotes.
std::string XmlText(const std::string& text) {
    std::string xml;
    xml.reserve(text.size());
    for (const char c : text)
        xml += c == '&' ? "&amp;" : c == '"' ? "&quot;" : c == '<' ? "&lt;" : std::string(1, c);
    return xml;
}

std::string UriOfPath(const std::string& path) {
    std::string uri;
    // The byte is taken unsigned: isalnum is undefined for negative values, which the bytes of
    // UTF-8 letters would be where char is signed.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            uri += char(c);
        } else {
            // Room for '%', two hex digits and the closing zero: byte 0xC3 becomes "%C3".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

void AppendCloudPosition(std::string& bytes, const TPointCloud& cloud, std::size_t i) {
    const TPoint3& p = cloud.Positions[i];
    // The size of what is appended depends on Placed, so a header that declares the coordinates'
    // type must make the same choice.
    if (!Placed(cloud)) {
        AppendBinary(bytes, p);
        return;
    }
    AppendBinary(bytes, PlacedCoordinate(cloud.Origin[0], p.x));
    AppendBinary(bytes, PlacedCoordinate(cloud.Origin[1], p.y));
    AppendBinary(bytes, PlacedCoordinate(cloud.Origin[2], p.z));
}

void AppendNumber(std::string& text, float value) {
    // The longest shortest form of a float, such as "-1.17549435e-38", is 15 characters, so
    // to_chars does not run out of room and its error code is not looked at.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text += ' ';
    text.append(digits, end);
}

// The library's and these formats' t = 0 is the picture's bottom edge.
namespace {

// 0.25 becomes 0.75. The subtraction rounds, so turning a tiny t twice need not give it back.
float turned(float t) {
    return 1.0f - t;
}

} // namespace

TFaceVertex TurnedCorner(const TFace& face, int corner) {
    TFaceVertex v = face.Vertices[corner];
    v.TexCoord.t = turned(v.TexCoord.t);
    return v;
}

TFaceVertex PositionAlone(const TFace& face, int corner) {
    // The fields left out are zeroed, so that corners differing only in them become equal and
    // share a number: a cube's corners come down to 8 positions.
    TFaceVertex v{};
    v.Position = face.Vertices[corner].Position;
    return v;
}
TFaceVertex TexCoordAlone(const TFace& face, int corner) {
    TFaceVertex v{};
    v.TexCoord = TurnedCorner(face, corner).TexCoord;
    return v;
}
TFaceVertex NormalAlone(const TFace& face, int corner) {
    TFaceVertex v{};
    v.Normal = face.Vertices[corner].Normal;
    return v;
}

void AppendIndicesApart(TBufferedOutput& out, std::initializer_list<const TDistinctCorners*> lists,
                        std::size_t faces, const char* afterFace) {
    // The reference outlives each Spill, which empties the string but does not replace it.
    std::string& text = out.Buffer();
    for (std::size_t f = 0; f < faces; ++f) {
        for (int c = 0; c < 3; ++c)
            for (const TDistinctCorners* list : lists) {
                text += ' ';
                text += std::to_string(list->VertexOf(f, c));
            }
        text += afterFace;
        out.Spill();
    }
}

void AppendIndicesApart(TBufferedOutput& out, std::initializer_list<const TDistinctCorners*> lists,
                        std::size_t first, std::size_t count, const char* afterFace,
                        std::span<const std::uint32_t> extra) {
    std::string& text = out.Buffer();
    for (std::size_t f = first; f < first + count; ++f) {
        for (int c = 0; c < 3; ++c) {
            for (const TDistinctCorners* list : lists) {
                text += ' ';
                text += std::to_string(list->VertexOf(f, c));
            }
            if (!extra.empty()) {
                text += ' ';
                // `extra` is indexed by the face's number in the whole model, not counted from
                // `first`: face 10, corner 1 takes extra[31].
                text += std::to_string(extra[3 * f + std::size_t(c)]);
            }
        }
        text += afterFace;
        out.Spill();
    }
}

TColourList ColourList(std::span<const TCornerColour> colours) {
    TColourList list;
    std::unordered_map<std::uint32_t, std::uint32_t> numbers;
    list.Of.resize(colours.size());
    for (std::size_t k = 0; k < colours.size(); ++k) {
        const TCornerColour& c = colours[k];
        // The four channels packed into one number, red highest: opaque red is 0xFF0000FF.
        // AppendColours unpacks them in the same order.
        const std::uint32_t key =
            std::uint32_t(c.r) << 24 | std::uint32_t(c.g) << 16 | std::uint32_t(c.b) << 8 | c.a;
        // The map's size is read before the insertion, so a new colour gets the index it is about
        // to have in Colours: the first 0, the next 1.
        const auto [it, added] = numbers.try_emplace(key, std::uint32_t(numbers.size()));
        if (added)
            list.Colours.push_back(key);
        list.Of[k] = it->second;
    }
    return list;
}

void AppendColours(std::string& text, const TColourList& list) {
    // Shifts 24, 16, 8 and 0 give red, green, blue and alpha: 0xFF8000FF is written " 1 0.5019608
    // 0 1".
    for (const std::uint32_t c : list.Colours)
        for (int shift = 24; shift >= 0; shift -= 8)
            AppendNumber(text, float((c >> shift) & 0xFF) / 255.0f);
}

std::array<float, 4> DiffuseOf(const TMaterial& material, bool cornerColours) {
    // Corner colours are looked at first, so a material's own colour is passed over when both are
    // there.
    if (cornerColours)
        return {1, 1, 1, 1};
    if (material.HasColour)
        return {material.Colour[0], material.Colour[1], material.Colour[2], material.Colour[3]};
    return {0.8f, 0.8f, 0.8f, 1};
}

void AppendIndices(TBufferedOutput& out, const TDistinctCorners& corners, std::size_t faces,
                   const char* afterFace, int times) {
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

// The first colour met at a distinct corner keeps that corner's number, and other colours get
// numbers after all the distinct ones. With 4 distinct corners, corner 2 met in red and later in
// blue gives red vertex 2 and blue vertex 4.
TColouredVertices ColouredVertices(const TDistinctCorners& corners, std::size_t faces,
                                   std::span<const TCornerColour> colours) {
    TColouredVertices vertices;
    vertices.Distinct.resize(corners.Count());
    vertices.Colours.resize(corners.Count());
    // Tells a corner not met yet from one whose colour happens to equal the default value.
    std::vector<bool> seen(corners.Count(), false);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> others;
    vertices.Of.resize(3 * faces);
    for (std::size_t f = 0; f < faces; ++f)
        for (int c = 0; c < 3; ++c) {
            const std::size_t k = 3 * f + std::size_t(c);
            const std::uint32_t v = corners.VertexOf(f, c);
            if (!seen[v]) {
                seen[v] = true;
                vertices.Distinct[v] = v;
                vertices.Colours[v] = colours[k];
            }
            if (vertices.Colours[v] == colours[k]) {
                vertices.Of[k] = v;
                continue;
            }
            std::uint32_t bits;
            // The colour's four bytes serve as a map key; it is compared only for sameness, so
            // their order does not matter.
            std::memcpy(&bits, &colours[k], 4);
            const auto [it, added] =
                others.try_emplace({v, bits}, std::uint32_t(vertices.Distinct.size()));
            if (added) {
                vertices.Distinct.push_back(v);
                vertices.Colours.push_back(colours[k]);
            }
            vertices.Of[k] = it->second;
        }
    return vertices;
}
