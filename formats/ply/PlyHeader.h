#pragma once

// A PLY file's header: its encoding, and its elements with their counts and
// properties, each vertex and face property's role in a mesh marked. The
// data that follows is the reader's (PlyReader.cpp).
#include "formats/MeshInput.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ply {

enum class TType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// The type of a property's type name ("uchar", "float32", ...), or none.
std::optional<TType> typeNamed(std::string_view name);
// Bytes of a value of the type.
std::size_t sizeOf(TType type);
bool isInteger(TType type);

// What a vertex property is for.
enum class TRole {
    None,
    X,
    Y,
    Z,
    NX,
    NY,
    NZ,
    U,
    V,
    Red,
    Green,
    Blue,
    Alpha,
    Indices,
    Strip,
    FaceTexCoords
};

bool isColour(TRole role);
// The role of a vertex property of the name.
TRole vertexRole(std::string_view name);

struct TProperty {
    std::string Name;
    TType Type = TType::Float32;
    bool List = false;
    TType CountType = TType::UInt8;
    TRole Role = TRole::None;
};

struct TElement {
    std::string Name;
    std::uint64_t Count = 0;
    std::vector<TProperty> Properties;
    bool IsVertex = false, IsFace = false, IsStrips = false; // faces: polygons or strips
    // Bytes of one binary record with every list empty.
    std::size_t LeastBytes() const {
        std::size_t bytes = 0;
        for (const TProperty& p : Properties)
            bytes += p.List ? sizeOf(p.CountType) : sizeOf(p.Type);
        return bytes;
    }
    bool FixedSize() const {
        return std::none_of(Properties.begin(), Properties.end(),
                            [](const TProperty& p) { return p.List; });
    }
};

enum class TEncoding { Text, Little, Big };

struct THeader {
    TEncoding Encoding = TEncoding::Text;
    std::vector<TElement> Elements;
    std::size_t DataStart = 0; // byte offset of the first element's data
};

// The header at the start of `bytes`; throws TMeshError naming the line
// where it is not a PLY header, or where it does not end.
THeader readHeader(std::span<const std::byte> bytes);

} // namespace Ply
