/*
 * Streams an XML file through expat and compares what its accessors would read with the sizes its
 * arrays declare. The element handler only collects both into one TArrays, handed to it as the
 * parser's user data. The comparison runs once the whole file has parsed, so an accessor may come
 * before its array. A file that can't be opened, read or parsed ends the check quietly; the first
 * accessor that doesn't fit throws.
 */
#include "convert/ColladaCheck.h"

#include "convert/MeshImport.h"
#include "files/Readable.h"
#include "files/RegularFile.h"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct TAccessor {
    std::string Source; // the array's id, without its '#'
    std::uint64_t Count = 0, Stride = 1, Offset = 0;
};

struct TArrays {
    std::map<std::string, std::uint64_t> Sizes; // by id
    std::vector<TAccessor> Accessors;
};

// The whole text must be a number: "12x" gives the fallback, as does a missing or empty attribute.
std::uint64_t number(const char* text, std::uint64_t fallback) {
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' ? value : fallback;
}

// Expat passes names and values in turn, ended by a null, hence the step of two. The result points
// into expat's memory and lasts only for the handler call, so callers copy it.
const char* attribute(const XML_Char** attributes, const char* name) {
    for (; attributes[0] != nullptr; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    return nullptr;
}

void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& arrays = *static_cast<TArrays*>(data);
    const std::string element = name;
    // The length test keeps size() - 6 from wrapping on short names. Any name with this ending
    // counts, such as float_array.
    if (element.size() > 6 && element.compare(element.size() - 6, 6, "_array") == 0) {
        if (const char* id = attribute(attributes, "id"))
            arrays.Sizes[id] = number(attribute(attributes, "count"), 0);
    } else if (element == "accessor") {
        TAccessor accessor;
        const char* source = attribute(attributes, "source");
        accessor.Source = source != nullptr && *source == '#' ? source + 1 : "";
        accessor.Count = number(attribute(attributes, "count"), 0);
        accessor.Stride = number(attribute(attributes, "stride"), 1);
        accessor.Offset = number(attribute(attributes, "offset"), 0);
        arrays.Accessors.push_back(accessor);
    }
}

} // namespace

void CheckColladaAccessors(const std::filesystem::path& path) {
    int fd = -1;
    try {
        fd = OpenRegularFile(path);
    } catch (const TFileError&) {
        return;
    }
    // Made only after the open succeeded, so it closes a real descriptor on each way out, the
    // throw included.
    const std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    TArrays arrays;
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                         XML_ParserFree);
    if (!parser)
        return;
    XML_SetUserData(parser.get(), &arrays);
    XML_SetStartElementHandler(parser.get(), start);
    char block[1 << 16];
    for (;;) {
        // A read of 0 bytes is still passed on, as the final block: only then does expat report a
        // document cut short.
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 || XML_Parse(parser.get(), block, int(n), n == 0) != XML_STATUS_OK)
            return; // the library says what is wrong with it
        if (n == 0)
            break;
    }
    for (const TAccessor& accessor : arrays.Accessors) {
        const auto it = arrays.Sizes.find(accessor.Source);
        if (it == arrays.Sizes.end())
            continue;
        // count x stride + offset, without overflowing.
        const std::uint64_t size = it->second;
        // Dividing avoids the product, and testing Offset first keeps the subtraction from
        // wrapping. With size 10, offset 1 and stride 3, (10 - 1) / 3 = 3, so a count of 3 fits
        // and 4 doesn't.
        const bool fits = accessor.Stride == 0 || accessor.Count == 0 ||
                          (accessor.Offset <= size &&
                           accessor.Count <= (size - accessor.Offset) / accessor.Stride);
        if (!fits)
            throw TImportError("an accessor of \"" + Readable(accessor.Source, 60) + "\" reads " +
                               std::to_string(accessor.Count) + " elements of " +
                               std::to_string(accessor.Stride) + " from an array of " +
                               std::to_string(size));
    }
}
