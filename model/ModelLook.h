#pragma once

// How a model looks besides its shape, as its file says: colours at its
// corners, and runs of faces with a material (a base colour, a picture laid
// through the texture coordinates). Held beside the faces, never in them: a
// face record stays the 96 bytes of a KRV file, and a model without a look
// is drawn exactly as one read from KRV.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A corner's colour: red, green, blue and alpha from 0 to 255.
struct TCornerColour {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const TCornerColour&) const = default;
};
static_assert(sizeof(TCornerColour) == 4);

// A colour component from 0 to 1 as a byte, clamped; NaN becomes 0.
std::uint8_t ColourByte(double value);

// A picture a material lays on its faces: in a file beside the model, or
// held in the model's own file (a GLB's buffer, a 3MF archive).
struct TLookPicture {
    std::string Name;             // as the model names it, for messages: "DuckCM.png"
    std::filesystem::path File;   // where it is read from; empty where it is held
    std::vector<std::byte> Bytes; // the encoded picture, where the model holds it
    std::string Problem;          // why it cannot be had, found while reading: "not found"
};

// How a material's alpha (its colour's, its corners', its picture's) is
// drawn: blended over what lies behind where it is below 1 (translucent,
// drawn after everything opaque), left out (opaque, as glTF's OPAQUE
// says), or a cut: a fragment below the cutoff is not drawn, the others
// are opaque (glTF's MASK).
enum class TAlphaMode : std::uint8_t { Blend, Opaque, Mask };

struct TMaterial {
    // A base colour, from 0 to 1; without one the faces are drawn as a
    // model without a look is (light grey, lit; white, unlit).
    bool HasColour = false;
    float Colour[4] = {1, 1, 1, 1};
    int Picture = -1; // into TModelLook::Pictures, or none
    TAlphaMode Alpha = TAlphaMode::Blend;
    float Cutoff = 0.5f; // of a Mask

    // Whether its colour is the light grey a model without a look is lit
    // in (0.8, opaque), with no picture: lit, it draws as no material does.
    bool PlainGrey() const {
        return Picture < 0 && (!HasColour || (Colour[0] == 0.8f && Colour[1] == 0.8f &&
                                              Colour[2] == 0.8f && Colour[3] == 1.0f));
    }
};

// A run of faces with one material.
struct TLookPart {
    std::int32_t FirstFace = 0, Faces = 0;
    std::int32_t Material = -1; // into TModelLook::Materials, or none
};

struct TModelLook {
    // Three a face, each corner's, in the order of the faces; or none.
    // Where a model has both, a part's base colour is already in them.
    std::vector<TCornerColour> Colours;
    std::vector<TMaterial> Materials;
    // In order of their faces, none overlapping; faces in none have no material.
    std::vector<TLookPart> Parts;
    std::vector<TLookPicture> Pictures; // each distinct picture once

    // Whether it changes anything drawn: corner colours, or a part whose
    // material has a colour or a picture.
    bool Drawn() const;
    void Clear() { *this = TModelLook(); }
};

// The runs of faces [first, first + count) with one material each (null:
// none), in order, parts and the gaps between them alike.
void ForEachRun(const TModelLook& look, std::size_t first, std::size_t count,
                const std::function<void(std::size_t first, std::size_t count,
                                         const TMaterial* material)>& run);

// Each corner's colour as the look draws it, three a face: the corner
// colours where it has them, otherwise each face's material's base colour
// (white where a face has none); empty where it has neither, or where
// they do not fit `faces`.
std::vector<TCornerColour> CornerColoursOf(const TModelLook& look, std::size_t faces);

// A look that does not fit the faces it came with: a fault of the file or
// of the process that read it.
class TLookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The look as bytes, for handing it from one process to another, and back.
// DecodeLook checks everything against `faces` (the model's face count) and
// the bytes' length before it trusts a number; throws TLookError.
std::vector<std::byte> EncodeLook(const TModelLook& look);
TModelLook DecodeLook(std::span<const std::byte> bytes, std::size_t faces);
