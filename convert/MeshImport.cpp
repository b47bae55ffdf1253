#include "convert/MeshImport.h"

#include "convert/ColladaCheck.h"
#include "files/NamedFile.h"
#include "files/RegularFile.h"
#include "formats/Formats.h"
#include "formats/LookPictures.h"
#include "formats/MeshInput.h"
#include "formats/SmoothNormals.h"
#include "model/FaceNormal.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <regex>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The importer's file access, limited to one folder and what lies below it.
// Nothing is ever opened for writing. An empty folder allows nothing.
class TFolderIOSystem final : public Assimp::DefaultIOSystem {
public:
    TFolderIOSystem(std::filesystem::path folder, const TImportOptions& options)
        : Folder_(std::move(folder)), Opened_(options.FileOpened), Progress_(options.Progress) {}

    bool Exists(const char* file) const override {
        struct stat st;
        return allowed(file) && ::stat(file, &st) == 0 && S_ISREG(st.st_mode);
    }

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (!allowed(file) || mode == nullptr || std::strpbrk(mode, "wa+") != nullptr)
            return nullptr;
        // Regular files only, opened without waiting, as our own reader opens them.
        int fd = -1;
        try {
            fd = OpenRegularFile(file);
        } catch (const TFileError&) {
            return nullptr;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0 && Seen_.insert({st.st_dev, st.st_ino}).second && Opened_)
            Opened_(std::uint64_t(st.st_size), TFileId{st.st_dev, st.st_ino});
        FILE* stream = ::fdopen(fd, "rb");
        if (stream == nullptr) {
            ::close(fd);
            return nullptr;
        }
        return new TFileStream(stream, file, *this);
    }

    // Why the first refused file was refused; empty when none was.
    const std::string& Refusal() const { return Refusal_; }

private:
    bool allowed(const char* file) const {
        const std::string name = file != nullptr ? file : "";
        const std::string why = RefusalOf(Folder_, name);
        if (!why.empty() && Refusal_.empty())
            Refusal_ = "refused to read \"" + name + "\": " + why;
        return why.empty();
    }

    // The library's own stream over a file we opened, counting what it reads.
    class TFileStream final : public Assimp::DefaultIOStream {
    public:
        TFileStream(FILE* file, const std::string& name, TFolderIOSystem& files)
            : DefaultIOStream(file, name), Files_(files) {}
        size_t Read(void* buffer, size_t size, size_t count) override {
            const size_t n = DefaultIOStream::Read(buffer, size, count);
            Files_.Read_ += n * size;
            if (Files_.Progress_)
                Files_.Progress_(Files_.Read_);
            return n;
        }

    private:
        TFolderIOSystem& Files_;
    };

    std::filesystem::path Folder_;
    std::function<void(std::uint64_t, TFileId)> Opened_;
    std::function<void(std::uint64_t)> Progress_;
    std::uint64_t Read_ = 0;
    std::set<std::pair<dev_t, ino_t>> Seen_;
    mutable std::string Refusal_;
};

bool isIdentity(const aiMatrix4x4& m) {
    const aiMatrix4x4 identity;
    return std::memcmp(&m, &identity, sizeof m) == 0;
}

bool isIdentity(const aiMatrix3x3& m) {
    const aiMatrix3x3 identity;
    return std::memcmp(&m, &identity, sizeof m) == 0;
}

// Every mesh of the node tree with its node's transform, depth first, each
// node's meshes in their order before its children. The tree is walked with
// a stack of our own, so a deep tree cannot exhaust the call stack.
template <class Visit> void forEachMesh(const aiScene& scene, Visit visit) {
    struct TEntry {
        const aiNode* Node;
        aiMatrix4x4 Parent;
    };
    std::vector<TEntry> stack{{scene.mRootNode, aiMatrix4x4()}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        const TEntry entry = stack.back();
        stack.pop_back();
        if (entry.Node == nullptr || ++visited > 100'000'000)
            throw TImportError("The file's node tree is broken");
        const aiNode& node = *entry.Node;
        const aiMatrix4x4 transform = entry.Parent * node.mTransformation;
        for (unsigned m = 0; m < node.mNumMeshes; ++m) {
            if (node.mMeshes == nullptr || node.mMeshes[m] >= scene.mNumMeshes ||
                scene.mMeshes[node.mMeshes[m]] == nullptr)
                throw TImportError("A node names a mesh the file does not hold");
            visit(*scene.mMeshes[node.mMeshes[m]], transform);
        }
        if (node.mNumChildren != 0 && node.mChildren == nullptr)
            throw TImportError("The file's node tree is broken");
        for (unsigned c = node.mNumChildren; c-- > 0;)
            stack.push_back({node.mChildren[c], transform});
    }
}

