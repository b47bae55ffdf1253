// libFuzzer target: one of our mesh readers (READER: ReadStl, ReadPly,
// ReadObj, ReadGltf, ReadThreeMf or ReadVrml) over bytes in memory, in two pieces on two threads where it is
// longer than 1 KB, as the programs read large files.
// Whatever the bytes, it returns whole faces or throws TMeshError; it never
// reads outside the bytes or writes outside its arrays.
#include "formats/3mf/ThreeMf.h"
#include "formats/Formats.h"
#include "formats/gltf/Gltf.h"
#include "formats/obj/Obj.h"
#include "formats/ply/Ply.h"
#include "formats/stl/Stl.h"
#include "formats/vrml/Vrml.h"

#include <cstddef>
#include <cstdint>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryInput input({reinterpret_cast<const std::byte*>(data), size});
    TReadOptions options;
    options.Threads = 2;
    options.PieceBytes = 512; // larger inputs are read in two pieces at once
    try {
        const TFaceArray faces = READER(input, options);
        volatile float sum = 0;
        for (const TFace& face : faces)
            sum = sum + face.Vertices[2].Position.x + face.Vertices[0].Normal.z;
    } catch (const TMeshError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
