#pragma once

#include "formats/MeshInput.h"
#include "formats/PolygonCut.h"
#include "model/FaceArray.h"
#include "model/GrowingArray.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// What the PLY and OBJ readers gather from a file before its faces are
// made: vertex data, and polygons as corners that name it by number.
struct TPolygonMesh {
    static constexpr std::uint32_t None = UINT32_MAX; // a corner without this datum

    TGrowingArray<TPoint3> Positions;
    TGrowingArray<TPoint3> Normals;
    TGrowingArray<std::array<float, 2>> TexCoords; // as the file has them: t = 0 at the bottom
    // Each position's colour, where the file has them and a look is asked for.
    TGrowingArray<TCornerColour> Colours;
    // Each polygon's own colour, where the file colours its faces (PLY) and
    // a look is asked for: it colours every corner of the polygon's
    // triangles, over their vertices' colours.
    TGrowingArray<TCornerColour> PolygonColours;

    // Corners of each polygon, in file order, and of all polygons in turn
    // the number of each corner's position, normal and texture coordinate.
    // Normal and TexCoord may be left empty: each corner then takes those
    // of the same number as its position (PLY's vertices hold all three).
    TGrowingArray<std::uint32_t> Sizes;
    TGrowingArray<std::uint32_t> Position, Normal, TexCoord;

    // Runs of polygons that the library reads as one mesh, in the order its
    // scene gives them. Normals are made per run where it has none.
    struct TPart {
        std::size_t FirstPolygon = 0, Polygons = 0;
        bool HasNormals = false, HasTexCoords = false;
        int Material = -1; // of the look's materials, or none
        // Normals made for it are each face's own, whatever the options say
        // (a VRML face set without a crease angle).
        bool FlatNormals = false;
    };

    // Whether corners of different polygons may name the same vertex
    // (PLY), or every corner is a vertex of its own (OBJ, as the library
    // reads it).
    bool SharedVertices() const { return Normal.empty() && TexCoord.empty(); }
    std::vector<TPart> Parts;
};

// A polygon that names data the file does not hold.
class TCornerError : public std::runtime_error {
public:
    TCornerError(std::size_t polygon, const char* what, std::uint64_t index, std::uint64_t count)
        : std::runtime_error(what), Polygon(polygon), Index(index), Count(count) {}
    std::size_t Polygon;        // its number among all polygons
    std::uint64_t Index, Count; // the number it names, counted from 0, and how many there are
};

// The faces of the mesh: each polygon cut as the library cuts it, texture
// coordinates turned (t = 1 - t, where the run has any), normals made where
// a run has none, and normals of no direction replaced by their face's.
// Where options.Look is given, its corner colours (of the mesh's Colours)
// and its parts (of the mesh's parts with a material) are set.
// Throws TCornerError for a corner that names data the mesh does not hold,
// TMeshError for more triangles than a model holds or when stopped.
TFaceArray BuildFaces(const TPolygonMesh& mesh, const TReadOptions& options);
