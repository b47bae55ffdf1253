#pragma once

#include "model/Face.h"
#include "model/ViewFraming.h"
#include "render/CornerIndex.h"

#include <cstdint>
#include <span>

// What the viewer draws: solid lit, solid unlit, wireframe, wireframe over lit solid.
enum TDisplayMode : std::int32_t {
    dmSolidLit = 0,
    dmSolidUnlit = 1,
    dmWireframe = 2,
    dmWireframeOverlay = 3,
};

// Everything a frame shows, as the main window holds it.
struct TScene {
    int Width = 0, Height = 0;                    // viewport size in pixels; gives the aspect
    float Distance = 0, CenterX = 0, CenterY = 0; // view translation, scene units
    float RotX = 0, RotY = 0;                     // view rotation, degrees
    TDisplayMode DisplayMode = dmSolidLit;
    std::uint32_t Texture = 0; // OpenGL texture name, 0 = none
    std::span<const TFace> Faces;
    // The box of the faces' finite positions: where it would reach past the
    // far plane, the planes widen to hold the model (see DepthPlanes).
    TModelBox Box;
    // How the faces reach OpenGL; the picture is the same either way. With an
    // index over their corners they are drawn indexed, and with buffers that
    // hold both, from those buffers; otherwise as arrays of records.
    const TCornerIndex* Index = nullptr;
    std::size_t IndexFirst = 0; // where Faces begin in the index: a batch's first face
    const class TModelBuffers* Buffers = nullptr;

    // Same picture: equal fields (bit for bit, so NaN equals NaN) and the same
    // model array, however it is drawn.
    bool SameAs(const TScene& other) const;
};
