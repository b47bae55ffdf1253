/*
 * Reads a mesh file through Assimp and flattens its node tree into one list of triangles, and
 * measures the extent of such a list. ImportMesh has the library triangulate and fill in missing
 * normals, then collect walks the tree from the root, handing each node's accumulated transform
 * down and turning each corner into plain values through vertexOf. The scene belongs to the
 * importer, so the walk must finish while the importer is alive; the faces returned hold no
 * pointers into it.
 */
#include "MeshImport.h"

#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Passes the importer's progress on; the importer owns and deletes it.
class TProgressHandler final : public Assimp::ProgressHandler {
public:
    explicit TProgressHandler(std::function<void(float)> report) : Report_(std::move(report)) {}
    bool Update(float percentage) override {
        // A negative or NaN percentage fails this test and is not reported; 1.2 is reported as 1.
        if (Report_ && percentage >= 0)
            Report_(std::clamp(percentage, 0.0f, 1.0f));
        return true; // never abort
    }

private:
    std::function<void(float)> Report_;
};

TFaceVertex vertexOf(const aiMesh& mesh, unsigned index, const aiMatrix4x4& transform,
                     const aiMatrix3x3& normalTransform) {
    // Zeroed first, so a mesh without normals or texture coordinates leaves those fields at 0.
    TFaceVertex v{};
    const aiVector3D p = transform * mesh.mVertices[index];
    v.Position = {p.x, p.y, p.z};
    if (mesh.mNormals != nullptr) {
        aiVector3D n = normalTransform * mesh.mNormals[index];
        // The inverse transpose changes lengths: a scale of 2 halves a normal along that axis.
        // Zero and non-finite lengths skip the division.
        if (const float length = n.Length(); length > 0 && std::isfinite(length))
            n /= length;
        v.Normal = {n.x, n.y, n.z};
    }
    if (mesh.HasTextureCoords(0)) {
        const aiVector3D& t = mesh.mTextureCoords[0][index];
        v.TexCoord = {t.x, t.y};
    }
    return v;
}

void collect(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent,
             std::vector<TFace>& faces) {
    // The parent stands on the left, so the node's own transform applies first: x = 1 under a node
    // scaling by 2 and a parent moving by 10 becomes 12, not 22.
    const aiMatrix4x4 transform = parent * node.mTransformation;
    // Normals turn with the inverse transpose, so non-uniform scaling keeps
    // them perpendicular to the surface.
    aiMatrix3x3 normalTransform(transform);
    normalTransform.Inverse().Transpose();
    for (unsigned m = 0; m < node.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[node.mMeshes[m]];
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3)
                continue; // a point or a line
            TFace out;
            for (unsigned c = 0; c < 3; ++c)
                out.Vertices[c] = vertexOf(mesh, face.mIndices[c], transform, normalTransform);
            faces.push_back(out);
        }
    }
    for (unsigned c = 0; c < node.mNumChildren; ++c)
        collect(scene, *node.mChildren[c], transform, faces);
}

} // namespace

std::vector<TFace> ImportMesh(const std::filesystem::path& input, const TImportOptions& options) {
    Assimp::Importer importer;
    if (options.Progress)
        importer.SetProgressHandler(new TProgressHandler(options.Progress));
    // Texture coordinates are turned so that t = 0 is the picture's top edge.
    const unsigned steps = aiProcess_Triangulate | aiProcess_FlipUVs |
                           (options.FlatNormals ? aiProcess_GenNormals : aiProcess_GenSmoothNormals);
    const aiScene* scene = importer.ReadFile(input.string(), steps);
    if (scene == nullptr || scene->mRootNode == nullptr)
        throw TImportError(importer.GetErrorString());
    std::vector<TFace> faces;
    collect(*scene, *scene->mRootNode, aiMatrix4x4(), faces);
    // A file of points or lines alone can be read without error and still end here.
    if (faces.empty())
        throw TImportError("The file holds no triangles");
    return faces;
}

TBounds BoundsOf(std::span<const TFace> faces) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Inverted limits let the first number replace both; an empty span returns them unchanged.
    TBounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            const float p[3] = {v.Position.x, v.Position.y, v.Position.z};
            for (int axis = 0; axis < 3; ++axis) {
                // The running value must stay the first argument: std::min and std::max return it
                // when a comparison with NaN is false.
                b.Min[axis] = std::min(b.Min[axis], p[axis]); // NaN never wins
                b.Max[axis] = std::max(b.Max[axis], p[axis]);
            }
        }
    return b;
}
