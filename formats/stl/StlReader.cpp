// STL, binary and text. A binary file is told by its size, 84 + 50 N bytes
// for the N facets its header announces, even where its header begins with
// "solid" as text files do; otherwise a file that begins with "solid" is
// text. Each facet's normal goes to its three corners, or the facet's own
// by its winding where the stored one points against it (or has no
// direction); STL has no texture coordinates.
#include "formats/PolygonMesh.h"
#include "formats/TextScan.h"
#include "formats/stl/Stl.h"
#include "model/FaceNormal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t HeaderBytes = 84, FacetBytes = 50;

void noTriangles() {
    throw TMeshError("the file holds no triangles");
}

TFaceArray readBinary(TMeshInput& input, std::uint32_t count, const TReadOptions& options) {
    const std::span<const std::byte> bytes = input.Bytes();
    TFaceArray faces(count);
    const auto convert = [&](std::size_t first, std::size_t end) {
        for (std::size_t f = first; f < end; ++f) {
            if ((f & 0xFFFF) == 0 && options.Stop.stop_requested())
                throw TMeshError("stopped");
            float values[12];
            std::memcpy(values, bytes.data() + HeaderBytes + FacetBytes * f, sizeof values);
            MakeUnit(values[0], values[1], values[2]);
            TFace& face = faces[std::int32_t(f)];
            for (int c = 0; c < 3; ++c) {
                TFaceVertex& v = face.Vertices[c];
                v.Position = {values[3 + 3 * c], values[4 + 3 * c], values[5 + 3 * c]};
                v.Normal = {values[0], values[1], values[2]};
                v.TexCoord = {0, 0};
            }
        }
        GiveNormalsDirection({faces.data() + first, end - first});
        NormalsFollowWinding({faces.data() + first, end - first});
    };
    // In blocks, each shared out among the threads, so the file's pages
    // can go once read.
    constexpr std::size_t blockFacets = std::size_t(1) << 18;
    const unsigned threads = TextScan::threadsFor(options.Threads);
    for (std::size_t first = 0; first < count; first += blockFacets) {
        const std::size_t end = std::min<std::size_t>(count, first + blockFacets);
        const std::size_t pieces =
            std::min<std::size_t>(threads, std::max<std::size_t>(1, (end - first) >> 16));
        TextScan::forEachPiece(pieces, [&](std::size_t i) {
            convert(first + (end - first) * i / pieces, first + (end - first) * (i + 1) / pieces);
        });
        const std::uint64_t read = HeaderBytes + FacetBytes * std::uint64_t(end);
        input.Release(read);
        if (options.Progress != nullptr)
            *options.Progress = read;
    }
    return faces;
}

// The text form: "solid NAME", then facets of "facet normal X Y Z", "outer
// loop", three "vertex X Y Z", "endloop", "endfacet", then "endsolid";
// several solids may follow one another.
class TTextStl {
public:
    TTextStl(TMeshInput& input, const TReadOptions& options)
        : Input_(input), Options_(options),
          Begin_(reinterpret_cast<const char*>(input.Bytes().data())),
          End_(Begin_ + input.Bytes().size()) {}

