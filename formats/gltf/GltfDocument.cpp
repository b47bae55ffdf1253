/*
 * Opens a glTF 2.0 document, plain JSON or GLB, and turns its accessors into strided runs of bytes
 * that a mesh reader can walk. The constructor parses the container and checks the version;
 * buffers are loaded or decoded later, at first use, and kept. A request goes from accessor to
 * view to buffer, and each step checks its range against the one below. Results point straight
 * into the file's bytes where their form allows it, otherwise into floats or 32-bit indices of
 * their own. The accessor checks must come before the reading, which divides by element sizes and
 * trusts indices already tested.
 */
#include "formats/gltf/GltfDocument.h"

#include "files/NamedFile.h"
#include "files/Readable.h"
#include "formats/Formats.h"
#include "formats/gltf/GltfUri.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace Gltf {

namespace {

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

} // namespace

// ---- Reading the JSON safely ----

// A member that must be an array of it (none: empty).
const TJson& arrayAt(const TJson& object, const char* key, const std::string& where) {
    // Static because a reference to it is returned and must outlive the call.
    static const TJson empty = TJson::array();
    const auto it = object.find(key);
    if (it == object.end())
        return empty;
    if (!it->is_array())
        fail(where + ": \"" + key + "\" is not an array");
    return *it;
}

// A member that must be an object (none: null).
const TJson* objectAt(const TJson& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end())
        return nullptr;
    if (!it->is_object())
        fail(where + ": \"" + key + "\" is not an object");
    return &*it;
}

// A whole number from 0 on, also where written with a fraction of zero
// (1.0), as some writers write every number.
std::optional<std::uint64_t> wholeNumber(const TJson& value) {
    // The parser stores a whole number without a minus sign as unsigned, so a negative one such as
    // -3 passes both tests and gives nothing.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Below 2^53 a double holds every whole number exactly, so the conversion loses nothing:
        // 1.0 gives 1, while 1.5 is refused. NaN fails the first comparison.
        if (d >= 0 && d < 9007199254740992.0 && d == std::floor(d))
            return std::uint64_t(d);
    }
    return std::nullopt;
}

// A whole number from 0 on (default where missing; none: required).
std::uint64_t wholeAt(const TJson& object, const char* key, const std::string& where,
                      std::optional<std::uint64_t> fallback) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (!fallback)
            fail(where + " has no \"" + key + "\"");
        return *fallback;
    }
    const std::optional<std::uint64_t> n = wholeNumber(*it);
    if (!n)
        fail(where + "'s \"" + key + "\" is " + Readable(it->dump(), 30) +
             ", not a whole number from 0 on");
    return *n;
}

// An index into a list of `count`, named in messages as `what`.
std::size_t indexAt(const TJson& object, const char* key, std::size_t count, const char* what,
                    const std::string& where) {
    const std::uint64_t i = wholeAt(object, key, where);
    // With a count of 0 every index is refused, so an index that comes back can be used on the
    // list without another test.
    if (i >= count)
        fail(where + " names " + what + " " + std::to_string(i) + " of " + std::to_string(count));
    return std::size_t(i);
}

