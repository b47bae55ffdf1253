#pragma once

// A glTF primitive compressed with Draco (KHR_draco_mesh_compression),
// decoded by Google's Draco library.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace Gltf {

struct TDracoMesh {
    std::size_t Points = 0;
    std::vector<std::uint32_t> Corners; // three a triangle, each a point's number
    // Each attribute asked for, by its unique id: its values as floats
    // (normalised integers made 0 to 1), `components` a point.
    std::map<std::uint64_t, std::vector<float>> Values;
};

// The mesh Draco's bytes hold, with the attributes of the unique ids
// asked for, each of the number of components given. Throws TMeshError
// naming `where` where the bytes do not decode, an attribute is missing or
// has fewer components, or a corner names a point the mesh lacks.
TDracoMesh DecodeDraco(std::span<const std::byte> bytes,
                       const std::map<std::uint64_t, int>& attributes, const std::string& where);

} // namespace Gltf
