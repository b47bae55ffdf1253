#include "MeshExport.h"

#include "KrvWriter.h"
#include "MeshWriters.h"
#include "OutputFile.h"

#include <assimp/Exporter.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <system_error>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The normal a glTF reader gets for a corner. glTF asks for unit normals;
// one already of unit length to within what the Khronos validator allows
// (0.00674, reckoned as it reckons) goes out as stored, bit for bit. Any
// other is scaled to unit length, and one without a direction (zero, NaN or
// infinite) becomes its face's normal.
std::array<float, 3> unitNormal(const TFace& face, int corner) {
    const auto& n = face.Vertices[corner].Normal;
    const double x = n.x, y = n.y, z = n.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (std::abs(length - 1.0) <= 0.00674)
        return {n.x, n.y, n.z};
    if (std::isfinite(length) && length > 0)
        return {float(x / length), float(y / length), float(z / length)};
    const auto& p0 = face.Vertices[0].Position;
    const auto& p1 = face.Vertices[1].Position;
    const auto& p2 = face.Vertices[2].Position;
    const double a[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    const double b[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    const double area = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (std::isfinite(area) && area > 0)
        return {float(c[0] / area), float(c[1] / area), float(c[2] / area)};
    return {0.0f, 0.0f, 1.0f}; // a face without area faces nowhere: any unit normal serves
}

// A name for a glTF file's buffer that no other file in `folder` has: the
// glTF's own name (cut to leave room), then a random part, then ".bin". Each
// export's buffer has a name of its own, so a new pair never touches the
// files of the one it replaces until it is whole.
std::string newBufferName(const std::filesystem::path& folder, std::string stem) {
    if (stem.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        stem.resize(cut);
    }
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        char part[16];
        std::snprintf(part, sizeof part, "%08x", unsigned(random() & 0xFFFFFFFFu));
        const std::string name = stem + "-" + part + ".bin";
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder / name, error)))
            return name;
    }
}

