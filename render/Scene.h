#pragma once

#include "model/CornerIndex.h"
#include "model/Face.h"
#include "model/ModelLook.h"
#include "model/PointCloud.h"
#include "model/Section.h"
#include "model/ViewFraming.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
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
    // Of each picture, whether its texture holds alpha (a pixel not opaque).
    std::vector<bool> PictureAlpha;
    // The runs of faces [first, end) that have a corner colour not opaque,
    // in order, found once; and whether anything of the look may blend (a
    // translucent colour or picture where its material blends): its
    // translucent faces are drawn after all opaque ones.
    std::vector<std::pair<std::size_t, std::size_t>> CornerAlphaRuns;
    bool Translucent = false;
};

// Whether the run of faces [first, first + count) of `look`, in
// `material`, holds faces drawn blended: its material blends (or it has
// none) and its colour, its picture or (where `corners`) any of its
// corners' colours is not opaque.
bool RunTranslucent(const TSceneLook& look, std::size_t first, std::size_t count,
                    const TMaterial* material, bool corners = true);

// The most ordinals a frame's models may carry: the stencil's values.
inline constexpr std::size_t MaxOrdinal = 255;

// A number of the view held bit for bit: two are equal when their bits are,
// so a view that reached NaN is not drawn again and again. Reads and
// writes as the float it holds.
struct TViewNumber {
    float Value = 0;
    constexpr TViewNumber() = default;
    constexpr TViewNumber(float value) : Value(value) {}
    constexpr operator float() const { return Value; }
    TViewNumber& operator+=(float by) { return Value += by, *this; }
    TViewNumber& operator-=(float by) { return Value -= by, *this; }
    bool operator==(const TViewNumber& other) const {
        return std::bit_cast<std::uint32_t>(Value) == std::bit_cast<std::uint32_t>(other.Value);
    }
};

// A run of a model's faces; two are equal when they are the same faces in
// memory.
struct TFaceRun : std::span<const TFace> {
    constexpr TFaceRun() = default;
    constexpr TFaceRun(std::span<const TFace> faces) : std::span<const TFace>(faces) {}
    constexpr TFaceRun(const TFace* first, std::size_t count)
        : std::span<const TFace>(first, count) {}
    bool operator==(const TFaceRun& other) const {
        return data() == other.data() && size() == other.size();
    }
};

// How the frame looks at the models, as the window's commands and the
// mouse set it.
struct TSceneView {
    TViewNumber Distance, CenterX, CenterY; // view translation, scene units
    TViewNumber RotX, RotY;                 // view rotation, degrees
    // The models turned first so that their +z points up (their +y away
    // from the eye): for models made with z up.
    bool ZUp = false;
    // A parallel projection, showing the models at the size the perspective
    // shows them at the depth of their box's centre.
    bool Orthographic = false;
    // Faces seen from behind lit as their fronts are (two-sided lighting),
    // as models of other formats than KRV are drawn: their faces often
    // wind inward.
    bool BothSides = false;
    TDisplayMode DisplayMode = dmSolidLit;
    TViewNumber PointSize = 1; // a point cloud's points, in pixels
    // An axis triad in the bottom left corner, turned as the models are
    // (x red, y green, z blue); a ground grid under the models' box.
    bool Axes = false, Grid = false;

    bool operator==(const TSceneView&) const = default;
};

// One model as a frame draws it: its faces and how they reach OpenGL, its
// look or the user's picture laid over it, its points, and where frames
// drawn in shares put it.
struct TSceneModel {
    TFaceRun Faces;
    // The model's own look, drawn in the solid pass where no Texture is
    // laid over the whole model; none: the faces are drawn as KRV faces are.
    const TSceneLook* Look = nullptr;
    std::uint32_t Texture = 0; // OpenGL texture name, 0 = none
    // How the faces reach OpenGL; the picture is the same either way. With an
    // index over their corners they are drawn indexed, and with buffers that
    // hold both, from those buffers; otherwise as arrays of records.
    const TCornerIndex* Index = nullptr;
    std::size_t IndexFirst =
        0; // where Faces begin among the model's faces (its index's, its look's)
    const class TModelBuffers* Buffers = nullptr;
    // What this model's fragments leave in the stencil, where frames drawn
    // in shares are put together in the models' order (see SplitRenderer.h);
    // 0 in every model: the frame leaves the stencil alone.
    std::uint8_t Ordinal = 0;
    // A point cloud, drawn as points of the view's PointSize pixels in its
    // colours (white where it has none): lit by its normals in Solid Lit
    // where it has them, unlit otherwise. None: no points.
    const TPointCloud* Cloud = nullptr;
    // The run of the cloud's points drawn: from CloudFirst to CloudEnd (or
    // its last); every CloudStep-th point of it (a large cloud, while the
    // view moves).
    std::size_t CloudFirst = 0, CloudEnd = SIZE_MAX;
    std::size_t CloudStep = 1;
    // Faces drawn between flushes, 0 for none. A software renderer holds
    // everything it is given until a flush, tens of megabytes for a large
    // model, in memory it allocates for its first frame: fresh pages,
    // which cost that frame more than its drawing does. Flushed in runs,
    // the first picture needs a fraction of that memory; later frames,
    // whose memory is at hand, draw without flushes, which is faster then.
    std::size_t FlushFaces = 0;
    // Where a section cuts the model: its faces bound a solid, so the cut
    // is filled in CapColour (unlit); otherwise only its outline shows.
    bool Closed = false;
    std::array<float, 3> CapColour{0.45f, 0.45f, 0.45f};

    bool operator==(const TSceneModel&) const = default;
};

// A section of the frame: everything on the plane's cut-away side left
// out, for every model and cloud; the cut of a closed model filled, its
// outline (where given) drawn over; a cloud's points within Slab of the
// plane marked as its section.
struct TSceneSection {
    bool On = false;
    TSectionPlane Plane;
    std::shared_ptr<const TSection> Outline;
    double Slab = 0;

    bool operator==(const TSceneSection&) const = default;
};

// Everything one frame shows: the view, the models in drawing order, and
// the marks a tool draws over them. Two frames that compare equal draw the
// same picture (a new model or picture at an old address aside, which the
// window counts apart).
struct TScene : TSceneView {
    int Width = 0, Height = 0; // viewport size in pixels; gives the aspect
    // Depth planes drawn in close round the models wherever they lie in
    // front of the eye, so a part far from the eye shows no depth fighting
    // (other formats than KRV; see DepthPlanes).
    bool TightDepth = false;
    // The box of all models' finite positions: where it would reach past
    // the far plane, the planes widen to hold them (see DepthPlanes).
    TModelBox Box;
    std::vector<TSceneModel> Models;
    // Points over the frame, each a dot and joined by lines (see DrawMarks).
    std::vector<std::array<double, 3>> Marks;
    // The solid pass of a Wireframe Overlay frame drawn as a Solid Lit one
    // before its lines: its points unlit, as the overlay shows them.
    bool OverlaySolidPass = false;
    TSceneSection Section;
    // The background cleared to nothing (alpha 0), for pictures saved so.
    bool Transparent = false;

    bool operator==(const TScene&) const = default;
};