// A missing member and one that is not a string both come back empty. Callers cannot tell them
// apart, which is why parseContainer looks separately at a version given as a number.
std::string stringAt(const TJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

// ---- Accessors ----

std::size_t componentSize(std::uint64_t type) {
    // 0 marks an unknown type. accessorShape refuses it, so that the element sizes used later as
    // divisors are never zero.
    switch (type) {
    case cByte:
    case cUnsignedByte:
        return 1;
    case cShort:
    case cUnsignedShort:
        return 2;
    case cUnsignedInt:
    case cFloat:
        return 4;
    default:
        return 0;
    }
}

// An unknown shape gives 0, which matches no positive number of components and so fails the
// comparison in accessorShape.
int componentsOf(const std::string& type) {
    if (type == "SCALAR")
        return 1;
    if (type == "VEC2")
        return 2;
    if (type == "VEC3")
        return 3;
    if (type == "VEC4")
        return 4;
    if (type == "MAT2")
        return 4;
    if (type == "MAT3")
        return 9;
    if (type == "MAT4")
        return 16;
    return 0;
}

// Copies the bytes instead of casting the pointer, since a value in a file may lie at an address
// not aligned for its type. The bytes are taken in the machine's own order.
template <class T> T load(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// One component as a float: normalised integers as the format maps them
// to [-1, 1] or [0, 1], others as they are.
template <class T> float asFloat(const std::byte* p, bool normalized) {
    const T value = load<T>(p);
    if constexpr (std::is_same_v<T, float>) {
        return value;
    } else {
        if (!normalized)
            return float(value);
        // Signed types have one value more below zero than above: -128 / 127 is about -1.008, so
        // the result is held at -1. An unsigned byte of 51 gives 51 / 255 = 0.2, and the lower
        // bound never touches it.
        constexpr double largest = double(std::numeric_limits<T>::max());
        return float(std::max(double(value) / largest, -1.0));
    }
}

// Copies `count` elements of `components` values from `from` (one every
// `stride` bytes) into `to`, as floats.
template <class T>
void copyFloats(const std::byte* from, std::size_t stride, std::size_t count, int components,
                bool normalized, float* to) {
    // The stride leads from element to element in the source, while the components of one element
    // lie side by side. The output is packed without gaps.
    for (std::size_t i = 0; i < count; ++i, from += stride)
        for (int c = 0; c < components; ++c)
            *to++ = asFloat<T>(from + std::size_t(c) * sizeof(T), normalized);
}

void copyFloats(std::uint64_t type, const std::byte* from, std::size_t stride, std::size_t count,
                int components, bool normalized, float* to) {
    switch (type) {
    case cByte:
        return copyFloats<std::int8_t>(from, stride, count, components, normalized, to);
    case cUnsignedByte:
        return copyFloats<std::uint8_t>(from, stride, count, components, normalized, to);
    case cShort:
        return copyFloats<std::int16_t>(from, stride, count, components, normalized, to);
    case cUnsignedShort:
        return copyFloats<std::uint16_t>(from, stride, count, components, normalized, to);
    case cUnsignedInt:
        return copyFloats<std::uint32_t>(from, stride, count, components, normalized, to);
    // Stands for cFloat: attribute() calls this after accessorShape has refused every type
    // componentSize does not know. Floats have no normalised form, hence the false.
    default:
        return copyFloats<float>(from, stride, count, components, false, to);
    }
}

} // namespace

// Once this returns, the JSON is an object and its version 2.x; anything else has thrown. No
// buffer has been read yet, so a bad uri or a short buffer shows up at the first request that
// needs it.
TDocument::TDocument(TMeshInput& input, const TReadOptions& options)
    : Input_(input), Options_(options) {
    parseContainer();
}

// Letter case does not matter, and a uri shorter than five characters is simply compared as it is.
// buffer() asks this after decoding has failed, to tell a malformed data URI from a file name.
bool TDocument::isDataUri(const std::string& uri) {
    return LowerCase(uri.substr(0, 5)) == "data:";
}

// Looks at the files mapped so far, so it tells something about the data only when called after
// that data has been read.
void TDocument::checkWhole() const {
    for (const auto& file : Files_)
        if (file->CutShort())
            fail("a file it names was cut short while it was read");
}

// Hands `read` the accessor's elements as runs of bytes: first its view
// (where it has one), then its sparse substitutes one by one.
template <class Read> void TDocument::readElements(std::size_t i, Read read) {
    // `read` gets the address of the first element, the stride, the number of that element and how
    // many follow from there. The accessor must have passed accessorShape: `i` is used unchecked
    // here, and elementSize is divided by below.
    const std::string where = "accessor " + std::to_string(i);
    const TJson& a = accessorList()[i];
    const std::uint64_t type = wholeAt(a, "componentType", where);
    const std::size_t elementSize =
        componentSize(type) * std::size_t(componentsOf(stringAt(a, "type")));
    const std::size_t count = std::size_t(wholeAt(a, "count", where));
    // Without a view nothing is handed over for the base elements. They count as zeros, so the
    // caller must have zeroed its room beforehand.
    if (a.find("bufferView") != a.end()) {
        const TViewed viewed = viewedElements(a, where);
        // viewedElements does not test the offset of an accessor with no elements, so no address
        // is made from it here.
        if (count != 0)
            read(viewed.Bytes.data() + viewed.Offset, viewed.Stride, 0, count);
    }
    const TJson* sparse = objectAt(a, "sparse", where);
    if (sparse == nullptr)
        return;
    const std::string sparseWhere = where + ", sparse";
    const std::uint64_t substitutes = wholeAt(*sparse, "count", sparseWhere);
    const TJson* at = objectAt(*sparse, "indices", sparseWhere);
    const TJson* values = objectAt(*sparse, "values", sparseWhere);
    if (at == nullptr || values == nullptr)
        fail(sparseWhere + " has no indices or values");
    const std::uint64_t atType = wholeAt(*at, "componentType", sparseWhere);
    // These three types also make atSize 1, 2 or 4, so the division in the range check below
    // cannot be by zero.
    if (atType != cUnsignedByte && atType != cUnsignedShort && atType != cUnsignedInt)
        fail(sparseWhere + ": indices of component type " + std::to_string(atType));
    const auto [atBytes, atStride] =
        view(indexAt(*at, "bufferView", viewList().size(), "buffer view", sparseWhere));
    const auto [valueBytes, valueStride] =
        view(indexAt(*values, "bufferView", viewList().size(), "buffer view", sparseWhere));
    const std::uint64_t atOffset = wholeAt(*at, "byteOffset", sparseWhere, 0);
    const std::uint64_t valueOffset = wholeAt(*values, "byteOffset", sparseWhere, 0);
    const std::size_t atSize = componentSize(atType);
    // Subtracting and dividing avoids a product that could overflow with counts from the file.
    // With 10 bytes, an offset of 4 and 2-byte indices, (10 - 4) / 2 = 3 substitutes fit.
    if (atOffset > atBytes.size() || (atBytes.size() - atOffset) / atSize < substitutes ||
        valueOffset > valueBytes.size() ||
        (valueBytes.size() - valueOffset) / elementSize < substitutes)
        fail(sparseWhere + ": " + std::to_string(substitutes) +
             " substitutes reach past their views");
    for (std::size_t k = 0; k < substitutes; ++k) {
        const std::uint32_t element = asIndex(atType, atBytes.data() + atOffset + k * atSize);
        // The caller writes at this position in room made for `count` elements, so a larger one
        // would land outside it.
        if (element >= count)
            fail(sparseWhere + ": element " + std::to_string(element) + " of " +
                 std::to_string(count));
        // A run of one element, written over what the base view gave; this is why the view has to
        // be read first. Where an element is named twice, the later substitute stays.
        read(valueBytes.data() + valueOffset + k * elementSize, elementSize, element, 1);
    }
}

// The first four bytes decide between GLB and plain JSON, not the file's name. Either way `json`
// ends up as the text to parse, and Bin_ is set only where a GLB has a binary second chunk.
void TDocument::parseContainer() {
    const std::span<const std::byte> bytes = Input_.Bytes();
    std::span<const std::byte> json = bytes;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
        // 12 bytes of file header and the 8 that head the first chunk: with these present, the
        // loads below stay inside the file.
        if (bytes.size() < 20)
            fail("cut short: " + std::to_string(bytes.size()) +
                 " bytes, fewer than a GLB header's 20");
        const auto version = load<std::uint32_t>(bytes.data() + 4);
        const auto length = load<std::uint32_t>(bytes.data() + 8);
        if (version != 2)
            fail("GLB version " + std::to_string(version) + ", not 2");
        if (length > bytes.size())
            fail("cut short: " + std::to_string(bytes.size()) + " of the " +
                 std::to_string(length) + " bytes its header announces");
        std::size_t at = 12;
        // The announced length is the limit from here on, so bytes after it are ignored. The loop
        // condition also keeps length - at - 8 below from going under zero.
        for (int chunk = 0; at + 8 <= length; ++chunk) {
            const auto size = load<std::uint32_t>(bytes.data() + at);
            const auto type = load<std::uint32_t>(bytes.data() + at + 4);
            if (size > length - at - 8)
                fail("chunk " + std::to_string(chunk) + " reaches past the file's end");
            const std::span<const std::byte> data = bytes.subspan(at + 8, size);
            if (chunk == 0 && type != 0x4E4F534A)
                fail("the GLB file's first chunk is not JSON");
            if (chunk == 0)
                json = data;
            else if (chunk == 1 && type == 0x004E4942)
                Bin_ = data;
            // The size check above keeps the sum within `length`, so it cannot wrap. A first chunk
            // of 100 bytes moves `at` from 12 to 120.
            at += 8 + size;
        }
        // A chunk's data starts at byte 20 or later, so an unchanged pointer means that the loop
        // took no chunk, as with an announced length of 12.
        if (json.data() == bytes.data())
            fail("the GLB file has no JSON chunk");
    }
    const char* text = reinterpret_cast<const char*>(json.data());
    std::size_t size = json.size();
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        size -= 3;
    }
    // With exceptions turned off, malformed text gives a discarded value instead of the JSON
    // library's own exception, and the reader reports it as a TMeshError like its other failures.
    Json_ = TJson::parse(text, text + size, nullptr, false);
    if (Json_.is_discarded() || !Json_.is_object())
        fail("not a glTF file: its JSON does not parse");
    const TJson* asset = objectAt(Json_, "asset", "the file");
    const std::string version = asset != nullptr ? stringAt(*asset, "version") : "";
    // glTF 1.0 (whose version some files give as a number, 1).
    bool numberOne = false;
    if (asset != nullptr && asset->contains("version") && (*asset)["version"].is_number())
        numberOne = (*asset)["version"].template get<double>() < 2;
    // A type of its own, thrown before the general version check, so that a caller can tell a 1.0
    // file from a broken one.
    if (version.substr(0, 2) == "1." || numberOne)
        throw TReadByLibrary("a glTF 1.0 file (read by the asset library)");
    if (version.substr(0, 2) != "2.")
        fail("not a glTF 2.0 file (asset.version is not 2.x)");
    // One empty slot for each buffer, filled by buffer() at first use. The number of slots is also
    // the bound that bufferRange tests buffer indices against.
    Buffers_.resize(arrayAt(Json_, "buffers", "the file").size());
}

