// libFuzzer target: our import code over the Open Asset Import Library's
// reader of bytes in memory. The first byte picks the format the rest is
// read as. Whatever the library builds, our code turns it into faces or
// throws TImportError, and never reads a vertex through an index it has not
// checked.
//
// KRV_FUZZ_FORMATS (comma-separated, of obj, stl, ply, off, gltf; all when
// unset) narrows the formats: the library hangs on some PLY and OBJ files,
// which the converter survives through its child process but a fuzzer
// reports as a timeout.
#include "convert/MeshImport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::vector<std::string> chosenFormats() {
    std::vector<std::string> formats;
    const char* wanted = std::getenv("KRV_FUZZ_FORMATS");
    for (const char* format : {"obj", "stl", "ply", "off", "gltf"})
        if (wanted == nullptr || std::string(",").append(wanted).append(",").find(
                                     std::string(",") + format + ",") != std::string::npos)
            formats.push_back(format);
    return formats;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The format is picked by the first byte among all five, so a seed keeps
    // its format whatever the choice; inputs of formats left out are skipped.
    static const char* const all[] = {"obj", "stl", "ply", "off", "gltf"};
    static const std::vector<std::string> formats = chosenFormats();
    if (size < 1)
        return 0;
    const std::string hint = all[data[0] % 5];
    if (std::find(formats.begin(), formats.end(), hint) == formats.end())
        return 0;
    try {
        const std::vector<TFace> faces = ImportMeshFromMemory(
            {reinterpret_cast<const std::byte*>(data + 1), size - 1}, hint.c_str());
        volatile float sum = 0;
        for (const TFace& face : faces)
            sum = sum + face.Vertices[2].Position.x;
    } catch (const TImportError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
