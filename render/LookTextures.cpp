/*
 * Turns a model's look into what frames draw from: textures for its pictures and a summary of
 * where it may be translucent. Load fills Scene_ from Look_, and a picture that fails becomes a
 * line of the returned problems while the rest go on. Scene_ points into Look_, so the two are
 * replaced together. The encoded pictures are emptied on the way, so textures lost through Free or
 * Forget come back only with a fresh look passed to Load.
 */
#include "render/LookTextures.h"

#include "files/Readable.h"
#include "render/Texture.h"

#include <algorithm>
#include <new>

std::vector<std::string> TLookTextures::Load(TModelLook look) {
    // Must come before Scene_ is reset below, since the old textures' names are held there.
    Free();
    Look_ = std::move(look);
    Scene_ = TSceneLook();
    if (!Look_.Drawn())
        return {};
    std::vector<std::string> problems;
    const int largest = LargestTexture();
    // One entry a picture, so a material's picture number indexes both lists; a picture that fails
    // to decode keeps texture 0.
    Scene_.Textures.assign(Look_.Pictures.size(), 0);
    Scene_.PictureAlpha.assign(Look_.Pictures.size(), false);
    for (std::size_t i = 0; i < Look_.Pictures.size(); ++i) {
        const TLookPicture& picture = Look_.Pictures[i];
        const std::string name = Readable(picture.Name, 80);
        try {
            TPixels pixels = ModelPicturePixels(LoadModelPicture(picture, largest));
            Scene_.PictureAlpha[i] = pixels.Channels == 4;
            UploadTexture(TexturePixels(std::move(pixels)), Scene_.Textures[i]);
        } catch (const TPictureError& e) {
            const std::string why = e.what();
            problems.push_back("picture " + name + (why == "not found" ? " " : ": ") + why);
        } catch (const std::bad_alloc&) {
            problems.push_back("picture " + name + ": not enough memory for it");
        }
        // The encoded picture is not needed once it is a texture.
        Look_.Pictures[i].Bytes = {};
        // Emptying alone may keep the capacity allocated.
        Look_.Pictures[i].Bytes.shrink_to_fit();
    }
    Scene_.Model = &Look_;
    // The faces with a corner that is not opaque, in runs.
    const std::vector<TCornerColour>& colours = Look_.Colours;
    for (std::size_t f = 0; 3 * f + 2 < colours.size(); ++f)
        if (colours[3 * f].a != 255 || colours[3 * f + 1].a != 255 || colours[3 * f + 2].a != 255) {
            // Run ends are exclusive, so a face extends the last run when it equals that end:
            // faces 4, 5, 6 and 9 give [4, 7) and [9, 10).
            if (!Scene_.CornerAlphaRuns.empty() && Scene_.CornerAlphaRuns.back().second == f)
                ++Scene_.CornerAlphaRuns.back().second;
            else
                Scene_.CornerAlphaRuns.emplace_back(f, f + 1);
        }
    const bool cornerAlpha = !Scene_.CornerAlphaRuns.empty();
    // Conservative: any blending material with something not opaque, or
    // corner colours not opaque that a blending run (or none) may hold.
    Scene_.Translucent = false;
    for (const TMaterial& m : Look_.Materials)
        if (m.Alpha == TAlphaMode::Blend &&
            ((m.HasColour && m.Colour[3] < 1) || cornerAlpha ||
             (m.Picture >= 0 && std::size_t(m.Picture) < Scene_.PictureAlpha.size() &&
              Scene_.PictureAlpha[std::size_t(m.Picture)])))
            Scene_.Translucent = true;
    // With 36 corner colours there are 12 faces; parts adding up to 10 leave 2 in no part.
    std::size_t inParts = 0;
    for (const TLookPart& part : Look_.Parts)
        inParts += std::size_t(part.Faces);
    if (cornerAlpha && inParts < Look_.Colours.size() / 3)
        Scene_.Translucent = true; // faces in no material blend by their colours
    return problems;
}

void TLookTextures::Free() {
    for (std::uint32_t& texture : Scene_.Textures)
        DeleteTexture(texture);
}

void TLookTextures::Forget() {
    std::fill(Scene_.Textures.begin(), Scene_.Textures.end(), 0u);
}

void TLookTextures::Clear() {
    Free();
    Look_.Clear();
    Scene_ = TSceneLook();
}

// Names only the first problem: three of them give its text and "(and 2 more pictures)".
std::string PictureProblems(const std::vector<std::string>& problems) {
    if (problems.empty())
        return {};
    std::string text = "; " + problems.front();
    if (problems.size() == 2)
        text += " (and 1 more picture)";
    else if (problems.size() > 2)
        text += " (and " + std::to_string(problems.size() - 1) + " more pictures)";
    return text;
}
