#include "convert/MeshExport.h"

#include "files/OutputFile.h"
#include "formats/DistinctCorners.h"
#include "formats/MeshOutput.h"
#include "formats/collada/Collada.h"
#include "formats/gltf/Gltf.h"
#include "formats/krv/KrvWriter.h"
#include "formats/obj/Obj.h"
#include "formats/ply/Ply.h"
#include "formats/stl/Stl.h"
#include "formats/x3d/X3d.h"

#include <assimp/Exporter.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>


namespace {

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

// The corner as the library has it: t = 0 at the picture's bottom edge.
TFaceVertex libraryCorner(const TFace& face, int corner) {
    TFaceVertex v = face.Vertices[corner];
    v.TexCoord.t = 1.0f - v.TexCoord.t;
    return v;
}

// The model as the library's scene: one mesh of the distinct corners, on a
// child of the root node (where every writer looks), with a grey material.
void fillScene(aiScene& scene, std::span<const TFace> faces, const TDistinctCorners::TOut& out) {
    const TDistinctCorners corners(faces, out);
    if (corners.Count() > std::numeric_limits<unsigned>::max() ||
        faces.size() > std::numeric_limits<unsigned>::max())
        throw TExportError("too many faces for the exporter (" + std::to_string(faces.size()) +
                           ")");
    scene.mRootNode = new aiNode("krv");
    aiNode* node = new aiNode("mesh");
    scene.mRootNode->addChildren(1, &node);
    node->mNumMeshes = 1;
    node->mMeshes = new unsigned[1]{0};
    auto* material = new aiMaterial;
    const aiString name("grey");
    material->AddProperty(&name, AI_MATKEY_NAME);
    // Without a diffuse colour some programs draw the model black.
    const aiColor3D grey(0.8f, 0.8f, 0.8f), dark(0.2f, 0.2f, 0.2f);
    material->AddProperty(&grey, 1, AI_MATKEY_COLOR_DIFFUSE);
    material->AddProperty(&grey, 1, AI_MATKEY_COLOR_AMBIENT);
    material->AddProperty(&dark, 1, AI_MATKEY_COLOR_SPECULAR);
    // Lit from both sides, as the viewer lights it.
    const int twoSided = 1;
    material->AddProperty(&twoSided, 1, AI_MATKEY_TWOSIDED);
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial* [1] { material };
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh* [1] { new aiMesh };
    aiMesh& mesh = *scene.mMeshes[0];
    mesh.mName = aiString("model");
    mesh.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    const auto vertices = unsigned(corners.Count());
    mesh.mNumVertices = vertices;
    mesh.mVertices = new aiVector3D[vertices];
    mesh.mNormals = new aiVector3D[vertices];
    mesh.mTextureCoords[0] = new aiVector3D[vertices];
    mesh.mNumUVComponents[0] = 2;
    for (unsigned i = 0; i < vertices; ++i) {
        const TFaceVertex v = corners.Vertex(i);
        mesh.mVertices[i] = aiVector3D(v.Position.x, v.Position.y, v.Position.z);
        mesh.mNormals[i] = aiVector3D(v.Normal.x, v.Normal.y, v.Normal.z);
        mesh.mTextureCoords[0][i] = aiVector3D(v.TexCoord.s, v.TexCoord.t, 0.0f);
    }
    mesh.mNumFaces = unsigned(faces.size());
    mesh.mFaces = new aiFace[faces.size()];
    for (std::size_t f = 0; f < faces.size(); ++f) {
        aiFace& face = mesh.mFaces[f];
        face.mNumIndices = 3;
        face.mIndices = new unsigned[3];
        for (int c = 0; c < 3; ++c)
            face.mIndices[c] = corners.VertexOf(f, c);
    }
}

void exportThroughLibrary(std::span<const TFace> faces, const std::filesystem::path& output,
                          const std::string& id) {
    aiScene scene;
    fillScene(scene, faces, libraryCorner);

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

const TFormatInfo& ExportFormatFor(const std::filesystem::path& output) {
    const TFormatInfo* format = FormatOfExtension(output);
    if (format == nullptr || format->Writer == TCodec::None) {
        std::string extension = LowerCase(output.extension().string());
        if (!extension.empty())
            extension.erase(0, 1);
        throw TExportError("no format writes \"." + extension +
                           "\" files (krv-convert --formats lists those that can be written)");
    }
    return *format;
}

void ExportMesh(std::span<const TFace> faces, const std::filesystem::path& output,
                const TFormatInfo& format, const std::set<TFileId>& keep) {
    if (!format.HoldsNonFinite)
        if (const std::int64_t f = firstNonFinite(faces); f >= 0)
            throw TExportError(std::string(format.Description) +
                               " holds no NaN or infinite numbers, and face " +
                               std::to_string(f + 1) + " has one");
    if (faces.empty() && !format.HoldsEmptyModel)
        throw TExportError("the model has no triangles; only KRV and glTF files are written "
                           "without any");
    if (format.Write != nullptr)
        format.Write(faces, output, TWriteOptions{keep});
    else
        exportThroughLibrary(faces, output, std::string(format.LibraryId));
}
