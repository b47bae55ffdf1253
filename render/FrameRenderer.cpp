#include "render/FrameRenderer.h"

#include "render/EdgeCulling.h"
#include "render/FaceCulling.h"
#include "render/Guides.h"

#include "model/ViewFraming.h"
#include "render/ModelBuffers.h"
#include "render/PointCulling.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

TScene FramedScene(std::span<const TFace> faces, int width, int height) {
    const TViewFrame frame = FrameView(faces);
    TScene scene;
    scene.Width = width;
    scene.Height = height;
    scene.Distance = frame.Distance;
    scene.CenterX = frame.CenterX;
    scene.CenterY = frame.CenterY;
    scene.Models = {ModelOf(faces)};
    scene.Box = BoxOf(faces);
    return scene;
}

TSceneModel ModelOf(std::span<const TFace> faces) {
    TSceneModel model;
    model.Faces = faces;
    return model;
}

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double FieldOfView = 50.0; // degrees, vertical

// A point of the model as the view sees it, as glTranslatef and glRotatef
// place it: with Z up turned a quarter about x first (z up, y away), then
// by RotY about y, then by RotX about x, then moved.
std::array<double, 3> toEye(const TScene& scene, const double point[3]) {
    const double p[3] = {point[0], scene.ZUp ? point[2] : point[1],
                         scene.ZUp ? -point[1] : point[2]};
    const double y = scene.RotY * Pi / 180, x = scene.RotX * Pi / 180;
    const double x1 = p[0] * std::cos(y) + p[2] * std::sin(y);
    const double z1 = -p[0] * std::sin(y) + p[2] * std::cos(y);
    const double y2 = p[1] * std::cos(x) - z1 * std::sin(x);
    const double z2 = p[1] * std::sin(x) + z1 * std::cos(x);
    return {x1 - scene.CenterX, y2 - scene.CenterY, z2 - scene.Distance};
}

// A direction in eye coordinates back in the model's: the turns undone.
std::array<double, 3> toModel(const TScene& scene, const double d[3]) {
    const double y = scene.RotY * Pi / 180, x = scene.RotX * Pi / 180;
    // Undo RotX (about x), then RotY (about y).
    const double y1 = d[1] * std::cos(x) + d[2] * std::sin(x);
    const double z1 = -d[1] * std::sin(x) + d[2] * std::cos(x);
    const double x2 = d[0] * std::cos(y) - z1 * std::sin(y);
    const double z2 = d[0] * std::sin(y) + z1 * std::cos(y);
    if (scene.ZUp)
        return {x2, -z2, y1};
    return {x2, y1, z2};
}

// The depth of the centre of the scene's box before the eye, where a
// parallel projection shows the model at the perspective's size; the
// distance where the box is empty or not in front.
double centreDepth(const TScene& scene) {
    if (scene.Box.Empty)
        return scene.Distance;
    const double centre[3] = {(double(scene.Box.Min[0]) + scene.Box.Max[0]) / 2,
                              (double(scene.Box.Min[1]) + scene.Box.Max[1]) / 2,
                              (double(scene.Box.Min[2]) + scene.Box.Max[2]) / 2};
    const double depth = -toEye(scene, centre)[2];
    return depth > 0 && std::isfinite(depth) ? depth : std::abs(double(scene.Distance));
}

} // namespace

std::array<double, 3> EyePoint(const TScene& scene, const double point[3]) {
    return toEye(scene, point);
}

double ViewHalfHeight(const TScene& scene) {
    const double atOne = std::tan(FieldOfView / 2 * Pi / 180);
    return scene.Orthographic ? atOne * centreDepth(scene) : atOne;
}

TRay PixelRay(const TScene& scene, double x, double y) {
    const double aspect = double(scene.Width) / double(scene.Height);
    const double h = ViewHalfHeight(scene);
    const double ndcX = 2 * x / scene.Width - 1, ndcY = 1 - 2 * y / scene.Height;
    // From the near plane on, as the frame is clipped: the direction's
    // length is one in depth, so distances along the ray are depths past it.
    const double near = DepthPlanes(scene).Near;
    double origin[3], direction[3] = {ndcX * h * aspect, ndcY * h, -1};
    if (scene.Orthographic) {
        origin[0] = ndcX * h * aspect;
        origin[1] = ndcY * h;
        direction[0] = direction[1] = 0;
    } else {
        origin[0] = direction[0] * near;
        origin[1] = direction[1] * near;
    }
    origin[2] = -near;
    // Eye to model: add the move back, then undo the turns.
    const double moved[3] = {origin[0] + scene.CenterX, origin[1] + scene.CenterY,
                             origin[2] + scene.Distance};
    TRay ray;
    const std::array<double, 3> o = toModel(scene, moved), d = toModel(scene, direction);
    for (int k = 0; k < 3; ++k) {
        ray.Origin[k] = o[std::size_t(k)];
        ray.Direction[k] = d[std::size_t(k)];
    }
    return ray;
}

std::optional<std::array<double, 2>> PixelOf(const TScene& scene, const double point[3]) {
    return TViewProjection(scene).Pixel(point);
}

