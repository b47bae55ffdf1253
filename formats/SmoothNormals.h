#pragma once

#include "formats/PolygonCut.h"
#include "model/Face.h"

#include <cstdint>
#include <span>
#include <vector>

// Smooth normals for faces read without any, made as the Open Asset Import
// Library makes them: positions nearer each other than 1/10000 of the
// faces' extent (the diagonal of their box) count as one, so a seam whose
// sides differ in the last bits closes. Going through the positions in the
// order the faces first use them, each not yet done gathers every position
// within that distance of it; the normalised sum of the normals of the
// faces at all of them becomes their normal (the last such gathering wins
// for a position in two). Where that normal is more than 60 degrees off a
// corner's own face (a hard edge where faces of several sizes meet, as at
// the corner of a box cut into triangles, which would draw dark), that
// corner's is made again from only the faces there within 60 degrees of
// its own: no made normal is further than 60 degrees from its face. A
// corner on the edge of a flat face (faces in its plane filling half the
// turn round it or more, beside others: a straight edge, a hole's rim)
// takes the plane's normal, so a flat face cut into long thin triangles
// stays one shade to a chamfer or fillet at its edge.
//
// The cosine of that angle: faces whose normals' dot product is below it
// meet at a hard edge.
inline constexpr float HardEdgeCosine = 0.5f; // 60 degrees

// `positionOf` gives each face corner's position number and `same` maps a
// number to the first with the same bits; `faceNormals` holds each face's
// unit normal (zero for a face without area). Where `counts` is given, a
// face's normal counts at its corner only where it is non-zero (so that a
// polygon cut into triangles counts once at each corner).
void MakeSmoothNormals(std::span<TFace> faces, std::span<const std::uint32_t> positionOf,
                       std::span<const std::uint32_t> same, std::span<const TPoint3> faceNormals,
                       std::span<const std::uint8_t> counts = {});

// Positions of the same bits under one number: the first that has them.
std::vector<std::uint32_t> SamePositions(std::span<const TPoint3> positions);

// Each face's own normal at its corners, as the library makes it.
void MakeFlatNormals(std::span<TFace> faces);

// Normals for faces read without any: each face's own with `flat`,
// otherwise smooth ones (MakeSmoothNormals), with `positionOf` and `same`
// as there.
void MakeNormals(std::span<TFace> faces, std::span<const std::uint32_t> positionOf,
                 std::span<const std::uint32_t> same, bool flat,
                 std::span<const std::uint8_t> counts = {});

// The same for faces alone: corners whose positions have the same bits are
// at one position.
void MakeNormals(std::span<TFace> faces, bool flat);