    TFaceArray Read() {
        // Every facet takes at least this many bytes ("facet normal 0 0 0"
        // and three "vertex 0 0 0", words apart by one space, the words
        // "outer loop", "endloop" and "endfacet" left out, as they may be),
        // so the file's size bounds the faces it can hold.
        constexpr std::size_t leastFacet = 57;
        TFaceArray faces(std::int64_t(std::min<std::size_t>(
            std::size_t(End_ - Begin_) / leastFacet + 1, TFaceArray::MaxLength)));
        std::int32_t count = 0;
        const char* p = TextScan::skipByteOrderMark(Begin_, End_);
        int corner = 3;
        TFace* face = nullptr;
        std::array<float, 3> normal{};
        bool ended = false; // the last solid's endsolid is there
        while ((p = word(p)) < End_) {
            const char* start = p;
            p = wordEnd(p);
            const std::string_view token(start, std::size_t(p - start));
            if (token == "facet") {
                if (corner != 3)
                    fail(start, "a facet with fewer than three vertices");
                p = expect(p, "normal");
                for (float& n : normal)
                    p = number(p, n);
                MakeUnit(normal[0], normal[1], normal[2]);
                if (count == faces.Length())
                    fail(start, "more facets than the file can hold"); // cannot happen
                face = &faces[count++];
                corner = 0;
                ended = false;
            } else if (token == "vertex") {
                if (face == nullptr || corner >= 3)
                    fail(start, "a vertex outside a facet's three");
                TFaceVertex& v = face->Vertices[corner++];
                p = number(p, v.Position.x);
                p = number(p, v.Position.y);
                p = number(p, v.Position.z);
                v.Normal = {normal[0], normal[1], normal[2]};
            } else if (token == "endfacet") {
                if (corner != 3)
                    fail(start, "a facet with fewer than three vertices");
            }
            // Anything else ("outer loop", "endloop", a solid's name) is passed over.
            if (token == "solid" || token == "endsolid") {
                p = TextScan::nextLine(p, End_); // the solid's name
                ended = token == "endsolid";
            }
            if (p - Reported_ > (std::ptrdiff_t(1) << 24))
                progress(p);
        }
        if (corner != 3)
            fail(End_, "cut short inside a facet");
        // People's files sometimes lack it, so the file reads; but a file
        // being written lacks it too, which the user is told.
        if (!ended && count != 0 && Options_.Warnings != nullptr)
            Options_.Warnings->push_back(std::string(EndsWithoutEndsolid));
        progress(End_);
        faces.Truncate(count);
        GiveNormalsDirection({faces.data(), std::size_t(faces.Length())});
        NormalsFollowWinding({faces.data(), std::size_t(faces.Length())});
        return faces;
    }

private:
    const char* word(const char* p) const {
        while (p < End_ && (TextScan::isSpace(*p) || *p == '\n'))
            ++p;
        return p;
    }
    const char* wordEnd(const char* p) const {
        while (p < End_ && !TextScan::isSpace(*p) && *p != '\n')
            ++p;
        return p;
    }
    const char* expect(const char* p, std::string_view keyword) const {
        const char* start = word(p);
        const char* end = wordEnd(start);
        if (std::string_view(start, std::size_t(end - start)) != keyword)
            fail(start, "\"" + std::string(keyword) + "\" expected");
        return end;
    }
    const char* number(const char* p, float& value) const {
        const char* start = word(p);
        const char* end = TextScan::parseFloat(start, End_, value);
        if (end == nullptr || (end < End_ && !TextScan::isSpace(*end) && *end != '\n'))
            fail(start, start < End_ ? "a number expected" : "cut short inside a facet");
        return end;
    }
    void progress(const char* p) {
        Reported_ = p;
        Input_.Release(std::uint64_t(p - Begin_));
        if (Options_.Progress != nullptr)
            *Options_.Progress = std::uint64_t(p - Begin_);
        if (Options_.Stop.stop_requested())
            throw TMeshError("stopped");
    }
    [[noreturn]] void fail(const char* at, const std::string& why) const {
        throw TMeshError("line " + std::to_string(1 + TextScan::countLines(Begin_, at)) + ": " +
                         why);
    }

    TMeshInput& Input_;
    const TReadOptions& Options_;
    const char* Begin_;
    const char* End_;
    const char* Reported_ = Begin_;
};

// Text: after an optional byte-order mark it begins with "solid", a name
// of any bytes but NUL to the line's end, then "facet" or "endsolid". A
// binary file's header may begin with "solid" too, its numbers not so.
bool isText(std::span<const std::byte> bytes) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* end = p + bytes.size();
    p = TextScan::skipByteOrderMark(p, end);
    while (p < end && (TextScan::isSpace(*p) || *p == '\n'))
        ++p;
    if (end - p < 5 || std::memcmp(p, "solid", 5) != 0)
        return false;
    const char* nameEnd = std::find(p, std::min(end, p + 65536), '\n');
    if (std::find(p, nameEnd, '\0') != nameEnd)
        return false;
    for (p = nameEnd; p < end && (TextScan::isSpace(*p) || *p == '\n');)
        ++p;
    const auto startsWith = [&](std::string_view word) {
        return std::size_t(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
    };
    return p == end || startsWith("facet") || startsWith("endsolid");
}

} // namespace

TFaceArray ReadStl(TMeshInput& input, const TReadOptions& options) {
    const std::span<const std::byte> bytes = input.Bytes();
    std::uint32_t count = 0;
    if (bytes.size() >= HeaderBytes)
        std::memcpy(&count, bytes.data() + 80, 4);
    const std::uint64_t binaryBytes = HeaderBytes + FacetBytes * std::uint64_t(count);
    TFaceArray faces;
    if (bytes.size() >= HeaderBytes && bytes.size() == binaryBytes) {
        faces = readBinary(input, count, options);
    } else if (isText(bytes)) {
        faces = TTextStl(input, options).Read();
    } else if (bytes.size() < HeaderBytes) {
        throw TMeshError("cut short: " + std::to_string(bytes.size()) +
                         " bytes, fewer than a binary STL header's 84");
    } else if (bytes.size() < binaryBytes) {
        throw TMeshError("cut short: " + std::to_string(count) + " facets announced, " +
                         std::to_string((bytes.size() - HeaderBytes) / FacetBytes) + " present");
    } else {
        faces = readBinary(input, count, options); // bytes after the facets are not read
    }
    if (faces.empty())
        noTriangles();
    return faces;
}
