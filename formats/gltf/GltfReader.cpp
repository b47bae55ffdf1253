// glTF 2.0, as a .gltf file (JSON, its buffers in files beside it or in
// data URIs) or a .glb file (the JSON and one buffer in binary chunks).
// The triangles of the default scene's nodes (of every root node where the
// file has no scene), each node's transform applied: positions by the node's
// matrix, normals by its normal matrix (the inverse transpose), a triangle's
// corners put in the other order where the matrix mirrors. Triangles,
// strips and fans, indexed or not; points and lines (lists, loops and
// strips) into the cloud where one is asked for, beside the triangles.
// POSITION, NORMAL and TEXCOORD_0 in every component type the format (and
// KHR_mesh_quantization) allows, normalised integers included, and sparse
// accessors. A primitive without normals gets flat ones, as the format says.
// For a look: COLOR_0, and each material's base colour and base colour
// picture (metallic-roughness, or the older specular-glossiness diffuse),
// the picture in a file beside the model, a data URI or a buffer view.
// Draco-compressed primitives and meshopt-compressed buffer views are
// decoded by their libraries, every count and index checked as ours are.
//
// Nothing in the file is trusted: every index is checked against what it
// names, every accessor's reach against its buffer view and every view's
// against its buffer, before a byte is read.
#include "formats/gltf/Gltf.h"

#include "files/NamedFile.h"
#include "files/Readable.h"
#include "formats/Formats.h"
#include "formats/LookPictures.h"
#include "formats/ReadLimits.h"
#include "formats/TextScan.h"
#include "formats/gltf/GltfUri.h"
#include "formats/gltf/GltfDocument.h"
#include "formats/gltf/GltfDraco.h"
#include "model/FaceNormal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace {

using namespace Gltf;
using TMatrix = std::array<double, 16>; // column-major, as glTF writes it

constexpr TMatrix Identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The most nodes a scene may place: each placement costs its matrix.
constexpr std::uint64_t MostPlacedNodes = 10'000'000;

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

TMatrix multiply(const TMatrix& a, const TMatrix& b) {
    TMatrix m{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            m[column * 4 + row] = sum;
        }
    return m;
}

// What a primitive draws: its triangles as corners of its vertices.
struct TPrimitive {
    std::string Where; // "mesh 1, primitive 0", for messages
    std::uint64_t Mode = 4;
    std::size_t Vertices = 0, Corners = 0, Triangles = 0;
    TAttribute Positions, Normals, TexCoords; // 3, 3 and 2 values a vertex
    TAttribute Colours;                       // ColourComponents values a vertex, for a look
    int ColourComponents = 0;
    int Material = -1;
    std::optional<TIndices> Indices;

    // The vertex of corner `k` of the corner list (the indices, or the vertices in order).
    std::uint32_t Corner(std::size_t k) const {
        return Indices ? asIndex(Indices->Type, Indices->Data + k * Indices->Stride)
                       : std::uint32_t(k);
    }
    // The vertex of corner `c` of triangle `t`, as the mode makes triangles:
    // a list, a strip (every other one turned back) or a fan (around the first).
    std::uint32_t Vertex(std::size_t t, int c) const {
        const std::size_t k = Mode == 4   ? 3 * t + std::size_t(c)
                              : Mode == 5 ? (c == 0   ? t
                                             : c == 1 ? t + 1 + t % 2
                                                      : t + 2 - t % 2)
                                          : (c == 2 ? 0 : t + 1 + std::size_t(c));
        const std::uint32_t vertex = Corner(k);
        if (vertex >= Vertices)
            fail(Where + ": index " + std::to_string(k) + " names vertex " +
                 std::to_string(vertex) + " of " + std::to_string(Vertices));
        return vertex;
    }
};

// What a mesh node draws: a mesh under a matrix.
struct TInstance {
    std::size_t Mesh;
    TMatrix Matrix;
};

class TGltfReader {
public:
    TGltfReader(TMeshInput& input, const TReadOptions& options)
        : Input_(input), Options_(options), File_(input, options) {}

