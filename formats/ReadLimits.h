#pragma once

// The limits a model's read has in every program that reads one: the
// viewer, krv-render (also as the desktop's thumbnailer) and krv-convert's
// child. Where a figure is 0 it follows the size of what is read (the file
// and every file it names), so small files end soon and large ones still
// read.

#include "formats/MeshFormat.h"

#include <cstdint>
#include <string>

struct TReadLimits {
    unsigned Seconds = 0;        // processor time (and four times as long on the clock)
    std::uint64_t MegaBytes = 0; // memory
};

// The limits for `bytes` of input: 10 s and 1536 MB, plus 1 s for every 8 MB
// and 6 MB for every MB read.
unsigned DefaultSeconds(std::uint64_t bytes);
std::uint64_t DefaultMegaBytes(std::uint64_t bytes);

// `given`, its figures of 0 made the defaults for `bytes`.
TReadLimits LimitsFor(const TReadLimits& given, std::uint64_t bytes);

// The bytes the limits of a read of `bytes` of a file of `format` follow: a
// CAD file's shapes are built from it and tessellated, far more work a byte
// than any mesh's read, so it counts 16 times its size (a 7.5 MB STEP part
// may take 40 s of processor time and 2.3 GB); every other file its size.
std::uint64_t LimitBytes(TMeshFormat format, std::uint64_t bytes);

// A thumbnail's read: what no file a file manager shows may cost more than.
inline constexpr std::uint64_t ThumbnailMegaBytes = 1024;

// The clock's bound on a read, in time limits: a read that waits (a slow
// disk) stops too, well after a busy machine would have used its time.
inline constexpr int WaitFactor = 4;

// What a triangle the scene places costs while it is read and drawn: the
// face, its share of the index over the corners, and its share of what the
// reading holds beside it.
inline constexpr std::uint64_t PlacedTriangleBytes = 128;

// Throws TMeshError where `triangles` placed by the scene would pass the
// memory limit of the calling thread's work (model/Work.h): "the scene
// places 13,107,200 triangles, more than 1,548 MB can hold". Called by the
// readers before anything is made for them.
void CheckPlacedTriangles(std::uint64_t triangles);

// A count with its thousands marked: "13,107,200".
std::string WithThousands(std::uint64_t n);

// What a read stopped at a limit says: "it took longer than the time limit
// (10 s; --timeout sets another)", "it needed more memory than the limit
// (1548 MB; --memory sets another)"; the options named where the program
// has them.
std::string TimeLimitReason(unsigned seconds, bool options);
std::string MemoryLimitReason(std::uint64_t megaBytes, bool options);
