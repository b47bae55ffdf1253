#include "formats/gltf/Gltf.h"
#include "formats/gltf/GltfUri.h"

#include "files/OutputFile.h"
#include "files/RandomName.h"
#include "formats/DistinctCorners.h"
#include "formats/Formats.h"
#include "formats/LookOutput.h"
#include "formats/MeshOutput.h"
#include "model/FaceNormal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- The buffer: positions, normals and texture coordinates ----

// One buffer: the positions of the distinct corners, then their normals,
// then their texture coordinates, then three corner numbers a face.
struct TGltfBuffer {
    std::string Bytes;
    std::size_t Vertices = 0, Faces = 0;
    std::array<float, 3> Low{}, High{}; // of the positions
    bool Colours = false; // a COLOR_0 of four bytes a vertex after the texture coordinates
};

// The normal a glTF reader gets for a corner. One of unit length to within
// what the Khronos validator allows (0.00674, reckoned as it reckons) goes
// out as stored, bit for bit. Any other is scaled to unit length, and one
// without a direction becomes its face's normal.
std::array<float, 3> unitNormal(const TFace& face, int corner) {
    const auto& n = face.Vertices[corner].Normal;
    const double x = n.x, y = n.y, z = n.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (std::abs(length - 1.0) <= 0.00674)
        return {n.x, n.y, n.z};
    if (std::isfinite(length) && length > 0)
        return {float(x / length), float(y / length), float(z / length)};
    // A face without area faces nowhere: any unit normal serves.
    return FaceNormal(face).value_or(std::array<float, 3>{0.0f, 0.0f, 1.0f});
}

// The corner as the glTF file holds it (its t = 0 is the picture's top
// edge, as in KRV).
TFaceVertex gltfCorner(const TFace& face, int corner) {
    TFaceVertex v = face.Vertices[corner];
    const std::array<float, 3> n = unitNormal(face, corner);
    v.Normal = {n[0], n[1], n[2]};
    return v;
}

// `colours`: each corner's, or none.
TGltfBuffer buildBuffer(std::span<const TFace> faces, std::span<const TCornerColour> colours) {
    const TDistinctCorners corners(faces, gltfCorner);
    const TColouredVertices coloured =
        colours.empty() ? TColouredVertices() : ColouredVertices(corners, faces.size(), colours);
    TGltfBuffer buffer;
    buffer.Colours = !colours.empty();
    buffer.Vertices = buffer.Colours ? coloured.Distinct.size() : corners.Count();
    buffer.Faces = faces.size();
    const std::size_t v = buffer.Vertices;
    buffer.Bytes.assign(v * (buffer.Colours ? 36 : 32) + faces.size() * 12, '\0');
    float* positions = reinterpret_cast<float*>(buffer.Bytes.data());
    float* normals = positions + 3 * v;
    float* texCoords = normals + 3 * v;
    auto* colourBytes = reinterpret_cast<TCornerColour*>(texCoords + 2 * v);
    auto* indices = reinterpret_cast<std::uint32_t*>(colourBytes + (buffer.Colours ? v : 0));
    buffer.Low.fill(std::numeric_limits<float>::infinity());
    buffer.High.fill(-std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < v; ++i) {
        const TFaceVertex vertex = corners.Vertex(buffer.Colours ? coloured.Distinct[i] : i);
        if (buffer.Colours)
            colourBytes[i] = coloured.Colours[i];
        const float p[3] = {vertex.Position.x, vertex.Position.y, vertex.Position.z};
        for (int k = 0; k < 3; ++k) {
            positions[3 * i + std::size_t(k)] = p[k];
            buffer.Low[std::size_t(k)] = std::min(buffer.Low[std::size_t(k)], p[k]);
            buffer.High[std::size_t(k)] = std::max(buffer.High[std::size_t(k)], p[k]);
        }
        std::memcpy(normals + 3 * i, &vertex.Normal, 12);
        std::memcpy(texCoords + 2 * i, &vertex.TexCoord, 8);
    }
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            indices[3 * f + std::size_t(c)] = buffer.Colours ? coloured.Of[3 * f + std::size_t(c)]
                                                             : corners.VertexOf(f, c);
    return buffer;
}

// ---- The JSON ----

// A float as JSON that reads back as the same float.
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

// What of the look the file holds beside COLOR_0: a primitive a run of
// faces with its material, the materials, and their pictures.
struct TGltfLook {
    struct TRun {
        std::size_t First, Count;
        int Material; // or -1
    };
    std::vector<TRun> Runs; // empty: one primitive of every face, without a material
    std::vector<std::string> Materials, Images; // as JSON
    std::vector<int> Textures; // the image of each texture
};