    TFaceArray Read() {
        if (Options_.Look != nullptr)
            readMaterials(*Options_.Look);
        checkPlaced();
        const std::vector<TInstance> instances = instancesOfScene();
        // The primitives each mesh draws, read once however often it is drawn.
        std::vector<std::vector<TPrimitive>> meshes(File_.meshList().size());
        std::vector<bool> read(meshes.size(), false);
        std::uint64_t triangles = 0;
        for (const TInstance& instance : instances) {
            if (!read[instance.Mesh])
                meshes[instance.Mesh] = readMesh(instance.Mesh);
            read[instance.Mesh] = true;
            for (const TPrimitive& primitive : meshes[instance.Mesh])
                triangles += primitive.Triangles;
        }
        // Points and lines, where a cloud is asked for: a cloud of their
        // own, or beside the triangles.
        if ((Points_ != 0 || Lines_ != 0) && Options_.Cloud != nullptr)
            readCloud(instances, meshes);
        if (triangles == 0 && Options_.Cloud != nullptr && !Options_.Cloud->Empty()) {
            File_.checkWhole();
            if (Options_.Look != nullptr)
                Options_.Look->Clear();
            return {};
        }
        if (triangles == 0)
            fail(NothingToDraw(Points_, Lines_));
        if (triangles > std::uint64_t(TFaceArray::MaxLength))
            fail(std::to_string(triangles) + " triangles, more than a model holds (2147483647)");
        TFaceArray faces(static_cast<std::int64_t>(triangles));
        TModelLook* look = Options_.Look;
        bool colours = false;
        for (const TInstance& instance : instances)
            for (const TPrimitive& primitive : meshes[instance.Mesh])
                colours |= primitive.Mode >= 4 && !primitive.Colours.Empty();
        if (look != nullptr && colours)
            look->Colours.resize(3 * std::size_t(triangles));
        std::size_t face = 0;
        const unsigned threads = TextScan::threadsFor(Options_.Threads);
        for (const TInstance& instance : instances)
            for (const TPrimitive& primitive : meshes[instance.Mesh]) {
                TCornerColour* colour =
                    look != nullptr && colours ? look->Colours.data() + 3 * face : nullptr;
                const TMaterial* material = look != nullptr && primitive.Material >= 0
                                                ? &look->Materials[std::size_t(primitive.Material)]
                                                : nullptr;
                // Large primitives on all threads, each a run of their triangles.
                const std::size_t pieces = std::clamp<std::size_t>(
                    primitive.Triangles / (std::size_t(1) << 16), 1, threads);
                TextScan::forEachPiece(pieces, [&](std::size_t k) {
                    const std::size_t first = primitive.Triangles * k / pieces;
                    const std::size_t end = primitive.Triangles * (k + 1) / pieces;
                    place(primitive, instance.Matrix, first, end, faces.data() + face);
                    if (colour != nullptr)
                        placeColours(primitive, material, instance.Matrix, first, end, colour);
                    if (!primitive.Normals.Empty() && Options_.WindingFollowsNormals)
                        WindingFollowsNormals({faces.data() + face + first, end - first},
                                              colour != nullptr ? colour + 3 * first : nullptr);
                });
                if (material != nullptr && primitive.Triangles != 0)
                    look->Parts.push_back({std::int32_t(face), std::int32_t(primitive.Triangles),
                                           primitive.Material});
                face += primitive.Triangles;
                if (Options_.Stop.stop_requested())
                    fail("stopped");
            }
        File_.checkWhole();
        if (Options_.Progress != nullptr)
            *Options_.Progress = Input_.Bytes().size();
        if (look != nullptr && !look->Drawn())
            look->Clear();
        return faces;
    }

private:
    // ---- The file and its buffers ----

    // ---- The look ----

    // Every material of the file, into the look; a material's parts that
    // are not as the format describes them count as absent, and its picture
    // as one that cannot be had, so a fault of the look never fails the model.
    void readMaterials(TModelLook& look) {
        const auto materials = File_.Json().find("materials");
        if (materials == File_.Json().end() || !materials->is_array())
            return;
        Pictures_.assign(imageCount(), NotRead);
        for (const TJson& m : *materials) {
            TMaterial material;
            if (m.is_object()) {
                const TJson* pbr = member(m, "pbrMetallicRoughness");
                const char* factor = "baseColorFactor";
                const char* texture = "baseColorTexture";
                if (pbr == nullptr)
                    if (const TJson* extensions = member(m, "extensions"))
                        if ((pbr = member(*extensions, "KHR_materials_pbrSpecularGlossiness"))) {
                            factor = "diffuseFactor";
                            texture = "diffuseTexture";
                        }
                if (pbr != nullptr) {
                    if (const auto f = pbr->find(factor);
                        f != pbr->end() && f->is_array() && f->size() == 4 &&
                        std::all_of(f->begin(), f->end(),
                                    [](const TJson& v) { return v.is_number(); })) {
                        material.HasColour = true;
                        for (std::size_t k = 0; k < 4; ++k)
                            material.Colour[k] = float(ColourByte((*f)[k].get<double>()) / 255.0);
                    }
                    if (const TJson* t = member(*pbr, texture))
                        material.Picture = textureMaterialPicture(*t, look);
                    // Without a factor the picture is the colour (the
                    // factor is white then), lit as a colour is.
                    if (!material.HasColour && material.Picture >= 0)
                        material.HasColour =
                            look.Pictures[std::size_t(material.Picture)].Problem.empty();
                }
                // Alpha as the file says: OPAQUE (the default) leaves it
                // out, MASK cuts at alphaCutoff (0.5 by default), BLEND blends.
                const std::string mode = stringAt(m, "alphaMode");
                material.Alpha = mode == "BLEND"  ? TAlphaMode::Blend
                                 : mode == "MASK" ? TAlphaMode::Mask
                                                  : TAlphaMode::Opaque;
                if (const auto cutoff = m.find("alphaCutoff");
                    cutoff != m.end() && cutoff->is_number() &&
                    std::isfinite(cutoff->get<double>()))
                    material.Cutoff = float(std::clamp(cutoff->get<double>(), 0.0, 1.0));
            } else {
                material.Alpha = TAlphaMode::Opaque;
            }
            look.Materials.push_back(material);
        }
    }

