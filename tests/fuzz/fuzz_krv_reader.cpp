// libFuzzer target: the KRV reader over bytes in memory. Whatever the bytes,
// it returns a model whose every face lies inside the input or throws
// TKrvError; it never reads past the bytes it was given.
#include "formats/krv/KrvReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemorySource source({reinterpret_cast<const std::byte*>(data), size});
    try {
        const TFaceArray faces = ReadKrv(source);
        const std::size_t bytes = faces.ByteSize();
        // The header, then exactly the records the count announced.
        if (12 + bytes > size || source.Position() != 12 + bytes ||
            (bytes != 0 && std::memcmp(faces.data(), data + 12, bytes) != 0))
            std::abort();
    } catch (const TKrvError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