// The look of the scene's meshes as they are appended: each material made
// once, the pictures looked for beside the model.
class TLookMaker {
public:
    // `unnamedMaterials`: the file's own materials are unnamed (X3D).
    TLookMaker(const aiScene& scene, std::filesystem::path folder, TModelLook& look,
               bool unnamedMaterials)
        : Scene_(scene), Folder_(std::move(folder)), Look_(look), UnnamedMaterials_(unnamedMaterials),
          Materials_(scene.mNumMaterials, NotMade) {
        forEachMesh(scene, [&](const aiMesh& mesh, const aiMatrix4x4&) {
            Coloured_ |= mesh.mColors[0] != nullptr;
        });
    }

    // Mesh `mesh`'s faces [first, end) have just been appended to `faces`,
    // their corners from the mesh's vertices `corners` (three a face).
    void Add(const aiMesh& mesh, std::size_t first, std::size_t end,
             std::span<const unsigned> corners) {
        const int material = materialOf(mesh.mMaterialIndex);
        if (material >= 0 && end > first)
            Look_.Parts.push_back({std::int32_t(first), std::int32_t(end - first), material});
        if (!Coloured_)
            return;
        Look_.Colours.resize(3 * end);
        float base[4] = {0.8f, 0.8f, 0.8f, 1};
        if (material >= 0 && Look_.Materials[std::size_t(material)].HasColour)
            std::copy_n(Look_.Materials[std::size_t(material)].Colour, 4, base);
        const aiColor4D* colours = mesh.mColors[0];
        if (colours != nullptr && (material < 0 || !Look_.Materials[std::size_t(material)].HasColour))
            base[0] = base[1] = base[2] = 1;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            aiColor4D c(1, 1, 1, 1);
            if (colours != nullptr)
                c = colours[corners[k]];
            Look_.Colours[3 * first + k] = {ColourByte(c.r * base[0]), ColourByte(c.g * base[1]),
                                            ColourByte(c.b * base[2]), ColourByte(c.a * base[3])};
        }
    }

    void Finish() {
        if (!Look_.Drawn())
            Look_.Clear();
    }

private:
    static constexpr int NotMade = -2;

    int materialOf(unsigned index) {
        if (index >= Materials_.size() || Scene_.mMaterials == nullptr ||
            Scene_.mMaterials[index] == nullptr)
            return -1;
        if (Materials_[index] != NotMade)
            return Materials_[index];
        const aiMaterial& m = *Scene_.mMaterials[index];
        TMaterial material;
        aiString name;
        // The library's stand-in where a file has no material (unnamed, as
        // for OFF and glTF, or of its default name) says nothing; but the
        // library names no material of an X3D file.
        const bool unnamed = m.Get(AI_MATKEY_NAME, name) != aiReturn_SUCCESS || name.length == 0;
        const bool standIn = (unnamed && !UnnamedMaterials_) ||
                             std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0;
        aiColor4D colour;
        if (!standIn && (m.Get(AI_MATKEY_BASE_COLOR, colour) == aiReturn_SUCCESS ||
                          m.Get(AI_MATKEY_COLOR_DIFFUSE, colour) == aiReturn_SUCCESS)) {
            material.HasColour = true;
            const float values[4] = {colour.r, colour.g, colour.b, colour.a};
            for (int k = 0; k < 4; ++k)
                material.Colour[k] = float(ColourByte(values[k]) / 255.0);
        }
        aiString path;
        if (m.GetTexture(aiTextureType_BASE_COLOR, 0, &path) == aiReturn_SUCCESS ||
            m.GetTexture(aiTextureType_DIFFUSE, 0, &path) == aiReturn_SUCCESS)
            material.Picture = AddPicture(Look_, picture(path.C_Str()));
        Look_.Materials.push_back(material);
        return Materials_[index] = int(Look_.Materials.size() - 1);
    }

    // A picture the scene holds ("*0", or one named as its texture is) or
    // a file beside the model; a path from the machine the model was made
    // on is tried as the name alone beside it.
    TLookPicture picture(std::string name) {
        if (const aiTexture* held = Scene_.GetEmbeddedTexture(name.c_str())) {
            if (held->mHeight != 0 || held->pcData == nullptr) {
                TLookPicture raw;
                raw.Name = name;
                raw.Problem = "it is held unencoded, which is not read";
                return raw;
            }
            return HeldPicture(name, {reinterpret_cast<const std::byte*>(held->pcData),
                                      std::size_t(held->mWidth)});
        }
        return PictureFile(Folder_, name);
    }

    const aiScene& Scene_;
    std::filesystem::path Folder_;
    TModelLook& Look_;
    bool UnnamedMaterials_;
    std::vector<int> Materials_; // the look's material of each of the scene's
    bool Coloured_ = false;      // some mesh has vertex colours
};

