#pragma once

#include "model/Face.h"
#include "model/ModelLook.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>

// Faces sent to OpenGL in one draw call: 2^21 faces are 192 MiB of records,
// so no draw addresses 2 GiB of vertex data (software renderers address it
// with 32-bit offsets) and a batch's corner numbers fit any index type.
inline constexpr std::size_t DrawBatchFaces = std::size_t(1) << 21;

// An index over the corners of a model, three entries a face, for drawing
// the face records with glDrawElements. Entries are counted from the first
// corner of the face's draw batch (DrawBatchFaces); each names an earlier
// corner of the same batch whose 32 bytes are the same bits as its own (and
// whose colour is its own, where the model has corner colours), at most
// 1024 corners back (where renderers reuse shaded corners), or itself.
// A renderer then shades a corner that the faces share once instead
// of once for every face, while the pictures stay exactly those of drawing
// every corner as stored.
class TCornerIndex {
public:
    TCornerIndex() = default;

    // Entries of the faces from `firstFace` on, as glDrawElements takes them.
    const std::uint32_t* Entries(std::size_t firstFace = 0) const {
        return Data_.get() + 3 * firstFace;
    }
    std::size_t Faces() const { return Faces_; }
    // Faces per draw batch; entries count from their batch's first corner.
    std::size_t BatchFaces() const { return BatchFaces_; }
    std::span<const std::uint32_t> All() const { return {Data_.get(), 3 * Faces_}; }
    // Corners that name themselves: how many the renderer shades at most.
    std::size_t Distinct() const { return Distinct_; }

private:
    friend std::optional<TCornerIndex> BuildCornerIndex(std::span<const TFace>, std::stop_token,
                                                        unsigned, std::size_t,
                                                        std::span<const TCornerColour>);
    std::unique_ptr<std::uint32_t[]> Data_;
    std::size_t Faces_ = 0, Distinct_ = 0, BatchFaces_ = DrawBatchFaces;
};

// Builds the index over `faces` on `threads` threads (at least one; 0 means
// one per processor). A corner is matched against the corners recently seen
// in a small table rather than the whole model, which finds what a renderer
// can reuse (it only reuses a shaded corner within a short stretch of the
// index) with a few kilobytes of memory and one pass. Returns nothing when
// `stop` is asked to stop, or when the index's memory (12 bytes a face)
// cannot be had; never throws. `faces` must stay alive and unchanged until
// it returns. `batchFaces` (1 to DrawBatchFaces) is for tests that need batches
// small enough to see; drawing uses the index's own. `colours`: the
// model's corner colours (three a face), or none.
std::optional<TCornerIndex> BuildCornerIndex(std::span<const TFace> faces,
                                             std::stop_token stop = {}, unsigned threads = 0,
                                             std::size_t batchFaces = DrawBatchFaces,
                                             std::span<const TCornerColour> colours = {});