// `i` must be below Buffers_.size(). The slot is filled only at the end, after every check, so a
// buffer that failed is never taken for a loaded one.
std::span<const std::byte> TDocument::buffer(std::size_t i) {
    if (Buffers_[i])
        return *Buffers_[i];
    const std::string where = "buffer " + std::to_string(i);
    const TJson& b = arrayAt(Json_, "buffers", "the file")[i];
    if (!b.is_object())
        fail(where + " is not an object");
    const std::uint64_t length = wholeAt(b, "byteLength", where);
    std::span<const std::byte> bytes;
    const auto uri = b.find("uri");
    if (uri == b.end()) {
        // Only the first buffer may stand for the GLB's binary chunk. The null pointer means there
        // was no such chunk; an empty one still has an address.
        if (i != 0 || Bin_.data() == nullptr)
            fail(where + " has no data (no uri, and no GLB binary chunk)");
        bytes = Bin_;
    } else if (!uri->is_string()) {
        fail(where + ": its uri is not a string");
    } else if (std::optional<std::vector<std::byte>> data = DataUriBytes(uri->get<std::string>())) {
        // Decoded_ owns the bytes and the span merely looks at them. Moving a vector keeps its
        // storage in place, so the span holds as more buffers are decoded.
        Decoded_.push_back(std::move(*data));
        bytes = Decoded_.back();
    } else if (isDataUri(uri->get<std::string>())) {
        fail(where + ": its data URI is not as URIs of data are written "
                     "(data:...;base64, then base64 digits)");
    } else {
        bytes = namedFile(uri->get<std::string>(), where);
    }
    if (bytes.size() < length)
        fail(where + " holds " + std::to_string(bytes.size()) + " bytes, fewer than its " +
             std::to_string(length));
    // Bytes beyond the declared length are cut off, such as the padding of a GLB chunk: of 104
    // bytes with a byteLength of 102, views can reach 102.
    Buffers_[i] = bytes.first(std::size_t(length));
    return *Buffers_[i];
}