// The triangles of one mesh under `transform`, appended to `faces`; a mesh
// without normals gets ours (flat ones with `flat`).
void appendMesh(const aiMesh& mesh, const aiMatrix4x4& transform, bool flat,
                std::vector<TFace>& faces, TLookMaker* look) {
    if (mesh.mNumFaces != 0 && (mesh.mFaces == nullptr || mesh.mVertices == nullptr))
        throw TImportError("A mesh of the file is broken");
    const bool moved = !isIdentity(transform);
    // Normals turn with the inverse transpose, so non-uniform scaling keeps
    // them perpendicular to the surface; they are made unit.
    aiMatrix3x3 normalTransform(transform);
    const bool turned = !isIdentity(normalTransform);
    if (turned)
        normalTransform.Inverse().Transpose();
    const aiVector3D* uv = mesh.mTextureCoords[0];

    const auto corner = [&](unsigned index) {
        if (index >= mesh.mNumVertices)
            throw TImportError("A face of the file names a vertex the file does not hold");
        TFaceVertex v{};
        const aiVector3D p = moved ? transform * mesh.mVertices[index] : mesh.mVertices[index];
        v.Position = {p.x, p.y, p.z};
        if (mesh.mNormals != nullptr) {
            const aiVector3D n =
                turned ? normalTransform * mesh.mNormals[index] : mesh.mNormals[index];
            v.Normal = {n.x, n.y, n.z};
            MakeUnit(v.Normal.x, v.Normal.y, v.Normal.z);
        }
        if (uv != nullptr)
            v.TexCoord = {uv[index].x, uv[index].y};
        return v;
    };
    const std::size_t first = faces.size();
    std::vector<unsigned> corners; // for the look
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3)
            continue; // a point or a line
        if (face.mIndices == nullptr)
            throw TImportError("A mesh of the file is broken");
        faces.push_back(
            {{corner(face.mIndices[0]), corner(face.mIndices[1]), corner(face.mIndices[2])}});
        if (look != nullptr)
            corners.insert(corners.end(), face.mIndices, face.mIndices + 3);
    }
    if (mesh.mNormals == nullptr)
        MakeNormals({faces.data() + first, faces.size() - first}, flat);
    if (look != nullptr)
        look->Add(mesh, first, faces.size(), corners);
}

// Whether any mesh of the scene has a face; reads nothing through an index.
bool anyFaces(const aiScene& scene) {
    for (unsigned m = 0; m < scene.mNumMeshes && scene.mMeshes != nullptr; ++m)
        if (scene.mMeshes[m] != nullptr && scene.mMeshes[m]->mNumFaces != 0)
            return true;
    return false;
}

// Why a scene without triangles is not drawn: its points and lines, or the
// vertices of its meshes where they have no faces at all.
std::string nothingToDraw(const aiScene& scene) {
    std::uint64_t points = 0, lines = 0, vertices = 0;
    for (unsigned m = 0; m < scene.mNumMeshes && scene.mMeshes != nullptr; ++m) {
        const aiMesh* mesh = scene.mMeshes[m];
        if (mesh == nullptr)
            continue;
        vertices += mesh->mNumFaces == 0 ? mesh->mNumVertices : 0;
        for (unsigned f = 0; f < mesh->mNumFaces && mesh->mFaces != nullptr; ++f) {
            points += mesh->mFaces[f].mNumIndices == 1;
            lines += mesh->mFaces[f].mNumIndices == 2;
        }
    }
    return NothingToDraw(points + vertices, lines);
}

