#include "render/SplitRenderer.h"

#include "render/FrameRenderer.h"
#include "render/Guides.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

// A share of a frame: a solid one draws only the faces that may cover a
// pixel, a Wireframe one only the edges that may show.
void drawShare(const TScene& scene) {
    if (scene.DisplayMode == dmSolidLit || scene.DisplayMode == dmSolidUnlit) {
        DrawFrame(scene, DrawFacesThatMayCoverPixels);
        return;
    }
    if (scene.DisplayMode != dmWireframe) {
        DrawFrame(scene);
        return;
    }
    // The clear, and the clouds' points: then the lines.
    TScene cleared = scene;
    for (TSceneModel& model : cleared.Models)
        model.Faces = {};
    DrawFrame(cleared);
    DrawVisibleLinePass(scene);
}

} // namespace

// A framebuffer's colour (RGBA bytes) and depth (24 bits above 8 of
// stencil, as the buffer holds them), bottom row first.
struct TSplitRenderer::TPicture {
    std::vector<std::uint32_t> Colour, Depth;

    void Read(QSize size) {
        const std::size_t pixels = std::size_t(size.width()) * std::size_t(size.height());
        Colour.resize(pixels);
        Depth.resize(pixels);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, Colour.data());
        glReadPixels(0, 0, size.width(), size.height(), GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                     Depth.data());
    }
};

// The solid picture every helper starts its share of the line pass from,
// in textures that all the contexts share, and, in each context, a
// framebuffer to copy them from. The copy is a blit between buffers of the
// same format: the bits arrive as they left.
struct TSplitRenderer::TBackdrop {
    // In the caller's context: the textures hold `colour` and `depth`.
    static void Upload(TBackdropTextures& textures, QSize size, const void* colour,
                       const void* depth) {
        if (textures.Colour == 0) {
            glGenTextures(1, &textures.Colour);
            glGenTextures(1, &textures.Depth);
        }
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, textures.Colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, colour);
        glBindTexture(GL_TEXTURE_2D, textures.Depth);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, size.width(), size.height(), 0,
                     GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, depth);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        glFinish(); // whole before any other context looks at it
    }

    // In any of the contexts: copies the textures into the draw framebuffer
    // bound there, whose size they have.
    void CopyInto(const TBackdropTextures& textures, QSize size) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        if (Framebuffer_ == 0)
            glGenFramebuffers(1, &Framebuffer_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer_);
        // Attached afresh each time, so this context sees what was uploaded.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               textures.Colour, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                               textures.Depth, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, size.width(), size.height(),
                          GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                          GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0,
                               0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    }

    // In the context it was used in.
    void Free() {
        if (Framebuffer_ != 0)
            glDeleteFramebuffers(1, &Framebuffer_);
        Framebuffer_ = 0;
    }

    GLuint Framebuffer_ = 0;
};

// One helper: a thread with its own context and framebuffer that draws one
// share of a frame when asked.
struct TSplitRenderer::THelper {
    QOffscreenSurface Surface;
    QOpenGLContext Context;
    QThread* Thread = nullptr;

    std::mutex Mutex;
    std::condition_variable Wake;
    bool Started = false, Valid = false, Quit = false, Done = false, Failed = false;
    std::optional<TScene> Share;
    TJob Job = TJob::WholeFrame;
    TDisplayMode WarmMode = dmSolidLit; // the mode to prepare for at start
    QSize Size;
    const TBackdropTextures* Backdrop = nullptr; // the picture a line share starts from
    const TDepthTiles* BackdropDepth = nullptr;  // and its depth
    TPicture Picture;

    void Run(QThread* home) {
        std::unique_ptr<QOpenGLFramebufferObject> target = prepare();
        TBackdrop backdrop;
        while (target) {
            TScene scene;
            QSize size;
            TJob job = TJob::WholeFrame;
            {
                std::unique_lock lock(Mutex);
                Wake.wait(lock, [this] { return Share.has_value() || Quit; });
                if (Quit)
                    break;
                scene = *Share;
                size = Size;
                job = Job;
            }
            const bool drawn = draw(scene, size, job, target, backdrop);
            {
                std::lock_guard lock(Mutex);
                Share.reset();
                Done = true;
                Failed = !drawn;
            }
            Wake.notify_all();
        }
        backdrop.Free();
        target.reset();
        Context.doneCurrent();
        Context.moveToThread(home); // destroyed where it was made
    }

private:
    // The context made current with a framebuffer of the frames' size, and
    // the renderer warmed up; none where that fails. Tells the caller.
    std::unique_ptr<QOpenGLFramebufferObject> prepare() {
        std::unique_ptr<QOpenGLFramebufferObject> target;
        if (Context.makeCurrent(&Surface))
            target = std::make_unique<QOpenGLFramebufferObject>(
                Size, QOpenGLFramebufferObject::CombinedDepthStencil);
        const bool valid = target && target->isValid();
        {
            std::lock_guard lock(Mutex);
            Started = true;
            Valid = valid;
        }
        Wake.notify_all();
        if (!valid)
            return nullptr;
        target->bind();
        glViewport(0, 0, 1, 1);
        WarmUpRenderer(WarmMode);
        return target;
    }

