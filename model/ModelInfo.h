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
    // Where two faces run along an edge the same way, one of them faces
    // the other way: closed all the same, with Inward faces turned the other
    // way from most of their connected part.
    bool Closed = false;
    std::uint64_t Inward = 0;
    double Volume = 0; // where closed: what the surface holds, with its faces turned right
};

// Works out the information on `threads` threads (0: the processors). Never
// fails but for std::bad_alloc.
TModelInfo InfoOf(std::span<const TFace> faces, unsigned threads = 0);