// The look's materials as glTF has them: a base colour (white where the
// corner colours hold it already) and a base colour picture; `image(p)`
// gives picture p's image number, or -1 where the file leaves it out.
TGltfLook gltfLook(const TModelLook& look, std::size_t faces, bool cornerColours,
                   const std::function<int(int)>& image) {
    TGltfLook gltf;
    bool anyMaterial = false;
    ForEachRun(look, 0, faces, [&](std::size_t first, std::size_t count, const TMaterial* m) {
        const int material = m == nullptr ? -1 : int(m - look.Materials.data());
        gltf.Runs.push_back({first, count, material});
        anyMaterial = anyMaterial || material >= 0;
    });
    if (!anyMaterial) {
        gltf.Runs.clear();
        return gltf;
    }
    for (const TMaterial& m : look.Materials) {
        std::string pbr;
        if (m.HasColour) {
            float colour[4] = {m.Colour[0], m.Colour[1], m.Colour[2], m.Colour[3]};
            if (cornerColours)
                colour[0] = colour[1] = colour[2] = colour[3] = 1;
            pbr += "\"baseColorFactor\": [" + number(colour[0]) + ", " + number(colour[1]) +
                   ", " + number(colour[2]) + ", " + number(colour[3]) + "], ";
        }
        if (const int i = image(m.Picture); i >= 0) {
            pbr += "\"baseColorTexture\": {\"index\": " + std::to_string(gltf.Textures.size()) +
                   "}, ";
            gltf.Textures.push_back(i);
        }
        // Not metal: drawn in its colour, as the viewer draws it.
        std::string json = "{\"pbrMetallicRoughness\": {" + pbr + "\"metallicFactor\": 0}";
        if (m.HasColour && m.Colour[3] < 1 && !cornerColours)
            json += ", \"alphaMode\": \"BLEND\"";
        gltf.Materials.push_back(json + "}");
    }
    return gltf;
}

