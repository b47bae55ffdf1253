#pragma once

#include <QSurfaceFormat>

// The surface every frame is drawn on, on screen or off: double-buffered RGB
// 8/8/8 without alpha, 24-bit depth, no stencil, no multisampling, a
// compatibility context for the fixed-function calls.
inline QSurfaceFormat ViewportSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(0);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    return format;
}
