#pragma once

#include "render/Scene.h"

#include <array>
#include <optional>

// What a pass reads of each corner besides its position: the normal when
// it is lit, the texture coordinate when it is textured, the colour of the
// scene's look when it has corner colours. What it does not read it is
// spared from fetching; the picture is the same.
struct TPass {
    bool Normals = true, TexCoords = true, Colours = false;
};

// Sends a model's triangles to OpenGL, first to last, each corner with its
// normal, texture coordinate and position as stored. Sets no state of its own.
using TFaceDrawer = void (*)(const TSceneModel& model, TPass pass);

// The viewer's way: vertex arrays straight over the interleaved face records,
// one draw call a batch of DrawBatchFaces faces. Indexed by the scene's
// corner index when it has one (the faces may start anywhere in it), and
// from its buffer objects when it has those; plain arrays otherwise.
void DrawFaces(const TSceneModel& model, TPass pass);

// The same pixels where its polygons are filled, drawing on a software
// renderer only the faces that may cover a pixel's centre (FaceCulling.h)
// where the model's faces are drawn with its corner index from the start
// of a batch; as DrawFaces otherwise. The faces it sent to OpenGL when last
// called on the calling thread: all where it did not leave any out.
void DrawFacesThatMayCoverPixels(const TSceneModel& model, TPass pass);
std::size_t FacesSentLastOnThisThread();

// Vertex arrays without the index, even when the model has one.
void DrawFacesArrays(const TSceneModel& model, TPass pass);

// The same triangles one immediate-mode call per attribute and vertex: the
// reference the other drawings must match pixel for pixel, and are measured
// against.
void DrawFacesPerVertex(const TSceneModel& model, TPass pass);

// The scene the viewport shows right after a model is loaded: framed by
// FrameView, unturned, Solid Lit, no texture, at the given size; its one
// model the faces.
TScene FramedScene(std::span<const TFace> faces, int width, int height);

// A model of the faces alone, drawn as KRV faces are.
TSceneModel ModelOf(std::span<const TFace> faces);

// The scene framed to show all of the model in a picture of the given size,
// from a three-quarter view unless told otherwise: the model's bounding
// sphere (its finite positions) fills the picture's shorter side but for a
// small margin, seen turned by `yaw` about the vertical axis and `pitch`
// about the horizontal one, as a drag turns it. Solid Lit, no texture. An
// empty model gives the framed scene.
inline constexpr float ThreeQuarterYaw = -35, ThreeQuarterPitch = 25;
TScene FittedScene(std::span<const TFace> faces, int width, int height, float yaw = ThreeQuarterYaw,
                   float pitch = ThreeQuarterPitch);

// Frames `scene` as FittedScene does, keeping its turn (and Z up), from
// the bounding sphere of its faces' box `sphere`: sets Distance, CenterX
// and CenterY. An empty box or viewport leaves it as it is.
void FitScene(TScene& scene, const TBoundingSphere& sphere);

// The standard views, as turns (RotX, RotY) of the scene: the model's
// front (+z toward the eye; with Z up, -y), back, right, left, top,
// bottom, and the isometric view from the front, right and top.
enum class TStandardView { Front, Back, Right, Left, Top, Bottom, Isometric };
struct TViewTurn {
    float RotX, RotY;
};
TViewTurn StandardTurn(TStandardView view);

// A point of the model as the scene's view places it before projection:
// eye coordinates, the eye at the origin looking down -z.
std::array<double, 3> EyePoint(const TScene& scene, const double point[3]);

// The ray through pixel (x, y) of the viewport (from its top left corner,
// in pixels, fractions allowed) in model coordinates: its start on the
// near plane, and its direction, of length one in depth.
struct TRay {
    double Origin[3], Direction[3];
};
TRay PixelRay(const TScene& scene, double x, double y);

// Where a point of the model lies in the viewport, in pixels from its top
// left corner (the inverse of PixelRay); none for a point at or behind the
// eye in the perspective.
std::optional<std::array<double, 2>> PixelOf(const TScene& scene, const double point[3]);