TViewProjection::TViewProjection(const TScene& scene)
    : Width_(scene.Width), Height_(scene.Height), HalfHeight_(ViewHalfHeight(scene)),
      Aspect_(double(scene.Width) / double(scene.Height)), Orthographic_(scene.Orthographic) {
    const double origin[3] = {0, 0, 0};
    const std::array<double, 3> moved = toEye(scene, origin);
    for (int i = 0; i < 3; ++i) {
        Moved_[i] = moved[std::size_t(i)];
        double unit[3] = {0, 0, 0};
        unit[i] = 1;
        const std::array<double, 3> column = toEye(scene, unit);
        for (int k = 0; k < 3; ++k)
            Turn_[k][i] = column[std::size_t(k)] - moved[std::size_t(k)];
    }
}

std::array<double, 3> TViewProjection::Eye(const double point[3]) const {
    std::array<double, 3> eye;
    for (int k = 0; k < 3; ++k)
        eye[std::size_t(k)] =
            Turn_[k][0] * point[0] + Turn_[k][1] * point[1] + Turn_[k][2] * point[2] + Moved_[k];
    return eye;
}

std::optional<std::array<double, 2>> TViewProjection::Pixel(const double point[3]) const {
    const std::array<double, 3> eye = Eye(point);
    double x = eye[0], y = eye[1];
    if (!Orthographic_) {
        if (!(eye[2] < 0))
            return std::nullopt;
        x /= -eye[2];
        y /= -eye[2];
    }
    const double ndcX = x / (HalfHeight_ * Aspect_), ndcY = y / HalfHeight_;
    return std::array<double, 2>{(ndcX + 1) * Width_ / 2, (1 - ndcY) * Height_ / 2};
}

TViewTurn StandardTurn(TStandardView view) {
    switch (view) {
    case TStandardView::Front:
        return {0, 0};
    case TStandardView::Back:
        return {0, 180};
    case TStandardView::Right:
        return {0, -90};
    case TStandardView::Left:
        return {0, 90};
    case TStandardView::Top:
        return {90, 0};
    case TStandardView::Bottom:
        return {-90, 0};
    case TStandardView::Isometric: // the corner (1, 1, 1) toward the eye
        return {float(std::atan(1 / std::sqrt(2.0)) * 180 / Pi), -45};
    }
    return {0, 0};
}

void FitScene(TScene& scene, const TBoundingSphere& sphere) {
    if (scene.Box.Empty || scene.Width <= 0 || scene.Height <= 0)
        return;
    // The half angle the sphere may take: the vertical one, or the
    // horizontal one where the picture is taller than wide.
    const double halfHeight = FieldOfView / 2 * Pi / 180;
    const double half =
        std::min(halfHeight, std::atan(std::tan(halfHeight) * scene.Width / scene.Height));
    const double radius = sphere.Radius > 0 ? sphere.Radius : 1.0;
    const double distance = radius / std::sin(half) * 1.08; // a small margin all round
    // The sphere's centre straight ahead of the eye at that distance.
    scene.CenterX = scene.CenterY = scene.Distance = 0;
    const std::array<double, 3> centre = toEye(scene, sphere.Center);
    scene.CenterX = float(centre[0]);
    scene.CenterY = float(centre[1]);
    scene.Distance = float(distance + centre[2]);
}

TScene FittedScene(std::span<const TFace> faces, int width, int height, float yaw, float pitch) {
    TScene scene = FramedScene(faces, width, height);
    if (scene.Box.Empty || width <= 0 || height <= 0)
        return scene;
    scene.RotX = pitch;
    scene.RotY = yaw;
    FitScene(scene, BoundingSphereOf(faces, scene.Box));
    return scene;
}

TDepthPlanes DepthPlanes(const TScene& scene) {
    constexpr TDepthPlanes usualPlanes{0.01, 1000.0};
    if (scene.Box.Empty || !std::isfinite(scene.Distance) || !std::isfinite(scene.CenterX) ||
        !std::isfinite(scene.CenterY) || !std::isfinite(scene.RotX) || !std::isfinite(scene.RotY))
        return usualPlanes;
    // How far in front of the eye the box's corners lie.
    double nearest = INFINITY, farthest = -INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {corner & 1 ? scene.Box.Max[0] : scene.Box.Min[0],
                             corner & 2 ? scene.Box.Max[1] : scene.Box.Min[1],
                             corner & 4 ? scene.Box.Max[2] : scene.Box.Min[2]};
        const double depth = -toEye(scene, p)[2];
        nearest = std::min(nearest, depth);
        farthest = std::max(farthest, depth);
    }
    TDepthPlanes planes;
    if (scene.Orthographic) {
        // No eye to keep in front of: just around the box, with a margin.
        const double margin = 0.01 * (farthest - nearest) + 1e-6 * std::abs(farthest) + 1e-30;
        planes.Near = nearest - margin;
        planes.Far = farthest + margin;
        return planes;
    }
    if (farthest > usualPlanes.Far) {
        // Past the far plane: out to the box's back.
        planes.Far = farthest * 1.001;
        planes.Near = nearest > 0 ? std::clamp(nearest * 0.99, usualPlanes.Near, planes.Far * 1e-4)
                                  : std::max(usualPlanes.Near, planes.Far * 1e-5);
        return planes;
    }
    if (scene.TightDepth && nearest > 0) {
        // In close round the box: a thousandth of its depth or more is
        // told apart wherever it lies.
        planes.Far = farthest * 1.01;
        planes.Near = std::max(nearest * 0.5, planes.Far * 1e-4);
        return planes;
    }
    if (nearest >= usualPlanes.Near || nearest <= 0)
        return usualPlanes; // between the planes, or the eye inside the box
    // All of it in front of the eye but nearer than the near plane: a model
    // in small units, or one come very close.
    planes.Far = farthest * 1.001;
    planes.Near = std::max(nearest * 0.99, planes.Far * 1e-6);
    return planes;
}

