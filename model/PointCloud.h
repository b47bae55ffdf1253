#pragma once

#include "model/GrowingArray.h"
#include "model/ModelLook.h"

#include <cstddef>

// A point in space, or a direction: three single-precision numbers.
struct TPoint3 {
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(TPoint3) == 12);

// A point cloud, as scanners and photogrammetry give them: positions, and
// where the file has them a colour and a normal for each point. 16 bytes a
// point with colours, 28 with normals as well.
struct TPointCloud {
    TGrowingArray<TPoint3> Positions;
    TGrowingArray<TCornerColour> Colours; // one a point, or none
    TGrowingArray<TPoint3> Normals;       // one a point, or none

    std::size_t Size() const { return Positions.size(); }
    bool Empty() const { return Positions.size() == 0; }
};

#include "model/ViewFraming.h"

// The box of the cloud's finite points (NaN and infinite ones passed over).
TModelBox BoxOf(const TPointCloud& cloud);

// A sphere round the cloud's finite points, centred on `box` (theirs, or
// one that holds them).
TBoundingSphere BoundingSphereOf(const TPointCloud& cloud, const TModelBox& box);

// The cloud's frame and box, as FrameAndBoxOf gives a model's: the frame's
// extent and centre those of the box, its distance 1.2 x the farthest
// point from the origin.
TFrameAndBox FrameAndBoxOf(const TPointCloud& cloud);