    // Draws one share into the framebuffer (made anew for a new size, or
    // where the last one could not be made) and reads it back.
    bool draw(const TScene& scene, QSize size, TJob job,
              std::unique_ptr<QOpenGLFramebufferObject>& target, TBackdrop& backdrop) {
        if (target->size() != size || !target->isValid()) {
            target.reset();
            target = std::make_unique<QOpenGLFramebufferObject>(
                size, QOpenGLFramebufferObject::CombinedDepthStencil);
        }
        if (!target->isValid() || !target->bind())
            return false;
        glViewport(0, 0, size.width(), size.height());
        if (job == TJob::LinePass) {
            backdrop.CopyInto(*Backdrop, size);
            DrawVisibleLinePass(scene, BackdropDepth);
        } else {
            drawShare(scene);
        }
        Picture.Read(size);
        // Nothing of the frame's stays bound here: a texture the viewer
        // deletes goes at once.
        glBindTexture(GL_TEXTURE_2D, 0);
        return true;
    }
};

TSplitRenderer::TSplitRenderer(QOpenGLContext* share, int shares, TDisplayMode mode, QSize size)
    : Share_(share), Result_(std::make_unique<TPicture>()),
      Backdrop_(std::make_unique<TBackdrop>()) {
    QThread* home = QThread::currentThread();
    for (int i = 1; i < shares; ++i) {
        auto helper = std::make_unique<THelper>();
        helper->WarmMode = mode;
        helper->Size = size.isEmpty() ? QSize(1, 1) : size;
        helper->Surface.setFormat(share->format());
        helper->Surface.create();
        helper->Context.setFormat(share->format());
        helper->Context.setShareContext(share);
        // Qt gives an unshared context where sharing fails, which would draw
        // without the texture: such a helper is not used.
        if (!helper->Context.create() || !QOpenGLContext::areSharing(&helper->Context, share))
            break;
        THelper* h = helper.get();
        helper->Thread = QThread::create([h, home] { h->Run(home); });
        helper->Context.moveToThread(helper->Thread);
        helper->Thread->start();
        std::unique_lock lock(h->Mutex);
        h->Wake.wait(lock, [h] { return h->Started; });
        Helpers_.push_back(std::move(helper));
    }
}

TSplitRenderer::~TSplitRenderer() {
    for (const auto& h : Helpers_) {
        {
            std::lock_guard lock(h->Mutex);
            h->Quit = true;
        }
        h->Wake.notify_all();
        h->Thread->wait();
        delete h->Thread;
    }
    // Where the caller's context is current; otherwise they go with it.
    if (QOpenGLContext::currentContext() == Share_) {
        Backdrop_->Free();
        if (BackdropTextures_.Colour != 0) {
            glDeleteTextures(1, &BackdropTextures_.Colour);
            glDeleteTextures(1, &BackdropTextures_.Depth);
        }
    }
}

bool TSplitRenderer::Valid() const {
    return !Helpers_.empty() &&
           std::all_of(Helpers_.begin(), Helpers_.end(), [](const auto& h) { return h->Valid; });
}

std::size_t TSplitRenderer::BatchFacesFor(std::size_t faces, int count) {
    // As many batches as the shares need, a multiple of their count, each
    // within the largest; then the faces spread evenly over them.
    const std::size_t shares = std::size_t(std::max(count, 1));
    const std::size_t perShare =
        std::max<std::size_t>(1, (faces + shares * DrawBatchFaces - 1) / (shares * DrawBatchFaces));
    const std::size_t batches = perShare * shares;
    return std::clamp<std::size_t>((faces + batches - 1) / batches, 1, DrawBatchFaces);
}

namespace {

// A model that can be drawn in shares: all its faces, indexed, from client memory.
bool indexedWhole(const TSceneModel& model) {
    const TCornerIndex* index = model.Index;
    return model.Buffers == nullptr && index != nullptr && model.IndexFirst == 0 &&
           index->Faces() == model.Faces.size();
}

} // namespace

