#pragma once

#include "model/CornerIndex.h"
#include "model/Face.h"

#include <cstdint>
#include <span>
#include <vector>

// The model's face records and its corner index in static buffer objects
// (OpenGL 1.5), one pair of buffers a draw batch of the index, uploaded once
// per model.
// With client arrays a hardware driver copies the whole model at every
// draw; from buffers it draws what already sits in its own memory. A
// software renderer reads client memory directly and needs none of this.
class TModelBuffers {
public:
    TModelBuffers() = default;
    TModelBuffers(const TModelBuffers&) = delete;
    TModelBuffers& operator=(const TModelBuffers&) = delete;

    // Uploads `faces` and `index` into new buffers, freeing any held before.
    // Needs the context current. Returns false, holding nothing, when the
    // driver has no memory for them.
    bool Upload(std::span<const TFace> faces, const TCornerIndex& index);
    // Deletes the buffers. Needs the context they were made in to be current.
    void Free();
    // Lets go of the buffers of a context that is gone, with no OpenGL call.
    void Forget() { Names_.clear(); }
    bool Empty() const { return Names_.empty(); }

    // The buffers of draw batch `batch`: records, then index.
    std::uint32_t Vertices(std::size_t batch) const { return Names_[2 * batch]; }
    std::uint32_t Indices(std::size_t batch) const { return Names_[2 * batch + 1]; }

private:
    std::vector<std::uint32_t> Names_;
};

// Whether the current context renders in software (llvmpipe, softpipe,
// swrast), where client arrays cost no copy. Needs a current context.
bool IsSoftwareRenderer();

// How many of the names 1 to `names` are textures or buffer objects in the
// current context: what it holds, for seeing that nothing is left behind.
std::size_t LiveGlObjects(std::uint32_t names = 65536);
