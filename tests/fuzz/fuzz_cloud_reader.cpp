// libFuzzer target: our point cloud readers (READER: text points, PLY
// vertices alone, PCD or LAS) over bytes in memory, in two pieces on two threads where
// it is longer than 1 KB, as the programs read large files. Whatever the
// bytes, they give whole points or throw TMeshError; they never read
// outside the bytes or write outside their arrays.
#include "formats/las/Las.h"
#include "formats/pcd/Pcd.h"
#include "formats/ply/Ply.h"
#include "formats/xyz/Xyz.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

[[maybe_unused]] TPointCloud readText(TMeshInput& input, const TReadOptions& options) {
    return ReadTextPoints(input, options);
}

[[maybe_unused]] TPointCloud readPly(TMeshInput& input, TReadOptions options) {
    TPointCloud cloud;
    options.Cloud = &cloud;
    ReadPly(input, options);
    return cloud;
}

[[maybe_unused]] TPointCloud readPcd(TMeshInput& input, const TReadOptions& options) {
    return ReadPcdPoints(input, options);
}

[[maybe_unused]] TPointCloud readLas(TMeshInput& input, const TReadOptions& options) {
    return ReadLasPoints(input, options);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryInput input({reinterpret_cast<const std::byte*>(data), size});
    TReadOptions options;
    options.Threads = 2;
    options.PieceBytes = 512; // larger inputs are read in two pieces at once
    try {
        const TPointCloud cloud = READER(input, options);
        volatile float sum = 0;
        for (std::size_t i = 0; i < cloud.Size(); ++i)
            sum = sum + cloud.Positions[i].z;
        for (std::size_t i = 0; i < cloud.Colours.size(); ++i)
            sum = sum + float(cloud.Colours[i].g);
        for (std::size_t i = 0; i < cloud.Normals.size(); ++i)
            sum = sum + cloud.Normals[i].x;
    } catch (const TMeshError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
