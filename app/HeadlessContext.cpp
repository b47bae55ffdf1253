#include "HeadlessContext.h"

#include "SurfaceFormat.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

class TEglTarget final : public TOffscreenTarget {
public:
    explicit TEglTarget(QSize size) : Size_(size) {}
    TEglTarget(const TEglTarget&) = delete;
    TEglTarget& operator=(const TEglTarget&) = delete;

    ~TEglTarget() override {
        if (Framebuffer_ != 0) {
            glDeleteFramebuffers(1, &Framebuffer_);
            glDeleteRenderbuffers(2, Renderbuffers_);
        }
        if (Context_ != EGL_NO_CONTEXT) {
            eglMakeCurrent(Display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(Display_, Context_);
        }
        if (Display_ != EGL_NO_DISPLAY)
            eglTerminate(Display_);
    }

    bool Create() {
        Display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (Display_ == EGL_NO_DISPLAY || !eglInitialize(Display_, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_API))
            return false;
        // The context draws only into its framebuffer object, so it needs
        // no surface and no particular config.
        const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        Context_ = eglCreateContext(Display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
        if (Context_ == EGL_NO_CONTEXT ||
            !eglMakeCurrent(Display_, EGL_NO_SURFACE, EGL_NO_SURFACE, Context_))
            return false;

        // The viewport's surface: 8-bit RGBA colour (alpha unused), 24-bit
        // depth with stencil, as Qt's framebuffers for the viewport have it.
        glGenFramebuffers(1, &Framebuffer_);
        glGenRenderbuffers(2, Renderbuffers_);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, Renderbuffers_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Size_.width(), Size_.height());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  Renderbuffers_[0]);
        glBindRenderbuffer(GL_RENDERBUFFER, Renderbuffers_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, Size_.width(), Size_.height());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  Renderbuffers_[1]);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glViewport(0, 0, Size_.width(), Size_.height());
        return true;
    }

    QImage Read() override {
        QImage image(Size_, QImage::Format_RGBA8888);
        if (image.isNull())
            throw std::bad_alloc();
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, Size_.width(), Size_.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored(); // OpenGL's rows run from the bottom up
    }

private:
    QSize Size_;
    EGLDisplay Display_ = EGL_NO_DISPLAY;
    EGLContext Context_ = EGL_NO_CONTEXT;
    GLuint Framebuffer_ = 0;
    GLuint Renderbuffers_[2] = {0, 0};
};

class TDisplayTarget final : public TOffscreenTarget {
public:
    bool Create(QSize size) {
        Surface_.setFormat(ViewportSurfaceFormat());
        Surface_.create();
        Context_.setFormat(ViewportSurfaceFormat());
        if (!Context_.create() || !Context_.makeCurrent(&Surface_))
            return false;
        Framebuffer_ = std::make_unique<QOpenGLFramebufferObject>(
            size, QOpenGLFramebufferObject::CombinedDepthStencil);
        if (!Framebuffer_->isValid() || !Framebuffer_->bind())
            return false;
        glViewport(0, 0, size.width(), size.height());
        return true;
    }

    QImage Read() override { return Framebuffer_->toImage(); }

private:
    QOffscreenSurface Surface_;
    QOpenGLContext Context_;
    std::unique_ptr<QOpenGLFramebufferObject> Framebuffer_;
};

} // namespace

std::unique_ptr<TOffscreenTarget> MakeHeadlessTarget(QSize size) {
    auto target = std::make_unique<TEglTarget>(size);
    if (!target->Create())
        return nullptr;
    return target;
}

std::unique_ptr<TOffscreenTarget> MakeDisplayTarget(QSize size) {
    auto target = std::make_unique<TDisplayTarget>();
    if (!target->Create(size))
        return nullptr;
    return target;
}
