#pragma once

// What View > Model Information tells of a model: its counts, its box,
// its surface and, where the surface is closed, the volume it holds.

#include "model/Face.h"

#include <cstdint>
#include <span>

struct TModelInfo {
    std::uint64_t Triangles = 0;
    std::uint64_t Vertices = 0; // distinct positions (equal in every bit)
    bool HasBox = false;        // some position has finite coordinates only
    double Min[3] = {0, 0, 0}, Max[3] = {0, 0, 0};
    double Area = 0;
    // Every edge, between distinct positions, is shared by exactly two
    // faces that run along it in opposite directions.
    bool Closed = false;
    double Volume = 0; // where closed: what the surface holds
};

// Works out the information on `threads` threads (0: the processors). Never
// fails but for std::bad_alloc.
TModelInfo InfoOf(std::span<const TFace> faces, unsigned threads = 0);
