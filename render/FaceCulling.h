#pragma once

#include "render/EdgeCulling.h"
#include "render/Scene.h"

// A software renderer pays for each triangle it is given, also for one
// that makes no fragment, and the faces of a model of millions mostly are
// smaller than a pixel: most of them cover no pixel's centre. A filled
// triangle makes fragments only at the centres it covers, so one whose
// projection holds no pixel centre writes no colour, depth or stencil, and
// what every other face meets is the same: left out of the solid pass, the
// picture does not change by a pixel.

// Where the solid pass's faces go: the matrix that takes a position to clip
// coordinates and the viewport, as the frame sets them (see TEdgeView), and
// the same product of the projection's and the model-view's entries taken
// without their signs, which bounds how far the renderer's own single
// precision arithmetic may take a corner from where it lies here.
struct TFaceView {
    double Matrix[16];
    double Magnitude[16];
    int Viewport[4]; // x, y, width, height
};

// Of the scene's faces, drawn with its corner index batch by batch (without
// buffer objects; they may begin inside a batch), the index entries of
// those that may cover a pixel centre, in their order, and where the
// entries of each batch the faces reach end. A face is left out only where,
// by a margin above every rounding the renderer makes (its single precision
// and the sub-pixel grid it snaps corners to), its projection lies wholly
// outside the picture or between its pixels' centres; a face behind the
// eye, or reaching behind it, is kept. `kept`'s memory serves again from
// frame to frame.
void FindFacesThatMayCoverPixels(const TSceneModel& scene, const TFaceView& view, TEdgeFaces& kept);