namespace {

// The corner colours of the scene's look, where a pass reads them: those
// of the model's first face.
const TCornerColour* cornerColours(const TSceneModel& scene, TPass pass) {
    if (!pass.Colours || scene.Look == nullptr || scene.Look->Model == nullptr)
        return nullptr;
    const std::vector<TCornerColour>& colours = scene.Look->Model->Colours;
    return colours.size() >= 3 * (scene.IndexFirst + scene.Faces.size()) ? colours.data() : nullptr;
}

// Draws the faces batch by batch, each batch from its own pointers, so no
// draw call addresses 2 GiB of vertex data or more. Indexed, `only` (from
// client memory) may name the faces drawn, batch by batch, instead of all.
void drawBatches(const TSceneModel& scene, TPass pass, bool indexed, const TEdgeFaces* only = nullptr) {
    const std::span<const TFace> faces = scene.Faces;
    if (faces.empty())
        return;
    const TModelBuffers* buffers =
        indexed && scene.Buffers != nullptr && !scene.Buffers->Empty() ? scene.Buffers : nullptr;
    const TCornerColour* colours = cornerColours(scene, pass);
    constexpr GLsizei stride = sizeof(TFaceVertex);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (pass.Normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    if (pass.TexCoords)
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (colours != nullptr)
        glEnableClientState(GL_COLOR_ARRAY);
    // Indexed, the batches are the index's, whose entries count from each
    // batch's first corner; the faces may begin inside one.
    const std::size_t batchFaces = indexed ? scene.Index->BatchFaces() : DrawBatchFaces;
    for (std::size_t first = 0, k = 0; first < faces.size(); ++k) {
        const std::size_t face = scene.IndexFirst + first;        // among the model's faces
        const std::size_t into = indexed ? face % batchFaces : 0; // of its batch's before it
        const std::size_t count = std::min(batchFaces - into, faces.size() - first);
        const std::size_t batch = indexed ? face / batchFaces : k;
        const GLsizei corners = GLsizei(3 * count);
        // Where the batch's records start: in client memory, or (the same
        // layout) at offset 0 of the batch's buffer.
        const char* records =
            reinterpret_cast<const char*>(faces.data() + first) - into * sizeof(TFace);
        const std::uint32_t* entries = indexed ? scene.Index->Entries(face) : nullptr;
        GLsizei drawn = corners;
        if (only != nullptr) {
            const std::size_t begin = k == 0 ? 0 : only->BatchEnds[k - 1];
            entries = only->Entries.data() + begin;
            drawn = GLsizei(only->BatchEnds[k] - begin);
            if (drawn == 0) { // none of this batch's faces: on to the next
                first += count;
                continue;
            }
        }
        if (buffers != nullptr) {
            records = nullptr;
            // An offset into the batch's index buffer.
            entries = reinterpret_cast<const std::uint32_t*>(3 * into * sizeof(std::uint32_t));
            glBindBuffer(GL_ARRAY_BUFFER, buffers->Vertices(batch));
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers->Indices(batch));
        }
        // An offset into a buffer is passed as a pointer of that value.
        const auto at = [records](std::size_t offset) -> const void* {
            return records != nullptr ? records + offset : reinterpret_cast<const void*>(offset);
        };
        glVertexPointer(3, GL_FLOAT, stride, at(offsetof(TFaceVertex, Position)));
        if (pass.Normals)
            glNormalPointer(GL_FLOAT, stride, at(offsetof(TFaceVertex, Normal)));
        if (pass.TexCoords)
            glTexCoordPointer(2, GL_FLOAT, stride, at(offsetof(TFaceVertex, TexCoord)));
        if (colours != nullptr) {
            // From client memory, the batch's first corner on, with their
            // alpha (which changes the picture only where a run blends or
            // cuts by it).
            if (buffers != nullptr)
                glBindBuffer(GL_ARRAY_BUFFER, 0);
            glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(TCornerColour), colours + 3 * (face - into));
        }
        // In runs of FlushFaces where the scene asks, a flush between runs.
        const std::size_t total = indexed ? std::size_t(drawn) : std::size_t(corners);
        const std::size_t run =
            scene.FlushFaces != 0 && only == nullptr ? 3 * scene.FlushFaces : total;
        for (std::size_t c = 0; c < total; c += run) {
            const GLsizei n = GLsizei(std::min(run, total - c));
            if (c != 0)
                glFlush();
            if (indexed)
                glDrawRangeElements(GL_TRIANGLES, 0, GLuint(3 * (into + count) - 1), n,
                                    GL_UNSIGNED_INT, entries + c);
            else
                glDrawArrays(GL_TRIANGLES, GLint(c), n);
        }
        first += count;
    }
    if (buffers != nullptr) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    if (colours != nullptr)
        glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

} // namespace

void DrawFaces(const TSceneModel& scene, TPass pass) {
    const TCornerIndex* index = scene.Index;
    drawBatches(scene, pass,
                index != nullptr && scene.IndexFirst + scene.Faces.size() <= index->Faces());
}