    static const TJson* member(const TJson& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_object() ? &*it : nullptr;
    }

    std::size_t imageCount() const {
        const auto images = File_.Json().find("images");
        return images != File_.Json().end() && images->is_array() ? images->size() : 0;
    }

    // The picture a texture reference lays, or none: only pictures laid
    // through TEXCOORD_0 are drawn.
    int textureMaterialPicture(const TJson& reference, TModelLook& look) {
        const auto index = reference.find("index");
        const auto coordinates = reference.find("texCoord");
        const auto textures = File_.Json().find("textures");
        if (index == reference.end() || !index->is_number_unsigned() ||
            (coordinates != reference.end() &&
             !(coordinates->is_number_unsigned() && coordinates->get<std::uint64_t>() == 0)) ||
            textures == File_.Json().end() || !textures->is_array() ||
            index->get<std::uint64_t>() >= textures->size())
            return -1;
        const TJson& texture = (*textures)[std::size_t(index->get<std::uint64_t>())];
        if (!texture.is_object())
            return -1;
        // The picture itself, or one in a form Qt reads (WebP) given by an extension.
        const TJson* source = nullptr;
        if (const auto it = texture.find("source"); it != texture.end())
            source = &*it;
        else if (const TJson* extensions = member(texture, "extensions"))
            if (const TJson* webp = member(*extensions, "EXT_texture_webp"))
                if (const auto found = webp->find("source"); found != webp->end())
                    source = &*found;
        if (source == nullptr || !source->is_number_unsigned() ||
            source->get<std::uint64_t>() >= Pictures_.size())
            return -1;
        const std::size_t image = std::size_t(source->get<std::uint64_t>());
        if (Pictures_[image] == NotRead)
            Pictures_[image] = AddPicture(look, imagePicture(image));
        return Pictures_[image];
    }

    TLookPicture imagePicture(std::size_t i) {
        const TJson& image = File_.Json()["images"][i];
        std::string name = "image " + std::to_string(i);
        if (!image.is_object()) {
            TLookPicture picture;
            picture.Name = name;
            picture.Problem = "not as the format describes it";
            return picture;
        }
        if (const auto n = image.find("name");
            n != image.end() && n->is_string() && !n->get<std::string>().empty())
            name = n->get<std::string>();
        const auto uri = image.find("uri");
        try {
            if (uri != image.end() && uri->is_string()) {
                if (std::optional<std::vector<std::byte>> data =
                        DataUriBytes(uri->get<std::string>()))
                    return HeldPicture(name, *data);
                if (TDocument::isDataUri(uri->get<std::string>())) {
                    TLookPicture picture;
                    picture.Name = name;
                    picture.Problem = "its data URI is not valid base64 data";
                    return picture;
                }
                const std::optional<std::string> file = DecodeUri(uri->get<std::string>());
                if (!file || HasUriScheme(uri->get<std::string>())) {
                    TLookPicture picture;
                    picture.Name = Readable(uri->get<std::string>(), 100);
                    picture.Problem = "it is not a local file";
                    return picture;
                }
                return PictureFile(Options_.Folder, *file);
            }
            if (image.find("bufferView") != image.end())
                return HeldPicture(name,
                                   File_
                                       .view(indexAt(image, "bufferView", File_.viewList().size(),
                                                     "buffer view", "image " + std::to_string(i)))
                                       .first);
        } catch (const TMeshError& e) {
            TLookPicture picture;
            picture.Name = name;
            picture.Problem = e.what();
            return picture;
        }
        TLookPicture picture;
        picture.Name = name;
        picture.Problem = "the file holds no data for it";
        return picture;
    }

    // The corner colours of triangles `first` to `end` of the primitive:
    // its COLOR_0 times its material's base colour, or that colour alone
    // (light grey without one), into `colours` (where the primitive's
    // first triangle's go).
    static void placeColours(const TPrimitive& primitive, const TMaterial* material,
                             const TMatrix& matrix, std::size_t first, std::size_t end,
                             TCornerColour* colours) {
        float base[4] = {0.8f, 0.8f, 0.8f, 1};
        if (material != nullptr && material->HasColour)
            std::copy(material->Colour, material->Colour + 4, base);
        else if (!primitive.Colours.Empty())
            base[0] = base[1] = base[2] = 1;
        const bool mirrored = determinantOf(matrix) < 0;
        const std::array<int, 3> order =
            mirrored ? std::array<int, 3>{0, 2, 1} : std::array<int, 3>{0, 1, 2};
        for (std::size_t f = first; f < end; ++f)
            for (int c = 0; c < 3; ++c) {
                float value[4] = {1, 1, 1, 1};
                if (!primitive.Colours.Empty())
                    primitive.Colours.Get(primitive.Vertex(f, order[std::size_t(c)]), value,
                                          primitive.ColourComponents);
                colours[3 * f + std::size_t(c)] = {
                    ColourByte(value[0] * base[0]), ColourByte(value[1] * base[1]),
                    ColourByte(value[2] * base[2]), ColourByte(value[3] * base[3])};
            }
    }

