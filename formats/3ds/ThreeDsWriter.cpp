// 3DS files: chunks of a 16-bit id and a 32-bit length. A 3DS mesh counts
// its vertices and faces in 16 bits, so the model is cut into objects, in
// the order of its faces, each of at most 65,535 vertices (a position and
// a texture coordinate: 3DS keeps no normals) and faces, which its faces
// share; only corners on the cuts are repeated in the next object.
//
// Readers make normals from smoothing groups: faces that share a bit
// are smoothed where they meet. Faces joined through corners of the same
// position and normal form one smooth region; each region takes a bit
// that no region it touches has, so hard edges (a cube's) stay hard and
// smooth surfaces smooth. A region that finds all 32 bits taken around it
// is drawn flat.
#include "formats/3ds/ThreeDs.h"

#include "formats/LookOutput.h"
#include "formats/MeshOutput.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

enum : std::uint16_t {
    Main = 0x4D4D,
    Version = 0x0002,
    Editor = 0x3D3D,
    MeshVersion = 0x3D3E,
    Material = 0xAFFF,
    MaterialName = 0xA000,
    Ambient = 0xA010,
    Diffuse = 0xA020,
    Specular = 0xA030,
    TwoSided = 0xA081,
    TextureMap = 0xA200,
    MapFile = 0xA300,
    Percentage = 0x0030,
    ColourFloat = 0x0010,
    Object = 0x4000,
    TriangleMesh = 0x4100,
    Vertices = 0x4110,
    FaceList = 0x4120,
    FaceMaterial = 0x4130,
    TexCoords = 0x4140,
    Smoothing = 0x4150,
    LocalAxes = 0x4160,
    Keyframer = 0xB000,
    ObjectNode = 0xB002,
    NodeHeader = 0xB010,
};

constexpr std::size_t Header = 6; // a chunk's id and length
constexpr std::size_t MostInObject = 65535;
constexpr char GreyName[] = "grey";

void chunk(std::string& bytes, std::uint16_t id, std::size_t length) {
    AppendBinary(bytes, id);
    AppendBinary(bytes, std::uint32_t(length));
}

// A material: its diffuse colour, and its ambient colour the same (f3d
// colours a 3DS mesh by its ambient colour: a darker one draws the model
// almost black there), a little specular, from both sides; a picture
// where it has one (`picture`: the file's path from the model's folder).
std::string materialChunk(const std::string& name, const float colour[3],
                          const std::string& picture) {
    std::string m;
    const auto rgb = [&](std::uint16_t id, const float level[3]) {
        chunk(m, id, Header + Header + 12);
        chunk(m, ColourFloat, Header + 12);
        for (int k = 0; k < 3; ++k)
            AppendBinary(m, level[k]);
    };
    std::string body;
    chunk(body, MaterialName, Header + name.size() + 1);
    body.append(name.c_str(), name.size() + 1);
    const float specular[3] = {0.1f, 0.1f, 0.1f};
    rgb(Ambient, colour);
    rgb(Diffuse, colour);
    rgb(Specular, specular);
    chunk(m, TwoSided, Header);
    if (!picture.empty()) {
        chunk(m, TextureMap, Header + (Header + 2) + (Header + picture.size() + 1));
        chunk(m, Percentage, Header + 2);
        AppendBinary(m, std::uint16_t(100));
        chunk(m, MapFile, Header + picture.size() + 1);
        m.append(picture.c_str(), picture.size() + 1);
    }
    std::string material;
    chunk(material, Material, Header + body.size() + m.size());
    return material + body + m;
}

// Faces joined through corners of equal position and normal: a region
// number a face, regions numbered in the order of their first face.
std::vector<std::uint32_t> smoothRegions(std::span<const TFace> faces) {
    const TDistinctCorners joints(faces, [](const TFace& face, int corner) {
        TFaceVertex v{};
        v.Position = face.Vertices[corner].Position;
        v.Normal = face.Vertices[corner].Normal;
        return v;
    });
    std::vector<std::uint32_t> parent(faces.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t f) {
        while (parent[f] != f)
            f = parent[f] = parent[parent[f]];
        return f;
    };
    std::vector<std::uint32_t> firstFace(joints.Count(), UINT32_MAX);
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            std::uint32_t& first = firstFace[joints.VertexOf(f, c)];
            if (first == UINT32_MAX) {
                first = std::uint32_t(f);
                continue;
            }
            const std::uint32_t a = root(first), b = root(std::uint32_t(f));
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);
        }
    // Numbered by first face: a face's root is its region's first face.
    std::vector<std::uint32_t> region(faces.size());
    std::uint32_t regions = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::uint32_t r = root(std::uint32_t(f));
        region[f] = r == f ? regions++ : region[r];
    }
    return region;
}

