#pragma once

#include "model/Face.h"

#include "model/ModelLook.h"

#include <array>
#include <optional>
#include <span>

// The unit normal of a face's plane, by the right-hand rule over its corners
// in order, worked out in double precision; none for a face without area or
// with a coordinate that is not finite.
std::optional<std::array<float, 3>> FaceNormal(const TFace& face);

// Makes a normal of unit length: one whose length is 1 (within single
// precision's rounding) stays as it is to the bit; one of no direction
// (zero, NaN, infinite) stays too, for GiveNormalsDirection.
void MakeUnit(float& x, float& y, float& z);

// Whether a normal has a direction: finite and not of zero length.
bool HasDirection(float x, float y, float z);

// Normals of no direction (zero, NaN, infinite) replaced by their face's,
// where the face has one.
void GiveNormalsDirection(std::span<TFace> faces);

// Where a face's normals point against its winding (their sum lies on the
// other side of its plane from its own normal, by the right-hand rule), its
// own normal at every corner: the normal and the winding then agree, so
// the side seen is lit however the face is turned (both sides are lit).
// STL's facet normals are as often wrong as not, its winding rarely: the
// corners' order is what every program that prints or slices it goes by.
void NormalsFollowWinding(std::span<TFace> faces);

// The other way round, for formats whose normals are made with care (OBJ,
// PLY, glTF with normals): where a face's normals point against its
// winding, its second and third corners change places (and their colours
// in `colours`, three a face, where given), so the winding follows the
// normals and the face, lit on both sides, shows lit from either.
void WindingFollowsNormals(std::span<TFace> faces, TCornerColour* colours = nullptr);