// The buffer file of the glTF file at `path` if we wrote that file: its
// name, a plain file in the same folder; empty otherwise. Another program's
// glTF is never taken apart.
std::string ourBufferOf(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > (1u << 20) || error)
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::regex ours("\"generator\": \"krv-convert\"");
    static const std::regex uri("\"uri\": \"([A-Za-z0-9._~%-]*)\"");
    std::smatch found;
    if (!std::regex_search(json, ours) || !std::regex_search(json, found, uri))
        return {};
    std::string name;
    const std::string escaped = found[1];
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 2 < escaped.size()) {
            name += char(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            name += escaped[i];
        }
    }
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        name.find('\0') != std::string::npos)
        return {};
    return name;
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
        for (int c = 0; c < 3; ++c, ++i) {
            const TFaceVertex& v = face.Vertices[c];
            const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
            for (int k = 0; k < 3; ++k) {
                positions[3 * i + k] = p[k];
                low[k] = std::min(low[k], p[k]);
                high[k] = std::max(high[k], p[k]);
            }
            const std::array<float, 3> n = unitNormal(face, c);
            std::memcpy(normals + 3 * i, n.data(), 12);
            // glTF's t = 0 is the picture's top edge, as in KRV.
            std::memcpy(texCoords + 2 * i, &v.TexCoord, 8);
        }

    const std::filesystem::path folder = output.parent_path();
    const std::string binName =
        binary || faces.empty() ? std::string() : newBufferName(folder, output.stem().string());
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
    std::string json = "{\n"
                       " \"asset\": {\"version\": \"2.0\", \"generator\": \"krv-convert\"},\n"
                       " \"scene\": 0,\n";
    if (faces.empty()) {
        // A scene with nothing in it: glTF has no empty mesh or buffer.
        json += " \"scenes\": [{}]\n}\n";
    } else {
        json += " \"scenes\": [{\"nodes\": [0]}],\n"
                " \"nodes\": [{\"mesh\": 0}],\n"
                " \"meshes\": [{\"primitives\": [{\"attributes\": "
                "{\"POSITION\": 0, \"NORMAL\": 1, \"TEXCOORD_0\": 2}, \"mode\": 4}]}],\n"
                " \"buffers\": [{\"byteLength\": " +
                std::to_string(bufferBytes) +
                (binary ? std::string() : ", \"uri\": \"" + uriOf(binName) + "\"") +
                "}],\n"
                " \"bufferViews\": [" +
                view(0, vec3Bytes) + ",\n  " + view(vec3Bytes, vec3Bytes) + ",\n  " +
                view(2 * vec3Bytes, vec2Bytes) +
                "],\n"
                " \"accessors\": [" +
                accessor(0, "VEC3", bounds) + ",\n  " + accessor(1, "VEC3", "") + ",\n  " +
                accessor(2, "VEC2", "") + "]\n}\n";
    }

    if (!binary) {
        // The new buffer under its own name first, then the file that names
        // it, then the buffer of the file it replaced: at every step the
        // folder holds one whole pair, the earlier or the new.
        const std::string oldBin = ourBufferOf(output);
        std::optional<TOutputFile> bin;
        if (!binName.empty()) {
            bin.emplace(folder / binName);
            bin->Write(buffer);
        }
        TOutputFile gltf(output);
        gltf.Write(json);
        if (bin)
            bin->CommitNew();
        try {
            gltf.Commit();
        } catch (...) {
            if (bin)
                ::unlink((folder / binName).c_str());
            throw;
        }
        if (!oldBin.empty() && oldBin != binName &&
            ::unlink((folder.empty() ? std::filesystem::path(oldBin) : folder / oldBin).c_str()) ==
                0)
            SyncFolder(folder.empty() ? std::filesystem::path(".") : folder);
        return;
    }
    // GLB: a 12-byte header, then the JSON chunk padded with spaces and the
    // buffer chunk (where there is one) padded with zeros, each to four bytes.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
    const auto u32 = [](std::uint32_t v) {
        return std::string(reinterpret_cast<const char*>(&v), 4);
    };
    const std::size_t binChunk = buffer.empty() ? 0 : 8 + buffer.size();
    const std::uint32_t total = std::uint32_t(12 + 8 + json.size() + binChunk);
    TOutputFile glb(output);
    glb.Write(u32(0x46546C67) + u32(2) + u32(total) + u32(std::uint32_t(json.size())) +
              u32(0x4E4F534A) + json);
    if (!buffer.empty()) {
        glb.Write(u32(std::uint32_t(buffer.size())) + u32(0x004E4942));
        glb.Write(buffer);
    }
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
        } catch (const TOutputError& e) {
            // Exporters do not all look at what a write returns: the first
            // failure fails the export.
            if (Error_.empty())
                Error_ = e.what();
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
        if (mode == nullptr || std::strpbrk(mode, "wa+") == nullptr ||
            path.parent_path() != Folder_)
            return nullptr;
        try {
            auto& slot = Files_[file];
            if (!slot) {
                slot = std::make_unique<TOutputFile>(path);
                Order_.push_back(file);
            }
            return new TOutputStream(*slot, Error_);
        } catch (const TOutputError& e) {
            Error_ = e.what();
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

// The library's 3MF writer opens its file by name itself, past any IO
// system, and writes only the children of the scene's root node. It writes
// here into a file in memory, named through /proc, whose bytes then go to
// the output as any other's do.
void export3mf(Assimp::Exporter& exporter, const aiScene& scene,
               const std::filesystem::path& output) {
    const int memory = ::memfd_create("krv-convert-3mf", MFD_CLOEXEC);
    if (memory < 0)
        throw TExportError(std::string("no file in memory for the 3MF writer: ") +
                           std::strerror(errno));
    const std::string name = "/proc/self/fd/" + std::to_string(memory);
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
        ::close(memory);
        throw TExportError("3MF files are written through /proc, which this system does not have");
    }
    if (exporter.Export(&scene, "3mf", name) != aiReturn_SUCCESS) {
        ::close(memory);
        throw TExportError(exporter.GetErrorString());
    }
    TOutputFile out(output);
    char block[1 << 16];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(memory, block, sizeof block, at)) != 0; at += n) {
        if (n < 0) {
            const int error = errno;
            ::close(memory);
            throw TExportError(std::strerror(error));
        }
        out.Write(block, std::size_t(n));
    }
    ::close(memory);
    out.Commit();
}

