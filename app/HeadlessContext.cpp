/*
 * Gives offscreen drawing two interchangeable backends, one holding a raw EGL context and one a Qt
 * context with an offscreen surface. Each factory builds its backend, makes the context current,
 * and returns null if a step fails. Draw then works the same for both: it asks the backend for a
 * band-sized framebuffer, runs the caller's frame once per band, and copies the pixels into a
 * QImage. The context has to stay current on the calling thread from the factory until the target
 * is destroyed, because nothing here makes it current again.
 */
#include "app/HeadlessContext.h"

#include "render/SurfaceFormat.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

class TEglTarget final : public TOffscreenTarget {
public:
    TEglTarget() = default;
    TEglTarget(const TEglTarget&) = delete;
    TEglTarget& operator=(const TEglTarget&) = delete;

    // The framebuffer goes first, while the context is still current to delete it. The context is
    // released before it is destroyed, since EGL only defers destroying a current one. Members
    // left at their initial values are skipped, so this also cleans up after a Create that stopped
    // halfway.
    ~TEglTarget() override {
        freeFramebuffer();
        if (Context_ != EGL_NO_CONTEXT) {
            eglMakeCurrent(Display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(Display_, Context_);
        }
        if (Display_ != EGL_NO_DISPLAY)
            eglTerminate(Display_);
    }

    bool Create() {
        Display_ =
            eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // EGL's default API is OpenGL ES, so desktop OpenGL must be bound before the context is
        // created.
        if (Display_ == EGL_NO_DISPLAY || !eglInitialize(Display_, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_API))
            return false;
        // The context draws only into its framebuffer objects, so it needs
        // no surface and no particular config.
        const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        Context_ = eglCreateContext(Display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
        return Context_ != EGL_NO_CONTEXT &&
               eglMakeCurrent(Display_, EGL_NO_SURFACE, EGL_NO_SURFACE, Context_);
    }

protected:
    // The viewport's surface: 8-bit RGBA colour (alpha unused), 24-bit
    // depth with stencil, as Qt's framebuffers for the viewport have it.
    bool BindFramebuffer(QSize size) override {
        freeFramebuffer();
        glGenFramebuffers(1, &Framebuffer_);
        glGenRenderbuffers(2, Renderbuffers_);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, Renderbuffers_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width(), size.height());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  Renderbuffers_[0]);
        glBindRenderbuffer(GL_RENDERBUFFER, Renderbuffers_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.width(), size.height());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  Renderbuffers_[1]);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        return true;
    }

private:
    // Framebuffer_ stands for all three names: zero means there is nothing to delete, whatever
    // Renderbuffers_ still holds. An incomplete framebuffer keeps its names until the next bind or
    // the destructor comes here.
    void freeFramebuffer() {
        if (Framebuffer_ == 0)
            return;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &Framebuffer_);
        glDeleteRenderbuffers(2, Renderbuffers_);
        Framebuffer_ = 0;
    }

    EGLDisplay Display_ = EGL_NO_DISPLAY;
    EGLContext Context_ = EGL_NO_CONTEXT;
    GLuint Framebuffer_ = 0;
    GLuint Renderbuffers_[2] = {0, 0};
};

class TDisplayTarget final : public TOffscreenTarget {
public:
    bool Create() {
        Surface_.setFormat(ViewportSurfaceFormat());
        Surface_.create();
        Context_.setFormat(ViewportSurfaceFormat());
        return Context_.create() && Context_.makeCurrent(&Surface_);
    }

protected:
    bool BindFramebuffer(QSize size) override {
        // Dropped before the new one is made, so that two bands' buffers are never held together.
        Framebuffer_.reset();
        Framebuffer_ = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::CombinedDepthStencil);
        return Framebuffer_->isValid() && Framebuffer_->bind();
    }

private:
    // Members are destroyed in reverse order, so the framebuffer goes before the context it
    // belongs to, and the context before its surface.
    QOffscreenSurface Surface_;
    QOpenGLContext Context_;
    std::unique_ptr<QOpenGLFramebufferObject> Framebuffer_;
};

} // namespace

// At 4 bytes a pixel, a width of 16384 gives 33554432 / 65536 = 512 rows. The inner max avoids
// dividing by zero, and the outer one keeps at least one row so that Draw's loop advances.
int TOffscreenTarget::BandRows(int width) {
    return std::max(1, int((std::size_t(32) << 20) / (4 * std::size_t(std::max(width, 1)))));
}

// The frame callback must draw the same picture each time, as it runs once per band. An empty size
// gives a null image and so ends in std::bad_alloc too.
QImage TOffscreenTarget::Draw(QSize size, const std::function<void()>& frame, bool alpha) {
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    const int rows = std::min(size.height(), BandRows(size.width()));
    if (!BindFramebuffer(QSize(size.width(), rows)))
        throw std::bad_alloc();
    // Bands from the bottom up, as OpenGL counts rows.
    for (int bottom = 0; bottom < size.height(); bottom += rows) {
        glViewport(0, -bottom, size.width(), size.height());
        frame();
        const int band = std::min(rows, size.height() - bottom);
        // BGRA bytes are RGB32's pixels; alpha is 1 wherever a frame draws.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Zero means rows packed at the read's own width, which the copy's offsets below rely on.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        std::vector<uchar> pixels(std::size_t(size.width()) * 4 * std::size_t(band));
        glReadPixels(0, 0, size.width(), band, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        for (int row = 0; row < band; ++row) // OpenGL's rows run from the bottom up
            std::memcpy(image.scanLine(size.height() - 1 - bottom - row),
                        pixels.data() + std::size_t(row) * std::size_t(size.width()) * 4,
                        std::size_t(size.width()) * 4);
    }
    BindFramebuffer(QSize(1, 1)); // the band's buffers go
    return image;
}

std::unique_ptr<TOffscreenTarget> MakeHeadlessTarget() {
    auto target = std::make_unique<TEglTarget>();
    if (!target->Create())
        return nullptr;
    return target;
}

std::unique_ptr<TOffscreenTarget> MakeDisplayTarget() {
    auto target = std::make_unique<TDisplayTarget>();
    if (!target->Create())
        return nullptr;
    return target;
}
