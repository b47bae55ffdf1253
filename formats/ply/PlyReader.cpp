// PLY: a text header of elements and their properties, then the elements'
// data as text or as binary numbers of either byte order. Positions come
// from the "vertex" element's x, y and z; normals from nx, ny and nz;
// texture coordinates from u and v (or s and t, tx and ty, texture_u and
// texture_v, texture_s and texture_t); colours from red, green, blue and
// alpha (or diffuse_red ...), as bytes from 0 to 255, shorts to 65535, or
// numbers from 0 to 1, where a look is asked for, at the vertices or on the
// faces (a face's colour over its vertices'); polygons from the "face" element's
// list vertex_indices (or vertex_index). Every other property and element
// is passed over, lists included. Text data has one element a line.
#include "formats/PolygonMesh.h"
#include "formats/TextScan.h"
#include "formats/ply/Ply.h"

#include "formats/CloudRead.h"
#include "formats/ply/PlyHeader.h"
#include "model/Work.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Ply;

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

// ---- Binary data ----

template <class T, bool Swap> T load(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (Swap) {
        auto bits = std::bit_cast<std::array<std::byte, sizeof(T)>>(value);
        std::reverse(bits.begin(), bits.end());
        value = std::bit_cast<T>(bits);
    }
    return value;
}

// A number of a float type where a whole number is expected: its whole
// part, or past what int64_t holds, a value the callers refuse (-1 for NaN,
// 2^62 with the number's sign for larger ones).
std::int64_t wholePart(double value) {
    constexpr double Limit = 0x1p62;
    if (std::isnan(value))
        return -1;
    if (value <= -Limit || value >= Limit)
        return value < 0 ? -(std::int64_t(1) << 62) : std::int64_t(1) << 62;
    return std::int64_t(value);
}

// One binary value as a float (as the library converts it) and as a whole number.
template <class T, bool Swap> float floatOf(const std::byte* p) {
    return float(load<T, Swap>(p));
}
template <class T, bool Swap> std::int64_t integerOf(const std::byte* p) {
    if constexpr (std::is_floating_point_v<T>)
        return wholePart(double(load<T, Swap>(p)));
    else
        return std::int64_t(load<T, Swap>(p));
}

using TFloatOf = float (*)(const std::byte*);
using TDoubleOf = double (*)(const std::byte*);
using TIntegerOf = std::int64_t (*)(const std::byte*);

// How values of a type are read, in one byte order, chosen once for a property.
struct TReadValue {
    std::size_t Size = 0;
    TFloatOf Float = nullptr;
    TDoubleOf Double = nullptr;
    TIntegerOf Integer = nullptr;
    bool Whole = true; // of a whole-number type
};

template <class T, bool Swap> double doubleOf(const std::byte* p) {
    return double(load<T, Swap>(p));
}

template <class T, bool Swap> TReadValue readValue() {
    return {sizeof(T), floatOf<T, Swap>, doubleOf<T, Swap>, integerOf<T, Swap>,
            !std::is_floating_point_v<T>};
}

template <bool Swap> TReadValue readValue(TType type) {
    switch (type) {
    case TType::Int8:
        return readValue<std::int8_t, Swap>();
    case TType::UInt8:
        return readValue<std::uint8_t, Swap>();
    case TType::Int16:
        return readValue<std::int16_t, Swap>();
    case TType::UInt16:
        return readValue<std::uint16_t, Swap>();
    case TType::Int32:
        return readValue<std::int32_t, Swap>();
    case TType::UInt32:
        return readValue<std::uint32_t, Swap>();
    case TType::Float32:
        return readValue<float, Swap>();
    case TType::Float64:
        return readValue<double, Swap>();
    }
    return {};
}

TReadValue readValue(TType type, bool swap) {
    return swap ? readValue<true>(type) : readValue<false>(type);
}

// The triangles of a triangle strip, as MeshLab reads them: -1 ends a
// strip and starts the next, and every other triangle of a strip has its
// first two corners swapped, so that all face the same way. Each becomes a
// polygon of three corners; `vertex` makes a corner's number.
template <class Numbers, class Vertex>
void appendStrip(std::span<const std::int64_t> list, Numbers& sizes, Numbers& positions,
                 Vertex vertex) {
    std::size_t remainder = 0;
    for (std::size_t k = 0; k + 2 < list.size(); ++k) {
        if (list[k + 2] == -1) {
            k += 2;
            remainder = k % 2 != 0 ? 0 : 1;
            continue;
        }
        std::uint32_t triangle[3] = {vertex(list[k]), vertex(list[k + 1]), vertex(list[k + 2])};
        if ((k + remainder) % 2 != 0)
            std::swap(triangle[0], triangle[1]);
        sizes.push_back(3);
        for (const std::uint32_t corner : triangle)
            positions.push_back(corner);
    }
}

