#pragma once

#include "formats/MeshInput.h"
#include "model/PointCloud.h"

#include <filesystem>

// The Point Cloud Library's PCD files, versions 0.5 to 0.7: DATA ascii,
// binary and binary_compressed (LZF); fields x y z, rgb or rgba, and
// normal_x normal_y normal_z, of any type and size the format has; others
// passed over. Throws TMeshError naming the line or point of a fault, or
// std::bad_alloc where memory runs out.
TPointCloud ReadPcdPoints(TMeshInput& input, const TReadOptions& options = {});

// The same as a reader of the formats' table: the points into
// options.Cloud, and no faces; without options.Cloud, refused.
TFaceArray ReadPcd(TMeshInput& input, const TReadOptions& options);

// A binary PCD file (version 0.7): x y z as floats (doubles about no
// origin where the cloud is held about one), rgb where the cloud has
// colours (0x00RRGGBB typed as a float, as PCL's own points have it: PCL
// reads an rgb typed otherwise as four colour bytes), and normal_x
// normal_y normal_z where it has normals; written whole or not at all.
// Throws TOutputError.
void WritePcd(const TPointCloud& cloud, const std::filesystem::path& output);