bool TSplitRenderer::Takes(const TScene& scene) const {
    // Not at a size a helper could not draw at: the frame went in order there.
    const bool failedHere = FailedAt_ == QSize(scene.Width, scene.Height);
    if (!Valid() || failedHere || scene.Width <= 0 || scene.Height <= 0)
        return false;
    // Each model's ordinal fits the stencil.
    if (scene.Models.size() > MaxOrdinal)
        return false;
    // Translucent faces blend over what the frame drew before them, which
    // shares drawn apart do not hold: such a frame goes in order.
    for (const TSceneModel& model : scene.Models)
        if (model.Look != nullptr && model.Look->Translucent && model.Texture == 0)
            return false;
    // A section's caps are filled in the stencil, which several models'
    // ordinals hold; the grid's labels go over everything the frame drew:
    // such frames go in order.
    if ((scene.Section.On && scene.Models.size() > 1) || scene.Grid)
        return false;
    // At least two batches in all, so that there is something to share.
    std::size_t batches = 0;
    for (const TSceneModel& model : scene.Models) {
        if (model.Cloud != nullptr) {
            // Points beside faces, and lines, go in order.
            if (!model.Faces.empty() || model.Cloud->LineEnds.size() != 0)
                return false;
            batches += model.Cloud->Size() >= 2 ? 2 : 0; // points cut anywhere
            continue;
        }
        if (model.Faces.empty())
            continue;
        if (!indexedWhole(model))
            return false;
        const std::size_t batch = model.Index->BatchFaces();
        batches += (model.Faces.size() + batch - 1) / batch;
    }
    return batches >= 2;
}

std::vector<TScene> TSplitRenderer::CutScene(const TScene& scene, int count) {
    // Each share draws its part of every model: the k-th of `count` runs of
    // whole batches, as one model's faces are cut. Drawing in share order
    // keeps the order of each model's faces; the order between models is
    // kept by their ordinals, which the frame leaves in the stencil.
    // The marks and the axes go over the whole frame once it is put
    // together; a section's cut and outline are drawn in every share, each
    // hidden where its own faces lie nearer.
    std::vector<TScene> shares;
    const bool several = scene.Models.size() > 1;
    for (std::size_t k = 0; k < std::size_t(count); ++k) {
        TScene& share = shares.emplace_back(scene);
        share.Models.clear();
        share.Marks.clear();
        share.Axes = false;
        std::uint8_t ordinal = 0;
        for (const TSceneModel& model : scene.Models) {
            ++ordinal;
            if (model.Cloud != nullptr) { // the k-th of `count` runs of its points
                const std::size_t points = model.Cloud->Size();
                TSceneModel& run = share.Models.emplace_back(model);
                run.CloudFirst = points * k / std::size_t(count);
                run.CloudEnd = points * (k + 1) / std::size_t(count);
                run.Ordinal = several ? ordinal : 0;
                continue;
            }
            if (model.Faces.empty())
                continue;
            const std::vector<std::size_t> starts =
                ShareStarts(model.Faces.size(), model.Index->BatchFaces(), count);
            TSceneModel& run = share.Models.emplace_back(model);
            run.Faces = model.Faces.subspan(starts[k], starts[k + 1] - starts[k]);
            run.IndexFirst = starts[k];
            run.Ordinal = several ? ordinal : 0;
        }
    }
    return shares;
}

std::vector<std::size_t> TSplitRenderer::ShareStarts(std::size_t faces, std::size_t batchFaces,
                                                     int count) {
    const std::size_t batches = (faces + batchFaces - 1) / batchFaces;
    const std::size_t perShare = (batches + std::size_t(count) - 1) / std::size_t(count);
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k <= std::size_t(count); ++k)
        starts.push_back(std::min(faces, k * perShare * batchFaces));
    return starts;
}

bool TSplitRenderer::drawShares(const TScene& scene, TJob job, QSize size) {
    // Shares of whole batches, the first for this thread.
    const std::vector<TScene> shares = CutScene(scene, Shares());
    for (std::size_t k = 1; k <= Helpers_.size(); ++k) {
        THelper& h = *Helpers_[k - 1];
        {
            std::lock_guard lock(h.Mutex);
            h.Share = shares[k];
            h.Job = job;
            h.Size = size;
            h.Backdrop = &BackdropTextures_;
            h.BackdropDepth = &BackdropDepth_;
            h.Done = false;
        }
        h.Wake.notify_all();
    }
    if (job == TJob::LinePass) {
        Backdrop_->CopyInto(BackdropTextures_, size);
        DrawVisibleLinePass(shares[0], &BackdropDepth_);
    } else {
        drawShare(shares[0]);
    }
    Result_->Read(size);
    bool drawn = true;
    for (const auto& h : Helpers_) {
        std::unique_lock lock(h->Mutex);
        h->Wake.wait(lock, [&] { return h->Done; });
        drawn = drawn && !h->Failed;
    }
    return drawn;
}