    static double determinantOf(const TMatrix& a) {
        return a[0] * (a[5] * a[10] - a[6] * a[9]) + a[1] * (a[6] * a[8] - a[4] * a[10]) +
               a[2] * (a[4] * a[9] - a[5] * a[8]);
    }

    // ---- Meshes ----

    std::vector<TPrimitive> readMesh(std::size_t m) {
        const std::string meshWhere = "mesh " + std::to_string(m);
        const TJson& mesh = File_.meshList()[m];
        if (!mesh.is_object())
            fail(meshWhere + " is not an object");
        std::vector<TPrimitive> primitives;
        const TJson& list = arrayAt(mesh, "primitives", meshWhere);
        for (std::size_t p = 0; p < list.size(); ++p) {
            const std::string where = meshWhere + ", primitive " + std::to_string(p);
            const TJson& primitive = list[p];
            if (!primitive.is_object())
                fail(where + " is not an object");
            if (std::optional<TPrimitive> read = readPrimitive(primitive, where))
                primitives.push_back(std::move(*read));
        }
        return primitives;
    }

    // The values a vertex's COLOR_0 has, as its accessor says: 4 or 3.
    int colourComponents(const TJson& attributes) const {
        const auto c = attributes.find("COLOR_0");
        if (c == attributes.end() || !c->is_number_unsigned() ||
            c->get<std::uint64_t>() >= File_.accessorList().size())
            return 3;
        const TJson& a = File_.accessorList()[std::size_t(c->get<std::uint64_t>())];
        return a.is_object() && stringAt(a, "type") == "VEC4" ? 4 : 3;
    }

