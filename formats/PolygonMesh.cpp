#include "formats/PolygonMesh.h"

#include "formats/SmoothNormals.h"
#include "formats/TextScan.h"
#include "model/FaceNormal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// Polygons are cut on several threads, in runs of this many.
constexpr std::size_t ChunkPolygons = std::size_t(1) << 16;

// A stretch of one part's polygons, and where its corners and faces start.
struct TChunk {
    std::size_t FirstPolygon, Polygons, FirstCorner;
    std::size_t FirstFace, MostFaces, Faces = 0;
    const TPolygonMesh::TPart* Part;
};

std::size_t facesOf(std::uint32_t corners) {
    return corners >= 3 ? corners - 2 : 0;
}

// The chunks of every part in output order, with their places.
std::vector<TChunk> chunksOf(const TPolygonMesh& mesh) {
    // Where each polygon's corners start, sampled every Sample polygons:
    // a part's start is found from the sample before it, however many
    // small parts a file has.
    constexpr std::size_t Sample = 64;
    std::vector<TChunk> chunks;
    std::vector<std::size_t> cornerAt; // corner start of every Sample-th polygon
    std::size_t corner = 0;
    for (std::size_t p = 0; p < mesh.Sizes.size(); ++p) {
        if (p % Sample == 0)
            cornerAt.push_back(corner);
        corner += mesh.Sizes[p];
    }
    std::size_t face = 0;
    for (const TPolygonMesh::TPart& part : mesh.Parts) {
        for (std::size_t first = part.FirstPolygon; first < part.FirstPolygon + part.Polygons;) {
            const std::size_t end = std::min(part.FirstPolygon + part.Polygons,
                                             (first / ChunkPolygons + 1) * ChunkPolygons);
            std::size_t firstCorner = cornerAt[first / Sample], most = 0;
            for (std::size_t p = first / Sample * Sample; p < first; ++p)
                firstCorner += mesh.Sizes[p];
            for (std::size_t p = first; p < end; ++p)
                most += facesOf(mesh.Sizes[p]);
            chunks.push_back({first, end - first, firstCorner, face, most, 0, &part});
            face += most;
            first = end;
        }
    }
    return chunks;
}

class TFaceMaker {
public:
    TFaceMaker(const TPolygonMesh& mesh, TFace* faces, std::uint32_t* positionOf,
               std::uint8_t* counts, TCornerColour* colours, bool followNormals)
        : Mesh_(mesh), Faces_(faces), PositionOf_(positionOf), Counts_(counts),
          Colours_(colours), FollowNormals_(followNormals) {}