// EyePoint and PixelOf for many points of one view: its turns and its
// scale worked out once.
class TViewProjection {
public:
    explicit TViewProjection(const TScene& scene);
    std::array<double, 3> Eye(const double point[3]) const;
    std::optional<std::array<double, 2>> Pixel(const double point[3]) const;

private:
    double Turn_[3][3], Moved_[3]; // eye = Turn_ x point + Moved_
    double Width_, Height_, HalfHeight_, Aspect_;
    bool Orthographic_;
};

// The half height of the view at depth 1 (perspective) or of the whole
// view (parallel), in scene units.
double ViewHalfHeight(const TScene& scene);

// The near and far clipping planes of a frame: 0.01 and 1000 whenever the
// box of the model lies between them at the scene's view, which holds for
// any model of 0.01 to some 800 units framed as loaded, and wherever the
// eye is inside the box. Otherwise they widen to hold the model: a box that
// reaches past the far plane sets far just beyond its back and near at its
// front (at least 0.01, at most 1/10000 of far; 1/100000 of far where the
// eye is inside it); a box wholly in front of the eye but nearer than the
// near plane sets both just around it.
struct TDepthPlanes {
    double Near, Far;
};
TDepthPlanes DepthPlanes(const TScene& scene);

// Draws one complete frame of `scene` into the current context's back buffer:
// clear, projection (see DepthPlanes) and view, lighting and texturing for the display mode,
// the solid pass and/or the line pass, each model in turn, then the marks
// (DrawMarks). A model with a look and no texture
// laid over it draws its solid pass run by run of its materials: the
// corner colours or the material's base colour as the diffuse colour lit
// (the colour itself unlit), the material's picture laid over it. Needs a current compatibility
// context with a depth buffer; makes nothing current, sets no viewport, never reads back and never
// fails. `drawFaces` sends the triangles of each pass.
void DrawFrame(const TScene& scene, TFaceDrawer drawFaces = DrawFaces);

// Marks the scene's points (its Marks) over the frame drawn: each a square dot, and a
// line between each two that follow, in one colour, unlit and in front of
// everything (no depth test). Sets the projection and view itself; leaves
// lighting, texturing and the depth test off.
void DrawMarks(const TScene& scene);

// The line pass of `scene`'s frame alone, over what the bound framebuffer
// holds (no clear): the projection and view, then every model's edges as
// DrawFrame draws them in Wireframe and Wireframe Overlay (cut by its
// section, whose outline goes over them). Its pixels over
// a frame's solid pass are those DrawFrame gives. Leaves the state
// DrawFrame leaves after its line pass.
void DrawLinePass(const TScene& scene, TFaceDrawer drawFaces = DrawFaces);

// DrawLinePass for models drawn with their corner index (and no buffer
// objects), leaving out the faces whose edges certainly leave no pixel:
// those outside the picture and, given the depth the pass starts from,
// those behind it (see EdgeCulling.h). The same pixels, for less drawing.
class TDepthTiles;
void DrawVisibleLinePass(const TScene& scene, const TDepthTiles* depth = nullptr);

// Frees what DrawVisibleLinePass keeps on the calling thread from frame
// to frame (the list of faces drawn, some bytes a face of the model), and
// the points of a large cloud that may show: for when the model goes.
void ReleaseFrameMemory();

// On a software renderer, the points of a cloud of more points than the
// viewport has pixels that certainly show nowhere are left out of the
// frame (PointCulling.h); on by default. Off, every point is sent, for
// comparing the pictures. The points the last cloud drawn on the calling
// thread sent to OpenGL.
void CullHiddenPoints(bool on);
std::size_t PointsSentLastOnThisThread();

// Draws a frame of one small triangle in `mode` into the bound framebuffer,
// so the renderer has made its programs for that mode before a real frame
// needs them (a software renderer compiles them at first use).
void WarmUpRenderer(TDisplayMode mode);
