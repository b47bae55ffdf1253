#pragma once

#include "Scene.h"

#include <memory>
#include <vector>

class QOpenGLContext;

// Draws a large model's solid frames on several processors at once. A
// software renderer turns one context's triangles into pixels on one thread,
// and for millions of triangles that thread bounds the frame. Here the faces
// are cut into as many shares as there are parts, each a run of whole index
// batches; helper threads draw the later shares, each with a context of its
// own sharing the caller's objects (so the texture is the same), into a
// framebuffer of its own in the same state, while the caller draws the first
// share. The shares are then put together by depth, an earlier share winning
// a tie: each pixel shows the first face in file order of those nearest the
// eye, which is exactly what drawing all faces in order shows.
//
// Only the solid modes are drawn this way; the line pass tests against the
// whole model's depth, so those modes draw in order as RenderScene does.
class TSplitRenderer {
public:
    // Starts `parts` - 1 helper threads (`parts` at least 2) whose contexts
    // share `share`'s objects. Call on the GUI thread while `share` exists;
    // Valid() says whether the helpers got their contexts.
    TSplitRenderer(QOpenGLContext* share, int parts);
    ~TSplitRenderer(); // stops the helpers; their contexts go with them
    TSplitRenderer(const TSplitRenderer&) = delete;
    TSplitRenderer& operator=(const TSplitRenderer&) = delete;

    bool Valid() const;
    int Parts() const { return int(Helpers_.size()) + 1; }

    // Whether `scene` is drawn in shares: a solid mode, a viewport with
    // pixels, an index over all faces with at least two batches, and no
    // buffer objects.
    bool Takes(const TScene& scene) const;

    // Draws `scene` as RenderScene does, into the framebuffer bound in the
    // current context (the one given as `share`), whose viewport covers
    // scene.Width x scene.Height. Leaves the same OpenGL state behind.
    void Render(const TScene& scene);

    // The batch size that cuts `faces` into `parts` shares of whole batches:
    // for the index built for this renderer.
    static std::size_t BatchFacesFor(std::size_t faces, int parts);

private:
    struct THelper;
    std::vector<std::unique_ptr<THelper>> Helpers_;
    std::vector<std::uint32_t> Colour_, Depth_;
};