void DrawFacesArrays(const TSceneModel& scene, TPass pass) {
    drawBatches(scene, pass, false);
}

void DrawFacesPerVertex(const TSceneModel& scene, TPass pass) {
    // One begin/end pair a batch, as the arrays draw; for separate triangles
    // the pairs draw what one would.
    const std::span<const TFace> faces = scene.Faces;
    const TCornerColour* colour = cornerColours(scene, pass);
    if (colour != nullptr)
        colour += 3 * scene.IndexFirst;
    std::size_t first = 0;
    do {
        glBegin(GL_TRIANGLES);
        for (const TFace& face :
             faces.subspan(first, std::min(DrawBatchFaces, faces.size() - first)))
            for (const TFaceVertex& v : face.Vertices) {
                if (colour != nullptr) {
                    glColor3ub(colour->r, colour->g, colour->b);
                    ++colour;
                }
                glNormal3f(v.Normal.x, v.Normal.y, v.Normal.z);
                glTexCoord2f(v.TexCoord.s, v.TexCoord.t);
                glVertex3f(v.Position.x, v.Position.y, v.Position.z);
            }
        glEnd();
        first += DrawBatchFaces;
    } while (first < faces.size());
}

namespace {

// The projection and the view: the scene seen from the origin down -z,
// through the scene's depth planes.
void setView(const TScene& scene) {
    // A zero height gives an infinite or NaN aspect: harmless, since such a
    // viewport has no pixels, and the next frame starts from the identity.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const TDepthPlanes planes = DepthPlanes(scene);
    const double aspect = double(scene.Width) / double(scene.Height);
    if (scene.Orthographic) {
        const double h = ViewHalfHeight(scene);
        glOrtho(-h * aspect, h * aspect, -h, h, planes.Near, planes.Far);
    } else {
        gluPerspective(FieldOfView, aspect, planes.Near, planes.Far);
    }

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-scene.CenterX, -scene.CenterY, -scene.Distance);
    glRotatef(scene.RotX, 1.0f, 0.0f, 0.0f);
    glRotatef(scene.RotY, 0.0f, 1.0f, 0.0f);
    if (scene.ZUp)
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
}

// The line pass: every face's edges, unlit and untextured, drawn a little
// nearer than its surface by the slope of its depth.
template <class Draw> void linePass(const TScene& scene, Draw draw) {
    glEnable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPolygonOffset(-0.75f, 0.0f);
    // Plain wireframe draws white lines in every frame, also right after
    // the overlay mode has left its dark grey as the current colour.
    if (scene.DisplayMode == dmWireframeOverlay)
        glColor3f(0.1f, 0.1f, 0.1f);
    else
        glColor3f(1.0f, 1.0f, 1.0f);
    draw();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
}

} // namespace

namespace {

// The diffuse colour of OpenGL's initial material, which frames without a
// look rest on.
constexpr GLfloat InitialDiffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};

// The first of the look's runs of translucent corners that ends past face
// `first`.
std::vector<std::pair<std::size_t, std::size_t>>::const_iterator
firstAlphaRunFrom(const TSceneLook& look, std::size_t first) {
    return std::upper_bound(look.CornerAlphaRuns.begin(), look.CornerAlphaRuns.end(), first,
                            [](std::size_t face, const std::pair<std::size_t, std::size_t>& run) {
                                return face < run.second;
                            });
}

// Which of a look's runs a solid pass draws: the opaque ones (and those
// cut by their alpha), or the translucent ones, blended over them.
enum class TLookRuns { Opaque, Translucent };

