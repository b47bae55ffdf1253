#pragma once

#include "formats/MeshInput.h"
#include "model/PointCloud.h"

// ASPRS LAS files, versions 1.0 to 1.4, point formats 0 to 10, not
// compressed: each point's coordinates are the header's scale times its
// whole numbers plus its offset, worked out in double precision and held
// about the centre of the header's box (the cloud's Origin), with colours
// where the point format has them. The cloud is Z up, and its About lines
// tell the version, the point format, the header's count and its scale and
// offset. Compressed files (LAZ) are refused by name. Throws TMeshError
// naming the point of a fault, or std::bad_alloc where memory runs out.
TPointCloud ReadLasPoints(TMeshInput& input, const TReadOptions& options = {});

// The same as a reader of the formats' table: the points into
// options.Cloud, and no faces; without options.Cloud, refused.
TFaceArray ReadLas(TMeshInput& input, const TReadOptions& options);