// Each face's corners' positions, numbered, and how many there are.
struct TPositions {
    std::vector<std::uint32_t> OfCorner;
    std::size_t Count = 0;
};

TPositions positionsOf(std::span<const TFace> faces) {
    const TDistinctCorners positions(faces, PositionAlone);
    TPositions result{std::vector<std::uint32_t>(faces.size() * 3), positions.Count()};
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            result.OfCorner[f * 3 + std::size_t(c)] = positions.VertexOf(f, c);
    return result;
}

// Each face's smoothing bits, from its smooth region and the positions of
// the faces' corners.
std::vector<std::uint32_t> smoothingGroups(std::span<const TFace> faces,
                                           const std::vector<std::uint32_t>& region,
                                           const TPositions& positions) {
    const std::uint32_t regions =
        faces.empty() ? 0 : *std::max_element(region.begin(), region.end()) + 1;
    const std::vector<std::uint32_t>& faceAt = positions.OfCorner;
    // The faces of each region, region by region.
    std::vector<std::uint32_t> start(std::size_t(regions) + 1, 0), byRegion(faces.size());
    for (const std::uint32_t r : region)
        ++start[r + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    {
        std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < faces.size(); ++f)
            byRegion[at[region[f]]++] = std::uint32_t(f);
    }
    std::vector<std::uint32_t> taken(positions.Count, 0), bits(regions, 0);
    for (std::uint32_t r = 0; r < regions; ++r) {
        std::uint32_t around = 0;
        for (std::uint32_t i = start[r]; i < start[r + 1]; ++i)
            for (int c = 0; c < 3; ++c)
                around |= taken[faceAt[std::size_t(byRegion[i]) * 3 + std::size_t(c)]];
        if (around == UINT32_MAX)
            continue;                                     // drawn flat
        const std::uint32_t bit = ~around & (around + 1); // the lowest free one
        bits[r] = bit;
        for (std::uint32_t i = start[r]; i < start[r + 1]; ++i)
            for (int c = 0; c < 3; ++c)
                taken[faceAt[std::size_t(byRegion[i]) * 3 + std::size_t(c)]] |= bit;
    }
    std::vector<std::uint32_t> groups(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        groups[f] = bits[region[f]];
    return groups;
}

// An object: a run of faces, and the vertices they use, in order.
struct TObjectCut {
    std::size_t FirstFace = 0, Faces = 0;
    std::vector<std::uint32_t> Vertices; // numbers into the model's distinct corners
};

// `materials`: the size of its chunks naming its faces' materials.
std::size_t objectBytes(const TObjectCut& cut, std::size_t name, std::size_t materials) {
    const std::size_t n = cut.Vertices.size(), m = cut.Faces;
    const std::size_t faces = Header + 2 + 8 * m + materials + (Header + 4 * m);
    const std::size_t mesh =
        Header + (Header + 2 + 12 * n) + (Header + 2 + 8 * n) + (Header + 48) + faces;
    return Header + name + mesh;
}

// The objects a model is cut into, in the order of its faces: a new
// object where the next face would take one past 65,535 vertices or
// faces; and each face's corners among its object's vertices.
struct TObjectCuts {
    std::vector<TObjectCut> Cuts;
    std::vector<std::uint16_t> FaceCorners; // three a face
};

TObjectCuts cutIntoObjects(std::span<const TFace> faces, const TDistinctCorners& corners) {
    TObjectCuts made;
    std::vector<TObjectCut>& cuts = made.Cuts;
    std::vector<std::uint16_t>& faceCorners = made.FaceCorners;
    std::vector<std::uint32_t> local(corners.Count(), UINT32_MAX);
    cuts.resize(1);
    faceCorners.resize(faces.size() * 3);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        std::uint32_t v[3];
        std::size_t fresh = 0;
        for (int c = 0; c < 3; ++c) {
            v[c] = corners.VertexOf(f, c);
            fresh += local[v[c]] == UINT32_MAX;
        }
        TObjectCut* cut = &cuts.back();
        if (cut->Faces == MostInObject || cut->Vertices.size() + fresh > MostInObject) {
            for (const std::uint32_t used : cut->Vertices)
                local[used] = UINT32_MAX;
            cuts.push_back({f, 0, {}});
            cut = &cuts.back();
        }
        for (int c = 0; c < 3; ++c) {
            if (local[v[c]] == UINT32_MAX) {
                local[v[c]] = std::uint32_t(cut->Vertices.size());
                cut->Vertices.push_back(v[c]);
            }
            faceCorners[f * 3 + std::size_t(c)] = std::uint16_t(local[v[c]]);
        }
        ++cut->Faces;
    }
    if (cuts.back().Faces == 0 && cuts.size() > 1)
        cuts.pop_back();
    return made;
}