// The JSON of a model whose buffer is `buffer`; `uri` names the buffer's
// file, or is empty for the buffer of a GLB file. Pictures held in the
// buffer are at `imageViews` (offset and length each).
std::string gltfJson(const TGltfBuffer& buffer, const std::string& uri, const TGltfLook& look,
                     const std::vector<std::pair<std::size_t, std::size_t>>& imageViews = {}) {
    std::string json = "{\n"
                       " \"asset\": {\"version\": \"2.0\", \"generator\": \"krv-convert\"},\n"
                       " \"scene\": 0,\n";
    if (buffer.Faces == 0) // glTF has no empty mesh or buffer
        return json + " \"scenes\": [{}]\n}\n";
    const std::size_t vec3Bytes = buffer.Vertices * 12, vec2Bytes = buffer.Vertices * 8,
                      indexBytes = buffer.Faces * 12;
    const auto view = [](std::size_t offset, std::size_t length, int target) {
        return "{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
               ", \"byteLength\": " + std::to_string(length) +
               (target == 0 ? std::string() : ", \"target\": " + std::to_string(target)) + "}";
    };
    const auto accessor = [&](int viewIndex, int component, std::size_t count, const char* type,
                              const std::string& extra) {
        return "{\"bufferView\": " + std::to_string(viewIndex) +
               ", \"componentType\": " + std::to_string(component) +
               ", \"count\": " + std::to_string(count) + ", \"type\": \"" + type + "\"" + extra +
               "}";
    };
    const auto& low = buffer.Low;
    const auto& high = buffer.High;
    const std::string bounds = ", \"min\": [" + number(low[0]) + ", " + number(low[1]) + ", " +
                               number(low[2]) + "], \"max\": [" + number(high[0]) + ", " +
                               number(high[1]) + ", " + number(high[2]) + "]";
    constexpr int vertexData = 34962, indexData = 34963, float32 = 5126, uint32 = 5125,
                  uint8 = 5121;
    const std::size_t v = buffer.Vertices;
    // The colours, where there are any, a view and an accessor before the indices'.
    const std::size_t colourBytes = buffer.Colours ? 4 * v : 0;
    const int indexView = buffer.Colours ? 4 : 3;
    const std::string attributes = "{\"POSITION\": 0, \"NORMAL\": 1, \"TEXCOORD_0\": 2" +
                                   std::string(buffer.Colours ? ", \"COLOR_0\": 3" : "") + "}";
    // A primitive a run, each with an accessor of its share of the indices.
    std::string primitives, indexAccessors;
    if (look.Runs.empty()) {
        primitives = "{\"attributes\": " + attributes + ", \"indices\": " +
                     std::to_string(indexView) + ", \"mode\": 4}";
        indexAccessors = accessor(indexView, uint32, 3 * buffer.Faces, "SCALAR", "");
    }
    for (std::size_t r = 0; r < look.Runs.size(); ++r) {
        const TGltfLook::TRun& run = look.Runs[r];
        primitives += std::string(r == 0 ? "" : ",\n  ") + "{\"attributes\": " + attributes +
                      ", \"indices\": " + std::to_string(std::size_t(indexView) + r) +
                      (run.Material < 0 ? std::string()
                                        : ", \"material\": " + std::to_string(run.Material)) +
                      ", \"mode\": 4}";
        indexAccessors +=
            std::string(r == 0 ? "" : ",\n  ") +
            accessor(indexView, uint32, 3 * run.Count, "SCALAR",
                     run.First == 0 ? "" : ", \"byteOffset\": " + std::to_string(12 * run.First));
    }
    std::string imageViewJson;
    for (const auto& [offset, length] : imageViews)
        imageViewJson += ",\n  " + view(offset, length, 0);
    const auto list = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items)
            text += (text.empty() ? "" : ",\n  ") + item;
        return "[" + text + "]";
    };
    std::string materials;
    if (!look.Materials.empty()) {
        materials = " \"materials\": " + list(look.Materials) + ",\n";
        if (!look.Textures.empty()) {
            std::vector<std::string> textures;
            for (const int image : look.Textures)
                textures.push_back("{\"source\": " + std::to_string(image) + "}");
            materials += " \"textures\": " + list(textures) + ",\n \"images\": " +
                         list(look.Images) + ",\n";
        }
    }
    return json +
           " \"scenes\": [{\"nodes\": [0]}],\n"
           " \"nodes\": [{\"mesh\": 0}],\n"
           " \"meshes\": [{\"primitives\": [" +
           primitives + "]}],\n" + materials +
           " \"buffers\": [{\"byteLength\": " + std::to_string(buffer.Bytes.size()) +
           (uri.empty() ? std::string() : ", \"uri\": \"" + uri + "\"") +
           "}],\n"
           " \"bufferViews\": [" +
           view(0, vec3Bytes, vertexData) + ",\n  " + view(vec3Bytes, vec3Bytes, vertexData) +
           ",\n  " + view(2 * vec3Bytes, vec2Bytes, vertexData) + ",\n  " +
           (buffer.Colours ? view(2 * vec3Bytes + vec2Bytes, colourBytes, vertexData) + ",\n  "
                           : std::string()) +
           view(2 * vec3Bytes + vec2Bytes + colourBytes, indexBytes, indexData) + imageViewJson +
           "],\n"
           " \"accessors\": [" +
           accessor(0, float32, v, "VEC3", bounds) + ",\n  " + accessor(1, float32, v, "VEC3", "") +
           ",\n  " + accessor(2, float32, v, "VEC2", "") + ",\n  " +
           (buffer.Colours ? accessor(3, uint8, v, "VEC4", ", \"normalized\": true") + ",\n  "
                           : std::string()) +
           indexAccessors + "]\n}\n";
}

// ---- GLB ----

void writeGlb(const TGltfBuffer& buffer, const std::filesystem::path& output, const TGltfLook& look,
              const std::vector<std::pair<std::size_t, std::size_t>>& imageViews) {
    if (buffer.Bytes.size() > std::numeric_limits<std::uint32_t>::max() - (1u << 20))
        throw TExportError("a GLB file holds at most 4 GB, too little for " +
                           std::to_string(buffer.Faces) + " faces");
    // A 12-byte header, then the JSON chunk padded with spaces and the
    // buffer chunk (where there is one) padded with zeros, each to four bytes.
    std::string json = gltfJson(buffer, {}, look, imageViews);
    json.resize((json.size() + 3) / 4 * 4, ' ');
    const std::size_t padded = (buffer.Bytes.size() + 3) / 4 * 4;
    const auto u32 = [](std::uint32_t v) {
        return std::string(reinterpret_cast<const char*>(&v), 4);
    };
    const std::size_t binChunk = buffer.Bytes.empty() ? 0 : 8 + padded;
    const auto total = std::uint32_t(12 + 8 + json.size() + binChunk);
    TOutputFile glb(output);
    glb.Write(u32(0x46546C67) + u32(2) + u32(total) + u32(std::uint32_t(json.size())) +
              u32(0x4E4F534A) + json);
    if (!buffer.Bytes.empty()) {
        glb.Write(u32(std::uint32_t(padded)) + u32(0x004E4942));
        glb.Write(buffer.Bytes);
        glb.Write(std::string(padded - buffer.Bytes.size(), '\0'));
    }
    glb.Commit();
}

