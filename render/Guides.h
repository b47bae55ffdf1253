#pragma once

// What a frame may draw beside the models to help read them: the section's
// cap and outline, an axis triad in a corner and a ground grid under the
// models. Each sets the state it needs and leaves lighting, texturing and
// blending off.

#include "render/FrameRenderer.h"
#include "render/Scene.h"

// The section's plane as a clip plane of OpenGL's (plane 0), in the frame's
// model coordinates: set after the view, it leaves out every fragment on
// the cut-away side until EndSectionClip.
void BeginSectionClip(const TScene& scene);
void EndSectionClip();

// Fills the cut of each closed model with its cap colour, unlit, where the
// plane lies inside it: the outline's closed loops of the model (its Part)
// filled in the stencil as fans, each turning its pixels' count over (an
// odd count: inside), then the plane drawn where the count is odd, depth
// tested against what the frame holds. Clears the stencil.
void DrawSectionCaps(const TScene& scene);

// Where the scene has a section: its clip ended and its outline drawn
// over what the frame holds (the last of a frame's passes through it).
void EndSection(const TScene& scene);

// The section's outline, its loops as lines two pixels wide over the cut.
void DrawSectionOutline(const TScene& scene);

// The spacing of the ground grid under `box`: a 1, 2 or 5 times a power of
// ten, at most ten squares (and more than four) across the box's larger extent on the
// ground (zero for an empty box).
double GridStep(const TModelBox& box, bool zUp);

// The ground grid: lines every GridStep on the plane under the box (its
// lowest z with Z up, its lowest y otherwise), a step beyond it round,
// depth tested; its lines along one axis labelled with their places in
// the file's units, five or so of them.
void DrawGrid(const TScene& scene);

// The axis triad: x red, y green, z blue, each named, turned as the view
// turns the models, in the bottom left corner, over everything.
void DrawAxes(const TScene& scene);