void TSplitRenderer::putTogether(bool ordinals) {
    // In share order, a nearer pixel replaces what the earlier shares left.
    // With several models, at equal depth a lower ordinal (an earlier model)
    // replaces it too: the stencil bits below the depth hold it. Otherwise
    // they play no part.
    // Four pixels at a time and without branches: which share is nearer
    // changes from pixel to pixel where small faces meet.
    typedef std::uint32_t TWords __attribute__((vector_size(16)));
    constexpr std::size_t Lanes = sizeof(TWords) / sizeof(std::uint32_t);
    std::uint32_t* const colour = Result_->Colour.data();
    std::uint32_t* const depth = Result_->Depth.data();
    const std::size_t pixels = Result_->Depth.size();
    const int shift = ordinals ? 0 : 8;
    for (const auto& h : Helpers_) {
        const std::uint32_t* theirDepth = h->Picture.Depth.data();
        const std::uint32_t* theirColour = h->Picture.Colour.data();
        std::size_t p = 0;
        for (; p + Lanes <= pixels; p += Lanes) {
            TWords d, c, theirD, theirC;
            std::memcpy(&d, depth + p, sizeof d);
            std::memcpy(&c, colour + p, sizeof c);
            std::memcpy(&theirD, theirDepth + p, sizeof theirD);
            std::memcpy(&theirC, theirColour + p, sizeof theirC);
            const TWords nearer = (theirD >> shift) < (d >> shift);
            d = (theirD & nearer) | (d & ~nearer);
            c = (theirC & nearer) | (c & ~nearer);
            std::memcpy(depth + p, &d, sizeof d);
            std::memcpy(colour + p, &c, sizeof c);
        }
        for (; p < pixels; ++p)
            if ((theirDepth[p] >> shift) < (depth[p] >> shift)) {
                depth[p] = theirDepth[p];
                colour[p] = theirColour[p];
            }
    }
}

void TSplitRenderer::Render(const TScene& scene) {
    // The framebuffer's own size, which the helpers' must have.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const QSize size(viewport[2], viewport[3]);

    const bool ordinals = scene.Models.size() > 1;
    bool drawn = true;
    if (scene.DisplayMode == dmWireframeOverlay) {
        // The solid pass first, as Solid Lit draws it, then the lines over it.
        TScene solid = scene;
        solid.DisplayMode = dmSolidLit;
        solid.OverlaySolidPass = true;
        drawn = drawShares(solid, TJob::WholeFrame, size);
        if (drawn) {
            putTogether(ordinals);
            TBackdrop::Upload(BackdropTextures_, size, Result_->Colour.data(),
                              Result_->Depth.data());
            BackdropDepth_ = TDepthTiles(Result_->Depth, size.width(), size.height());
            drawn = drawShares(scene, TJob::LinePass, size);
        }
    } else {
        drawn = drawShares(scene, TJob::WholeFrame, size);
    }
    if (!drawn) {
        FailedAt_ = size; // frames of this size go in order from now on
        DrawFrame(scene); // in order, here
        return;
    }
    putTogether(ordinals);

    // The pixels go back as they are: no depth test, texture or lighting on
    // the way, then the frame's state as it was.
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST), texture = glIsEnabled(GL_TEXTURE_2D),
                    lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glWindowPos2i(0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glDrawPixels(size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, Result_->Colour.data());
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    if (texture)
        glEnable(GL_TEXTURE_2D);
    if (lighting)
        glEnable(GL_LIGHTING);
    if (scene.Axes)
        DrawAxes(scene);
    DrawMarks(scene);
}

void DrawScene(const TScene& scene, TSplitRenderer* split) {
    if (split != nullptr && split->Takes(scene))
        split->Render(scene);
    else if (scene.Section.On)
        // A section's solid pass and its caps' count in the stencil both
        // fill polygons: only the faces that may cover a pixel are drawn.
        DrawFrame(scene, DrawFacesThatMayCoverPixels);
    else
        DrawFrame(scene);
}