std::uint64_t vertexCountOf(const THeader& header) {
    for (const TElement& element : header.Elements)
        if (element.IsVertex)
            return element.Count;
    return 0;
}

// What a face may refer to, for a message: "the vertices are 0 to 7".
std::string vertexRange(std::uint64_t count) {
    return count == 0 ? "the file has no vertices"
                      : "the vertices are 0 to " + std::to_string(count - 1);
}

// A number as the file holds it, for a message: the shortest text that
// reads back as the same number.
template <class T> std::string asWritten(T value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A face's corners' texture coordinates, where its faces carry them: the
// pairs read for the face into the mesh's, where there is one a corner
// (else its vertices', where they have any, or none, as the library takes
// them), and a number for each corner in `texCoordOf`.
template <class Numbers, class Pairs>
void appendCornerTexCoords(std::span<const float> values, std::span<const std::uint32_t> corners,
                           bool vertexTexCoords, Pairs& texCoords, Numbers& texCoordOf) {
    const std::size_t first = texCoords.size(),
                      pairs = values.size() == 2 * corners.size() ? corners.size() : 0;
    for (std::size_t k = 0; k < std::min(pairs, corners.size()); ++k)
        texCoords.push_back({values[2 * k], values[2 * k + 1]});
    for (std::size_t k = 0; k < corners.size(); ++k)
        texCoordOf.push_back(k < pairs         ? std::uint32_t(first + k)
                             : vertexTexCoords ? corners[k]
                                               : TPolygonMesh::None);
}

const char* plural(const TElement& element) {
    return element.IsVertex ? "vertices" : element.IsFace ? "faces" : "elements";
}

// The mesh's vertex data, for `count` vertices: the element's count, or as
// many as the rest of the file can hold where that is fewer.
void makeRoom(TPolygonMesh& mesh, const TElement& vertex, std::uint64_t count) {
    bool normals = false, texCoords = false, colours = false;
    for (const TProperty& p : vertex.Properties) {
        normals |= p.Role == TRole::NX || p.Role == TRole::NY || p.Role == TRole::NZ;
        texCoords |= p.Role == TRole::U || p.Role == TRole::V;
        colours |= isColour(p.Role);
    }
    mesh.Positions.resize(count);
    if (normals)
        mesh.Normals.resize(count);
    if (texCoords)
        mesh.TexCoords.resize(count);
    if (colours) {
        // Opaque white where the file gives no value (alpha, say), set on
        // every processor: the fresh pages are touched here first.
        mesh.Colours.resize(count);
        constexpr std::size_t piece = std::size_t(1) << 20;
        ForEachShare((count + piece - 1) / piece, ThreadsFor(0), [&](std::size_t k) {
            TCornerColour* first = mesh.Colours.data() + k * piece;
            std::fill(first, first + std::min<std::uint64_t>(piece, count - k * piece),
                      TCornerColour());
        });
    }
}

// Where a vertex property's values go: the mesh array of its role, one
// float every `Stride` from `First`; or for a colour, one byte every four
// from `Byte`, the value scaled by `Scale` to 0 to 1.
struct TDestination {
    float* First = nullptr;
    std::size_t Stride = 0;
    std::uint8_t* Byte = nullptr;
    float Scale = 1;

    void Set(std::size_t i, float value) const {
        if (Byte != nullptr)
            Byte[4 * i] = ColourByte(double(value) * Scale);
        else
            First[i * Stride] = value;
    }
};

// What a colour of `type` counts from 0 to 1 in: bytes to 255, shorts to
// 65535, numbers as they are (other whole numbers as bytes).
float colourScale(TType type) {
    switch (type) {
    case TType::Float32:
    case TType::Float64:
        return 1;
    case TType::UInt16:
    case TType::Int16:
        return 1.0f / 65535;
    default:
        return 1.0f / 255;
    }
}

// Whether the faces carry colours of their own.
bool coloursFaces(const TElement& face) {
    return std::any_of(face.Properties.begin(), face.Properties.end(),
                       [](const TProperty& p) { return !p.List && isColour(p.Role); });
}

// A face colour's channel of `role` set from a value of `type`.
void setChannel(TCornerColour& colour, TRole role, TType type, float value) {
    TDestination to;
    to.Byte = reinterpret_cast<std::uint8_t*>(&colour) + (int(role) - int(TRole::Red));
    to.Scale = colourScale(type);
    to.Set(0, value);
}

TDestination destinationOf(TPolygonMesh& mesh, TRole role, TType type) {
    const auto at = [](auto& array, int first) {
        float* values = reinterpret_cast<float*>(array.data());
        return values != nullptr ? values + first : nullptr;
    };
    if (isColour(role)) {
        TDestination to;
        to.Byte =
            reinterpret_cast<std::uint8_t*>(mesh.Colours.data()) + (int(role) - int(TRole::Red));
        to.Scale = colourScale(type);
        return to;
    }
    switch (role) {
    case TRole::X:
    case TRole::Y:
    case TRole::Z:
        return {at(mesh.Positions, int(role) - int(TRole::X)), 3};
    case TRole::NX:
    case TRole::NY:
    case TRole::NZ:
        return {at(mesh.Normals, int(role) - int(TRole::NX)), 3};
    case TRole::U:
    case TRole::V:
        return {at(mesh.TexCoords, int(role) - int(TRole::U)), 2};
    default:
        return {};
    }
}

class TBinaryPly {
public:
    TBinaryPly(TMeshInput& input, const THeader& header, const TReadOptions& options)
        : Input_(input), Header_(header), Options_(options), VertexCount_(vertexCountOf(header)),
          Swap_(header.Encoding == TEncoding::Big), Begin_(input.Bytes().data()),
          End_(Begin_ + input.Bytes().size()) {}

    void Read(TPolygonMesh& mesh) {
        const std::byte* p = Begin_ + Header_.DataStart;
        for (const TElement& element : Header_.Elements) {
            // No count is trusted further than the rest of the file can hold.
            const std::size_t least = element.LeastBytes();
            if (least == 0) {
                // Records of no bytes: nothing to read, and nothing to
                // check a count of vertices against.
                if (element.IsVertex && element.Count != 0)
                    fail("vertices without properties");
                continue;
            }
            if (element.Count > std::uint64_t(End_ - p) / least)
                fail("cut short: " + std::to_string(std::uint64_t(End_ - p) / least) + " of " +
                     std::to_string(element.Count) + " " + plural(element) + " present");
            if (element.IsVertex)
                makeRoom(mesh, element, element.Count);
            if (element.IsFace) {
                mesh.Sizes.reserve(element.Count);
                mesh.Position.reserve(3 * element.Count);
            }
            p = element.FixedSize() ? fixedRecords(element, p, mesh) : records(element, p, mesh);
        }
        progress(End_);
    }

private:
    // A property's values as this file stores them, worked out once.
    struct TField {
        TRole Role;
        TType Type;
        bool List;
        TReadValue Count, Value;
    };

    std::vector<TField> fieldsOf(const TElement& element) const {
        std::vector<TField> fields;
        for (const TProperty& property : element.Properties)
            fields.push_back({property.Role, property.Type, property.List,
                              readValue(property.CountType, Swap_),
                              readValue(property.Type, Swap_)});
        return fields;
    }

    // Records without lists, all of one size (the count was checked
    // against the file's size): only the values a role takes are read, at
    // their offsets in the record; a vertex element's in runs on all
    // processors.
    const std::byte* fixedRecords(const TElement& element, const std::byte* p, TPolygonMesh& mesh) {
        struct TValue {
            std::size_t Offset;
            TFloatOf Float;
            TDestination To;
        };
        std::vector<TValue> values;
        std::size_t offset = 0;
        for (const TField& field : fieldsOf(element)) {
            if (element.IsVertex && field.Role != TRole::None)
                values.push_back(
                    {offset, field.Value.Float, destinationOf(mesh, field.Role, field.Type)});
            offset += field.Value.Size;
        }
        if (values.empty())
            return p + element.Count * offset;
        const std::uint64_t start = std::uint64_t(p - Begin_);
        ForEachPointRun(
            element.Count, Input_, Options_, [&](std::uint64_t i) { return start + i * offset; },
            [&](std::uint64_t first, std::uint64_t count) {
                const std::byte* record = p + first * offset;
                for (std::uint64_t i = first; i < first + count; ++i, record += offset)
                    for (const TValue& value : values)
                        value.To.Set(i, value.Float(record + value.Offset));
            });
        return p + element.Count * offset;
    }

    // Records with lists, read property by property.
    const std::byte* records(const TElement& element, const std::byte* p, TPolygonMesh& mesh) {
        const std::vector<TField> fields = fieldsOf(element);
        const bool faceTexCoords = std::any_of(fields.begin(), fields.end(), [](const TField& f) {
            return f.Role == TRole::FaceTexCoords;
        });
        const bool vertexTexCoords = !mesh.TexCoords.empty();
        const bool faceColours = element.IsFace && coloursFaces(element);
        for (std::uint64_t i = 0; i < element.Count; ++i) {
            if ((i & 0xFFFF) == 0)
                progress(p);
            const std::size_t corners = mesh.Position.size();
            const std::size_t polygons = mesh.Sizes.size();
            TCornerColour colour;
            TexValues_.clear();
            for (const TField& field : fields) {
                if (!field.List) {
                    need(p, field.Value.Size, element, i);
                    if (element.IsVertex && field.Role != TRole::None) {
                        destinationOf(mesh, field.Role, field.Type).Set(i, field.Value.Float(p));
                    } else if (faceColours && isColour(field.Role)) {
                        setChannel(colour, field.Role, field.Type, field.Value.Float(p));
                    }
                    p += field.Value.Size;
                    continue;
                }
                need(p, field.Count.Size, element, i);
                const std::int64_t count = field.Count.Integer(p);
                p += field.Count.Size;
                if (count < 0)
                    fail("face " + std::to_string(i + 1) + ": a list of " + std::to_string(count) +
                         " items");
                need(p, std::size_t(count) * field.Value.Size, element, i);
                if (field.Role == TRole::Indices) {
                    mesh.Sizes.push_back(std::uint32_t(count));
                    for (std::int64_t k = 0; k < count; ++k)
                        mesh.Position.push_back(
                            vertexNumber(field.Value, p + std::size_t(k) * field.Value.Size, i));
                } else if (field.Role == TRole::Strip) {
                    Strip_.resize(std::size_t(count));
                    for (std::int64_t k = 0; k < count; ++k)
                        Strip_[std::size_t(k)] =
                            field.Value.Integer(p + std::size_t(k) * field.Value.Size);
                    appendStrip(Strip_, mesh.Sizes, mesh.Position,
                                [&](std::int64_t v) { return index32(v, i); });
                } else if (field.Role == TRole::FaceTexCoords) {
                    for (std::int64_t k = 0; k < count; ++k)
                        TexValues_.push_back(
                            field.Value.Float(p + std::size_t(k) * field.Value.Size));
                }
                p += std::size_t(count) * field.Value.Size;
            }
            if (faceTexCoords)
                appendCornerTexCoords(
                    TexValues_, {mesh.Position.data() + corners, mesh.Position.size() - corners},
                    vertexTexCoords, mesh.TexCoords, mesh.TexCoord);
            // Each polygon the record made (a strip makes several) in its colour.
            if (faceColours)
                for (std::size_t k = polygons; k < mesh.Sizes.size(); ++k)
                    mesh.PolygonColours.push_back(colour);
        }
        return p;
    }

    void need(const std::byte* p, std::size_t bytes, const TElement& element, std::uint64_t index) {
        if (std::size_t(End_ - p) < bytes)
            fail("cut short: " + std::to_string(index) + " of " + std::to_string(element.Count) +
                 " " + plural(element) + " present");
    }

    // The vertex number at `p` of face `face` (counted from 0), checked
    // against the vertices; a message names it as the file holds it.
    std::uint32_t vertexNumber(const TReadValue& value, const std::byte* p,
                               std::uint64_t face) const {
        if (!value.Whole) {
            const double number = value.Double(p);
            if (!(number >= 0 && number < double(VertexCount_) && std::floor(number) == number))
                fail("face " + std::to_string(face + 1) + " refers to vertex " +
                     (value.Size == 4 ? asWritten(float(number)) : asWritten(number)) + "; " +
                     vertexRange(VertexCount_));
            return std::uint32_t(number);
        }
        return index32(value.Integer(p), face);
    }
    std::uint32_t index32(std::int64_t value, std::uint64_t face) const {
        if (value < 0 || std::uint64_t(value) >= VertexCount_)
            fail("face " + std::to_string(face + 1) + " refers to vertex " + std::to_string(value) +
                 "; " + vertexRange(VertexCount_));
        return std::uint32_t(value);
    }

    void progress(const std::byte* p) {
        Input_.Release(std::uint64_t(p - Begin_));
        if (Options_.Progress != nullptr)
            *Options_.Progress = std::uint64_t(p - Begin_);
        if (Options_.Stop.stop_requested())
            fail("stopped");
    }

    TMeshInput& Input_;
    const THeader& Header_;
    const TReadOptions& Options_;
    std::vector<std::int64_t> Strip_; // the strip being read
    std::vector<float> TexValues_;    // the face's texture coordinates being read
    std::uint64_t VertexCount_ = 0;
    bool Swap_;
    const std::byte* Begin_;
    const std::byte* End_;
};

// ---- Text data ----

// The polygons of a piece of text, joined to the mesh's in order.
struct TPieceFaces {
    std::vector<std::uint32_t> Sizes, Position;
    std::vector<TCornerColour> Colours; // each polygon's, where faces carry colours
    // Where faces carry texture coordinates: those read, and for each
    // corner its number among them (from 0), or -2 - its vertex's number
    // (to take the vertex's), or -1 (none).
    std::vector<std::array<float, 2>> TexCoords;
    std::vector<std::int64_t> TexCoordOf;
};

// Each element a line: lines are cut into pieces that threads read at
// once, in blocks so that only a block of the file is held at a time.
class TTextPly {
public:
    TTextPly(TMeshInput& input, const THeader& header, const TReadOptions& options)
        : Input_(input), Header_(header), Options_(options), VertexCount_(vertexCountOf(header)),
          Begin_(reinterpret_cast<const char*>(input.Bytes().data())),
          End_(Begin_ + input.Bytes().size()) {
        std::uint64_t line = 0;
        for (const TElement& element : Header_.Elements) {
            FirstLine_.push_back(line);
            line += element.Count;
        }
        Lines_ = line;
    }

    void Read(TPolygonMesh& mesh) {
        for (const TElement& element : Header_.Elements) {
            // The shortest line an element can have: a digit and a space
            // for each property.
            const std::uint64_t least = 2 * std::max<std::size_t>(1, element.Properties.size());
            const std::uint64_t room =
                std::uint64_t(End_ - Begin_ - std::ptrdiff_t(Header_.DataStart)) / least + 1;
            if (element.IsVertex)
                makeRoom(mesh, element, std::min(element.Count, room));
        }
        VertexTexCoords_ = !mesh.TexCoords.empty();
        FaceColours_ = std::any_of(Header_.Elements.begin(), Header_.Elements.end(),
                                   [](const TElement& e) { return e.IsFace && coloursFaces(e); });
        std::uint64_t line = 0; // data lines before the block
        const auto readBlock = [&](auto pieces) {
            std::vector<std::uint64_t> firstLine(pieces.size() + 1, line);
            TextScan::forEachPiece(pieces.size(), [&](std::size_t i) {
                firstLine[i + 1] =
                    TextScan::countLines(pieces[i].data(), pieces[i].data() + pieces[i].size());
            });
            for (std::size_t i = 0; i < pieces.size(); ++i)
                firstLine[i + 1] += firstLine[i];
            std::vector<TPieceFaces> faces(pieces.size());
            TextScan::forEachPiece(pieces.size(), [&](std::size_t i) {
                readPiece(pieces[i], firstLine[i], mesh, faces[i]);
            });
            for (const TPieceFaces& part : faces) {
                const std::int64_t first = std::int64_t(mesh.TexCoords.size());
                for (const std::int64_t k : part.TexCoordOf)
                    mesh.TexCoord.push_back(k >= 0    ? std::uint32_t(first + k)
                                            : k == -1 ? TPolygonMesh::None
                                                      : std::uint32_t(-2 - k));
                mesh.TexCoords.append(part.TexCoords.data(), part.TexCoords.size());
                mesh.Sizes.append(part.Sizes.data(), part.Sizes.size());
                mesh.Position.append(part.Position.data(), part.Position.size());
                mesh.PolygonColours.append(part.Colours.data(), part.Colours.size());
            }
            line = firstLine.back();
            // A last line without its line end counts too.
            const char* blockEnd = pieces.back().data() + pieces.back().size();
            if (blockEnd == End_ && blockEnd[-1] != '\n')
                ++line;
            return line < Lines_;
        };
        if (Lines_ != 0)
            TextScan::forEachBlock(Input_, Begin_ + Header_.DataStart, Options_, false, readBlock);
        // Which element the file stopped in.
        for (std::size_t e = 0; e < Header_.Elements.size(); ++e) {
            const TElement& element = Header_.Elements[e];
            if (line < FirstLine_[e] + element.Count)
                fail("cut short: " +
                     std::to_string(line > FirstLine_[e] ? line - FirstLine_[e] : 0) + " of " +
                     std::to_string(element.Count) + " " + plural(element) + " present");
        }
    }

private:
    // The lines of a piece, the first of them data line `line`. Vertices
    // go straight into the mesh; polygons into `faces`, joined in order later.
    void readPiece(std::span<const char> piece, std::uint64_t line, TPolygonMesh& mesh,
                   TPieceFaces& faces) const {
        const char* end = piece.data() + piece.size();
        std::size_t e = elementAt(line);
        for (const char* p = piece.data(); p < end && line < Lines_; ++line) {
            while (e + 1 < Header_.Elements.size() && line >= FirstLine_[e + 1])
                ++e;
            const char* next = TextScan::nextLine(p, end);
            // Lines of other elements are read too, so one cut short shows.
            readLine(Header_.Elements[e], line - FirstLine_[e], p, next, line, mesh, faces);
            p = next;
        }
    }

    std::size_t elementAt(std::uint64_t line) const {
        std::size_t e = 0;
        while (e + 1 < Header_.Elements.size() && line >= FirstLine_[e + 1])
            ++e;
        return e;
    }

    void readLine(const TElement& element, std::uint64_t index, const char* p, const char* end,
                  std::uint64_t line, TPolygonMesh& mesh, TPieceFaces& faces) const {
        const auto bad = [&](const std::string& why) {
            // A last line that ends early is where the file was cut.
            if (end == End_ && TextScan::skipSpaces(p, end) == end)
                fail("cut short: " + std::to_string(index) + " of " +
                     std::to_string(element.Count) + " " + plural(element) + " present");
            fail("line " + std::to_string(firstDataLine() + line + 1) + ": " + why);
        };
        const std::size_t corners = faces.Position.size();
        const std::size_t polygons = faces.Sizes.size();
        TCornerColour colour;
        std::vector<float> texValues;
        bool texCoords = false;
        for (const TProperty& property : element.Properties) {
            std::int64_t count = 1;
            if (property.List) {
                p = TextScan::skipSpaces(p, end);
                const char* after = TextScan::parseInteger(p, end, count);
                if (after == nullptr || count < 0)
                    bad("a list's length expected");
                p = after;
                if (property.Role == TRole::Indices)
                    faces.Sizes.push_back(std::uint32_t(std::min<std::int64_t>(count, UINT32_MAX)));
            }
            if (property.Role == TRole::FaceTexCoords) {
                texCoords = true;
                if (std::uint64_t(count) > std::uint64_t(end - p) / 2 + 1)
                    bad("a list longer than its line");
                for (std::int64_t k = 0; k < count; ++k) {
                    float value = 0;
                    p = TextScan::skipSpaces(p, end);
                    const char* after = TextScan::parseFloat(p, end, value);
                    if (after == nullptr)
                        bad("a number expected");
                    p = after;
                    texValues.push_back(value);
                }
                continue;
            }
            if (property.Role == TRole::Strip) {
                // Each number takes two bytes of the line at least.
                if (std::uint64_t(count) > std::uint64_t(end - p) / 2 + 1)
                    bad("a list longer than its line");
                std::vector<std::int64_t> strip(static_cast<std::size_t>(count));
                for (std::int64_t& value : strip) {
                    p = TextScan::skipSpaces(p, end);
                    const char* after = TextScan::parseInteger(p, end, value);
                    if (after == nullptr)
                        bad("a vertex number expected");
                    p = after;
                }
                appendStrip(strip, faces.Sizes, faces.Position, [&](std::int64_t value) {
                    if (value < 0 || std::uint64_t(value) >= VertexCount_)
                        bad("a strip refers to vertex " + std::to_string(value) + "; " +
                            vertexRange(VertexCount_));
                    return std::uint32_t(value);
                });
                continue;
            }
            for (std::int64_t k = 0; k < count; ++k) {
                p = TextScan::skipSpaces(p, end);
                if (property.Role == TRole::Indices) {
                    std::int64_t value = 0;
                    const char* after = TextScan::parseInteger(p, end, value);
                    if (after == nullptr ||
                        (after < end && !TextScan::isSpace(*after) && *after != '\n')) {
                        const char* word = p;
                        while (word < end && !TextScan::isSpace(*word) && *word != '\n')
                            ++word;
                        bad("\"" + std::string(p, std::min<std::size_t>(word - p, 40)) +
                            "\" is not a vertex number");
                    }
                    if (value < 0 || std::uint64_t(value) >= VertexCount_)
                        bad("a face refers to vertex " + std::to_string(value) + "; " +
                            vertexRange(VertexCount_));
                    p = after;
                    faces.Position.push_back(std::uint32_t(value));
                    continue;
                }
                float value = 0;
                const char* after = nullptr;
                if (isInteger(property.Type)) {
                    std::int64_t whole = 0;
                    after = TextScan::parseInteger(p, end, whole);
                    value = float(whole);
                } else if (property.Type == TType::Float64) {
                    // As the library converts a double: parsed as one, then rounded.
                    double wide = 0;
                    after = TextScan::parseDouble(p, end, wide);
                    value = float(wide);
                } else {
                    after = TextScan::parseFloat(p, end, value);
                }
                if (after == nullptr ||
                    (after < end && !TextScan::isSpace(*after) && *after != '\n'))
                    bad("a number expected");
                p = after;
                if (element.IsVertex && property.Role != TRole::None &&
                    index < mesh.Positions.size()) {
                    destinationOf(mesh, property.Role, property.Type).Set(index, value);
                } else if (element.IsFace && isColour(property.Role)) {
                    setChannel(colour, property.Role, property.Type, value);
                }
            }
        }
        // Each polygon the line made (a strip makes several) in its colour.
        if (element.IsFace && FaceColours_)
            faces.Colours.insert(faces.Colours.end(), faces.Sizes.size() - polygons, colour);
        if (!texCoords)
            return;
        const std::size_t added = faces.Position.size() - corners;
        for (std::size_t k = 0; k < added; ++k) {
            if (texValues.size() == 2 * added) {
                faces.TexCoordOf.push_back(std::int64_t(faces.TexCoords.size()));
                faces.TexCoords.push_back({texValues[2 * k], texValues[2 * k + 1]});
            } else {
                faces.TexCoordOf.push_back(
                    VertexTexCoords_ ? -2 - std::int64_t(faces.Position[corners + k]) : -1);
            }
        }
    }

    std::uint64_t firstDataLine() const {
        return TextScan::countLines(Begin_, Begin_ + Header_.DataStart);
    }

    TMeshInput& Input_;
    const THeader& Header_;
    const TReadOptions& Options_;
    std::uint64_t VertexCount_;
    bool VertexTexCoords_ = false; // its vertices have texture coordinates
    bool FaceColours_ = false;     // its faces carry colours of their own
    const char* Begin_;
    const char* End_;
    std::vector<std::uint64_t> FirstLine_; // of each element, counted from the data's first line
    std::uint64_t Lines_ = 0;
};

// The vertices of a file without faces, as a point cloud: positions, and
// colours and normals where the vertices have them. No faces.
TFaceArray readCloud(TMeshInput& input, THeader& header, const TReadOptions& options) {
    const auto vertex = std::find_if(header.Elements.begin(), header.Elements.end(),
                                     [](const TElement& e) { return e.IsVertex; });
    if (vertex == header.Elements.end())
        fail("the file has no vertex element");
    const auto has = [&](TRole role) {
        return std::any_of(vertex->Properties.begin(), vertex->Properties.end(),
                           [role](const TProperty& p) { return p.Role == role; });
    };
    if (!has(TRole::X) || !has(TRole::Y) || !has(TRole::Z))
        fail("its vertices have no x, y and z");
    if (vertex->Count == 0)
        fail("the file holds no points and no triangles");
    // Texture coordinates mean nothing without faces.
    for (TProperty& property : vertex->Properties)
        if (property.Role == TRole::U || property.Role == TRole::V)
            property.Role = TRole::None;
    for (TElement& element : header.Elements)
        if (element.IsFace)
            for (TProperty& property : element.Properties)
                property.Role = TRole::None;
    // A binary file cut short in its points (the last element) gives the
    // points it holds, with a warning.
    const bool last = std::all_of(vertex + 1, header.Elements.end(),
                                  [](const TElement& e) { return e.Count == 0; });
    if (header.Encoding != TEncoding::Text && vertex == header.Elements.begin() && last &&
        vertex->FixedSize() && vertex->LeastBytes() != 0)
        vertex->Count = PointsHeld(vertex->Count, input.Bytes().size() - header.DataStart,
                                   vertex->LeastBytes(), options);
    // So does a text one: its whole lines, a point a line. A last line
    // without its end is a point where it holds a value for each property
    // (a file without its last line end), and where the file was cut
    // otherwise (left out).
    if (header.Encoding == TEncoding::Text && vertex == header.Elements.begin() && last) {
        const std::span<const std::byte> data = input.Bytes().subspan(header.DataStart);
        const char* const text = reinterpret_cast<const char*>(data.data());
        const char* const end = text + data.size();
        std::uint64_t lines = 0;
        const char* after = text; // the byte after the last line end
        for (const char* p = text;
             (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p))));)
            ++lines, after = ++p;
        std::size_t values = 0;
        for (const char* p = TextScan::skipSpaces(after, end); p < end;
             p = TextScan::skipSpaces(p, end)) {
            ++values;
            while (p < end && !TextScan::isSpace(*p))
                ++p;
        }
        if (values >= vertex->Properties.size() && values != 0)
            ++lines;
        if (lines < vertex->Count)
            vertex->Count = PointsHeld(vertex->Count, lines, 1, options);
    }
    // The colours are read as a look's are.
    TModelLook look;
    TReadOptions cloudOptions;
    cloudOptions.Threads = options.Threads;
    cloudOptions.PieceBytes = options.PieceBytes;
    cloudOptions.Progress = options.Progress;
    cloudOptions.Stop = options.Stop;
    cloudOptions.Look = &look;
    TPolygonMesh mesh;
    if (header.Encoding == TEncoding::Text)
        TTextPly(input, header, cloudOptions).Read(mesh);
    else
        TBinaryPly(input, header, cloudOptions).Read(mesh);
    TPointCloud& cloud = *options.Cloud;
    cloud.Positions = std::move(mesh.Positions);
    cloud.Normals = std::move(mesh.Normals);
    cloud.Colours = std::move(mesh.Colours);
    return {};
}

} // namespace