    std::optional<TPrimitive> readPrimitive(const TJson& primitive, const std::string& where) {
        TPrimitive read;
        read.Where = where;
        read.Mode = wholeAt(primitive, "mode", where, 4);
        if (read.Mode > 6)
            fail(where + ": unknown mode " + std::to_string(read.Mode));
        const TJson* attributes = objectAt(primitive, "attributes", where);
        if (attributes == nullptr || attributes->find("POSITION") == attributes->end())
            fail(where + " has no POSITION");
        const std::size_t accessors = File_.accessorList().size();
        // A Draco-compressed primitive's attributes and indices come from
        // its Draco data; their accessors tell only what they hold.
        std::optional<TDracoMesh> draco;
        const TJson* dracoIds = nullptr;
        if (const TJson* extensions = objectAt(primitive, "extensions", where))
            if (const TJson* packed = objectAt(*extensions, "KHR_draco_mesh_compression", where)) {
                const std::string dracoWhere = where + " (KHR_draco_mesh_compression)";
                dracoIds = objectAt(*packed, "attributes", dracoWhere);
                if (dracoIds == nullptr)
                    fail(dracoWhere + " names no attributes");
                std::map<std::uint64_t, int> wanted;
                for (const auto& [name, components] :
                     {std::pair{"POSITION", 3}, std::pair{"NORMAL", 3}, std::pair{"TEXCOORD_0", 2},
                      std::pair{"COLOR_0", 4}})
                    if (attributes->contains(name) && dracoIds->contains(name)) {
                        const int asked = std::string(name) == "COLOR_0"
                                              ? colourComponents(*attributes)
                                              : components;
                        const std::uint64_t id = wholeAt(*dracoIds, name, dracoWhere);
                        if (!wanted.emplace(id, asked).second)
                            fail(dracoWhere + " names Draco attribute " + std::to_string(id) +
                                 " for two attributes");
                    }
                if (!dracoIds->contains("POSITION"))
                    fail(dracoWhere + " has no POSITION");
                const auto [bytes, stride] = File_.view(
                    indexAt(*packed, "bufferView", File_.viewList().size(), "buffer view", dracoWhere));
                draco = DecodeDraco(bytes, wanted, dracoWhere);
                if (read.Mode != 4)
                    fail(dracoWhere + ": Draco holds triangles, and the primitive is of mode " +
                         std::to_string(read.Mode));
            }
        // An attribute's values: from the Draco data where it has them,
        // otherwise from the accessor; `count` set to how many there are.
        const auto attributeValues = [&](const char* name, int components, std::size_t& count) {
            const std::size_t accessor = indexAt(*attributes, name, accessors, "accessor", where);
            if (!draco || !dracoIds->contains(name))
                return File_.attribute(accessor, components, name, count);
            TAttribute values;
            values.Owned = std::move(draco->Values[wholeAt(*dracoIds, name, where)]);
            values.Data = reinterpret_cast<const std::byte*>(values.Owned.data());
            values.Stride = sizeof(float) * std::size_t(components);
            count = draco->Points;
            const TJson& a = File_.accessorList()[accessor];
            if (a.is_object() && wholeAt(a, "count", where, count) != count)
                fail(where + ": its " + name + " accessor counts " +
                     std::to_string(wholeAt(a, "count", where)) + ", its Draco data " +
                     std::to_string(count));
            return values;
        };
        read.Positions = attributeValues("POSITION", 3, read.Vertices);
        if (draco) {
            TIndices indices;
            indices.Owned = std::move(draco->Corners);
            indices.Count = indices.Owned.size();
            indices.Type = cUnsignedInt;
            indices.Data = reinterpret_cast<const std::byte*>(indices.Owned.data());
            indices.Stride = sizeof(std::uint32_t);
            read.Indices = std::move(indices);
        } else if (primitive.find("indices") != primitive.end()) {
            read.Indices =
                File_.indices(indexAt(primitive, "indices", accessors, "accessor", where));
        }
        read.Corners = read.Indices ? read.Indices->Count : read.Vertices;
        const std::size_t corners = read.Corners;
        // Points and lines are drawn beside the triangles where a cloud is
        // asked for, and counted otherwise.
        if (read.Mode == 0)
            Points_ += corners;
        else if (read.Mode < 4)
            Lines_ += read.Mode == 1 ? corners / 2 : corners < 2 ? 0 : corners - (read.Mode == 3);
        if (read.Mode < 4 && Options_.Cloud == nullptr)
            return std::nullopt;
        const auto optional = [&](const char* name, int components) {
            TAttribute values;
            if (attributes->find(name) != attributes->end()) {
                std::size_t count = 0;
                values = attributeValues(name, components, count);
                if (count != read.Vertices)
                    fail(where + ": " + std::to_string(count) + " values of " + name + " for " +
                         std::to_string(read.Vertices) + " positions");
            }
            return values;
        };
        read.Normals = optional("NORMAL", 3);
        read.TexCoords = optional("TEXCOORD_0", 2);
        if (Options_.Look != nullptr) {
            if (const auto m = primitive.find("material");
                m != primitive.end() && m->is_number_unsigned() &&
                m->get<std::uint64_t>() < Options_.Look->Materials.size())
                read.Material = int(m->get<std::uint64_t>());
            if (const auto c = attributes->find("COLOR_0"); c != attributes->end() &&
                                                            c->is_number_unsigned() &&
                                                            c->get<std::uint64_t>() < accessors) {
                const int components = colourComponents(*attributes);
                // Colours not as the format describes them are passed over.
                try {
                    read.Colours = optional("COLOR_0", components);
                    read.ColourComponents = components;
                } catch (const TMeshError&) {
                }
            }
        }
        read.Triangles = read.Mode < 4    ? 0 // points and lines
                         : read.Mode == 4 ? corners / 3
                         : corners < 3    ? 0
                                          : corners - 2;
        return read;
    }