    // Cuts a chunk's polygons into its faces. `encoded`: the chunk's part
    // has polygons of more than three corners, so the library writes its
    // triangles in its encoding of polygons (see encode).
    void Make(TChunk& chunk, bool encoded) {
        if (chunk.Part != LastPart_ || !Mesh_.SharedVertices())
            LastFirst_ = NoVertex; // the library's encoding starts again for each mesh
        LastPart_ = chunk.Part;
        std::size_t corner = chunk.FirstCorner, face = chunk.FirstFace;
        for (std::size_t p = chunk.FirstPolygon; p < chunk.FirstPolygon + chunk.Polygons; ++p) {
            const std::uint32_t size = Mesh_.Sizes[p];
            Corners_.clear();
            for (std::uint32_t c = 0; c < size; ++c)
                Corners_.push_back(position(p, corner + c));
            Triangles_.clear();
            const std::size_t forced = Cutter_.Forced();
            Cutter_.Cut(Corners_, Triangles_);
            if (size >= 3 && (Triangles_.size() < size - 2 || Cutter_.Forced() != forced)) {
                ++NotSimple;
                LeftOut += size - 2 - Triangles_.size();
            }
            if (encoded)
                encode(corner);
            // For smooth normals a polygon counts once at each of its
            // corners: through the last of its triangles that has it, as
            // the library counts it.
            if (Counts_ != nullptr) {
                LastTriangle_.assign(size, 0);
                for (std::uint32_t t = 0; t < Triangles_.size(); ++t)
                    for (const std::uint32_t c : Triangles_[t])
                        LastTriangle_[c] = t;
            }
            for (std::uint32_t t = 0; t < Triangles_.size(); ++t) {
                const auto& triangle = Triangles_[t];
                for (int k = 0; k < 3; ++k)
                    Faces_[face].Vertices[k] = vertex(*chunk.Part, p, corner + triangle[k]);
                if (PositionOf_ != nullptr)
                    for (int k = 0; k < 3; ++k)
                        PositionOf_[3 * face + std::size_t(k)] =
                            Mesh_.Position[corner + triangle[k]];
                if (Counts_ != nullptr)
                    for (int k = 0; k < 3; ++k)
                        Counts_[3 * face + std::size_t(k)] =
                            LastTriangle_[triangle[std::size_t(k)]] == t;
                if (Colours_ != nullptr)
                    for (int k = 0; k < 3; ++k)
                        Colours_[3 * face + std::size_t(k)] =
                            Mesh_.PolygonColours.size() == Mesh_.Sizes.size()
                                ? Mesh_.PolygonColours[p]
                                : Mesh_.Colours[Mesh_.Position[corner + triangle[k]]];
                ++face;
            }
            corner += size;
        }
        chunk.Faces = face - chunk.FirstFace;
        // While they are at hand; a part without normals gets its own later.
        if (chunk.Part->HasNormals) {
            GiveNormalsDirection({Faces_ + chunk.FirstFace, chunk.Faces});
            if (FollowNormals_)
                WindingFollowsNormals({Faces_ + chunk.FirstFace, chunk.Faces},
                                      Colours_ != nullptr ? Colours_ + 3 * chunk.FirstFace
                                                          : nullptr);
        }
    }

    // Polygons that were not simple, and the triangles the cut of those
    // of few corners left out (as the library leaves them out).
    std::size_t NotSimple = 0, LeftOut = 0;
    std::size_t Forced() const { return Cutter_.Forced(); }

private:
    static constexpr std::uint64_t NoVertex = UINT64_MAX;

    // The library marks a polygon's triangles by their sharing the first
    // vertex, and turns a triangle whose first vertex is that of the
    // triangle before it (so that it is not taken for part of that one's
    // polygon): (a, b, c) becomes (c, a, b); the second triangle of such a
    // quad becomes (b, c, a). Its vertices are the corners of its mesh: in
    // a PLY file the file's vertices, in an OBJ file every corner its own.
    void encode(std::size_t firstCorner) {
        const auto vertexOf = [&](std::uint32_t corner) -> std::uint64_t {
            return Mesh_.SharedVertices() ? Mesh_.Position[firstCorner + corner]
                                          : firstCorner + corner;
        };
        if (Triangles_.size() == 2 && Corners_.size() == 4) {
            auto& first = Triangles_[0];
            auto& second = Triangles_[1];
            if (vertexOf(first[0]) == LastFirst_) {
                first = {first[2], first[0], first[1]};
                second = {second[1], second[2], second[0]};
            }
            LastFirst_ = vertexOf(first[0]);
            return;
        }
        for (auto& t : Triangles_) {
            if (vertexOf(t[0]) == LastFirst_)
                t = {t[2], t[0], t[1]};
            LastFirst_ = vertexOf(t[0]);
        }
    }

    TPoint3 position(std::size_t polygon, std::size_t corner) const {
        const std::uint32_t i = Mesh_.Position[corner];
        if (i >= Mesh_.Positions.size())
            throw TCornerError(polygon, "vertex", i, Mesh_.Positions.size());
        return Mesh_.Positions[i];
    }

