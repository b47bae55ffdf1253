#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

// An OpenGL compatibility context made current on this thread, for drawing
// pictures offscreen into framebuffers of the viewport's format (8-bit RGB,
// 24-bit depth). Released by the destructor.
class TOffscreenTarget {
public:
    virtual ~TOffscreenTarget() = default;

    // A picture of `size` drawn by `frame`, which draws one whole frame into
    // the bound framebuffer through the viewport set for it, as RGB32, top
    // row first. A large picture is drawn a band of rows at a time (as many
    // as 32 MiB of colour holds), each band through the whole picture's
    // viewport moved down over it, so only a band's colour and depth are
    // held at once. Its pixels are those of the whole frame but for a few
    // along band edges that the moved viewport rounds the other way (fewer
    // than 1 in 10000). Throws std::bad_alloc.
    // With `alpha`, the picture keeps the frame's alpha (a background
    // cleared to none stays transparent); otherwise every pixel is opaque.
    QImage Draw(QSize size, const std::function<void()>& frame, bool alpha = false);

    // Rows of a band for pictures `width` pixels wide.
    static int BandRows(int width);

protected:
    // Makes and binds a framebuffer of `size`, freeing any earlier one;
    // false where the context cannot make one.
    virtual bool BindFramebuffer(QSize size) = 0;
};

// Through EGL on Mesa's surfaceless platform: no window system, no display
// and no GPU device needed. Returns nothing where EGL cannot give such a
// context. Needs no application object.
std::unique_ptr<TOffscreenTarget> MakeHeadlessTarget();

// Through Qt on the display the application runs on. Needs a
// QGuiApplication; returns nothing where the display gives no context.
std::unique_ptr<TOffscreenTarget> MakeDisplayTarget();