std::span<const std::byte> TDocument::namedFile(const std::string& uri, const std::string& where) {
    // Tested on the raw uri, before anything is decoded or looked up on disk.
    if (HasUriScheme(uri))
        fail("refused to read \"" + Readable(uri, 100) + "\": it is not a local file");
    const std::optional<std::string> name = DecodeUri(uri);
    if (!name)
        fail(where + ": its uri \"" + Readable(uri, 100) + "\" is not a valid URI");
    try {
        const std::filesystem::path path = NamedFile(Options_.Folder, *name);
        // Told before the file is read, so limits can grow to take it.
        struct stat st;
        // Where stat fails the callback is left out and opening goes on, so that the failure is
        // reported from there.
        if (Options_.FileOpened && ::stat(path.c_str(), &st) == 0)
            Options_.FileOpened(std::uint64_t(st.st_size), TFileId{st.st_dev, st.st_ino});
        // The mapping is kept for as long as the document keeps Files_, because the spans returned
        // here and stored in Buffers_ point into it.
        Files_.push_back(std::make_unique<TMappedInput>(path));
        return Files_.back()->Bytes();
    } catch (const TFileError& e) {
        // A file error becomes a TMeshError. A message that starts with "refused" goes out
        // unchanged; others are given the name of the file first.
        const std::string why = e.what();
        fail(why.rfind("refused", 0) == 0
                 ? why
                 : "cannot read \"" + Readable(*name, 100) + "\", which it names: " + why);
    }
}

