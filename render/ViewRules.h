#pragma once

// The rules of what a frame shows, which the viewer's window and krv-render
// both follow: the frame built from the view and the models shown, and how
// a newly opened model is first seen.

#include "model/ViewFraming.h"
#include "render/Scene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class TModelBuffers;

// A model as a frame takes it: what it draws and how it reaches OpenGL
// (its cloud may be empty: no points), and what the frame's depth planes
// need to know of it.
struct TModelToDraw {
    TSceneModel Model;
    TModelBox Box;   // of its finite positions
    bool Krv = true; // read from a KRV file
};

// The frame of `models`, in drawing order, seen as `view` says in a
// viewport of `width` x `height` pixels: their box all together, the depth
// planes in close round them where any is not from a KRV file, and, where
// `cloudPointsAtMost` is not 0 and their clouds hold more points than that
// in all, every step-th point drawn so that about that many are.
TScene BuildScene(const TSceneView& view, int width, int height,
                  std::span<const TModelToDraw> models, std::size_t cloudPointsAtMost = 0);

// How a model is first seen once opened, by its kind of file.
struct TOpening {
    // Lit on both sides: every format but KRV, whose faces often wind
    // inward (a KRV file's frames stay as they always were).
    bool BothSides = false;
    // Stood on z: models made so by their format's definition (3MF parts,
    // surveys).
    bool ZUp = false;
    // Fitted whole, as F fits it: every format but KRV (printed parts and
    // CAD models often lie far from their file's origin).
    bool Fit = false;
};
TOpening OpeningOf(bool krv, bool standsOnZ);

// The size of a point cloud's points, in pixels, until the user sets another.
inline constexpr int StartPointSize = 2;

// Frames `scene` as a newly opened model is first seen: by `frame` (the
// model's framing, made when it was read), unturned; stood on z where the
// scene's view is Z up, centred on the height of `box` (the model's); and
// where `fit`, fitted whole round `sphere` (all models shown), as F fits.
void FrameOpened(TScene& scene, const TViewFrame& frame, const TModelBox& box, bool fit,
                 const TBoundingSphere& sphere);

// A section's rules. The colour it fills a closed model's cut with: its
// look's first colour (the plain grey where it has none), darkened.
std::array<float, 3> CapColourOf(const TModelLook* look);
// How far from the plane a cloud's points show as its section: a
// five-hundredth of the box's diagonal.
double SectionSlab(const TModelBox& box);
// How far a key or a notch of the wheel moves the plane: a hundredth of
// the box's extent along the plane's normal.
double SectionStep(const TModelBox& box, const TSectionPlane& plane);
// The plane across axis 0, 1 or 2 (x, y, z) through the box's middle,
// cutting away the part beyond it.
TSectionPlane AxisPlane(int axis, const TModelBox& box);