void exportThroughLibrary(std::span<const TFace> faces, const std::filesystem::path& output,
                          const std::string& id) {
    const std::size_t corners = 3 * faces.size();
    if (corners > std::numeric_limits<unsigned>::max())
        throw TExportError("too many faces for the exporter (" + std::to_string(faces.size()) +
                           ")");
    aiScene scene;
    scene.mRootNode = new aiNode("krv");
    // The mesh hangs on a child of the root, where every writer looks.
    aiNode* node = new aiNode("mesh");
    scene.mRootNode->addChildren(1, &node);
    node->mNumMeshes = 1;
    node->mMeshes = new unsigned[1]{0};
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial* [1] { new aiMaterial };
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh* [1] { new aiMesh };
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
    if (id == "3mf")
        return export3mf(exporter, scene, output);
    const bool exported = exporter.Export(&scene, id, output.string()) == aiReturn_SUCCESS;
    if (!files->Error().empty())
        throw TExportError(files->Error());
    if (!exported)
        throw TExportError(exporter.GetErrorString());
    files->Commit(output.string());
}

} // namespace

namespace {

// The formats written, one an extension: for each, the library's own reader
// reads what its writer writes back whole (the tests prove it). Left out:
// formats the library writes but cannot read back (FBX, STEP, pbrt, its XML
// and JSON dumps), and the older glTF 1.
const char* const Written[] = {"krv",     "gltf2", "glb2", "objnomtl", "stlb", "plyb",
                               "collada", "3ds",   "x",    "x3d",      "3mf",  "assbin"};

} // namespace

std::vector<TExportFormat> ExportFormats() {
    std::map<std::string, TExportFormat> library;
    Assimp::Exporter exporter;
    for (size_t i = 0; i < exporter.GetExportFormatCount(); ++i) {
        const aiExportFormatDesc* d = exporter.GetExportFormatDescription(i);
        library[d->id] = {d->id, d->fileExtension, d->description};
    }
    library["krv"] = {"krv", "krv", "Keyed Raw Vertices"};
    std::vector<TExportFormat> formats;
    for (const char* id : Written)
        if (const auto it = library.find(id); it != library.end())
            formats.push_back(it->second);
    return formats;
}

TExportFormat ExportFormatFor(const std::filesystem::path& output) {
    std::string extension = lower(output.extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    for (const TExportFormat& format : ExportFormats())
        if (format.Extension == extension)
            return format;
    throw TExportError("no format writes \"." + extension +
                       "\" files (krv-convert --formats lists those that can be written)");
}

bool HoldsEmptyModel(const TExportFormat& format) {
    return format.Id == "krv" || format.Id == "gltf2" || format.Id == "glb2";
}

void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TExportFormat& format) {
    if (!holdsNonFinite(format.Id))
        if (const std::int64_t f = firstNonFinite(faces); f >= 0)
            throw TExportError(format.Description + " holds no NaN or infinite numbers, and face " +
                               std::to_string(f) + " has one");
    if (faces.empty() && !HoldsEmptyModel(format))
        throw TExportError("the model has no triangles; only KRV and glTF files are written "
                           "without any");
    if (format.Id == "krv")
        WriteKrvFile(output, faces);
    else if (format.Id == "gltf2" || format.Id == "glb2")
        writeGltf(faces, output, format.Id == "glb2");
    else if (format.Id == "objnomtl")
        WriteObj(faces, output);
    else if (format.Id == "plyb")
        WritePly(faces, output);
    else if (format.Id == "stlb")
        WriteStl(faces, output);
    else
        exportThroughLibrary(faces, output, format.Id);
}