// The solid pass of a scene with a look, run by run of its materials: the
// runs `which` says.
void drawLookPass(const TSceneModel& scene, bool lit, TFaceDrawer drawFaces,
                  TLookRuns which = TLookRuns::Opaque) {
    const TSceneLook& look = *scene.Look;
    const TModelLook& model = *look.Model;
    const bool colours = model.Colours.size() >= 3 * (scene.IndexFirst + scene.Faces.size());
    if (lit && colours)
        glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    bool cutting = false;
    const auto drawRun = [&](std::size_t first, std::size_t count, const TMaterial* material,
                             bool translucent) {
        const std::size_t picture = material != nullptr && material->Picture >= 0
                                        ? std::size_t(material->Picture)
                                        : SIZE_MAX;
        const GLuint texture = picture < look.Textures.size() ? look.Textures[picture] : 0;
        // A run cut by its alpha: fragments below the cutoff left out.
        const bool cut = material != nullptr && material->Alpha == TAlphaMode::Mask;
        if (cut) {
            glEnable(GL_ALPHA_TEST);
            glAlphaFunc(GL_GEQUAL, material->Cutoff);
            cutting = true;
        } else if (cutting) {
            glDisable(GL_ALPHA_TEST);
            cutting = false;
        }
        // Lit, the diffuse colour is the corners' (tracking
        // the colour array), or the material's own; unlit, the
        // colour itself. Its alpha counts where the run blends or cuts.
        const bool base = !colours && material != nullptr && material->HasColour;
        const GLfloat alpha = base && (translucent || cut) ? material->Colour[3] : 1.0f;
        const GLfloat diffuse[4] = {base ? material->Colour[0] : InitialDiffuse[0],
                                    base ? material->Colour[1] : InitialDiffuse[1],
                                    base ? material->Colour[2] : InitialDiffuse[2], alpha};
        if (lit) {
            if (colours) {
                glEnable(GL_COLOR_MATERIAL);
            } else {
                glDisable(GL_COLOR_MATERIAL);
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
            }
        }
        if (base && alpha != 1.0f)
            glColor4f(material->Colour[0], material->Colour[1], material->Colour[2], alpha);
        else if (base)
            glColor3f(material->Colour[0], material->Colour[1], material->Colour[2]);
        else
            glColor3f(1.0f, 1.0f, 1.0f);
        if (texture != 0) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
        } else {
            glDisable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        TSceneModel run = scene;
        run.Faces = scene.Faces.subspan(first - scene.IndexFirst, count);
        run.IndexFirst = first;
        drawFaces(run, {lit, texture != 0, colours});
    };
    const bool wantTranslucent = which == TLookRuns::Translucent;
    ForEachRun(model, scene.IndexFirst, scene.Faces.size(),
               [&](std::size_t first, std::size_t count, const TMaterial* material) {
                   // Translucent as a whole (by its material), or face by
                   // face where only some corners' colours are.
                   const bool whole =
                       look.Translucent && RunTranslucent(look, first, count, material, false);
                   if (whole || !look.Translucent ||
                       !RunTranslucent(look, first, count, material)) {
                       if (whole == wantTranslucent)
                           drawRun(first, count, material, whole);
                       return;
                   }
                   // The look's runs of translucent corners that meet this
                   // run, and the opaque faces between them.
                   const std::size_t end = first + count;
                   std::size_t f = first;
                   for (auto run = firstAlphaRunFrom(look, first);
                        run != look.CornerAlphaRuns.end() && run->first < end; ++run) {
                       const std::size_t from = std::max(run->first, first);
                       const std::size_t to = std::min(run->second, end);
                       if (from > f && !wantTranslucent)
                           drawRun(f, from - f, material, false);
                       if (wantTranslucent)
                           drawRun(from, to - from, material, true);
                       f = to;
                   }
                   if (f < end && !wantTranslucent)
                       drawRun(f, end - f, material, false);
               });
    if (cutting)
        glDisable(GL_ALPHA_TEST);
    // Back to the state frames without a look rest on.
    if (lit) {
        glDisable(GL_COLOR_MATERIAL);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, InitialDiffuse);
    }
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor3f(1.0f, 1.0f, 1.0f);
}

} // namespace

// The models' ordinals in the stencil, where they carry them: each
// fragment that passes the depth test leaves its model's. Off again when it
// goes.
class TOrdinals {
public:
    explicit TOrdinals(const TScene& scene)
        : On_(std::any_of(scene.Models.begin(), scene.Models.end(),
                          [](const TSceneModel& model) { return model.Ordinal != 0; })) {
        if (!On_)
            return;
        glEnable(GL_STENCIL_TEST);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glStencilMask(0xFF);
        glClearStencil(0);
    }
    ~TOrdinals() {
        if (On_)
            glDisable(GL_STENCIL_TEST);
    }
    TOrdinals(const TOrdinals&) = delete;
    TOrdinals& operator=(const TOrdinals&) = delete;

    GLbitfield ClearBit() const { return On_ ? GL_STENCIL_BUFFER_BIT : 0; }
    void Mark(const TSceneModel& model) const {
        if (On_)
            glStencilFunc(GL_ALWAYS, model.Ordinal, 0xFF);
    }

private:
    bool On_;
};

namespace {

// The projection times the model-view matrix the frame has set, column by
// column, as OpenGL applies them; its projection too where asked, and the
// product of the two matrices' entries without their signs.
void currentViewMatrix(double matrix[16], double* projectionOut = nullptr,
                       double* magnitudeOut = nullptr) {
    double projection[16], modelView[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            double sum = 0, magnitude = 0;
            for (int k = 0; k < 4; ++k) {
                sum += projection[k * 4 + row] * modelView[column * 4 + k];
                magnitude += std::fabs(projection[k * 4 + row] * modelView[column * 4 + k]);
            }
            matrix[column * 4 + row] = sum;
            if (magnitudeOut != nullptr)
                magnitudeOut[column * 4 + row] = magnitude;
        }
    if (projectionOut != nullptr)
        std::copy(projection, projection + 16, projectionOut);
}

// A large cloud's points that may show, gathered; each thread drawing
// frames keeps its own.
struct TShownPoints {
    std::vector<TPoint3> Positions, Normals;
    std::vector<TCornerColour> Colours;
};

std::atomic<bool> CullingPoints{true};
thread_local TShownPoints ShownPoints;
thread_local std::size_t PointsSent = 0;

// The points of a large cloud that may show in the frame's view, gathered
// in order (PointCulling.h); none where a software renderer does not draw
// the frame, where there are fewer points than pixels, or where too many
// would be kept.
const TShownPoints* pointsThatMayShow(const TPointCloud& cloud, std::size_t first, std::size_t step,
                                      std::size_t drawn, float pointSize, bool normals,
                                      bool colours) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const std::size_t pixels =
        std::size_t(std::max(viewport[2], 0)) * std::size_t(std::max(viewport[3], 0));
    if (drawn < std::max<std::size_t>(pixels, std::size_t(1) << 16) || !IsSoftwareRenderer() ||
        !CullingPoints)
        return nullptr;
    GLint depthBits = 24;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    TPointView view;
    double projection[16];
    currentViewMatrix(view.Matrix, projection);
    view.Width = viewport[2];
    view.Height = viewport[3];
    view.PointSize = pointSize;
    // The depth's rounding grows with the projection's depth scale (large
    // where the near and far planes are close about the model).
    view.DepthMargin = PointDepthMargin(depthBits) * std::max(1.0, std::abs(projection[10]));
    const std::optional<std::vector<std::uint32_t>> kept = PointsThatMayShow(
        cloud.Positions.data() + first, drawn, step, view, std::min(drawn / 2, 4 * pixels));
    if (!kept)
        return nullptr;
    TShownPoints& shown = ShownPoints;
    const auto gather = [&](auto& into, const auto& from) {
        into.resize(kept->size());
        for (std::size_t i = 0; i < kept->size(); ++i)
            into[i] = from[first + std::size_t((*kept)[i]) * step];
    };
    gather(shown.Positions, cloud.Positions);
    if (normals)
        gather(shown.Normals, cloud.Normals);
    if (colours)
        gather(shown.Colours, cloud.Colours);
    return &shown;
}

} // namespace