TFaceArray ReadPly(TMeshInput& input, const TReadOptions& options) {
    THeader header = readHeader(input.Bytes());
    const auto hasFaces = [&] {
        const auto face = std::find_if(header.Elements.begin(), header.Elements.end(),
                                       [](const TElement& e) { return e.IsFace; });
        return face != header.Elements.end() && face->Count != 0 &&
               std::any_of(face->Properties.begin(), face->Properties.end(),
                           [](const TProperty& p) {
                               return p.Role == TRole::Indices || p.Role == TRole::Strip;
                           });
    };
    if (options.Cloud != nullptr && !hasFaces())
        return readCloud(input, header, options);
    // Colours are read only for a look.
    if (options.Look == nullptr)
        for (TElement& element : header.Elements)
            for (TProperty& property : element.Properties)
                if (isColour(property.Role))
                    property.Role = TRole::None;
    const auto vertex = std::find_if(header.Elements.begin(), header.Elements.end(),
                                     [](const TElement& e) { return e.IsVertex; });
    const auto face = std::find_if(header.Elements.begin(), header.Elements.end(),
                                   [](const TElement& e) { return e.IsFace; });
    if (vertex == header.Elements.end())
        fail("the file has no vertex element");
    if (face == header.Elements.end() ||
        std::none_of(face->Properties.begin(), face->Properties.end(), [](const TProperty& p) {
            return p.Role == TRole::Indices || p.Role == TRole::Strip;
        }))
        fail(vertex->Count != 0
                 ? NothingToDraw(vertex->Count, 0)
                 : "the file holds no triangles (no face element with vertex_indices)");
    if (face < vertex)
        fail("the faces come before their vertices");

    TPolygonMesh mesh;
    if (header.Encoding == TEncoding::Text)
        TTextPly(input, header, options).Read(mesh);
    else
        TBinaryPly(input, header, options).Read(mesh);
    TPolygonMesh::TPart part;
    part.Polygons = mesh.Sizes.size();
    part.HasNormals = !mesh.Normals.empty();
    part.HasTexCoords = !mesh.TexCoords.empty();
    mesh.Parts.push_back(part);
    TFaceArray faces;
    try {
        faces = BuildFaces(mesh, options);
    } catch (const TCornerError& e) {
        fail("face " + std::to_string(e.Polygon + 1) + " refers to vertex " +
             std::to_string(e.Index) + "; " + vertexRange(e.Count));
    }
    if (faces.empty())
        fail(face->Count == 0 && vertex->Count != 0 ? NothingToDraw(vertex->Count, 0)
                                                    : "the file holds no triangles");
    return faces;
}