// ---- A .gltf file and its buffer ----

// The glTF file's stem, cut to leave room for the rest of a buffer's name
// (never inside a UTF-8 sequence).
std::string bufferStem(std::string stem) {
    if (stem.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem;
}

// A name in `folder` that no file has: STEM-xxxxxxxx.bin.
std::string newBufferName(const std::filesystem::path& folder, const std::string& stem) {
    for (;;) {
        const std::string name = stem + "-" + RandomName(8, "0123456789abcdef") + ".bin";
        struct stat st;
        if (::lstat((folder / name).c_str(), &st) != 0 && errno == ENOENT)
            return name;
    }
}

// Whether `name` is one newBufferName gives for `stem`.
bool isBufferName(const std::string& name, const std::string& stem) {
    constexpr std::size_t tail = 1 + 8 + 4; // "-xxxxxxxx.bin"
    if (name.size() != stem.size() + tail || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '-' || name.compare(name.size() - 4, 4, ".bin") != 0)
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(stem.size()) + 1, name.end() - 4, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    });
}

// The old .gltf at `gltf`, where it is ours to take apart: written by
// krv-convert, with exactly one buffer whose URI is a name we give this
// output's buffers. Returns that buffer's file name, or none.
std::optional<std::string> ourBufferName(const std::filesystem::path& gltf,
                                         const std::string& stem) {
    // Ours are about a kilobyte: anything far larger is not.
    std::ifstream in(gltf, std::ios::binary);
    std::string text(std::size_t(1) << 20, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.gcount() <= 0 || std::size_t(in.gcount()) == text.size())
        return std::nullopt;
    text.resize(std::size_t(in.gcount()));
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("asset") || !json["asset"].is_object() ||
        json["asset"].value("generator", nlohmann::json()) != "krv-convert")
        return std::nullopt;
    const auto buffers = json.find("buffers");
    if (buffers == json.end() || !buffers->is_array() || buffers->size() != 1 ||
        !(*buffers)[0].is_object())
        return std::nullopt;
    const auto uri = (*buffers)[0].find("uri");
    if (uri == (*buffers)[0].end() || !uri->is_string())
        return std::nullopt;
    std::optional<std::string> name = DecodeUri(uri->get<std::string>());
    if (!name || !isBufferName(*name, stem))
        return std::nullopt;
    return name;
}

// Whether `file` contains `token`, read in blocks; true where it cannot be
// read, since then it may name anything.
bool mentions(const std::filesystem::path& file, const std::string& token) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return true;
    std::string block(std::size_t(1) << 20, '\0'), carry;
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        const std::string text = carry + block.substr(0, std::size_t(in.gcount()));
        if (text.find(token) != std::string::npos)
            return true;
        carry = text.substr(text.size() - std::min(text.size(), token.size()));
    }
    return in.bad();
}

// Whether a .gltf file in `folder` other than `except` mentions `token`.
bool mentionedBesides(const std::filesystem::path& folder, const std::string& token,
                      const TFileId& except) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (LowerCase(entry.path().extension().string()) != ".gltf")
            continue;
        const std::optional<TFileId> id = FileIdOf(entry.path());
        if (id && *id == except)
            continue;
        if (mentions(entry.path(), token))
            return true;
    }
    return bool(error); // a folder that cannot be listed may hold anything
}

// A buffer that may go once a new pair has replaced its .gltf file, and
// the random part of its name, which another file would have to name.
struct TOldBuffer {
    std::filesystem::path Path;
    std::string Token;
};