// The bytes `object` names in a buffer (its buffer, byteOffset and
// byteLength: a view's, or a packed view's source), checked to lie within it.
std::span<const std::byte> TDocument::bufferRange(const TJson& object, const std::string& where) {
    const std::span<const std::byte> bytes =
        buffer(indexAt(object, "buffer", Buffers_.size(), "buffer", where));
    const std::uint64_t offset = wholeAt(object, "byteOffset", where, 0);
    const std::uint64_t length = wholeAt(object, "byteLength", where);
    // Compares with what is left after the offset, since offset + length could wrap. In a buffer
    // of 100 bytes, offset 90 leaves 10, so a length of 20 is refused.
    if (offset > bytes.size() || length > bytes.size() - offset)
        fail(where + " reaches past its buffer's " + std::to_string(bytes.size()) + " bytes");
    return bytes.subspan(std::size_t(offset), std::size_t(length));
}

// A view packed by meshoptimizer: its elements unpacked from the bytes the
// extension names (once, however often it is asked for), after every
// count has been checked against the view and the packed bytes.
std::pair<std::span<const std::byte>, std::size_t>
TDocument::unpacked(std::size_t i, const TJson& packed, const TJson& v, const std::string& where) {
    if (const auto found = Unpacked_.find(i); found != Unpacked_.end())
        return {found->second.first, found->second.second};
    // The packed bytes come from the buffer the extension names. The view's own buffer is not
    // loaded at all; from the view itself just byteLength and byteStride are used.
    const std::span<const std::byte> source = bufferRange(packed, where);
    const std::uint64_t stride = wholeAt(packed, "byteStride", where);
    const std::uint64_t count = wholeAt(packed, "count", where);
    const std::string mode = stringAt(packed, "mode"), filter = stringAt(packed, "filter");
    const std::uint64_t viewLength = wholeAt(v, "byteLength", where);
    // The order matters: stride 0 is ruled out before the division, and the quotient bounds count
    // before the product is formed. For a view of 120 bytes and stride 12, count 10 passes, while
    // 9 makes 108 and is refused.
    if (stride == 0 || stride > 256 || count > viewLength / stride || count * stride != viewLength)
        fail(where + ": " + std::to_string(count) + " elements of " + std::to_string(stride) +
             " bytes do not make the view's " + std::to_string(viewLength));
    std::vector<std::byte> out(std::size_t(count * stride));
    // Set is given the total of all views unpacked so far, not the size of this one.
    Charged_ += out.size();
    Charge_.Set(Charged_);
    const auto* from = reinterpret_cast<const unsigned char*>(source.data());
    const std::size_t length = source.size();
    int failed = 0;
    if (mode == "ATTRIBUTES") {
        // meshoptimizer asserts its rules on strides and counts instead of returning an error, so
        // they are checked here, before each decoder is called.
        if (stride % 4 != 0)
            fail(where + ": a stride of " + std::to_string(stride) + " bytes, not a multiple of 4");
        failed = meshopt_decodeVertexBuffer(out.data(), count, stride, from, length);
    } else if (mode == "TRIANGLES" || mode == "INDICES") {
        if (stride != 2 && stride != 4)
            fail(where + ": indices of " + std::to_string(stride) + " bytes");
        if (mode == "TRIANGLES" && count % 3 != 0)
            fail(where + ": " + std::to_string(count) + " indices, not whole triangles");
        failed = mode == "TRIANGLES"
                     ? meshopt_decodeIndexBuffer(out.data(), count, stride, from, length)
                     : meshopt_decodeIndexSequence(out.data(), count, stride, from, length);
    } else {
        fail(where + ": unknown mode \"" + Readable(mode, 40) + "\"");
    }
    if (failed != 0)
        fail(where + ": its packed bytes do not unpack (meshoptimizer's error " +
             std::to_string(failed) + ")");
    // Filters work in place on the decoded elements, so they come after the check for failure.
    // Each has its own strides, and none is accepted for indices; a filter that fits no branch is
    // refused by the last one.
    if (filter == "OCTAHEDRAL" && mode == "ATTRIBUTES" && (stride == 4 || stride == 8))
        meshopt_decodeFilterOct(out.data(), count, stride);
    else if (filter == "QUATERNION" && mode == "ATTRIBUTES" && stride == 8)
        meshopt_decodeFilterQuat(out.data(), count, stride);
    else if (filter == "EXPONENTIAL" && mode == "ATTRIBUTES")
        meshopt_decodeFilterExp(out.data(), count, stride);
    else if (!filter.empty() && filter != "NONE")
        fail(where + ": filter \"" + Readable(filter, 40) + "\" on elements of " +
             std::to_string(stride) + " bytes, which the extension does not allow");
    const std::uint64_t own = wholeAt(v, "byteStride", where, 0);
    auto& kept = Unpacked_[i];
    // The map takes over the bytes, and the returned span points to them. An entry is not replaced
    // later, since the lookup at the top answers repeated requests.
    kept = {std::move(out), std::size_t(own)};
    return {kept.first, kept.second};
}

