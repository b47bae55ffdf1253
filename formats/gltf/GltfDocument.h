#pragma once

// A glTF file as the format lays it out: the container (.gltf JSON, or a
// GLB's chunks), its buffers (the GLB's binary chunk, data URIs, files
// beside it), buffer views and accessors. The reader builds the scene, the
// triangles and the look from it. Nothing in the file is trusted: every
// index is checked against what it names, every accessor's reach against its
// view and every view's against its buffer, before a byte is read.
#include "formats/MeshInput.h"
#include "model/Work.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Gltf {

using TJson = nlohmann::json;

// ---- Reading the JSON safely (each throws TMeshError naming `where`) ----

// A member that must be an array (none: empty).
const TJson& arrayAt(const TJson& object, const char* key, const std::string& where);
// A member that must be an object (none: null).
const TJson* objectAt(const TJson& object, const char* key, const std::string& where);
// A whole number from 0 on, also where written with a fraction of zero
// (1.0), as some writers write every number.
std::optional<std::uint64_t> wholeNumber(const TJson& value);
// A whole number from 0 on (default where missing; none: required).
std::uint64_t wholeAt(const TJson& object, const char* key, const std::string& where,
                      std::optional<std::uint64_t> fallback = std::nullopt);
// An index into a list of `count`, named in messages as `what`.
std::size_t indexAt(const TJson& object, const char* key, std::size_t count, const char* what,
                    const std::string& where);
// A member's string (none, or not a string: empty).
std::string stringAt(const TJson& object, const char* key);
// `N` numbers (default where missing).
template <std::size_t N>
std::array<double, N> numbersAt(const TJson& object, const char* key, const std::string& where,
                                std::array<double, N> fallback) {
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_array() || it->size() != N)
        throw TMeshError(where + ": \"" + key + "\" is not " + std::to_string(N) + " numbers");
    std::array<double, N> values;
    for (std::size_t i = 0; i < N; ++i) {
        if (!(*it)[i].is_number())
            throw TMeshError(where + ": \"" + key + "\" is not " + std::to_string(N) + " numbers");
        values[i] = (*it)[i].get<double>();
    }
    return values;
}

// ---- Accessors ----

enum TComponent : std::uint64_t {
    cByte = 5120,
    cUnsignedByte = 5121,
    cShort = 5122,
    cUnsignedShort = 5123,
    cUnsignedInt = 5125,
    cFloat = 5126,
};

// A vertex number of an index accessor's component type at `p`.
inline std::uint32_t asIndex(std::uint64_t type, const std::byte* p) {
    switch (type) {
    case cUnsignedByte:
        return std::uint32_t(*reinterpret_cast<const std::uint8_t*>(p));
    case cUnsignedShort: {
        std::uint16_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    default: {
        std::uint32_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    }
}

// A vertex attribute's floats, an element every `Stride` bytes from `Data`:
// straight from the buffer where it holds plain floats, otherwise converted
// into `Owned`.
struct TAttribute {
    const std::byte* Data = nullptr;
    std::size_t Stride = 0;
    std::vector<float> Owned;

    bool Empty() const { return Data == nullptr; }
    void Get(std::size_t element, float* values, int count) const {
        std::memcpy(values, Data + element * Stride, sizeof(float) * std::size_t(count));
    }
};

// A primitive's vertex numbers, in its buffer or converted into `Owned`.
struct TIndices {
    const std::byte* Data = nullptr;
    std::size_t Stride = 0;
    std::uint64_t Type = cUnsignedInt;
    std::size_t Count = 0;
    std::vector<std::uint32_t> Owned;
};

// ---- The document ----

class TDocument {
public:
    // Parses the container and its JSON; refuses what is not glTF 2.0. Files
    // it names are read from options.Folder, each told to
    // options.FileOpened first.
    TDocument(TMeshInput& input, const TReadOptions& options);

    const TJson& Json() const { return Json_; }
    const TJson& accessorList() const { return arrayAt(Json_, "accessors", "the file"); }
    const TJson& viewList() const { return arrayAt(Json_, "bufferViews", "the file"); }
    const TJson& meshList() const { return arrayAt(Json_, "meshes", "the file"); }
    const TJson& nodeList() const { return arrayAt(Json_, "nodes", "the file"); }

    // The bytes of buffer view `i`, and its stride (0: tightly packed).
    std::pair<std::span<const std::byte>, std::size_t> view(std::size_t i);
    // The values of accessor `i`, which must be of `components` values an
    // element, as floats; `count` tells how many elements it has.
    TAttribute attribute(std::size_t i, int components, const std::string& what,
                         std::size_t& count);
    // The vertex numbers of index accessor `i`.
    TIndices indices(std::size_t i);

    // Refuses the file where a file it names was cut short while it was read.
    void checkWhole() const;

    static bool isDataUri(const std::string& uri);

private:
    void parseContainer();
    std::span<const std::byte> buffer(std::size_t i);
    std::span<const std::byte> bufferRange(const TJson& object, const std::string& where);
    std::span<const std::byte> namedFile(const std::string& uri, const std::string& where);
    std::pair<std::span<const std::byte>, std::size_t>
    unpacked(std::size_t i, const TJson& packed, const TJson& v, const std::string& where);
    std::pair<std::uint64_t, std::size_t> accessorShape(std::size_t i, int components,
                                                        const std::string& what);
    // An accessor's elements in its view: their bytes, the step between
    // them, and where the first begins.
    struct TViewed {
        std::span<const std::byte> Bytes;
        std::size_t Stride = 0;
        std::uint64_t Offset = 0;
    };
    TViewed viewedElements(const TJson& a, const std::string& where);
    template <class Read> void readElements(std::size_t i, Read read);

    TMeshInput& Input_;
    const TReadOptions& Options_;
    TJson Json_;
    std::span<const std::byte> Bin_;
    std::vector<std::optional<std::span<const std::byte>>> Buffers_;
    std::vector<std::unique_ptr<TMappedInput>> Files_;
    std::vector<std::vector<std::byte>> Decoded_;
    // Views unpacked (meshopt), by number, with their strides.
    std::map<std::size_t, std::pair<std::vector<std::byte>, std::size_t>> Unpacked_;
    std::size_t Charged_ = 0;
    TMemoryCharge Charge_;
};

} // namespace Gltf