// The materials' chunks: grey for faces without one, then the look's,
// "material-N" each, the colour white where only a picture colours them;
// and the look's materials' names.
struct TMaterialChunks {
    std::string Bytes;
    std::vector<std::string> Names;
};

TMaterialChunks materialChunks(const TModelLook* look, const std::optional<TOutputPictures>& pictures) {
    TMaterialChunks made;
    const float grey[3] = {0.8f, 0.8f, 0.8f};
    made.Bytes = materialChunk(GreyName, grey, "");
    for (std::size_t i = 0; pictures && i < look->Materials.size(); ++i) {
        const TMaterial& m = look->Materials[i];
        const TOutputPicture* picture = pictures->Of(m.Picture);
        const float white[3] = {1, 1, 1};
        made.Names.push_back("material-" + std::to_string(i + 1));
        made.Bytes += materialChunk(made.Names.back(),
                                    m.HasColour ? m.Colour : picture != nullptr ? white : grey,
                                    picture != nullptr ? picture->Name : "");
    }
    return made;
}

// An object's chunks naming its faces' materials, a chunk a material
// (grey's for faces without one).
std::string faceMaterialChunks(const TObjectCut& cut, const TModelLook* look,
                               const std::vector<std::string>& names) {
    std::string bytes;
    std::vector<std::vector<std::uint16_t>> facesOf(names.size() + 1);
    const auto add = [&](std::size_t first, std::size_t count, const TMaterial* m) {
        std::vector<std::uint16_t>& list =
            facesOf[m == nullptr ? 0 : std::size_t(m - look->Materials.data()) + 1];
        for (std::size_t f = first; f < first + count; ++f)
            list.push_back(std::uint16_t(f - cut.FirstFace));
    };
    if (look != nullptr)
        ForEachRun(*look, cut.FirstFace, cut.Faces, add);
    else
        add(cut.FirstFace, cut.Faces, nullptr);
    for (std::size_t k = 0; k < facesOf.size(); ++k) {
        if (facesOf[k].empty())
            continue;
        const std::string name = k == 0 ? GreyName : names[k - 1];
        chunk(bytes, FaceMaterial, Header + name.size() + 1 + 2 + 2 * facesOf[k].size());
        bytes.append(name.c_str(), name.size() + 1);
        AppendBinary(bytes, std::uint16_t(facesOf[k].size()));
        bytes.append(reinterpret_cast<const char*>(facesOf[k].data()), 2 * facesOf[k].size());
    }
    return bytes;
}

// The keyframer's nodes: one above all the objects, then one an object,
// below it. Readers that find several nodes at the top (or none, and make
// one an object) take the objects for several models.
std::string keyframerNodes(const std::vector<std::string>& objects) {
    std::string nodes;
    const auto node = [&](const std::string& name, std::uint16_t parent) {
        chunk(nodes, ObjectNode, Header + Header + name.size() + 1 + 6);
        chunk(nodes, NodeHeader, Header + name.size() + 1 + 6);
        nodes.append(name.c_str(), name.size() + 1);
        AppendBinary(nodes, std::uint16_t(0)); // flags
        AppendBinary(nodes, std::uint16_t(0));
        AppendBinary(nodes, parent);
    };
    node("krv", 0xFFFF);
    for (const std::string& name : objects)
        node(name, 0);
    return nodes;
}