// The bytes of buffer view `i`, and its stride (0: tightly packed).
std::pair<std::span<const std::byte>, std::size_t> TDocument::view(std::size_t i) {
    const std::string where = "buffer view " + std::to_string(i);
    const TJson& v = arrayAt(Json_, "bufferViews", "the file")[i];
    if (!v.is_object())
        fail(where + " is not an object");
    // A packed view is answered from its extension, before the view's own range is looked at.
    if (const TJson* extensions = objectAt(v, "extensions", where); extensions != nullptr)
        for (const char* name : {"EXT_meshopt_compression", "KHR_meshopt_compression"})
            if (const TJson* packed = objectAt(*extensions, name, where))
                return unpacked(i, *packed, v, where + " (" + name + ")");
    const std::span<const std::byte> bytes = bufferRange(v, where);
    const std::uint64_t stride = wholeAt(v, "byteStride", where, 0);
    if (stride > 252)
        fail(where + ": a stride of " + std::to_string(stride) + " bytes, more than 252");
    return {bytes, std::size_t(stride)};
}

// The values of accessor `i`, which must be of `components` values an
// element, as floats; `count` tells how many elements it has.
TAttribute TDocument::attribute(std::size_t i, int components, const std::string& what,
                                std::size_t& count) {
    const auto shape = accessorShape(i, components, what);
    const std::uint64_t type = shape.first;
    const std::size_t elements = shape.second;
    count = elements;
    TAttribute values;
    const TJson& a = accessorList()[i];
    // Plain floats in a view need no conversion, so the result points into the document's bytes
    // and must not outlive them. Substitutes would have to be written over those bytes, so sparse
    // accessors take the copying way.
    if (type == cFloat && a.find("sparse") == a.end() && a.find("bufferView") != a.end()) {
        readElements(i, [&](const std::byte* from, std::size_t stride, std::size_t, std::size_t) {
            values.Data = from;
            values.Stride = stride;
        });
        // Still null where the accessor has no elements, as `read` is then not called; the code
        // below returns an empty result with the usual stride.
        if (values.Data != nullptr)
            return values;
    }
    // The zeros are the values of every element that neither a view nor a substitute supplies.
    values.Owned.assign(elements * std::size_t(components), 0.0f);
    const auto flag = a.find("normalized");
    const bool normalized = flag != a.end() && flag->is_boolean() && flag->get<bool>();
    readElements(i,
                 [&](const std::byte* from, std::size_t stride, std::size_t first, std::size_t n) {
                     // `first` counts elements, not floats: a substitute for element 5 of a
                     // three-component accessor goes to floats 15 to 17.
                     copyFloats(type, from, stride, n, components, normalized,
                                values.Owned.data() + first * std::size_t(components));
                 });
    // Data points into the result's own storage here, so it is set after Owned has its final size.
    values.Data = reinterpret_cast<const std::byte*>(values.Owned.data());
    values.Stride = sizeof(float) * std::size_t(components);
    return values;
}

