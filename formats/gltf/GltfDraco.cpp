/*
 * Turns one Draco bitstream into plain arrays: three point numbers a triangle, and for each
 * requested attribute a run of floats in point order. The data passes through Draco's own mesh
 * object, then is copied out corner by corner and point by point, with point numbers and value
 * indices checked on the way. The reader moves these arrays into its primitive, so nothing
 * returned points into Draco's memory.
 */
#include "formats/gltf/GltfDraco.h"

#include "formats/MeshInput.h"
#include "formats/ReadLimits.h"
#include "model/Work.h"

#include <draco/compression/decode.h>

namespace Gltf {

TDracoMesh DecodeDraco(std::span<const std::byte> bytes,
                       const std::map<std::uint64_t, int>& attributes, const std::string& where) {
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Looks at the header through a copy of the buffer, so the decode below still starts at the
    // first byte.
    const draco::StatusOr<draco::EncodedGeometryType> kind =
        draco::Decoder::GetEncodedGeometryType(&buffer);
    if (!kind.ok() || kind.value() != draco::TRIANGULAR_MESH)
        throw TMeshError(where + ": its Draco data is not a mesh of triangles" +
                         (kind.ok() ? "" : " (" + kind.status().error_msg_string() + ")"));
    draco::Decoder decoder;
    draco::StatusOr<std::unique_ptr<draco::Mesh>> decoded = decoder.DecodeMeshFromBuffer(&buffer);
    if (!decoded.ok())
        throw TMeshError(where + ": its Draco data does not decode (" +
                         decoded.status().error_msg_string() + ")");
    const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
    ThrowIfStopped();
    TDracoMesh out;
    out.Points = mesh->num_points();
    // What is made here is charged to the read, as the readers' arrays are.
    std::size_t held = std::size_t(mesh->num_faces()) * 3 * sizeof(std::uint32_t);
    // Two triangles over four points with a three-component attribute come to 24 + 48 = 72 bytes,
    // counted before either array is made.
    for (const auto& [id, components] : attributes)
        held += out.Points * std::size_t(components) * sizeof(float);
    TMemoryCharge charge;
    charge.Set(held);
    out.Corners.resize(std::size_t(mesh->num_faces()) * 3);
    for (draco::FaceIndex f(0); f < mesh->num_faces(); ++f) {
        if (f.value() % 65536 == 0)
            ThrowIfStopped();
        const draco::Mesh::Face& face = mesh->face(f);
        for (int k = 0; k < 3; ++k) {
            if (face[k].value() >= out.Points)
                throw TMeshError(where + ": its Draco data names point " +
                                 std::to_string(face[k].value()) + " of " +
                                 std::to_string(out.Points));
            // Corner 1 of face 2 goes to place 7.
            out.Corners[3 * std::size_t(f.value()) + std::size_t(k)] = face[k].value();
        }
    }
    for (const auto& [id, components] : attributes) {
        const draco::PointAttribute* attribute = mesh->GetAttributeByUniqueId(std::uint32_t(id));
        if (attribute == nullptr)
            throw TMeshError(where + ": its Draco data has no attribute " + std::to_string(id));
        // More components than asked for are accepted, and the extra ones dropped: a colour of
        // four read as three loses its last.
        if (attribute->num_components() < components)
            throw TMeshError(where + ": Draco attribute " + std::to_string(id) + " has " +
                             std::to_string(attribute->num_components()) + " components, not " +
                             std::to_string(components));
        std::vector<float>& values = out.Values[id];
        values.assign(out.Points * std::size_t(components), 0.0f);
        for (draco::PointIndex p(0); p < mesh->num_points(); ++p) {
            if (p.value() % 65536 == 0)
                ThrowIfStopped();
            // Points may share a stored value, so each is looked up through the map and written
            // out in full. One point number then serves every attribute: point 5 of a
            // two-component attribute fills floats 10 and 11.
            const draco::AttributeValueIndex value = attribute->mapped_index(p);
            if (value.value() >= attribute->size() ||
                !attribute->ConvertValue<float>(value, std::int8_t(components),
                                                values.data() + std::size_t(p.value()) *
                                                                    std::size_t(components)))
                throw TMeshError(where + ": Draco attribute " + std::to_string(id) +
                                 " has no value for point " + std::to_string(p.value()));
        }
    }
    return out;
}

} // namespace Gltf