// Whether the buffer is still a plain file, none of `keep`, that no .gltf
// file in `folder` but `except` mentions: asked when it is chosen, and again
// just before it goes, as another file may have come to name it meanwhile.
bool mayGo(const TOldBuffer& buffer, const std::filesystem::path& folder,
           const std::set<TFileId>& keep, const std::optional<TFileId>& except) {
    struct stat st;
    return ::lstat(buffer.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           keep.count({st.st_dev, st.st_ino}) == 0 &&
           !mentionedBesides(folder, buffer.Token, except.value_or(TFileId{}));
}

// The buffer of the .gltf file at `gltf` that may go once a new pair has
// replaced it (see WriteGltf); none where anything speaks against it.
std::optional<TOldBuffer> obsoleteBuffer(const std::filesystem::path& gltf, const std::string& stem,
                                         const std::set<TFileId>& keep) {
    struct stat old;
    if (::lstat(gltf.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || old.st_nlink != 1)
        return std::nullopt;
    const std::optional<std::string> name = ourBufferName(gltf, stem);
    if (!name)
        return std::nullopt;
    const std::filesystem::path folder = gltf.parent_path().empty() ? "." : gltf.parent_path();
    TOldBuffer buffer{folder / *name, name->substr(name->size() - 12, 8)};
    if (!mayGo(buffer, folder, keep, TFileId{old.st_dev, old.st_ino}))
        return std::nullopt;
    return buffer;
}

void writeGltfPair(const TGltfBuffer& buffer, const std::filesystem::path& output,
                   const std::set<TFileId>& keep, const TGltfLook& look,
                   TOutputPictures* pictures) {
    // Companions go beside the file the output's links lead to.
    const std::filesystem::path target = FollowLinks(output);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const std::string stem = bufferStem(target.stem().string());
    const std::optional<TOldBuffer> oldBuffer = obsoleteBuffer(target, stem, keep);

    std::optional<TOutputFile> bin;
    std::string uri;
    if (!buffer.Bytes.empty()) {
        const std::string name = newBufferName(folder, stem);
        uri = UriOfPath(name);
        bin.emplace(folder / name);
        bin->Write(buffer.Bytes);
    }
    TOutputFile gltf(target);
    gltf.Write(gltfJson(buffer, uri, look));
    // The new buffer and pictures under their own names first, then the
    // file that names them: at every step the folder holds one whole
    // output, the old or the new.
    if (pictures != nullptr)
        pictures->WriteBeside();
    if (bin)
        bin->CommitNew();
    try {
        gltf.Commit();
    } catch (...) {
        if (bin)
            ::unlink(bin->Destination().c_str());
        throw;
    }
    if (pictures != nullptr)
        pictures->Keep();
    // Asked again: a copy of the old .gltf made while the new pair was
    // written (cp out.gltf keep.gltf) needs the old buffer still.
    if (oldBuffer && mayGo(*oldBuffer, folder, keep, std::nullopt) &&
        ::unlink(oldBuffer->Path.c_str()) == 0) {
        try {
            SyncFolder(folder);
        } catch (const TOutputError&) {
            // The new pair is in place; an old buffer that comes back after
            // a crash is only an orphan.
        }
    }
}

} // namespace

void WriteGltf(std::span<const TFace> faces, const std::filesystem::path& output, bool binary,
               const std::set<TFileId>& keep, const TModelLook* look) {
    // Corner colours as COLOR_0; materials with their base colours and
    // pictures, a primitive each run of faces.
    const bool cornerColours = look != nullptr && !look->Colours.empty() &&
                               look->Colours.size() == 3 * faces.size();
    TGltfBuffer buffer =
        buildBuffer(faces, cornerColours ? std::span<const TCornerColour>(look->Colours)
                                         : std::span<const TCornerColour>());
    std::optional<TOutputPictures> pictures;
    TGltfLook gltf;
    std::vector<int> images, imageOf; // pictures in the file, in order; each picture's image
    if (look != nullptr && look->Drawn() && !faces.empty()) {
        pictures.emplace(*look, output, binary ? TPicturesGo::Inside : TPicturesGo::Beside,
                         binary ? "GLB" : "glTF", true);
        imageOf.assign(look->Pictures.size(), -1);
        gltf = gltfLook(*look, faces.size(), cornerColours, [&](int picture) {
            if (pictures->Of(picture) == nullptr)
                return -1;
            int& image = imageOf[std::size_t(picture)];
            if (image < 0) {
                image = int(images.size());
                images.push_back(picture);
            }
            return image;
        });
    }
    std::vector<std::pair<std::size_t, std::size_t>> imageViews;
    const std::size_t firstImageView = buffer.Colours ? 5 : 4;
    for (const int picture : images) {
        const TOutputPicture& image = *pictures->Of(picture);
        if (binary) {
            buffer.Bytes.resize((buffer.Bytes.size() + 3) / 4 * 4, '\0');
            imageViews.emplace_back(buffer.Bytes.size(), image.Bytes.size());
            buffer.Bytes.append(reinterpret_cast<const char*>(image.Bytes.data()),
                                image.Bytes.size());
            gltf.Images.push_back("{\"bufferView\": " +
                                  std::to_string(firstImageView + imageViews.size() - 1) +
                                  ", \"mimeType\": \"" + image.Mime + "\"}");
        } else {
            gltf.Images.push_back("{\"uri\": \"" + UriOfPath(image.Name) + "\", \"mimeType\": \"" +
                                  image.Mime + "\"}");
        }
    }
    if (binary)
        writeGlb(buffer, output, gltf, imageViews);
    else
        writeGltfPair(buffer, output, keep, gltf, pictures ? &*pictures : nullptr);
}
