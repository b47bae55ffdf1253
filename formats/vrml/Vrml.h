#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

// VRML 2.0 (VRML97), text or gzipped (.wrz): the shapes of IndexedFaceSet
// nodes under Transform, Group and the other grouping nodes (Switch and LOD
// by their chosen child), each placed by the transforms above it; normals,
// texture coordinates and colours (per vertex or per face, through their
// own indices or the coordinates'), ccw, creaseAngle (none: each face its
// own normal, as the format says), a Material's diffuse colour and
// transparency and an ImageTexture's picture; DEF and USE; an Inline's
// file, from the model's folder and below. Everything else (lights,
// sensors, interpolators, scripts, PROTO declarations and ROUTEs) is
// passed over. Every count is checked before anything is made.
// Throws TMeshError, or std::bad_alloc where memory runs out.
TFaceArray ReadVrml(TMeshInput& input, const TReadOptions& options = {});
