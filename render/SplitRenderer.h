#pragma once

#include "EdgeCulling.h"
#include "Scene.h"

#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLContext;

// Draws a large model's frames on several processors at once. A software
// renderer turns one context's triangles into pixels on one thread, and for
// millions of triangles that thread bounds the frame. Here the faces are cut
// into as many shares as there are parts, each a run of whole index batches
// (the batches are sized so the shares differ by one batch at most); helper
// threads draw the later shares, each with a context of its own sharing the
// caller's objects (so the texture is the same), into a framebuffer of its
// own in the same state, while the caller draws the first share. The shares
// are then put together by depth, an earlier share winning a tie: each
// pixel shows the first fragment in drawing order of those nearest the eye,
// which is exactly what drawing all faces in order shows.
//
// Wireframe frames are shares of lines from a cleared frame, put together
// the same way. A Wireframe Overlay frame is drawn in two steps: the solid
// pass in shares, put together; then every part starts from that solid
// picture's colour and depth, draws its share of the line pass over it, and
// the results are put together the same way again (the solid picture, which
// every part holds first, wins a tie with any line) — again what drawing in
// order shows.
class TSplitRenderer {
public:
    // Starts `parts` - 1 helper threads (`parts` at least 2) whose contexts
    // share `share`'s objects, each preparing at once to draw in `mode`
    // into a framebuffer of `size` (a frame of another size is drawn all
    // the same). Call on the GUI thread while `share` exists; Valid() says
    // whether every helper got a context that really shares them and can
    // draw into a framebuffer.
    TSplitRenderer(QOpenGLContext* share, int parts, TDisplayMode mode = dmSolidLit,
                   QSize size = QSize(1, 1));
    // Stops the helpers; their contexts go with them. Frees what it made in
    // the caller's context where that is current.
    ~TSplitRenderer();
    TSplitRenderer(const TSplitRenderer&) = delete;
    TSplitRenderer& operator=(const TSplitRenderer&) = delete;

    bool Valid() const;
    int Parts() const { return int(Helpers_.size()) + 1; }

    // Whether `scene` is drawn in shares: a viewport with pixels, an index
    // over all faces with at least two batches, and no buffer objects.
    bool Takes(const TScene& scene) const;

    // Draws `scene` as RenderScene does, into the framebuffer bound in the
    // current context (the one given as `share`), whose viewport covers
    // scene.Width x scene.Height. Leaves the same OpenGL state behind, but
    // for the pixel transfer settings it uses. Where a helper cannot draw
    // its share (no memory for its framebuffer), the frame is drawn in order.
    void Render(const TScene& scene);

    // The batch size that cuts `faces` into `parts` shares of whole batches
    // that differ by one batch at most, no batch above DrawBatchFaces: for
    // the index built for this renderer.
    static std::size_t BatchFacesFor(std::size_t faces, int parts);

private:
    struct THelper;
    struct TPicture; // a framebuffer's colour and depth, read back
    struct TStart;   // copies the picture a line share starts from
    // Draws the scene's shares on every part (`job`: whole frames, or the
    // line pass over the start picture), each part's picture read back;
    // false where a helper could not draw.
    bool drawShares(const TScene& scene, int job, QSize size);
    void putTogether(); // into Mine_, by depth, earlier parts winning ties

    QOpenGLContext* Share_; // the caller's: its objects are freed while it is current
    std::vector<std::unique_ptr<THelper>> Helpers_;
    std::unique_ptr<TPicture> Mine_;
    std::unique_ptr<TStart> Start_;
    std::uint32_t Textures_[2] = {0, 0}; // the start picture's colour and depth, shared
    TDepthTiles StartDepth_;             // and its depth as tiles, for leaving out hidden edges
};