// The scene as read, checked by the library before any step trusts its
// indices, then triangulated, with texture coordinates turned so that t = 0
// is the picture's top edge. Normals are ours where it has none: the
// library's are made after vertices are shared and come out wrong.
const aiScene* postProcess(Assimp::Importer& importer, const aiScene* scene) {
    if (scene == nullptr)
        return nullptr;
    if (!anyFaces(*scene))
        throw TImportError(nothingToDraw(*scene));
    if (importer.ApplyPostProcessing(aiProcess_ValidateDataStructure) == nullptr)
        return nullptr;
    return importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_FlipUVs);
}

// What the library says, where it speaks of the file in the user's words;
// its inner words (names of its steps, fields and pointers) are replaced
// by what can be told.
} // namespace

std::string LibraryReason(const std::string& said) {
    static const std::regex inner(
        R"(nullptr|::|\b(ai[A-Z]\w*|m[A-Z]\w*|p[A-Z]\w*|[A-Za-z]+_[A-Za-z]+\w*)\b)");
    if (said.rfind("Validation failed", 0) == 0)
        return said.find("mIndices") != std::string::npos && said.find("out of range") != std::string::npos
                   ? "a face refers to a vertex the file does not hold"
                   : "the asset library found its data inconsistent";
    static const std::regex quoted(R"("[^"]*"|'[^']*')"); // names of files, as given
    if (said.empty() || std::regex_search(std::regex_replace(said, quoted, ""), inner))
        return "the asset library could not read it";
    return said;
}

namespace {

std::vector<TFace> facesOf(const aiScene* scene, const Assimp::Importer& importer,
                           const TFolderIOSystem& files, const TImportOptions& options,
                           const std::filesystem::path& folder, bool x3d) {
    if (!files.Refusal().empty())
        throw TImportError(files.Refusal());
    if (scene == nullptr || scene->mRootNode == nullptr)
        throw TImportError(LibraryReason(importer.GetErrorString()));
    std::size_t count = 0;
    forEachMesh(*scene, [&](const aiMesh& mesh, const aiMatrix4x4&) {
        for (unsigned f = 0; f < mesh.mNumFaces && mesh.mFaces != nullptr; ++f)
            count += mesh.mFaces[f].mNumIndices == 3;
    });
    if (count == 0)
        throw TImportError(nothingToDraw(*scene));
    if (count > std::size_t(INT32_MAX))
        throw TImportError(std::to_string(count) +
                           " triangles, more than a KRV file holds (2147483647)");
    std::vector<TFace> faces;
    faces.reserve(count);
    std::optional<TLookMaker> look;
    if (options.Look != nullptr)
        look.emplace(*scene, folder, *options.Look,
                     x3d);
    forEachMesh(*scene, [&](const aiMesh& mesh, const aiMatrix4x4& transform) {
        appendMesh(mesh, transform, options.FlatNormals, faces, look ? &*look : nullptr);
    });
    if (look)
        look->Finish();
    GiveNormalsDirection(faces);
    return faces;
}

} // namespace

std::vector<TFace> ImportMesh(const std::filesystem::path& input, const TImportOptions& options) {
    if (FormatOfFile(input) == TMeshFormat::Collada)
        CheckColladaAccessors(input);
    // The file a link leads to, so the files it names are looked for beside it.
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(input, error), error);
    Assimp::Importer importer;
    auto* files =
        new TFolderIOSystem(error ? std::filesystem::path() : path.parent_path(), options);
    importer.SetIOHandler(files); // the importer owns it from here
    const aiScene* scene = importer.ReadFile(path.string(), 0);
    if (!files->Refusal().empty())
        throw TImportError(files->Refusal());
    return facesOf(postProcess(importer, scene), importer, *files, options,
                   error ? std::filesystem::path() : path.parent_path(),
                   FormatOfFile(input) == TMeshFormat::X3d);
}

std::vector<TFace> ImportMeshFromMemory(std::span<const std::byte> bytes, const char* hint,
                                        const TImportOptions& options) {
    Assimp::Importer importer;
    auto* files = new TFolderIOSystem({}, options);
    importer.SetIOHandler(files);
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, hint);
    if (!files->Refusal().empty())
        throw TImportError(files->Refusal());
    return facesOf(postProcess(importer, scene), importer, *files, options, {},
                   std::string_view(hint) == "x3d");
}

TBounds BoundsOf(std::span<const TFace> faces) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    TBounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
            for (int axis = 0; axis < 3; ++axis) {
                b.Min[axis] = std::min(b.Min[axis], p[axis]); // NaN never wins
                b.Max[axis] = std::max(b.Max[axis], p[axis]);
            }
        }
    return b;
}
