#include "MeshExport.h"

#include "KrvWriter.h"
#include "OutputFile.h"

#include <assimp/Exporter.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Which formats carry NaN and infinities: those that store binary floats
// and no bounds.
bool holdsNonFinite(const std::string& id) {
    return id == "krv" || id == "stlb" || id == "plyb" || id == "assbin";
}

// The first face with a NaN or infinite number, or -1.
std::int64_t firstNonFinite(std::span<const TFace> faces) {
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto* values = reinterpret_cast<const float*>(&faces[f]);
        for (int i = 0; i < 24; ++i)
            if (!std::isfinite(values[i]))
                return std::int64_t(f);
    }
    return -1;
}

// ---- glTF 2.0 and GLB, written here ----

// A float as JSON that reads back as the same float.
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

// A file name as a URI relative to the glTF file.
std::string uriOf(const std::string& name) {
    std::string uri;
    for (const unsigned char c : name) {
        if (std::isalnum(c) || std::strchr("-._~", c) != nullptr) {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

void writeGltf(std::span<const TFace> faces, const std::filesystem::path& output, bool binary) {
    // One buffer: all positions, then all normals, then all texture
    // coordinates, corners in file order; no index, so the triangles are
    // the faces in their order.
    const std::size_t corners = 3 * faces.size();
    const std::size_t vec3Bytes = corners * 12, vec2Bytes = corners * 8;
    const std::size_t bufferBytes = 2 * vec3Bytes + vec2Bytes;
    if (binary && bufferBytes > std::numeric_limits<std::uint32_t>::max() - (1u << 20))
        throw TExportError("a GLB file holds at most 4 GB, too little for " +
                           std::to_string(faces.size()) + " faces");
    std::string buffer(bufferBytes, '\0');
    float* positions = reinterpret_cast<float*>(buffer.data());
    float* normals = positions + 3 * corners;
    float* texCoords = normals + 3 * corners;
    float low[3], high[3];
    std::fill(low, low + 3, std::numeric_limits<float>::infinity());
    std::fill(high, high + 3, -std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
            for (int k = 0; k < 3; ++k) {
                positions[3 * i + k] = p[k];
                low[k] = std::min(low[k], p[k]);
                high[k] = std::max(high[k], p[k]);
            }
            std::memcpy(normals + 3 * i, &v.Normal, 12);
            // glTF's t = 0 is the picture's top edge, as in KRV.
            std::memcpy(texCoords + 2 * i, &v.TexCoord, 8);
            ++i;
        }
    if (corners == 0)
        std::fill(low, low + 3, 0.0f), std::fill(high, high + 3, 0.0f);

    const std::filesystem::path binName = output.stem().string() + ".bin";
    const auto view = [](std::size_t offset, std::size_t length) {
        return "{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
               ", \"byteLength\": " + std::to_string(length) + ", \"target\": 34962}";
    };
    const auto accessor = [&](int viewIndex, const char* type, const std::string& extra) {
        return "{\"bufferView\": " + std::to_string(viewIndex) +
               ", \"componentType\": 5126, \"count\": " + std::to_string(corners) +
               ", \"type\": \"" + type + "\"" + extra + "}";
    };
    const std::string bounds = ", \"min\": [" + number(low[0]) + ", " + number(low[1]) + ", " +
                               number(low[2]) + "], \"max\": [" + number(high[0]) + ", " +
                               number(high[1]) + ", " + number(high[2]) + "]";
    std::string json =
        "{\n"
        " \"asset\": {\"version\": \"2.0\", \"generator\": \"krv-convert\"},\n"
        " \"scene\": 0,\n"
        " \"scenes\": [{\"nodes\": [0]}],\n"
        " \"nodes\": [{\"mesh\": 0}],\n"
        " \"meshes\": [{\"primitives\": [{\"attributes\": "
        "{\"POSITION\": 0, \"NORMAL\": 1, \"TEXCOORD_0\": 2}, \"mode\": 4}]}],\n"
        " \"buffers\": [{\"byteLength\": " +
        std::to_string(bufferBytes) +
        (binary ? std::string() : ", \"uri\": \"" + uriOf(binName.string()) + "\"") +
        "}],\n"
        " \"bufferViews\": [" +
        view(0, vec3Bytes) + ",\n  " + view(vec3Bytes, vec3Bytes) + ",\n  " +
        view(2 * vec3Bytes, vec2Bytes) +
        "],\n"
        " \"accessors\": [" +
        accessor(0, "VEC3", bounds) + ",\n  " + accessor(1, "VEC3", "") + ",\n  " +
        accessor(2, "VEC2", "") + "]\n}\n";

    if (!binary) {
        TOutputFile bin(output.parent_path() / binName), gltf(output);
        bin.Write(buffer);
        gltf.Write(json);
        bin.Commit(); // the buffer before the file that names it
        gltf.Commit();
        return;
    }
    // GLB: a 12-byte header, then the JSON chunk padded with spaces and the
    // buffer chunk padded with zeros, each to four bytes.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
    const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::uint32_t total = std::uint32_t(12 + 8 + json.size() + 8 + buffer.size());
    TOutputFile glb(output);
    glb.Write(u32(0x46546C67) + u32(2) + u32(total) + u32(std::uint32_t(json.size())) +
              u32(0x4E4F534A) + json + u32(std::uint32_t(buffer.size())) + u32(0x004E4942));
    glb.Write(buffer);
    glb.Commit();
}

// ---- Everything else, through the Open Asset Import Library ----

// A file the exporter writes, straight into an unnamed output file.
class TOutputStream final : public Assimp::IOStream {
public:
    TOutputStream(TOutputFile& file, std::string& error) : File_(file), Error_(error) {}
    size_t Read(void*, size_t, size_t) override { return 0; }
    size_t Write(const void* buffer, size_t size, size_t count) override {
        try {
            File_.WriteAt(Position_, buffer, size * count);
        } catch (const std::system_error& e) {
            // Exporters do not all look at what a write returns: the first
            // failure fails the export.
            if (Error_.empty())
                Error_ = e.code().message();
            return 0;
        }
        Position_ += size * count;
        Size_ = std::max(Size_, Position_);
        return count;
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        const size_t base = origin == aiOrigin_SET ? 0 : origin == aiOrigin_CUR ? Position_ : Size_;
        if (base + offset > Size_)
            return aiReturn_FAILURE;
        Position_ = base + offset;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return Position_; }
    size_t FileSize() const override { return Size_; }
    void Flush() override {}

private:
    TOutputFile& File_;
    std::string& Error_;
    size_t Position_ = 0, Size_ = 0;
};

// The exporter's files, in the order it made them, each an unnamed file in
// the output's folder until the export has succeeded; it writes nowhere else.
class TOutputIOSystem final : public Assimp::IOSystem {
public:
    explicit TOutputIOSystem(std::filesystem::path folder) : Folder_(std::move(folder)) {}
    bool Exists(const char* file) const override { return Files_.count(file) != 0; }
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        const std::filesystem::path path(file);
        if (mode == nullptr || std::strpbrk(mode, "wa+") == nullptr || path.parent_path() != Folder_)
            return nullptr;
        try {
            auto& slot = Files_[file];
            if (!slot) {
                slot = std::make_unique<TOutputFile>(path);
                Order_.push_back(file);
            }
            return new TOutputStream(*slot, Error_);
        } catch (const std::system_error& e) {
            Error_ = e.code().message();
            return nullptr;
        }
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

    // Names them all, the files that come with `main` first.
    void Commit(const std::string& main) {
        std::stable_partition(Order_.begin(), Order_.end(),
                              [&](const std::string& name) { return name != main; });
        for (const std::string& name : Order_)
            Files_.at(name)->Commit();
    }
    const std::string& Error() const { return Error_; }

private:
    std::filesystem::path Folder_;
    std::map<std::string, std::unique_ptr<TOutputFile>> Files_;
    std::vector<std::string> Order_;
    std::string Error_;
};

void exportThroughLibrary(std::span<const TFace> faces, const std::filesystem::path& output,
                          const std::string& id) {
    const std::size_t corners = 3 * faces.size();
    if (corners > std::numeric_limits<unsigned>::max())
        throw TExportError("too many faces for the exporter (" + std::to_string(faces.size()) + ")");
    aiScene scene;
    scene.mRootNode = new aiNode("krv");
    scene.mRootNode->mNumMeshes = 1;
    scene.mRootNode->mMeshes = new unsigned[1]{0};
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial*[1]{new aiMaterial};
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh*[1]{new aiMesh};
    aiMesh& mesh = *scene.mMeshes[0];
    mesh.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh.mNumVertices = unsigned(corners);
    mesh.mVertices = new aiVector3D[corners];
    mesh.mNormals = new aiVector3D[corners];
    mesh.mTextureCoords[0] = new aiVector3D[corners];
    mesh.mNumUVComponents[0] = 2;
    mesh.mNumFaces = unsigned(faces.size());
    mesh.mFaces = new aiFace[faces.size()];
    unsigned i = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        aiFace& face = mesh.mFaces[f];
        face.mNumIndices = 3;
        face.mIndices = new unsigned[3];
        for (int c = 0; c < 3; ++c, ++i) {
            const TFaceVertex& v = faces[f].Vertices[c];
            face.mIndices[c] = i;
            mesh.mVertices[i] = aiVector3D(v.Position.x, v.Position.y, v.Position.z);
            mesh.mNormals[i] = aiVector3D(v.Normal.x, v.Normal.y, v.Normal.z);
            // The library's t = 0 is the picture's bottom edge.
            mesh.mTextureCoords[0][i] = aiVector3D(v.TexCoord.s, 1.0f - v.TexCoord.t, 0.0f);
        }
    }

    Assimp::Exporter exporter;
    auto* files = new TOutputIOSystem(output.parent_path());
    exporter.SetIOHandler(files); // the exporter owns it from here
    const bool exported = exporter.Export(&scene, id, output.string()) == aiReturn_SUCCESS;
    if (!files->Error().empty())
        throw TExportError(files->Error());
    if (!exported)
        throw TExportError(exporter.GetErrorString());
    files->Commit(output.string());
}

} // namespace

std::vector<TExportFormat> ExportFormats() {
    std::vector<TExportFormat> formats{{"krv", "krv", "Keyed Raw Vertices"}};
    Assimp::Exporter exporter;
    for (size_t i = 0; i < exporter.GetExportFormatCount(); ++i) {
        const aiExportFormatDesc* d = exporter.GetExportFormatDescription(i);
        formats.push_back({d->id, d->fileExtension, d->description});
    }
    return formats;
}

TExportFormat ExportFormatFor(const std::filesystem::path& output) {
    std::string extension = lower(output.extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    // The usual choice where the library offers several.
    const std::map<std::string, std::string> preferred{
        {"stl", "stlb"}, {"ply", "plyb"}, {"gltf", "gltf2"}, {"glb", "glb2"}, {"obj", "objnomtl"}};
    const std::vector<TExportFormat> formats = ExportFormats();
    const auto it = preferred.find(extension);
    for (const TExportFormat& format : formats)
        if (it != preferred.end() ? format.Id == it->second : format.Extension == extension)
            return format;
    throw TExportError("no format writes \"." + extension +
                       "\" files (krv-convert --formats lists those that can be written)");
}

void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TExportFormat& format) {
    if (!holdsNonFinite(format.Id))
        if (const std::int64_t f = firstNonFinite(faces); f >= 0)
            throw TExportError(format.Description + " holds no NaN or infinite numbers, and face " +
                               std::to_string(f) + " has one");
    if (format.Id == "krv")
        WriteKrvFile(output, faces);
    else if (format.Id == "gltf2" || format.Id == "glb2")
        writeGltf(faces, output, format.Id == "glb2");
    else
        exportThroughLibrary(faces, output, format.Id);
}
