#pragma once

// What the readers of point clouds share.

#include "formats/MeshInput.h"
#include "model/PointCloud.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// How many of `points` records of `record` bytes the `bytes` after the
// header hold: all of them, or those held, with the warning "it ends after
// N of its M points" (a scan's points stand alone, and other programs show
// a cut-short scan so). None held: TMeshError "cut short".
std::uint64_t PointsHeld(std::uint64_t points, std::uint64_t bytes, std::uint64_t record,
                         const TReadOptions& options);

// Runs `work(first, count)` over points 0 to `points`, a block of them at a
// time, each block in runs on all processors. After each block the input
// lets go of the bytes before `bytesBefore(next point)`, the progress is
// told, and a stop asked for ends the reading (TMeshError "stopped").
void ForEachPointRun(std::uint64_t points, TMeshInput& input, const TReadOptions& options,
                     const std::function<std::uint64_t(std::uint64_t)>& bytesBefore,
                     const std::function<void(std::uint64_t, std::uint64_t)>& work);

// A reader of the formats' table for a format of points alone: `read`
// into options.Cloud, and no faces; without options.Cloud, refused (a
// model of triangles cannot hold points).
TFaceArray ReadAsCloud(TPointCloud (*read)(TMeshInput&, const TReadOptions&), TMeshInput& input,
                       const TReadOptions& options);

// What one piece of a text cloud gives, and where it went wrong.
struct TCloudPiece {
    std::vector<TPoint3> Positions, Normals;
    std::vector<TCornerColour> Colours;
    const char* Fault = nullptr; // the start of the line refused
    std::string Why;
};

// A line of points is a few numbers: one longer than this (a file of one
// line without an end) is refused before its numbers are gathered, which
// would take memory without bound; LongLineReason says so.
inline constexpr std::size_t MostCloudLineBytes = std::size_t(1) << 20;
std::string LongLineReason(std::uint64_t line, std::uint64_t bytes);

// The points of text from `start` (line `linesBefore` + 1) to the end, a
// point a line (none longer than MostCloudLineBytes): in blocks, each cut into pieces that `parse` reads on all
// processors (TextScan::forEachBlock), put together in order into `cloud`.
// A piece's fault is TMeshError "line N: why".
void ReadTextCloud(TMeshInput& input, const char* start, std::uint64_t linesBefore,
                   const TReadOptions& options,
                   const std::function<void(std::span<const char>, TCloudPiece&)>& parse,
                   TPointCloud& cloud);
