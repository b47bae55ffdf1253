#pragma once

#include "render/EdgeCulling.h"
#include "render/Scene.h"

#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLContext;

// Draws a large model's frames on several processors at once. A software
// renderer turns one context's triangles into pixels on one thread, and for
// millions of triangles that thread bounds the frame. Here the faces are cut
// into shares, each a run of whole index batches (the batches are sized so
// the shares differ by one batch at most). Helpers, each a thread with a
// context of its own that shares the caller's objects (so the texture is
// the same), draw the later shares into framebuffers of their own in the
// same state, while the caller draws the first share. The shares are then
// put together by depth, an earlier share winning a tie: each pixel shows
// the first fragment in drawing order of those nearest the eye, which is
// exactly what drawing all faces in order shows. Several models are drawn
// in shares each holding a part of every model, and each model leaves its
// ordinal in the stencil: at equal depth the earlier model wins, as drawn
// in order.
//
// Wireframe frames are shares of lines from a cleared frame, put together
// the same way. A Wireframe Overlay frame is drawn in two steps: the solid
// pass in shares, put together; then every share of the line pass is drawn
// over that solid picture (its backdrop: colour and depth), and the results
// are put together the same way again (the backdrop, which every share
// holds first, wins a tie with any line). Again this is what drawing in
// order shows.
class TSplitRenderer {
public:
    // Starts `shares` - 1 helpers (`shares` at least 2) whose contexts
    // share `share`'s objects, each preparing at once to draw in `mode`
    // into a framebuffer of `size` (a frame of another size is drawn all
    // the same). Call on the GUI thread while `share` exists; Valid() says
    // whether every helper got a context that really shares them and can
    // draw into a framebuffer.
    TSplitRenderer(QOpenGLContext* share, int shares, TDisplayMode mode = dmSolidLit,
                   QSize size = QSize(1, 1));
    // Stops the helpers; their contexts go with them. Frees what it made in
    // the caller's context where that is current.
    ~TSplitRenderer();
    TSplitRenderer(const TSplitRenderer&) = delete;
    TSplitRenderer& operator=(const TSplitRenderer&) = delete;

    bool Valid() const;
    // The shares a frame is drawn in: one a helper, and the caller's.
    int Shares() const { return int(Helpers_.size()) + 1; }

    // Whether `scene` is drawn in shares: a viewport with pixels, an index
    // over all faces of each model (no buffer objects), at least two
    // batches in all, and not a size at which a helper could not draw before.
    bool Takes(const TScene& scene) const;

    // Draws `scene` as DrawFrame does, into the framebuffer bound in the
    // current context (the one given as `share`), whose viewport covers
    // scene.Width x scene.Height. Leaves the same OpenGL state behind, but
    // for the pixel transfer settings it uses. Where a helper cannot draw
    // its share (no memory for its framebuffer), the frame is drawn in order,
    // as are later frames of that size.
    void Render(const TScene& scene);

    // The scenes of `count` shares of a scene taken (see Takes): each a run
    // of whole batches of every model, as ShareStarts cuts one. Put together
    // in share order (and with several models, by their ordinals at equal
    // depth), they draw what the scene does.
    static std::vector<TScene> CutScene(const TScene& scene, int count);

    // The batch size that cuts `faces` into `count` shares of whole batches
    // that differ by one batch at most, no batch above DrawBatchFaces: for
    // the index built for this renderer.
    static std::size_t BatchFacesFor(std::size_t faces, int count);

    // Where each of `count` shares of `faces` starts, in batches of
    // `batchFaces`, and then where the last ends: the cut a frame is drawn in.
    static std::vector<std::size_t> ShareStarts(std::size_t faces, std::size_t batchFaces,
                                                int count);

private:
    struct THelper;
    struct TPicture;  // a framebuffer's colour and depth, read back
    struct TBackdrop; // copies the backdrop of the line pass into a framebuffer
    // The backdrop's colour and depth, in textures all the contexts share.
    struct TBackdropTextures {
        std::uint32_t Colour = 0, Depth = 0;
    };
    // What a helper draws of a frame: its share of the whole frame, or of
    // the line pass over the backdrop (Wireframe Overlay's second step).
    enum class TJob { WholeFrame, LinePass };
    // Draws the scene's shares, one a helper and the first here, each read
    // back; false where a helper could not draw.
    bool drawShares(const TScene& scene, TJob job, QSize size);
    // Into Result_, by depth, earlier shares winning ties; with `ordinals`,
    // by depth and then the models' ordinals in the stencil.
    void putTogether(bool ordinals);

    QOpenGLContext* Share_; // the caller's: its objects are freed while it is current
    std::vector<std::unique_ptr<THelper>> Helpers_;
    std::unique_ptr<TPicture> Result_; // the first share's picture, then all put together
    std::unique_ptr<TBackdrop> Backdrop_;
    TBackdropTextures BackdropTextures_;
    TDepthTiles BackdropDepth_; // the backdrop's depth as tiles, for leaving out hidden edges
    QSize FailedAt_;            // a size at which a helper could not draw
};

// Draws the frame of `scene` into the framebuffer bound in the current
// context: in shares where `split` takes it, otherwise in order
// (DrawFrame). The same picture either way.
void DrawScene(const TScene& scene, TSplitRenderer* split = nullptr);
