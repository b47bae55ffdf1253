#pragma once

#include "Scene.h"

// Sends the triangles to OpenGL, first to last, each corner with its normal,
// texture coordinate and position as stored. Sets no state of its own.
using TFaceDrawer = void (*)(std::span<const TFace> faces);

// The viewer's way: OpenGL 1.1 vertex arrays straight over the interleaved
// face records, a few draw calls for the whole model.
void DrawFaces(std::span<const TFace> faces);

// The same triangles one immediate-mode call per attribute and vertex: the
// reference the vertex arrays must match pixel for pixel, and are measured
// against.
void DrawFacesPerVertex(std::span<const TFace> faces);

// The scene the viewport shows right after a model is loaded: framed by
// FrameView, unturned, Solid Lit, no texture, at the given size.
TScene FramedScene(std::span<const TFace> faces, int width, int height);

// Draws one complete frame of `scene` into the current context's back buffer:
// clear, projection and view, lighting and texturing for the display mode,
// the solid pass and/or the line pass. Needs a current compatibility context
// with a depth buffer; makes nothing current, sets no viewport, never reads
// back and never fails. `drawFaces` sends the triangles of each pass.
void RenderScene(const TScene& scene, TFaceDrawer drawFaces = DrawFaces);
