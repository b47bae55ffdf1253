#pragma once

#include <QImage>
#include <QSize>

#include <memory>

// An OpenGL compatibility context made current on this thread with a
// framebuffer of the viewport's format (8-bit RGB, 24-bit depth) bound, for
// drawing pictures offscreen. Released by the destructor.
class TOffscreenTarget {
public:
    virtual ~TOffscreenTarget() = default;
    // The framebuffer's pixels, top row first.
    virtual QImage Read() = 0;
};

// Through EGL on Mesa's surfaceless platform: no window system, no display
// and no GPU device needed. Returns nothing where EGL cannot give such a
// context. Needs no application object.
std::unique_ptr<TOffscreenTarget> MakeHeadlessTarget(QSize size);

// Through Qt on the display the application runs on. Needs a
// QGuiApplication; returns nothing where the display gives no context.
std::unique_ptr<TOffscreenTarget> MakeDisplayTarget(QSize size);
