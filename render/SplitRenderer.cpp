#include "SplitRenderer.h"

#include "FrameRenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

enum TJob { jDraw, jLines };

// A share of a frame: a Wireframe one draws only the edges that may show.
void drawShare(const TScene& scene) {
    if (scene.DisplayMode != dmWireframe) {
        RenderScene(scene);
        return;
    }
    TScene cleared = scene;
    cleared.Faces = {};
    RenderScene(cleared);
    RenderVisibleLinePass(scene);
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

// The picture every part starts its line share from, in textures that all
// the parts' contexts share, and, in each context, a framebuffer to copy
// them from. The copy is a blit between buffers of the same format: the
// bits arrive as they left.
struct TSplitRenderer::TStart {
    // In the caller's context: the textures hold `colour` and `depth`.
    static void Upload(std::uint32_t (&textures)[2], QSize size, const void* colour,
                       const void* depth) {
        if (textures[0] == 0)
            glGenTextures(2, textures);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, colour);
        glBindTexture(GL_TEXTURE_2D, textures[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, size.width(), size.height(), 0,
                     GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, depth);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        glFinish(); // whole before any other context looks at it
    }

    // In any of the contexts: copies the textures into the draw framebuffer
    // bound there, whose size they have.
    void CopyInto(const std::uint32_t (&textures)[2], QSize size) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        if (Framebuffer_ == 0)
            glGenFramebuffers(1, &Framebuffer_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer_);
        // Attached afresh each time, so this context sees what was uploaded.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               textures[0], 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                               textures[1], 0);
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
    std::optional<TScene> Job;
    int Kind = jDraw;
    TDisplayMode WarmMode = dmSolidLit; // the mode to prepare for at start
    QSize Size;
    const std::uint32_t (*Start)[2] =
        nullptr;                             // the textures of the picture a line share starts from
    const TDepthTiles* StartDepth = nullptr; // and its depth
    TPicture Picture;

    void Run(QThread* home) {
        bool current = Context.makeCurrent(&Surface);
        std::unique_ptr<QOpenGLFramebufferObject> target;
        if (current) { // a framebuffer it can draw into, of the frames' size
            target = std::make_unique<QOpenGLFramebufferObject>(
                Size, QOpenGLFramebufferObject::CombinedDepthStencil);
            current = target->isValid();
        }
        {
            std::lock_guard lock(Mutex);
            Started = true;
            Valid = current;
        }
        Wake.notify_all();
        if (current) {
            target->bind();
            glViewport(0, 0, 1, 1);
            WarmUpRenderer(WarmMode);
        }
        TSplitRenderer::TStart start;
        while (current) {
            TScene scene;
            QSize size;
            int kind = jDraw;
            {
                std::unique_lock lock(Mutex);
                Wake.wait(lock, [this] { return Job.has_value() || Quit; });
                if (Quit)
                    break;
                scene = *Job;
                size = Size;
                kind = Kind;
            }
            if (target->size() != size) {
                target.reset();
                target = std::make_unique<QOpenGLFramebufferObject>(
                    size, QOpenGLFramebufferObject::CombinedDepthStencil);
            }
            const bool drawn = target->isValid() && target->bind();
            if (drawn) {
                glViewport(0, 0, size.width(), size.height());
                if (kind == jLines) {
                    start.CopyInto(*Start, size);
                    RenderVisibleLinePass(scene, StartDepth);
                } else {
                    drawShare(scene);
                }
                Picture.Read(size);
                // Nothing of the frame's stays bound here: a texture the
                // viewer deletes goes at once.
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            {
                std::lock_guard lock(Mutex);
                Job.reset();
                Done = true;
                Failed = !drawn;
            }
            Wake.notify_all();
        }
        start.Free();
        target.reset();
        Context.doneCurrent();
        Context.moveToThread(home); // destroyed where it was made
    }
};

TSplitRenderer::TSplitRenderer(QOpenGLContext* share, int parts, TDisplayMode mode, QSize size)
    : Share_(share), Mine_(std::make_unique<TPicture>()), Start_(std::make_unique<TStart>()) {
    QThread* home = QThread::currentThread();
    for (int i = 1; i < parts; ++i) {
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
        Start_->Free();
        if (Textures_[0] != 0)
            glDeleteTextures(2, Textures_);
    }
}

bool TSplitRenderer::Valid() const {
    return !Helpers_.empty() &&
           std::all_of(Helpers_.begin(), Helpers_.end(), [](const auto& h) { return h->Valid; });
}

std::size_t TSplitRenderer::BatchFacesFor(std::size_t faces, int parts) {
    // As many batches as the shares need, a multiple of their count, each
    // within the largest; then the faces spread evenly over them.
    const std::size_t shares = std::size_t(std::max(parts, 1));
    const std::size_t perShare =
        std::max<std::size_t>(1, (faces + shares * DrawBatchFaces - 1) / (shares * DrawBatchFaces));
    const std::size_t batches = perShare * shares;
    return std::clamp<std::size_t>((faces + batches - 1) / batches, 1, DrawBatchFaces);
}

bool TSplitRenderer::Takes(const TScene& scene) const {
    const TCornerIndex* index = scene.Index;
    return Valid() && scene.Width > 0 && scene.Height > 0 && scene.Buffers == nullptr &&
           index != nullptr && scene.IndexFirst == 0 && index->Faces() == scene.Faces.size() &&
           scene.Faces.size() > index->BatchFaces();
}

bool TSplitRenderer::drawShares(const TScene& scene, int job, QSize size) {
    // Shares of whole batches, the first for this thread.
    const std::size_t faces = scene.Faces.size(), batch = scene.Index->BatchFaces();
    const std::size_t batches = (faces + batch - 1) / batch;
    const std::size_t perShare = (batches + std::size_t(Parts()) - 1) / std::size_t(Parts());
    const auto shareOf = [&](std::size_t k) {
        TScene part = scene;
        const std::size_t first = std::min(faces, k * perShare * batch);
        const std::size_t end = std::min(faces, (k + 1) * perShare * batch);
        part.Faces = scene.Faces.subspan(first, end - first);
        part.IndexFirst = first;
        return part;
    };
    for (std::size_t k = 1; k <= Helpers_.size(); ++k) {
        THelper& h = *Helpers_[k - 1];
        {
            std::lock_guard lock(h.Mutex);
            h.Job = shareOf(k);
            h.Kind = job;
            h.Size = size;
            h.Start = &Textures_;
            h.StartDepth = &StartDepth_;
            h.Done = false;
        }
        h.Wake.notify_all();
    }
    if (job == jLines) {
        Start_->CopyInto(Textures_, size);
        RenderVisibleLinePass(shareOf(0), &StartDepth_);
    } else {
        drawShare(shareOf(0));
    }
    Mine_->Read(size);
    bool drawn = true;
    for (const auto& h : Helpers_) {
        std::unique_lock lock(h->Mutex);
        h->Wake.wait(lock, [&] { return h->Done; });
        drawn = drawn && !h->Failed;
    }
    return drawn;
}

void TSplitRenderer::putTogether() {
    // In share order, a nearer pixel replaces what the earlier shares left;
    // the stencil bits below the depth play no part.
    std::vector<std::uint32_t>&colour = Mine_->Colour, &depth = Mine_->Depth;
    for (const auto& h : Helpers_) {
        const std::uint32_t* theirDepth = h->Picture.Depth.data();
        const std::uint32_t* theirColour = h->Picture.Colour.data();
        for (std::size_t p = 0; p < depth.size(); ++p)
            if ((theirDepth[p] >> 8) < (depth[p] >> 8)) {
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

    bool drawn = true;
    if (scene.DisplayMode == dmWireframeOverlay) {
        // The solid pass first, as Solid Lit draws it, then the lines over it.
        TScene solid = scene;
        solid.DisplayMode = dmSolidLit;
        drawn = drawShares(solid, jDraw, size);
        if (drawn) {
            putTogether();
            TStart::Upload(Textures_, size, Mine_->Colour.data(), Mine_->Depth.data());
            StartDepth_ = TDepthTiles(Mine_->Depth, size.width(), size.height());
            drawn = drawShares(scene, jLines, size);
        }
    } else {
        drawn = drawShares(scene, jDraw, size);
    }
    if (!drawn) {
        RenderScene(scene); // in order, here
        return;
    }
    putTogether();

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
    glDrawPixels(size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, Mine_->Colour.data());
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    if (texture)
        glEnable(GL_TEXTURE_2D);
    if (lighting)
        glEnable(GL_LIGHTING);
}