// A model's point cloud, in the frame's view, points of `pointSize`
// pixels: lit by its normals where the frame is Solid Lit and it has them,
// otherwise unlit; in its colours or white; then its lines, unlit. Leaves
// lighting as `lit` says, the arrays and colour material off.
// With `only`, every point in that colour, unlit, and no lines; points
// are culled only where `mayCull` (no clip plane leaves some out).
void drawCloud(const TSceneModel& model, float pointSize, bool lit, const float* only = nullptr,
               bool mayCull = true) {
    const TPointCloud& cloud = *model.Cloud;
    const std::size_t first = model.CloudFirst, end = std::min(model.CloudEnd, cloud.Size());
    std::size_t step = std::max<std::size_t>(model.CloudStep, 1);
    std::size_t drawn = end > first ? (end - first + step - 1) / step : 0;
    const bool normals = only == nullptr && lit && cloud.Normals.size() == cloud.Size();
    const bool colours = only == nullptr && cloud.Colours.size() == cloud.Size();
    if (normals) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
    } else {
        glDisable(GL_LIGHTING);
    }
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPointSize(pointSize);
    // The run's first point, and every step-th after it; or of a large
    // cloud, those that may show.
    const TPoint3* positions = cloud.Positions.data() + first;
    const TPoint3* normalsAt = cloud.Normals.data() + first;
    const TCornerColour* coloursAt = cloud.Colours.data() + first;
    if (const TShownPoints* shown =
            mayCull ? pointsThatMayShow(cloud, first, step, drawn, pointSize, normals, colours)
                    : nullptr) {
        positions = shown->Positions.data();
        normalsAt = shown->Normals.data();
        coloursAt = shown->Colours.data();
        drawn = shown->Positions.size();
        step = 1;
    }
    PointsSent = drawn;
    const auto stride = [step](std::size_t bytes) { return GLsizei(step * bytes); };
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride(sizeof(TPoint3)), positions);
    if (normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, stride(sizeof(TPoint3)), normalsAt);
    }
    if (colours) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, stride(sizeof(TCornerColour)), coloursAt);
        if (normals) { // the diffuse colour, as a look's colours are lit
            glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
            glEnable(GL_COLOR_MATERIAL);
        }
    } else if (only != nullptr) {
        glColor3fv(only);
    } else {
        glColor3f(1.0f, 1.0f, 1.0f);
    }
    // In runs of 65,536 points, each handed on to be drawn at once, and
    // on a software renderer every other run waited for: llvmpipe
    // otherwise bins millions of points before it draws any, in memory of
    // its own that grows with them, over a kilobyte a point. Two runs in
    // hand keep its threads as busy as more do: a 20M-point cloud's viewer
    // peaks at 500 MB so, against 580-690 MB with every run only flushed,
    // and 900 MB with runs four times as long.
    constexpr std::size_t run = std::size_t(1) << 16;
    const bool software = IsSoftwareRenderer();
    for (std::size_t k = 0; k < drawn; k += run) {
        glDrawArrays(GL_POINTS, GLint(k), GLsizei(std::min(run, drawn - k)));
        if (software && (k / run) % 2 == 0)
            glFinish();
        else
            glFlush();
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (normals && colours) {
        glDisable(GL_COLOR_MATERIAL);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, InitialDiffuse);
    }
    // Its lines, whole, unlit, in their colours or white.
    if (const std::size_t ends = cloud.LineEnds.size() / 2 * 2; ends != 0 && only == nullptr) {
        glDisable(GL_LIGHTING);
        glVertexPointer(3, GL_FLOAT, 0, cloud.LineEnds.data());
        const bool lineColours = cloud.LineColours.size() == cloud.LineEnds.size();
        if (lineColours) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, cloud.LineColours.data());
        } else {
            glColor3f(1.0f, 1.0f, 1.0f);
        }
        // In runs of as many ends as the points' runs have points (even).
        for (std::size_t k = 0; k < ends; k += run)
            glDrawArrays(GL_LINES, GLint(k), GLsizei(std::min(run, ends - k)));
        glDisableClientState(GL_COLOR_ARRAY);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glColor3f(1.0f, 1.0f, 1.0f);
    glPointSize(1.0f);
    if (lit) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
    } else {
        glDisable(GL_LIGHTING);
    }
}