    TFaceVertex vertex(const TPolygonMesh::TPart& part, std::size_t polygon,
                       std::size_t corner) const {
        TFaceVertex v{};
        const TPoint3 p = Mesh_.Positions[Mesh_.Position[corner]];
        v.Position = {p.x, p.y, p.z};
        if (part.HasNormals) {
            const std::uint32_t i =
                Mesh_.Normal.empty() ? Mesh_.Position[corner] : Mesh_.Normal[corner];
            if (i != TPolygonMesh::None) {
                if (i >= Mesh_.Normals.size())
                    throw TCornerError(polygon, "normal", i, Mesh_.Normals.size());
                v.Normal = {Mesh_.Normals[i].x, Mesh_.Normals[i].y, Mesh_.Normals[i].z};
                MakeUnit(v.Normal.x, v.Normal.y, v.Normal.z);
            }
        }
        if (part.HasTexCoords) {
            const std::uint32_t i =
                Mesh_.TexCoord.empty() ? Mesh_.Position[corner] : Mesh_.TexCoord[corner];
            float s = 0, t = 0;
            if (i != TPolygonMesh::None) {
                if (i >= Mesh_.TexCoords.size())
                    throw TCornerError(polygon, "texture coordinate", i, Mesh_.TexCoords.size());
                s = Mesh_.TexCoords[i][0];
                t = Mesh_.TexCoords[i][1];
            }
            // The picture's top edge is t = 0 here, its bottom in the file.
            v.TexCoord = {s, 1.0f - t};
        }
        return v;
    }

    const TPolygonMesh& Mesh_;
    TFace* Faces_;
    std::uint32_t* PositionOf_; // the position number of each face corner, or null
    std::uint8_t* Counts_;      // whether a face corner counts for smooth normals, or null
    TCornerColour* Colours_;    // each face corner's colour, or null
    bool FollowNormals_;        // the winding turned to follow stored normals
    std::vector<std::uint32_t> LastTriangle_; // of a polygon's corners
    TPolygonCutter Cutter_;
    std::vector<TPoint3> Corners_;
    std::vector<TPolygonCutter::TTriangle> Triangles_;
    std::uint64_t LastFirst_ = NoVertex;
    const TPolygonMesh::TPart* LastPart_ = nullptr;
};

} // namespace

