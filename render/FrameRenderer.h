#pragma once

#include "Scene.h"

// What a pass reads of each corner besides its position: the normal when
// it is lit, the texture coordinate when it is textured. What it does not
// read it is spared from fetching; the picture is the same.
struct TPass {
    bool Normals = true, TexCoords = true;
};

// Sends the scene's triangles to OpenGL, first to last, each corner with its
// normal, texture coordinate and position as stored. Sets no state of its own.
using TFaceDrawer = void (*)(const TScene& scene, TPass pass);

// The viewer's way: vertex arrays straight over the interleaved face records,
// one draw call a batch of DrawBatchFaces faces. Indexed by the scene's
// corner index when it has one, and from its buffer objects when it has
// those; plain arrays otherwise.
void DrawFaces(const TScene& scene, TPass pass);

// Vertex arrays without the index, even when the scene has one.
void DrawFacesArrays(const TScene& scene, TPass pass);

// The same triangles one immediate-mode call per attribute and vertex: the
// reference the other drawings must match pixel for pixel, and are measured
// against.
void DrawFacesPerVertex(const TScene& scene, TPass pass);

// The scene the viewport shows right after a model is loaded: framed by
// FrameView, unturned, Solid Lit, no texture, at the given size.
TScene FramedScene(std::span<const TFace> faces, int width, int height);

// Draws one complete frame of `scene` into the current context's back buffer:
// clear, projection and view, lighting and texturing for the display mode,
// the solid pass and/or the line pass. Needs a current compatibility context
// with a depth buffer; makes nothing current, sets no viewport, never reads
// back and never fails. `drawFaces` sends the triangles of each pass.
void RenderScene(const TScene& scene, TFaceDrawer drawFaces = DrawFaces);
