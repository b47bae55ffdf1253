#pragma once

#include <cstddef>
#include <type_traits>

// One corner of a triangle, exactly as a KRV face record stores it:
// eight little-endian single-precision numbers with nothing between them.
struct TFaceVertex {
    struct {
        float x, y, z;
    } Position; // model coordinates
    struct {
        float x, y, z;
    } Normal; // reaches lighting as stored, unit length not required
    struct {
        float s, t;
    } TexCoord; // t = 0 is the top edge of the picture laid on the model
};

// One triangle: the file's 96-byte face record byte for byte, so records are
// read straight into an array of these.
struct TFace {
    TFaceVertex Vertices[3];
};

static_assert(sizeof(float) == 4);
static_assert(sizeof(TFaceVertex) == 32);
static_assert(offsetof(TFaceVertex, Position) == 0);
static_assert(offsetof(TFaceVertex, Normal) == 12);
static_assert(offsetof(TFaceVertex, TexCoord) == 24);
static_assert(sizeof(TFace) == 96);
static_assert(offsetof(TFace, Vertices) == 0);
static_assert(std::is_trivially_copyable_v<TFace>);
static_assert(std::is_standard_layout_v<TFace>);
