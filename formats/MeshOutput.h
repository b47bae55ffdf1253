#pragma once

// What our writers share: the bytes of an output gathered and handed on in
// large writes, numbers as text, and corners with t turned.

#include "files/OutputFile.h"
#include "formats/DistinctCorners.h"
#include "model/Face.h"
#include "model/ModelLook.h"
#include "model/PointCloud.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

// A model that cannot be written in the format asked for.
class TExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes gathered for the output and handed to it in large writes.
class TBufferedOutput {
public:
    explicit TBufferedOutput(const std::filesystem::path& output) : File_(output) {
        Buffer_.reserve(Block + 4096);
    }
    std::string& Buffer() { return Buffer_; }
    // Hands the bytes gathered on once there are enough of them.
    void Spill() {
        if (Buffer_.size() >= Block)
            flush();
    }
    void Commit() {
        flush();
        File_.Commit();
    }

private:
    static constexpr std::size_t Block = std::size_t(4) << 20;
    void flush() {
        File_.Write(Buffer_);
        Buffer_.clear();
    }
    TOutputFile File_;
    std::string Buffer_;
};

template <class T> void AppendBinary(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Point `i` of `cloud`'s position as three floats, or where the cloud is
// held about an origin, as three doubles about none (PlacedCoordinate).
void AppendCloudPosition(std::string& bytes, const TPointCloud& cloud, std::size_t i);

// A float as text that reads back as the same float: the shortest such
// text, never more than 9 significant digits.
void AppendNumber(std::string& text, float value);

// Text as it goes into an XML attribute or element: &, " and < escaped.
std::string XmlText(const std::string& text);

// A relative path as a URI: bytes other than letters, digits and "-._~"
// escaped (%20), '/' kept.
std::string UriOfPath(const std::string& path);

// The corner as OBJ, PLY, Collada and X3D files have it: t = 0 at the
// picture's bottom edge.
TFaceVertex TurnedCorner(const TFace& face, int corner);

// A corner's position alone, its texture coordinate alone (t turned as in
// TurnedCorner), its normal alone, the rest zero: for formats that number
// each apart, so that each is written once.
TFaceVertex PositionAlone(const TFace& face, int corner);
TFaceVertex TexCoordAlone(const TFace& face, int corner);
TFaceVertex NormalAlone(const TFace& face, int corner);

// Each face's corners as numbers into several lists (positions, normals,
// ...), each corner's numbers in the order of `lists`, after a space each,
// then `afterFace`.
void AppendIndicesApart(TBufferedOutput& out, std::initializer_list<const TDistinctCorners*> lists,
                        std::size_t faces, const char* afterFace);
// The same for faces [first, first + count), each corner's number in
// `extra` (three a face, where not empty) after the lists'.
void AppendIndicesApart(TBufferedOutput& out, std::initializer_list<const TDistinctCorners*> lists,
                        std::size_t first, std::size_t count, const char* afterFace,
                        std::span<const std::uint32_t> extra = {});

// Each distinct corner's values (`values` picks them from the corner), each
// after a space as AppendNumber writes it; the buffer handed on as it fills.
template <class Values>
void AppendVertices(TBufferedOutput& out, const TDistinctCorners& corners, Values values) {
    for (std::size_t v = 0; v < corners.Count(); ++v) {
        for (const float value : values(corners.Vertex(v)))
            AppendNumber(out.Buffer(), value);
        out.Spill();
    }
}

// The vertices of a model whose corners have colours: each distinct
// corner once, and once more for each other colour its corners have.
struct TColouredVertices {
    std::vector<std::uint32_t> Distinct; // the distinct corner each vertex is
    std::vector<TCornerColour> Colours;  // and its colour
    std::vector<std::uint32_t> Of;       // each corner's vertex, three a face
};
TColouredVertices ColouredVertices(const TDistinctCorners& corners, std::size_t faces,
                                   std::span<const TCornerColour> colours);

// The distinct colours of the corners, each once in the order first met
// (as 0xRRGGBBAA), and each corner's number among them.
struct TColourList {
    std::vector<std::uint32_t> Colours;
    std::vector<std::uint32_t> Of;
};
TColourList ColourList(std::span<const TCornerColour> colours);
// Each colour of the list as four numbers from 0 to 1, after a space each.
void AppendColours(std::string& text, const TColourList& list);

// The diffuse colour a material is written with where the format holds one
// colour for its faces: white where the corner colours hold it already,
// its base colour, or the grey of faces without one.
std::array<float, 4> DiffuseOf(const TMaterial& material, bool cornerColours);

// Each face's three vertex numbers (each `times` times), after a space
// each, then `afterFace`.
void AppendIndices(TBufferedOutput& out, const TDistinctCorners& corners, std::size_t faces,
                   const char* afterFace, int times = 1);

inline std::array<float, 3> PositionOf(const TFaceVertex& v) {
    return {v.Position.x, v.Position.y, v.Position.z};
}
inline std::array<float, 3> NormalOf(const TFaceVertex& v) {
    return {v.Normal.x, v.Normal.y, v.Normal.z};
}
inline std::array<float, 2> TexCoordOf(const TFaceVertex& v) {
    return {v.TexCoord.s, v.TexCoord.t};
}
