#pragma once

#include "model/CornerIndex.h"
#include "model/Face.h"
#include "model/ModelLook.h"
#include "model/PointCloud.h"
#include "model/ViewFraming.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What the viewer draws: solid lit, solid unlit, wireframe, wireframe over lit solid.
enum TDisplayMode : std::int32_t {
    dmSolidLit = 0,
    dmSolidUnlit = 1,
    dmWireframe = 2,
    dmWireframeOverlay = 3,
};

// A model's own look as frames draw it: its colours and materials, and a
// texture for each of its pictures (0 where the picture could not be had:
// its faces are drawn in their base colour).
struct TSceneLook {
    const TModelLook* Model = nullptr;
    std::vector<std::uint32_t> Textures;
};

// The most ordinals a frame's models may carry: the stencil's values.
inline constexpr std::size_t MaxOrdinal = 255;

// Everything a frame shows, as the main window holds it.
struct TScene {
    int Width = 0, Height = 0;                    // viewport size in pixels; gives the aspect
    float Distance = 0, CenterX = 0, CenterY = 0; // view translation, scene units
    float RotX = 0, RotY = 0;                     // view rotation, degrees
    // The model turned first so that its +z points up (its +y away from
    // the eye): for models made with z up.
    bool ZUp = false;
    // A parallel projection, showing the model at the size the perspective
    // shows it at the depth of its box's centre.
    bool Orthographic = false;
    // Faces seen from behind lit as their fronts are (two-sided lighting),
    // as models of other formats than KRV are drawn: their faces often
    // wind inward.
    bool BothSides = false;
    // Depth planes drawn in close round the model wherever it lies in
    // front of the eye, so a part far from the eye shows no depth fighting
    // (other formats than KRV; see DepthPlanes).
    bool TightDepth = false;
    TDisplayMode DisplayMode = dmSolidLit;
    std::uint32_t Texture = 0; // OpenGL texture name, 0 = none
    std::span<const TFace> Faces;
    // The model's own look, drawn in the solid pass where no Texture is
    // laid over the whole model; none: the faces are drawn as KRV faces are.
    const TSceneLook* Look = nullptr;
    // The box of the faces' finite positions: where it would reach past the
    // far plane, the planes widen to hold the model (see DepthPlanes).
    TModelBox Box;
    // How the faces reach OpenGL; the picture is the same either way. With an
    // index over their corners they are drawn indexed, and with buffers that
    // hold both, from those buffers; otherwise as arrays of records.
    const TCornerIndex* Index = nullptr;
    std::size_t IndexFirst =
        0; // where Faces begin among the model's faces (its index's, its look's)
    const class TModelBuffers* Buffers = nullptr;
    // The other models shown in the frame, drawn after this one with the
    // same view and display mode, each with its own faces, look, index and
    // buffers (its Box and view fields unused: this scene's Box holds them
    // all). Empty with one model.
    std::vector<TScene> Others;
    // What this model's fragments leave in the stencil, where frames drawn
    // in shares are put together in the models' order (see SplitRenderer.h);
    // 0 in every model: the frame leaves the stencil alone.
    std::uint8_t Ordinal = 0;
    // A point cloud, drawn as points of PointSize pixels in its colours
    // (white where it has none): lit by its normals in Solid Lit where it
    // has them, unlit otherwise. None: no points.
    const TPointCloud* Cloud = nullptr;
    float PointSize = 1;
    // The run of the cloud's points drawn: from CloudFirst to CloudEnd (or
    // its last).
    std::size_t CloudFirst = 0, CloudEnd = SIZE_MAX;
    // Every CloudStep-th point of that run is drawn: a large cloud, while
    // the view moves.
    std::size_t CloudStep = 1;
    // Faces drawn between flushes, 0 for none. A software renderer holds
    // everything it is given until a flush, tens of megabytes for a large
    // model, in memory it allocates for its first frame: fresh pages,
    // which cost that frame more than its drawing does. Flushed in runs,
    // the first picture needs a fraction of that memory; later frames,
    // whose memory is at hand, draw without flushes, which is faster then.
    std::size_t FlushFaces = 0;
    // The solid pass of a Wireframe Overlay frame drawn as a Solid Lit one
    // before its lines: its points unlit, as the overlay shows them.
    bool OverlaySolidPass = false;

    // Same picture: equal fields (bit for bit, so NaN equals NaN) and the same
    // model arrays, however they are drawn.
    bool SameAs(const TScene& other) const;
};