TFaceArray BuildFaces(const TPolygonMesh& mesh, const TReadOptions& options) {
    std::vector<TChunk> chunks = chunksOf(mesh);
    const std::size_t most = chunks.empty() ? 0 : chunks.back().FirstFace + chunks.back().MostFaces;
    if (most > std::size_t(TFaceArray::MaxLength))
        throw TMeshError(std::to_string(most) + " triangles, more than a model holds (2147483647)");
    TFaceArray faces(static_cast<std::int64_t>(most));
    const bool anyWithout = std::any_of(mesh.Parts.begin(), mesh.Parts.end(),
                                        [](const auto& part) { return !part.HasNormals; });
    std::vector<std::uint32_t> positionOf(anyWithout ? 3 * most : 0);
    std::vector<std::uint8_t> counts(anyWithout ? 3 * most : 0);
    TModelLook* look = options.Look;
    const bool colours =
        look != nullptr && ((!mesh.Colours.empty() && mesh.Colours.size() == mesh.Positions.size()) ||
                            (!mesh.PolygonColours.empty() &&
                             mesh.PolygonColours.size() == mesh.Sizes.size()));
    if (colours)
        look->Colours.assign(3 * most, TCornerColour());

    // Parts the library writes in its encoding of polygons: those with
    // polygons of more than three corners.
    std::set<const TPolygonMesh::TPart*> encoded;
    for (const TChunk& chunk : chunks)
        for (std::size_t p = chunk.FirstPolygon; p < chunk.FirstPolygon + chunk.Polygons; ++p)
            if (mesh.Sizes[p] > 3) {
                encoded.insert(chunk.Part);
                break;
            }
    // The chunks, shared out among the threads as they come free; in order
    // on one thread where the encoding runs from polygon to polygon (shared
    // vertices).
    std::atomic<std::size_t> next{0};
    const unsigned threads =
        !encoded.empty() && mesh.SharedVertices() ? 1 : TextScan::threadsFor(options.Threads);
    // A corner that names what the file does not hold: the first in the
    // file is reported, whatever thread found one first.
    std::mutex lock;
    std::optional<TCornerError> failure;
    std::atomic<std::size_t> failedAt{SIZE_MAX};
    std::atomic<std::size_t> notSimple{0}, leftOut{0}, forced{0};
    TextScan::forEachPiece(std::min<std::size_t>(threads, chunks.size()), [&](std::size_t) {
        TFaceMaker maker(mesh, faces.data(), anyWithout ? positionOf.data() : nullptr,
                         anyWithout ? counts.data() : nullptr,
                         colours ? look->Colours.data() : nullptr, options.WindingFollowsNormals);
        for (std::size_t c; (c = next++) < chunks.size();) {
            if (options.Stop.stop_requested())
                throw TMeshError("stopped");
            if (chunks[c].FirstPolygon > failedAt)
                continue;
            try {
                maker.Make(chunks[c], encoded.count(chunks[c].Part) != 0);
            } catch (const TCornerError& e) {
                const std::lock_guard guard(lock);
                if (!failure || e.Polygon < failure->Polygon) {
                    failure = e;
                    failedAt = e.Polygon;
                }
            }
        }
        notSimple += maker.NotSimple;
        leftOut += maker.LeftOut;
        forced += maker.Forced();
    });
    if (failure)
        throw *failure;
    if (notSimple != 0 && options.Warnings != nullptr)
        options.Warnings->push_back(
            std::to_string(notSimple) + (notSimple == 1 ? " polygon is" : " polygons are") +
            " not simple (its edges touch or cross, in single precision): " +
            (forced != 0 ? std::to_string(forced) + " of its triangles cut across it" : "") +
            (forced != 0 && leftOut != 0 ? ", " : "") +
            (leftOut != 0 ? std::to_string(leftOut) + " left out" : ""));

    // Where a polygon gave fewer faces than it could, the rest move up.
    std::size_t end = 0;
    for (TChunk& chunk : chunks) {
        if (chunk.FirstFace != end) {
            std::memmove(faces.data() + end, faces.data() + chunk.FirstFace,
                         chunk.Faces * sizeof(TFace));
            if (anyWithout) {
                std::memmove(positionOf.data() + 3 * end, positionOf.data() + 3 * chunk.FirstFace,
                             3 * chunk.Faces * sizeof(std::uint32_t));
                std::memmove(counts.data() + 3 * end, counts.data() + 3 * chunk.FirstFace,
                             3 * chunk.Faces);
            }
            if (colours)
                std::memmove(look->Colours.data() + 3 * end,
                             look->Colours.data() + 3 * chunk.FirstFace,
                             3 * chunk.Faces * sizeof(TCornerColour));
        }
        chunk.FirstFace = end;
        end += chunk.Faces;
    }
    faces.Truncate(std::int32_t(end));
    if (colours)
        look->Colours.resize(3 * end);
    if (look != nullptr)
        for (std::size_t c = 0; c < chunks.size();) {
            std::size_t last = c;
            while (last + 1 < chunks.size() && chunks[last + 1].Part == chunks[c].Part)
                ++last;
            const std::size_t first = chunks[c].FirstFace;
            const std::size_t count = chunks[last].FirstFace + chunks[last].Faces - first;
            if (chunks[c].Part->Material >= 0 && count != 0)
                look->Parts.push_back(
                    {std::int32_t(first), std::int32_t(count), chunks[c].Part->Material});
            c = last + 1;
        }

    if (anyWithout) {
        const std::vector<std::uint32_t> same = SamePositions(mesh.Positions);
        for (std::size_t c = 0; c < chunks.size();) {
            // One part's chunks are together.
            std::size_t last = c;
            while (last + 1 < chunks.size() && chunks[last + 1].Part == chunks[c].Part)
                ++last;
            if (!chunks[c].Part->HasNormals) {
                const std::size_t first = chunks[c].FirstFace;
                const std::size_t count = chunks[last].FirstFace + chunks[last].Faces - first;
                MakeNormals({faces.data() + first, count},
                            {positionOf.data() + 3 * first, 3 * count}, same,
                            options.FlatNormals || chunks[c].Part->FlatNormals,
                            {counts.data() + 3 * first, 3 * count});
            }
            c = last + 1;
        }
    }
    return faces;
}
