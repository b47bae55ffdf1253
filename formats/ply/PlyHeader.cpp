/*
 * Turns the text at the start of a PLY file into a list of elements with their properties, and
 * finds the byte where the data begins. Each line is split into words and the first word picks the
 * branch; a property joins the element declared last, so the order of lines matters. Type names
 * become TType values and property names become roles, by which the readers in PlyReader.cpp
 * choose the values that go into the mesh and step over the rest. Counts are kept as declared, and
 * it is left to those readers to hold them against the size of the data. A malformed header throws
 * TMeshError, so a half-read one is not returned.
 */
#include "formats/ply/PlyHeader.h"

#include "formats/TextScan.h"

namespace Ply {

namespace {

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

// The words are views into `line`, not copies, so they last only as long as the file's bytes do.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && TextScan::isSpace(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !TextScan::isSpace(line[i]))
            ++i;
        // Spaces at the end of a line leave start at its end; without this test they would add an
        // empty word and upset the word counts checked below.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

} // namespace

// The match is exact and case-sensitive: "float" is found, "Float" is not, and readHeader then
// refuses the property.
std::optional<TType> typeNamed(std::string_view name) {
    static const std::pair<const char*, TType> names[] = {
        {"char", TType::Int8},      {"int8", TType::Int8},       {"uchar", TType::UInt8},
        {"uint8", TType::UInt8},    {"short", TType::Int16},     {"int16", TType::Int16},
        {"ushort", TType::UInt16},  {"uint16", TType::UInt16},   {"int", TType::Int32},
        {"int32", TType::Int32},    {"uint", TType::UInt32},     {"uint32", TType::UInt32},
        {"float", TType::Float32},  {"float32", TType::Float32}, {"double", TType::Float64},
        {"float64", TType::Float64}};
    for (const auto& [text, type] : names)
        if (name == text)
            return type;
    return std::nullopt;
}

std::size_t sizeOf(TType type) {
    switch (type) {
    case TType::Int8:
    case TType::UInt8:
        return 1;
    case TType::Int16:
    case TType::UInt16:
        return 2;
    case TType::Int32:
    case TType::UInt32:
    case TType::Float32:
        return 4;
    case TType::Float64:
        return 8;
    }
    return 0;
}

bool isInteger(TType type) {
    return type != TType::Float32 && type != TType::Float64;
}

// Relies on Red, Green, Blue and Alpha standing together in this order in TRole; the reader also
// takes a role's distance from Red as its byte within a colour.
bool isColour(TRole role) {
    return role >= TRole::Red && role <= TRole::Alpha;
}

// Several names share a role. Where a vertex has both "u" and "s", both are written to the same
// place and the later property's value stays.
TRole vertexRole(std::string_view name) {
    static const std::pair<const char*, TRole> names[] = {{"x", TRole::X},
                                                          {"y", TRole::Y},
                                                          {"z", TRole::Z},
                                                          {"nx", TRole::NX},
                                                          {"ny", TRole::NY},
                                                          {"nz", TRole::NZ},
                                                          {"u", TRole::U},
                                                          {"s", TRole::U},
                                                          {"tx", TRole::U},
                                                          {"texture_u", TRole::U},
                                                          {"texture_s", TRole::U},
                                                          {"v", TRole::V},
                                                          {"t", TRole::V},
                                                          {"ty", TRole::V},
                                                          {"texture_v", TRole::V},
                                                          {"texture_t", TRole::V},
                                                          {"red", TRole::Red},
                                                          {"green", TRole::Green},
                                                          {"blue", TRole::Blue},
                                                          {"alpha", TRole::Alpha},
                                                          {"diffuse_red", TRole::Red},
                                                          {"diffuse_green", TRole::Green},
                                                          {"diffuse_blue", TRole::Blue},
                                                          {"diffuse_alpha", TRole::Alpha}};
    for (const auto& [text, role] : names)
        if (name == text)
            return role;
    return TRole::None;
}

THeader readHeader(std::span<const std::byte> bytes) {
    const char* const begin = reinterpret_cast<const char*>(bytes.data());
    const char* const end = begin + bytes.size();
    THeader header;
    bool formatSeen = false;
    std::uint64_t lineNumber = 0;
    for (const char* p = TextScan::skipByteOrderMark(begin, end); p < end;) {
        const char* next = TextScan::nextLine(p, end);
        ++lineNumber;
        // A line counts only with its line end, even end_header. The test also protects the
        // subtraction of 1 below, which takes off the '\n'; next == p is tried first so that
        // next[-1] is not read before the line.
        if (next == end && (next == p || next[-1] != '\n'))
            fail("cut short: the header does not end (no end_header line)");
        const std::vector<std::string_view> w =
            words(std::string_view(p, std::size_t(next - p - 1)));
        const auto bad = [&](const std::string& why) {
            fail("line " + std::to_string(lineNumber) + ": " + why);
        };
        // Moved on before the line is interpreted, so that each continue goes to the next line
        // and, at end_header, p is already the first byte of data.
        p = next;
        if (lineNumber == 1) {
            if (w.size() != 1 || (w[0] != "ply" && w[0] != "PLY"))
                bad("not a PLY file: it does not begin with \"ply\"");
            continue;
        }
        // Blank lines have no w[0], so emptiness must be tested first here and before the branches
        // below.
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info")
            continue;
        if (w[0] == "format") {
            if (w.size() < 2)
                bad("a format line without a format");
            if (w[1] == "ascii")
                header.Encoding = TEncoding::Text;
            else if (w[1] == "binary_little_endian")
                header.Encoding = TEncoding::Little;
            else if (w[1] == "binary_big_endian")
                header.Encoding = TEncoding::Big;
            else
                bad("unknown format \"" + std::string(w[1].substr(0, 40)) + "\"");
            formatSeen = true;
        } else if (w[0] == "element") {
            // The number must fill its whole word: "12" passes, "12x" stops short of the word's
            // end and is refused.
            std::int64_t count = -1;
            if (w.size() != 3 ||
                TextScan::parseInteger(w[2].data(), w[2].data() + w[2].size(), count) !=
                    w[2].data() + w[2].size() ||
                count < 0)
                bad("an element line needs a name and a count");
            TElement element;
            element.Name = std::string(w[1]);
            element.Count = std::uint64_t(count);
            // Looked up before this element is added, or it would find itself. A second "vertex"
            // element therefore gets no flag, and its data is passed over.
            const bool first = std::none_of(header.Elements.begin(), header.Elements.end(),
                                            [&](const TElement& e) { return e.Name == w[1]; });
            element.IsVertex = first && w[1] == "vertex";
            element.IsFace = first && (w[1] == "face" || w[1] == "tristrips");
            element.IsStrips = element.IsFace && w[1] == "tristrips";
            header.Elements.push_back(std::move(element));
        } else if (w[0] == "property") {
            if (header.Elements.empty())
                bad("a property before any element");
            TElement& element = header.Elements.back();
            TProperty property;
            // "property list uchar int vertex_indices" has five words, with the count's type at
            // w[2] and the values' at w[3]; "property float x" has three, with its type at w[1].
            const bool list = w.size() == 5 && w[1] == "list";
            if (!list && w.size() != 3)
                bad("a property line needs a type and a name");
            const auto type = typeNamed(w[list ? 3 : 1]);
            // A single value has no count, so UInt8 merely fills the field and lets the check
            // below pass.
            const auto countType = list ? typeNamed(w[2]) : std::optional<TType>(TType::UInt8);
            if (!type || !countType || (list && !isInteger(*countType)))
                bad("unknown property type");
            property.Name = std::string(w.back());
            property.Type = *type;
            property.List = list;
            property.CountType = *countType;
            if (element.IsVertex && !list)
                property.Role = vertexRole(property.Name);
            // A face's own colour (as CAD programs write them).
            if (element.IsFace && !list && isColour(vertexRole(property.Name)))
                property.Role = vertexRole(property.Name);
            // The same list means separate polygons in a face element but strips in a tristrips
            // one.
            if (element.IsFace && list &&
                (property.Name == "vertex_indices" || property.Name == "vertex_index"))
                property.Role = element.IsStrips ? TRole::Strip : TRole::Indices;
            // Texture coordinates a corner, as MeshLab writes them: s t s t ...
            if (element.IsFace && !element.IsStrips && list && property.Name == "texcoord")
                property.Role = TRole::FaceTexCoords;
            // Kept even without a role, because the reader needs its size to find what follows:
            // after a float x and an unknown uchar, a float y starts at byte 5.
            element.Properties.push_back(std::move(property));
        } else if (w[0] == "end_header") {
            // Encoding starts as Text, so without this check a binary file lacking the line would
            // be read as text.
            if (!formatSeen)
                bad("the header has no format line");
            // Counted from the first byte of the file, so a byte order mark skipped at the start
            // is included.
            header.DataStart = std::size_t(p - begin);
            return header;
        }
        // Any other line is passed over, as the library passes it (Blender
        // 2.47 wrote "Created by Blender3D" in its headers).
    }
    // Reached when the input is empty or its last complete line is not end_header, as with "ply"
    // and a line end alone.
    fail("cut short: the header does not end (no end_header line)");
}

} // namespace Ply