// One object: its name, its vertices' positions and texture coordinates,
// its axes, its faces with their materials' chunks, their smoothing bits.
void writeObject(TBufferedOutput& out, const TObjectCut& cut, const std::string& name,
                 const TDistinctCorners& corners, std::span<const std::uint16_t> faceCorners,
                 const std::string& faceMaterials, std::span<const std::uint32_t> groups) {
    std::string& bytes = out.Buffer();
    const std::size_t n = cut.Vertices.size(), m = cut.Faces;
    const std::size_t objectSize = objectBytes(cut, name.size() + 1, faceMaterials.size());
    chunk(bytes, Object, objectSize);
    bytes.append(name.c_str(), name.size() + 1);
    chunk(bytes, TriangleMesh, objectSize - Header - name.size() - 1);
    chunk(bytes, Vertices, Header + 2 + 12 * n);
    AppendBinary(bytes, std::uint16_t(n));
    for (const std::uint32_t v : cut.Vertices) {
        const TFaceVertex vertex = corners.Vertex(v);
        AppendBinary(bytes, vertex.Position);
        out.Spill();
    }
    chunk(bytes, TexCoords, Header + 2 + 8 * n);
    AppendBinary(bytes, std::uint16_t(n));
    for (const std::uint32_t v : cut.Vertices) {
        AppendBinary(bytes, corners.Vertex(v).TexCoord);
        out.Spill();
    }
    // Axes of its own: none (the identity), as readers expect one.
    chunk(bytes, LocalAxes, Header + 48);
    for (const float value :
         {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f})
        AppendBinary(bytes, value);
    chunk(bytes, FaceList, Header + 2 + 8 * m + faceMaterials.size() + (Header + 4 * m));
    AppendBinary(bytes, std::uint16_t(m));
    for (std::size_t f = cut.FirstFace; f < cut.FirstFace + m; ++f) {
        for (int c = 0; c < 3; ++c)
            AppendBinary(bytes, faceCorners[f * 3 + std::size_t(c)]);
        AppendBinary(bytes, std::uint16_t(7)); // its three edges shown
        out.Spill();
    }
    bytes += faceMaterials;
    chunk(bytes, Smoothing, Header + 4 * m);
    for (std::size_t f = cut.FirstFace; f < cut.FirstFace + m; ++f) {
        AppendBinary(bytes, groups[f]);
        out.Spill();
    }
}

} // namespace

void WriteThreeDs(std::span<const TFace> faces, const std::filesystem::path& output,
                  const TModelLook* look) {
    TBufferedOutput out(output); // the destination checked before the work
    // The smooth regions and the positions found on two helpers while the
    // objects are cut here: each a pass of its own over the faces.
    auto regionsFound = std::async(std::launch::async, smoothRegions, faces);
    auto positionsFound = std::async(std::launch::async, positionsOf, faces);
    // 3DS vertices: a position and a texture coordinate (t = 0 at the
    // picture's bottom edge).
    const TDistinctCorners corners(faces, [](const TFace& face, int corner) {
        TFaceVertex v{};
        v.Position = face.Vertices[corner].Position;
        v.TexCoord = TurnedCorner(face, corner).TexCoord;
        return v;
    });
    const TObjectCuts objects = cutIntoObjects(faces, corners);
    const std::vector<TObjectCut>& cuts = objects.Cuts;
    // Each face's smoothing bits: its region's, one no region that shares
    // a position with it has.
    const std::vector<std::uint32_t> groups =
        smoothingGroups(faces, regionsFound.get(), positionsFound.get());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < cuts.size(); ++i)
        names.push_back(cuts.size() == 1 ? std::string("model") : "model" + std::to_string(i + 1));

    std::optional<TOutputPictures> pictures;
    const bool drawn = look != nullptr && look->Drawn();
    if (drawn)
        pictures.emplace(*look, output, TPicturesGo::Beside, "3DS", false);
    const TMaterialChunks materials = materialChunks(drawn ? look : nullptr, pictures);
    std::vector<std::string> faceMaterials(cuts.size());
    for (std::size_t i = 0; i < cuts.size(); ++i)
        faceMaterials[i] = faceMaterialChunks(cuts[i], drawn ? look : nullptr, materials.Names);
    std::size_t objectsBytes = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i)
        objectsBytes += objectBytes(cuts[i], names[i].size() + 1, faceMaterials[i].size());
    const std::size_t editor = Header + (Header + 4) + materials.Bytes.size() + objectsBytes;
    const std::string nodes = keyframerNodes(names);
    const std::size_t keyframer = Header + nodes.size();
    if (editor + keyframer + 2 * Header + 4 > UINT32_MAX)
        throw TExportError("too large for a 3DS file (" + std::to_string(faces.size()) +
                           " faces; its chunks are counted in 32 bits)");

    std::string& bytes = out.Buffer();
    chunk(bytes, Main, Header + (Header + 4) + editor + keyframer);
    chunk(bytes, Version, Header + 4);
    AppendBinary(bytes, std::uint32_t(3));
    chunk(bytes, Editor, editor);
    chunk(bytes, MeshVersion, Header + 4);
    AppendBinary(bytes, std::uint32_t(3));
    bytes += materials.Bytes;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        writeObject(out, cuts[i], names[i], corners, objects.FaceCorners, faceMaterials[i], groups);
        std::string().swap(faceMaterials[i]);
    }
    chunk(bytes, Keyframer, keyframer);
    bytes += nodes;
    if (pictures)
        pictures->WriteBeside();
    out.Commit();
    if (pictures)
        pictures->Keep();
}
