#pragma once

#include "model/GrowingArray.h"
#include "model/ModelLook.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    // Where the file's coordinates were placed about a point of the cloud
    // (LAS: survey coordinates too large for single precision), that
    // point: a position of the file is Origin + the position held.
    std::array<double, 3> Origin = {0, 0, 0};
    // The file's up is +z (LAS: ground surveys).
    bool ZUp = false;
    // What the file's header tells of it beyond its points, a line each
    // ("LAS 1.4, point format 7"), for Model Information.
    std::vector<std::string> About;
    // An organised cloud's columns and rows (a depth camera's 640 x 480),
    // its points row by row; 0: a plain list of points.
    std::uint64_t Width = 0, Height = 0;
    // Whether it is organised: rows and columns that hold its points.
    bool Organised() const {
        return Height > 1 && Width != 0 && Width <= UINT64_MAX / Height &&
               Width * Height == Positions.size();
    }

    // Lines beside the points (a glTF file's lines and strips): two ends a
    // segment, each with its colour where they have them.
    TGrowingArray<TPoint3> LineEnds;
    TGrowingArray<TCornerColour> LineColours; // one an end, or none

    std::size_t Size() const { return Positions.size(); } // the points
    std::size_t Lines() const { return LineEnds.size() / 2; }
    bool Empty() const { return Positions.size() == 0 && LineEnds.size() == 0; }
};

#include "model/ViewFraming.h"

// The box of the cloud's finite points and line ends (NaN and infinite
// ones passed over).
TModelBox BoxOf(const TPointCloud& cloud);

// A sphere round the cloud's finite points, centred on `box` (theirs, or
// one that holds them).
TBoundingSphere BoundingSphereOf(const TPointCloud& cloud, const TModelBox& box);

// The cloud's frame and box, as FrameAndBoxOf gives a model's: the frame's
// extent and centre those of the box, its distance 1.2 x the farthest
// point from the origin.
TFrameAndBox FrameAndBoxOf(const TPointCloud& cloud);

// Whether the cloud is held about a point (its Origin) other than zero:
// its file's positions are then written in double precision.
bool Placed(const TPointCloud& cloud);

// A coordinate `held` about `origin` as a file has it: the number of
// fewest significant digits whose distance from `origin` is `held` in
// single precision (a survey's 512345.678, not the 512345.67800013 that
// origin + held is).
double PlacedCoordinate(double origin, float held);