// Two-sided lighting where the scene asks for it. A frame that does not
// ask for it sets it off only where an earlier frame on this thread set it
// on, so the frames of KRV files make no call for it.
namespace {
void setBothSides(bool on) {
    static thread_local bool setOn = false;
    if (on || setOn)
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, on ? GL_TRUE : GL_FALSE);
    setOn = on;
}
} // namespace

// Everything not set here stays at OpenGL's initial state, and the picture
// rests on it: light 0 is a white light from the viewer, the material is 0.8
// diffuse grey with 0.2 ambient, textures modulate and repeat, depth test LESS.
void DrawFrame(const TScene& scene, TFaceDrawer drawFaces) {
    const TDisplayMode mode = scene.DisplayMode;
    const bool lit = mode == dmSolidLit || mode == dmWireframeOverlay;
    const bool solid = mode != dmWireframe;
    const bool lines = mode == dmWireframe || mode == dmWireframeOverlay;
    const TOrdinals ordinals(scene);

    const bool section = scene.Section.On;
    glClearColor(0.1f, 0.2f, 0.3f, scene.Transparent ? 0.0f : 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | ordinals.ClearBit());
    setView(scene);
    BeginSectionClip(scene);

    if (lit) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        setBothSides(scene.BothSides);
    } else {
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
    }
    const std::uint32_t firstTexture = scene.Models.empty() ? 0 : scene.Models.front().Texture;
    if (firstTexture != 0 && solid) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, firstTexture);
    } else {
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glEnable(GL_DEPTH_TEST);

    const std::vector<TSceneModel>& models = scene.Models;
    if (solid && !models.empty()) {
        // The first model in the texture set above, then the others, each
        // in its own picture or look.
        glColor3f(1.0f, 1.0f, 1.0f);
        for (std::size_t i = 0; i < models.size(); ++i) {
            const TSceneModel& model = models[i];
            ordinals.Mark(model);
            if (i != 0) {
                if (model.Texture != 0) {
                    glEnable(GL_TEXTURE_2D);
                    glBindTexture(GL_TEXTURE_2D, model.Texture);
                } else {
                    glDisable(GL_TEXTURE_2D);
                    glBindTexture(GL_TEXTURE_2D, 0);
                }
                glColor3f(1.0f, 1.0f, 1.0f);
            }
            if (model.Look != nullptr && model.Look->Model != nullptr && model.Texture == 0)
                drawLookPass(model, lit, drawFaces);
            else
                drawFaces(model, {lit, model.Texture != 0});
        }
        // The looks' translucent faces after everything opaque, blended over
        // it, model by model in order; they leave the depth as it is, so
        // what lies behind one shows through another.
        const auto blends = [](const TSceneModel& model) {
            return model.Look != nullptr && model.Look->Model != nullptr && model.Texture == 0 &&
                   model.Look->Translucent;
        };
        if (std::any_of(models.begin(), models.end(), blends)) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
            for (const TSceneModel& model : models)
                if (blends(model)) {
                    ordinals.Mark(model);
                    drawLookPass(model, lit, drawFaces, TLookRuns::Translucent);
                }
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
        // The cut of the closed models filled.
        if (section) {
            DrawSectionCaps(scene);
            if (lit) {
                glEnable(GL_LIGHTING);
                glEnable(GL_LIGHT0);
            }
        }
    }
    // Points in every mode, the wireframe ones as Solid Unlit.
    const bool pointsLit = mode == dmSolidLit && !scene.OverlaySolidPass;
    for (const TSceneModel& model : models)
        if (model.Cloud != nullptr) {
            ordinals.Mark(model);
            drawCloud(model, scene.PointSize, pointsLit, nullptr, !section);
            // Its points within the slab before the plane, as its section.
            if (section && scene.Section.Slab > 0) {
                const TSectionPlane& plane = scene.Section.Plane;
                const double nearPlane[4] = {plane.Normal[0], plane.Normal[1], plane.Normal[2],
                                             scene.Section.Slab - plane.Offset};
                glClipPlane(GL_CLIP_PLANE1, nearPlane);
                glEnable(GL_CLIP_PLANE1);
                static constexpr float slabColour[3] = {1.0f, 0.45f, 0.1f};
                glDepthFunc(GL_LEQUAL);
                drawCloud(model, scene.PointSize + 1, false, slabColour, false);
                glDepthFunc(GL_LESS);
                glDisable(GL_CLIP_PLANE1);
                if (pointsLit) {
                    glEnable(GL_LIGHTING);
                    glEnable(GL_LIGHT0);
                }
            }
        }
    if (lines && !models.empty())
        linePass(scene, [&] {
            for (const TSceneModel& model : models) {
                ordinals.Mark(model);
                drawFaces(model, {false, false});
            }
        });
    EndSection(scene);
    if (scene.Grid) {
        setView(scene);
        DrawGrid(scene);
    }
    if (scene.Axes)
        DrawAxes(scene);
    DrawMarks(scene);
}