    // The points (mode 0) and lines (modes 1 to 3: lines, a loop, a strip)
    // of the file, each placed by its node, in their colours where every
    // one of them has a colour: points into the cloud's points, lines into
    // its line ends, two a segment.
    void readCloud(const std::vector<TInstance>& instances,
                   const std::vector<std::vector<TPrimitive>>& meshes) const {
        TPointCloud& cloud = *Options_.Cloud;
        bool pointColours = true, lineColours = true;
        for (const TInstance& instance : instances)
            for (const TPrimitive& primitive : meshes[instance.Mesh]) {
                if (primitive.Mode == 0)
                    pointColours = pointColours && !primitive.Colours.Empty();
                else if (primitive.Mode < 4)
                    lineColours = lineColours && !primitive.Colours.Empty();
            }
        for (const TInstance& instance : instances)
            for (const TPrimitive& primitive : meshes[instance.Mesh]) {
                if (primitive.Mode >= 4)
                    continue;
                const TMatrix& a = instance.Matrix;
                const bool points = primitive.Mode == 0;
                const bool colours = points ? pointColours : lineColours;
                TGrowingArray<TPoint3>& positions = points ? cloud.Positions : cloud.LineEnds;
                TGrowingArray<TCornerColour>& into = points ? cloud.Colours : cloud.LineColours;
                const auto add = [&](std::size_t k) {
                    const std::uint32_t vertex = primitive.Corner(k);
                    if (vertex >= primitive.Vertices)
                        fail(primitive.Where + ": index " + std::to_string(k) + " names vertex " +
                             std::to_string(vertex) + " of " + std::to_string(primitive.Vertices));
                    float p[3];
                    primitive.Positions.Get(vertex, p, 3);
                    positions.push_back({float(a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12]),
                                         float(a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13]),
                                         float(a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14])});
                    if (colours) {
                        float value[4] = {1, 1, 1, 1};
                        primitive.Colours.Get(vertex, value, primitive.ColourComponents);
                        into.push_back({ColourByte(value[0]), ColourByte(value[1]),
                                        ColourByte(value[2]), ColourByte(value[3])});
                    }
                };
                const std::size_t n = primitive.Corners;
                if (points) {
                    for (std::size_t k = 0; k < n; ++k)
                        add(k);
                } else if (primitive.Mode == 1) {
                    for (std::size_t k = 0; k + 1 < n; k += 2)
                        add(k), add(k + 1);
                } else if (n >= 2) { // a strip, and a loop closed at its end
                    for (std::size_t k = 0; k + 1 < n; ++k)
                        add(k), add(k + 1);
                    if (primitive.Mode == 2)
                        add(n - 1), add(0);
                }
                if (Options_.Stop.stop_requested())
                    fail("stopped");
            }
    }

    // ---- The scene ----

    TMatrix localMatrix(const TJson& node, const std::string& where) const {
        if (node.find("matrix") != node.end())
            return numbersAt<16>(node, "matrix", where, Identity);
        const auto t = numbersAt<3>(node, "translation", where, {0, 0, 0});
        const auto r = numbersAt<4>(node, "rotation", where, {0, 0, 0, 1});
        const auto s = numbersAt<3>(node, "scale", where, {1, 1, 1});
        const double x = r[0], y = r[1], z = r[2], w = r[3];
        // The rotation's matrix, columns scaled, then moved: T x R x S.
        const double m[9] = {
            1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
            2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
            2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
        TMatrix matrix = Identity;
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row)
                matrix[std::size_t(column * 4 + row)] =
                    m[column * 3 + row] * s[std::size_t(column)];
        matrix[12] = t[0];
        matrix[13] = t[1];
        matrix[14] = t[2];
        return matrix;
    }

    // The nodes the scene starts from: the default scene's, the first
    // scene's where none is named the default, or every node that is no
    // other's child where the file has no scenes.
    std::vector<std::size_t> rootNodes() {
        const TJson& nodes = File_.nodeList();
        const TJson& scenes = arrayAt(File_.Json(), "scenes", "the file");
        std::vector<std::size_t> roots;
        if (!scenes.empty()) {
            const std::size_t s =
                File_.Json().find("scene") != File_.Json().end()
                    ? indexAt(File_.Json(), "scene", scenes.size(), "scene", "the file")
                    : 0;
            const std::string where = "scene " + std::to_string(s);
            if (!scenes[s].is_object())
                fail(where + " is not an object");
            const TJson& list = arrayAt(scenes[s], "nodes", where);
            for (const TJson& n : list) {
                const std::optional<std::uint64_t> node = wholeNumber(n);
                if (!node || *node >= nodes.size())
                    fail(where + " names node " + Readable(n.dump(), 30) + ", but the file holds " +
                         std::to_string(nodes.size()) + " nodes");
                roots.push_back(std::size_t(*node));
            }
            return roots;
        }
        std::vector<bool> child(nodes.size(), false);
        for (std::size_t n = 0; n < nodes.size(); ++n)
            if (nodes[n].is_object())
                for (const TJson& c : arrayAt(nodes[n], "children", "node " + std::to_string(n)))
                    if (const std::optional<std::uint64_t> k = wholeNumber(c);
                        k && *k < nodes.size())
                        child[std::size_t(*k)] = true;
        for (std::size_t n = 0; n < nodes.size(); ++n)
            if (!child[n])
                roots.push_back(n);
        return roots;
    }

    // The triangles a mesh draws, as its primitives' counts tell (a count
    // not as the format describes it gives none here; reading it fails later).
    std::uint64_t trianglesOfMesh(std::size_t m) {
        const TJson& mesh = File_.meshList()[m];
        std::uint64_t triangles = 0;
        if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array())
            return 0;
        const TJson& accessors = File_.accessorList();
        for (const TJson& p : mesh["primitives"]) {
            if (!p.is_object())
                continue;
            const auto mode = p.find("mode");
            const std::uint64_t m4 =
                mode != p.end() && mode->is_number_unsigned() ? mode->get<std::uint64_t>() : 4;
            const TJson* attributes = member(p, "attributes");
            const auto which = p.find("indices");
            const TJson* index = which != p.end() ? &*which
                                 : attributes != nullptr && attributes->contains("POSITION")
                                     ? &(*attributes)["POSITION"]
                                     : nullptr;
            if (index == nullptr || !index->is_number_unsigned() ||
                index->get<std::uint64_t>() >= accessors.size() || m4 < 4 || m4 > 6)
                continue;
            const TJson& a = accessors[std::size_t(index->get<std::uint64_t>())];
            const auto count = a.is_object() ? a.find("count") : a.end();
            if (count == a.end() || !count->is_number_unsigned())
                continue;
            const std::uint64_t corners = count->get<std::uint64_t>();
            triangles += m4 == 4 ? corners / 3 : corners < 3 ? 0 : corners - 2;
        }
        return triangles;
    }

    // The nodes and triangles the scene places, added up over the node
    // tree (each node's once, however often it is placed) before anything
    // is made for them: a small file that places a node millions of times
    // is refused with its count. Linear in the nodes and their children.
    void checkPlaced() {
        const TJson& nodes = File_.nodeList();
        if (nodes.empty())
            return;
        const auto sum = [](std::uint64_t a, std::uint64_t b) {
            constexpr std::uint64_t many = std::uint64_t(1) << 62;
            return std::min(many, a + b);
        };
        struct TPlaced {
            std::uint64_t Nodes = 0, Triangles = 0;
        };
        std::vector<TPlaced> placed(nodes.size());
        std::vector<char> state(nodes.size(), 0); // 0 not seen, 1 on the path, 2 done
        std::vector<std::uint64_t> meshTriangles(File_.meshList().size(), UINT64_MAX);
        std::vector<std::pair<std::size_t, std::size_t>> stack; // node, next child
        TPlaced scene;
        for (const std::size_t root : rootNodes()) {
            stack.push_back({root, 0});
            while (!stack.empty()) {
                auto& [node, next] = stack.back();
                const std::string where = "node " + std::to_string(node);
                const TJson& n = nodes[node];
                if (!n.is_object())
                    fail(where + " is not an object");
                if (next == 0 && state[node] == 0) {
                    state[node] = 1;
                    placed[node].Nodes = 1;
                    if (n.find("mesh") != n.end()) {
                        const std::size_t m =
                            indexAt(n, "mesh", File_.meshList().size(), "mesh", where);
                        if (meshTriangles[m] == UINT64_MAX)
                            meshTriangles[m] = trianglesOfMesh(m);
                        placed[node].Triangles = meshTriangles[m];
                    }
                }
                const TJson& children = arrayAt(n, "children", where);
                if (state[node] == 2 || next == children.size()) {
                    state[node] = 2;
                    const TPlaced done = placed[node];
                    stack.pop_back();
                    TPlaced& parent = stack.empty() ? scene : placed[stack.back().first];
                    parent.Nodes = sum(parent.Nodes, done.Nodes);
                    parent.Triangles = sum(parent.Triangles, done.Triangles);
                    continue;
                }
                const std::size_t child = std::size_t(nodeNumber(children[next++], where));
                if (state[child] == 1)
                    fail("node " + std::to_string(child) + " is its own ancestor");
                if (state[child] == 2) {
                    placed[node].Nodes = sum(placed[node].Nodes, placed[child].Nodes);
                    placed[node].Triangles = sum(placed[node].Triangles, placed[child].Triangles);
                    continue;
                }
                stack.push_back({child, 0});
            }
        }
        if (scene.Nodes > MostPlacedNodes)
            fail("the scene places " + WithThousands(scene.Nodes) + " nodes, more than " +
                 WithThousands(MostPlacedNodes));
        CheckPlacedTriangles(scene.Triangles);
    }

    // A child named by number: a whole number, also where written as 1.0.
    std::uint64_t nodeNumber(const TJson& child, const std::string& where) {
        const std::optional<std::uint64_t> n = wholeNumber(child);
        if (!n || *n >= File_.nodeList().size())
            fail(where + " names child " + Readable(child.dump(), 30) + ", but the file holds " +
                 std::to_string(File_.nodeList().size()) + " nodes");
        return *n;
    }

    // Every mesh the scene draws, with its node's matrix, depth first, each
    // node before its children. A file without nodes draws each mesh once.
    std::vector<TInstance> instancesOfScene() {
        const TJson& nodes = File_.nodeList();
        std::vector<TInstance> instances;
        if (nodes.empty()) {
            for (std::size_t m = 0; m < File_.meshList().size(); ++m)
                instances.push_back({m, Identity});
            return instances;
        }
        struct TEntry {
            std::size_t Node;
            TMatrix Parent;
            bool Leaving; // the node's subtree is done
        };
        std::vector<bool> onPath(nodes.size(), false);
        std::vector<TEntry> stack;
        const std::vector<std::size_t> roots = rootNodes();
        for (auto it = roots.rbegin(); it != roots.rend(); ++it)
            stack.push_back({*it, Identity, false});
        std::size_t visits = 0;
        while (!stack.empty()) {
            const TEntry entry = stack.back();
            stack.pop_back();
            if (entry.Leaving) {
                onPath[entry.Node] = false;
                continue;
            }
            const std::string where = "node " + std::to_string(entry.Node);
            if (onPath[entry.Node])
                fail(where + " is its own ancestor");
            if (++visits > MostPlacedNodes)
                fail("the scene places more than " + WithThousands(MostPlacedNodes) + " nodes");
            const TJson& node = nodes[entry.Node];
            if (!node.is_object())
                fail(where + " is not an object");
            const TMatrix matrix = multiply(entry.Parent, localMatrix(node, where));
            if (node.find("mesh") != node.end())
                instances.push_back(
                    {indexAt(node, "mesh", File_.meshList().size(), "mesh", where), matrix});
            onPath[entry.Node] = true;
            stack.push_back({entry.Node, matrix, true});
            const TJson& children = arrayAt(node, "children", where);
            for (std::size_t c = children.size(); c-- > 0;) {
                stack.push_back({std::size_t(nodeNumber(children[c], where)), matrix, false});
            }
        }
        return instances;
    }

    // ---- Faces ----

    // Triangles `first` to `end` of the primitive under `matrix`, into
    // `faces` (where the primitive's first goes).
    static void place(const TPrimitive& primitive, const TMatrix& matrix, std::size_t first,
                      std::size_t end, TFace* faces) {
        const bool moved = matrix != Identity;
        // The normal matrix: the inverse transpose of the matrix's upper 3 x 3,
        // which is the cofactor matrix divided by the determinant (its scale
        // does not matter, as normals are made unit).
        const auto& a = matrix;
        const double cofactor[9] = {
            a[5] * a[10] - a[6] * a[9], a[6] * a[8] - a[4] * a[10], a[4] * a[9] - a[5] * a[8],
            a[2] * a[9] - a[1] * a[10], a[0] * a[10] - a[2] * a[8], a[1] * a[8] - a[0] * a[9],
            a[1] * a[6] - a[2] * a[5],  a[2] * a[4] - a[0] * a[6],  a[0] * a[5] - a[1] * a[4]};
        const double determinant = a[0] * cofactor[0] + a[1] * cofactor[1] + a[2] * cofactor[2];
        // A mirroring matrix turns the triangles over: their corners go the
        // other way round, so they still face out.
        const std::array<int, 3> order =
            determinant < 0 ? std::array<int, 3>{0, 2, 1} : std::array<int, 3>{0, 1, 2};
        const bool normals = !primitive.Normals.Empty(), texCoords = !primitive.TexCoords.Empty();
        for (std::size_t f = first; f < end; ++f) {
            TFace& face = faces[f];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t vertex = primitive.Vertex(f, order[std::size_t(c)]);
                TFaceVertex& v = face.Vertices[c];
                float p[3];
                primitive.Positions.Get(vertex, p, 3);
                if (moved)
                    v.Position = {float(a[0] * p[0] + a[4] * p[1] + a[8] * p[2] + a[12]),
                                  float(a[1] * p[0] + a[5] * p[1] + a[9] * p[2] + a[13]),
                                  float(a[2] * p[0] + a[6] * p[1] + a[10] * p[2] + a[14])};
                else
                    v.Position = {p[0], p[1], p[2]};
                if (normals) {
                    float n[3];
                    primitive.Normals.Get(vertex, n, 3);
                    if (moved) {
                        const double x =
                            cofactor[0] * n[0] + cofactor[3] * n[1] + cofactor[6] * n[2];
                        const double y =
                            cofactor[1] * n[0] + cofactor[4] * n[1] + cofactor[7] * n[2];
                        const double z =
                            cofactor[2] * n[0] + cofactor[5] * n[1] + cofactor[8] * n[2];
                        const double sign = determinant < 0 ? -1 : 1;
                        v.Normal = {float(sign * x), float(sign * y), float(sign * z)};
                    } else {
                        v.Normal = {n[0], n[1], n[2]};
                    }
                    MakeUnit(v.Normal.x, v.Normal.y, v.Normal.z);
                }
                if (texCoords) {
                    float t[2];
                    primitive.TexCoords.Get(vertex, t, 2);
                    v.TexCoord = {t[0], t[1]}; // glTF's t = 0 is the picture's top, as here
                }
            }
            if (!normals) {
                const std::array<float, 3> n = FaceNormal(face).value_or(std::array<float, 3>{});
                for (TFaceVertex& v : face.Vertices)
                    v.Normal = {n[0], n[1], n[2]};
            }
        }
        if (normals)
            GiveNormalsDirection({faces + first, end - first});
    }

    TMeshInput& Input_;
    const TReadOptions& Options_;
    TDocument File_;
    std::uint64_t Points_ = 0, Lines_ = 0;
    // Each image's picture in the look, once read.
    static constexpr int NotRead = -2;
    std::vector<int> Pictures_;
};

} // namespace

TFaceArray ReadGltf(TMeshInput& input, const TReadOptions& options) {
    try {
        return TGltfReader(input, options).Read();
    } catch (const nlohmann::json::exception& e) {
        // A value of a type the reader did not look for: the file is not
        // as the format describes.
        throw TMeshError(std::string("not a valid glTF file: ") + Readable(e.what(), 100));
    }
}
