#pragma once

#include "formats/MeshInput.h"
#include "model/FaceArray.h"

// Reads a 3MF file (see ThreeMfReader.cpp): the triangles of its build
// items, each object's faces with smooth normals of their own (flat ones
// with FlatNormals). Throws TMeshError, or std::bad_alloc where memory runs
// out.
TFaceArray ReadThreeMf(TMeshInput& input, const TReadOptions& options = {});
