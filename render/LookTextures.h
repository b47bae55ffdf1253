#pragma once

#include "model/ModelLook.h"
#include "render/Scene.h"

#include <string>
#include <vector>

// A model's look made ready for frames: each of its pictures decoded and
// uploaded as a texture once, however many materials lay it. A picture
// that cannot be had (missing, broken, too large for the renderer) gets no
// texture, and its faces are drawn in their base colour.
class TLookTextures {
public:
    TLookTextures() = default;
    TLookTextures(const TLookTextures&) = delete;
    TLookTextures& operator=(const TLookTextures&) = delete;

    // Takes `look` and makes its textures in the current context, freeing
    // any made before (that context must be current). Returns what could
    // not be had, one line a picture: "picture DuckCM.png not found".
    std::vector<std::string> Load(TModelLook look);
    // Deletes the textures, keeping the look; needs their context current.
    void Free();
    // Lets go of the textures of a context that is gone, with no OpenGL call.
    void Forget();
    // Drops the look and its textures (their context current).
    void Clear();

    // The look for a scene, or null where it draws nothing of its own.
    const TSceneLook* Scene() const { return Scene_.Model != nullptr ? &Scene_ : nullptr; }
    const TModelLook& Look() const { return Look_; }

private:
    TModelLook Look_;
    TSceneLook Scene_;
};

// "; picture DuckCM.png not found" for the first line of `problems`, and
// how many more there are; empty where there are none. For the status bar
// after the loaded text.
std::string PictureProblems(const std::vector<std::string>& problems);