TIndices TDocument::indices(std::size_t i) {
    const auto shape = accessorShape(i, 1, "indices");
    const std::uint64_t type = shape.first;
    const std::size_t count = shape.second;
    if (type != cUnsignedByte && type != cUnsignedShort && type != cUnsignedInt)
        fail("accessor " + std::to_string(i) + ": indices of component type " +
             std::to_string(type));
    TIndices values;
    // Indices used in place keep the file's width, so whoever reads them must go by Type and
    // Stride together.
    values.Count = count;
    values.Type = type;
    const TJson& a = accessorList()[i];
    if (a.find("sparse") == a.end() && a.find("bufferView") != a.end()) {
        readElements(i, [&](const std::byte* from, std::size_t stride, std::size_t, std::size_t) {
            values.Data = from;
            values.Stride = stride;
        });
        if (values.Data != nullptr || count == 0)
            return values;
    }
    // Sparse indices, or ones without a view, are widened to 32 bits in a copy of their own,
    // starting from zeros.
    values.Owned.assign(count, 0);
    readElements(i,
                 [&](const std::byte* from, std::size_t stride, std::size_t first, std::size_t n) {
                     for (std::size_t k = 0; k < n; ++k, from += stride)
                         values.Owned[first + k] = asIndex(type, from);
                 });
    // The copy no longer has the file's width, so Type has to change with it. The lambda above
    // decodes by the local `type`, which still names the source's.
    values.Type = cUnsignedInt;
    values.Data = reinterpret_cast<const std::byte*>(values.Owned.data());
    values.Stride = sizeof(std::uint32_t);
    return values;
}

// An accessor's component type and element count, checked to be of
// `components` values an element.
std::pair<std::uint64_t, std::size_t> TDocument::accessorShape(std::size_t i, int components,
                                                               const std::string& what) {
    const std::string where = "accessor " + std::to_string(i);
    const TJson& a = accessorList()[i];
    if (!a.is_object())
        fail(where + " is not an object");
    const std::uint64_t type = wholeAt(a, "componentType", where);
    if (componentSize(type) == 0)
        fail(where + ": unknown component type " + std::to_string(type));
    if (componentsOf(stringAt(a, "type")) != components)
        fail(where + ": " + what + " of type \"" + Readable(stringAt(a, "type"), 20) +
             "\", not of " + std::to_string(components) + " values");
    // For a .gltf of 1000 bytes, an accessor without a view may have up to 1000 + 65536 = 66536
    // elements. This holds for sparse ones too.
    const std::uint64_t count = wholeAt(a, "count", where);
    // An accessor without a view is zeros: no more of them than the
    // file's bytes, so a count alone cannot take all memory.
    if (count > Input_.Bytes().size() + Bin_.size() + (std::uint64_t(1) << 16) &&
        a.find("bufferView") == a.end())
        fail(where + ": " + std::to_string(count) + " elements, with no data");
    // One with a view holds no more than the view: checked before room
    // is made for its elements.
    if (a.find("bufferView") != a.end())
        viewedElements(a, where);
    return {type, std::size_t(count)};
}

// Refused where the elements reach past the view.
TDocument::TViewed TDocument::viewedElements(const TJson& a, const std::string& where) {
    const std::uint64_t type = wholeAt(a, "componentType", where);
    const std::size_t elementSize =
        componentSize(type) * std::size_t(componentsOf(stringAt(a, "type")));
    const std::uint64_t count = wholeAt(a, "count", where);
    const auto [bytes, viewStride] =
        view(indexAt(a, "bufferView", viewList().size(), "buffer view", where));
    // A stride of 0 means packed elements, so three floats step by 12 bytes. The result is never
    // zero, as accessorShape has refused sizes of 0 before it calls this.
    const std::size_t stride = viewStride != 0 ? viewStride : elementSize;
    if (stride < elementSize)
        fail(where + ": elements of " + std::to_string(elementSize) +
             " bytes in a view of stride " + std::to_string(stride));
    const std::uint64_t offset = wholeAt(a, "byteOffset", where, 0);
    // The last element needs its own bytes but not a whole stride: with 12-byte elements and a
    // stride of 32, a view of 76 bytes holds 3, since (76 - 12) / 32 = 2 steps. Testing for a
    // count of 0 first keeps count - 1 from wrapping.
    if (count != 0 && (offset > bytes.size() || bytes.size() - offset < elementSize ||
                       (bytes.size() - offset - elementSize) / stride < count - 1))
        fail(where + ": " + std::to_string(count) + " elements reach past its view's " +
             std::to_string(bytes.size()) + " bytes");
    return {bytes, stride, offset};
}

} // namespace Gltf
