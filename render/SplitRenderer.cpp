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

// The bound framebuffer's colour and depth, bottom row first. Depth comes
// as 32-bit numbers in the same order as the buffer's own.
void readFramebuffer(QSize size, std::vector<std::uint32_t>& colour,
                     std::vector<std::uint32_t>& depth) {
    const std::size_t pixels = std::size_t(size.width()) * std::size_t(size.height());
    colour.resize(pixels);
    depth.resize(pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
    glReadPixels(0, 0, size.width(), size.height(), GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 depth.data());
}

} // namespace

// One helper: a thread with its own context and framebuffer that draws one
// share of a frame when asked.
struct TSplitRenderer::THelper {
    QOffscreenSurface Surface;
    QOpenGLContext Context;
    QThread* Thread = nullptr;

    std::mutex Mutex;
    std::condition_variable Wake;
    bool Started = false, Valid = false, Quit = false, Done = false;
    std::optional<TScene> Job;
    QSize Size;
    std::vector<std::uint32_t> Colour, Depth;

    void Run(QThread* home) {
        const bool current = Context.makeCurrent(&Surface);
        {
            std::lock_guard lock(Mutex);
            Started = true;
            Valid = current;
        }
        Wake.notify_all();
        std::unique_ptr<QOpenGLFramebufferObject> target;
        while (current) {
            TScene scene;
            QSize size;
            {
                std::unique_lock lock(Mutex);
                Wake.wait(lock, [this] { return Job.has_value() || Quit; });
                if (Quit)
                    break;
                scene = *Job;
                size = Size;
            }
            if (!target || target->size() != size)
                target = std::make_unique<QOpenGLFramebufferObject>(
                    size, QOpenGLFramebufferObject::CombinedDepthStencil);
            target->bind();
            glViewport(0, 0, size.width(), size.height());
            RenderScene(scene);
            readFramebuffer(size, Colour, Depth);
            {
                std::lock_guard lock(Mutex);
                Job.reset();
                Done = true;
            }
            Wake.notify_all();
        }
        target.reset();
        Context.doneCurrent();
        Context.moveToThread(home); // destroyed where it was made
    }
};

TSplitRenderer::TSplitRenderer(QOpenGLContext* share, int parts) {
    QThread* home = QThread::currentThread();
    for (int i = 1; i < parts; ++i) {
        auto helper = std::make_unique<THelper>();
        helper->Surface.setFormat(share->format());
        helper->Surface.create();
        helper->Context.setFormat(share->format());
        helper->Context.setShareContext(share);
        if (!helper->Context.create())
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
}

bool TSplitRenderer::Valid() const {
    return !Helpers_.empty() &&
           std::all_of(Helpers_.begin(), Helpers_.end(), [](const auto& h) { return h->Valid; });
}

std::size_t TSplitRenderer::BatchFacesFor(std::size_t faces, int parts) {
    const std::size_t share = (faces + std::size_t(parts) - 1) / std::size_t(std::max(parts, 1));
    return std::clamp<std::size_t>(share, 1, DrawBatchFaces);
}

bool TSplitRenderer::Takes(const TScene& scene) const {
    const TCornerIndex* index = scene.Index;
    return Valid() && (scene.DisplayMode == dmSolidLit || scene.DisplayMode == dmSolidUnlit) &&
           scene.Width > 0 && scene.Height > 0 && scene.Buffers == nullptr && index != nullptr &&
           scene.IndexFirst == 0 && index->Faces() == scene.Faces.size() &&
           scene.Faces.size() > index->BatchFaces();
}

void TSplitRenderer::Render(const TScene& scene) {
    // The framebuffer's own size, which the helpers' must have.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const QSize size(viewport[2], viewport[3]);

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
            h.Size = size;
            h.Done = false;
        }
        h.Wake.notify_all();
    }
    RenderScene(shareOf(0));
    readFramebuffer(size, Colour_, Depth_);

    // In share order, a nearer pixel replaces what the earlier shares left.
    for (const auto& h : Helpers_) {
        std::unique_lock lock(h->Mutex);
        h->Wake.wait(lock, [&] { return h->Done; });
        for (std::size_t p = 0; p < Depth_.size(); ++p)
            if (h->Depth[p] < Depth_[p]) {
                Depth_[p] = h->Depth[p];
                Colour_[p] = h->Colour[p];
            }
    }

    // The pixels go back as they are: no depth test, texture or lighting on
    // the way, then the frame's state as it was.
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST), texture = glIsEnabled(GL_TEXTURE_2D),
                    lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glWindowPos2i(0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDrawPixels(size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, Colour_.data());
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    if (texture)
        glEnable(GL_TEXTURE_2D);
    if (lighting)
        glEnable(GL_LIGHTING);
}