void DrawMarks(const TScene& scene) {
    const std::vector<std::array<double, 3>>& points = scene.Marks;
    if (points.empty())
        return;
    setView(scene);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1.0f, 0.85f, 0.0f);
    const auto send = [&](GLenum what) {
        glBegin(what);
        for (const std::array<double, 3>& p : points)
            glVertex3d(p[0], p[1], p[2]);
        glEnd();
    };
    if (points.size() > 1) {
        glLineWidth(2.0f);
        send(GL_LINE_STRIP);
        glLineWidth(1.0f);
    }
    glPointSize(7.0f);
    send(GL_POINTS);
    glPointSize(1.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void DrawLinePass(const TScene& scene, TFaceDrawer drawFaces) {
    setView(scene);
    glEnable(GL_DEPTH_TEST);
    BeginSectionClip(scene);
    linePass(scene, [&] {
        for (const TSceneModel& model : scene.Models)
            drawFaces(model, {false, false});
    });
    EndSection(scene);
}

namespace {

// The faces whose edges show, as the last line pass on this thread found
// them: their memory serves again for the next frame.
TEdgeFaces& keptFaces() {
    static thread_local TEdgeFaces kept;
    return kept;
}

} // namespace

namespace {

// Whether a model's faces can be culled: drawn with its corner index (no
// buffer objects), from the start of a batch.
bool culls(const TSceneModel& scene) {
    const TCornerIndex* index = scene.Index;
    return index != nullptr && scene.Buffers == nullptr &&
           scene.IndexFirst % index->BatchFaces() == 0 &&
           scene.IndexFirst + scene.Faces.size() <= index->Faces();
}

} // namespace

void DrawVisibleLinePass(const TScene& scene, const TDepthTiles* depth) {
    if (scene.Models.size() == 1 && !culls(scene.Models.front()))
        return DrawLinePass(scene);
    setView(scene);
    glEnable(GL_DEPTH_TEST);
    // The view as this frame set it, to find the faces whose edges show.
    TEdgeView view;
    currentViewMatrix(view.Matrix);
    glGetIntegerv(GL_VIEWPORT, view.Viewport);
    TEdgeFaces& kept = keptFaces();
    const auto drawVisible = [&](const TSceneModel& model) {
        if (!culls(model))
            return DrawFaces(model, {false, false});
        FindFacesWithVisibleEdges(model, view, depth, kept);
        drawBatches(model, {false, false}, true, &kept);
    };
    const TOrdinals ordinals(scene);
    BeginSectionClip(scene);
    linePass(scene, [&] {
        for (const TSceneModel& model : scene.Models) {
            ordinals.Mark(model);
            drawVisible(model);
        }
    });
    EndSection(scene);
}

namespace {

// The faces that may cover a pixel, as the last solid pass on this thread
// found them, and how many faces it sent.
TEdgeFaces& coveringFaces() {
    static thread_local TEdgeFaces kept;
    return kept;
}
thread_local std::size_t FacesSent = 0;

} // namespace

void DrawFacesThatMayCoverPixels(const TSceneModel& scene, TPass pass) {
    FacesSent = scene.Faces.size();
    if (!culls(scene) || !IsSoftwareRenderer())
        return DrawFaces(scene, pass);
    FacesSent = 0;
    TFaceView view;
    currentViewMatrix(view.Matrix, nullptr, view.Magnitude);
    glGetIntegerv(GL_VIEWPORT, view.Viewport);
    TEdgeFaces& kept = coveringFaces();
    // In runs, each handed on to be drawn as the next is looked through:
    // the renderer's threads fill its pixels meanwhile.
    constexpr std::size_t run = std::size_t(1) << 16;
    for (std::size_t first = 0; first < scene.Faces.size(); first += run) {
        TSceneModel part = scene;
        part.Faces = scene.Faces.subspan(first, std::min(run, scene.Faces.size() - first));
        part.IndexFirst = scene.IndexFirst + first;
        FindFacesThatMayCoverPixels(part, view, kept);
        drawBatches(part, pass, true, &kept);
        glFlush();
        FacesSent += kept.Entries.size() / 3;
    }
}

std::size_t FacesSentLastOnThisThread() {
    return FacesSent;
}

void ReleaseFrameMemory() {
    keptFaces() = TEdgeFaces();
    coveringFaces() = TEdgeFaces();
    ShownPoints = TShownPoints();
}

void CullHiddenPoints(bool on) {
    CullingPoints = on;
}

std::size_t PointsSentLastOnThisThread() {
    return PointsSent;
}

void WarmUpRenderer(TDisplayMode mode) {
    TFace face{};
    face.Vertices[1].Position.x = 1;
    face.Vertices[2].Position.y = 1;
    for (TFaceVertex& v : face.Vertices)
        v.Normal.z = 1;
    TScene scene;
    scene.Width = scene.Height = 1;
    scene.Distance = 3;
    scene.DisplayMode = mode;
    scene.Models = {ModelOf({&face, 1})};
    DrawFrame(scene);
    glFinish();
}

bool RunTranslucent(const TSceneLook& look, std::size_t first, std::size_t count,
                    const TMaterial* material, bool corners) {
    if (material != nullptr && material->Alpha != TAlphaMode::Blend)
        return false;
    if (material != nullptr && material->HasColour && material->Colour[3] < 1)
        return true;
    if (material != nullptr && material->Picture >= 0 &&
        std::size_t(material->Picture) < look.PictureAlpha.size() &&
        look.PictureAlpha[std::size_t(material->Picture)] &&
        std::size_t(material->Picture) < look.Textures.size() &&
        look.Textures[std::size_t(material->Picture)] != 0)
        return true;
    if (!corners)
        return false;
    const auto run = firstAlphaRunFrom(look, first);
    return run != look.CornerAlphaRuns.end() && run->first < first + count;
}
