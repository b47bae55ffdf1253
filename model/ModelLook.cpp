/*
 * Packs a model's look into bytes and unpacks it again, and turns the look into runs of faces and
 * colours at corners. EncodeLook writes through TWriter the fields that DecodeLook takes back
 * through TReader, so both must keep one order: colours, materials, parts, pictures. ForEachRun
 * relies on parts that are sorted and apart, which DecodeLook enforces for looks that arrive as
 * bytes. CornerColoursOf builds on ForEachRun and ColourByte to spread material colours over the
 * corners.
 */
#include "model/ModelLook.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::uint8_t ColourByte(double value) {
    // Written as a negation so that NaN, which fails every comparison, lands here with zero and
    // the negatives.
    if (!(value > 0))
        return 0;
    if (value >= 1)
        return 255;
    // In single precision, as OpenGL turns a float colour into a byte: a
    // colour stored as bytes draws as the float it came from is drawn
    // (0.9 is 230, as drawn, where its exact product, 229.49999, is 229).
    return std::uint8_t(std::floor(float(value) * 255.0f + 0.5f));
}

bool TModelLook::Drawn() const {
    if (!Colours.empty())
        return true;
    // A part counts only if it covers a face and its material changes something. The index is used
    // unchecked, so Material must be below Materials.size().
    return std::any_of(Parts.begin(), Parts.end(), [&](const TLookPart& part) {
        if (part.Material < 0 || part.Faces == 0)
            return false;
        const TMaterial& m = Materials[std::size_t(part.Material)];
        return m.HasColour || m.Picture >= 0;
    });
}

// With one part over faces 2 to 4 and a call for faces 0 to 7, `run` gets (0, 2, null), (2, 3, its
// material) and (5, 3, null). The runs cover the range without overlap, and none is empty.
void ForEachRun(const TModelLook& look, std::size_t first, std::size_t count,
                const std::function<void(std::size_t, std::size_t, const TMaterial*)>& run) {
    const std::size_t end = first + count;
    // The first part that ends after `first`.
    auto part = std::upper_bound(look.Parts.begin(), look.Parts.end(), first,
                                 [](std::size_t face, const TLookPart& p) {
                                     return face < std::size_t(p.FirstFace) + std::size_t(p.Faces);
                                 });
    std::size_t at = first;
    for (; at < end && part != look.Parts.end(); ++part) {
        const std::size_t partBegin = std::size_t(part->FirstFace);
        const std::size_t partEnd = partBegin + std::size_t(part->Faces);
        if (partBegin >= end)
            break;
        if (partBegin > at) {
            run(at, partBegin - at, nullptr);
            at = partBegin;
        }
        // The first part may begin before `at` and the last may end past `end`, so both are
        // trimmed to the range. A part of no faces gives no run.
        const std::size_t stop = std::min(partEnd, end);
        if (stop > at) {
            run(at, stop - at,
                part->Material >= 0 ? &look.Materials[std::size_t(part->Material)] : nullptr);
            at = stop;
        }
    }
    if (at < end)
        run(at, end - at, nullptr);
}

namespace {

class TWriter {
public:
    // Copies the value's raw bytes in the machine's own byte order, so T must be trivially
    // copyable and hold no pointers. An array such as a material's Colour goes in whole, 16 bytes.
    template <class T> void Put(const T& value) {
        const auto* p = reinterpret_cast<const std::byte*>(&value);
        Bytes.insert(Bytes.end(), p, p + sizeof value);
    }
    // The length goes first as 8 bytes, which is what GetBytes expects.
    void PutBytes(const void* data, std::size_t size) {
        Put(std::uint64_t(size));
        const auto* p = static_cast<const std::byte*>(data);
        Bytes.insert(Bytes.end(), p, p + size);
    }
    void PutText(const std::string& text) { PutBytes(text.data(), text.size()); }
    std::vector<std::byte> Bytes;
};

class TReader {
public:
    explicit TReader(std::span<const std::byte> bytes) : Bytes_(bytes) {}
    template <class T> T Get() {
        T value;
        // Copied rather than cast, as the value may start at any byte and need not be aligned for
        // T.
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    // The result is a view into the reader's input, not a copy, and is valid only as long as those
    // bytes are.
    std::span<const std::byte> GetBytes() { return take(count(1)); }
    std::string GetText() {
        const std::span<const std::byte> bytes = GetBytes();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // A count of items of at least `itemBytes` bytes each, no more than the rest can hold.
    std::size_t count(std::size_t itemBytes) {
        // Dividing the remainder avoids the overflow that multiplying `n` could cause. With 60
        // bytes left and items of 26, a count of 2 passes and 3 throws, before anything is
        // allocated for them.
        const auto n = Get<std::uint64_t>();
        if (n > (Bytes_.size() - At_) / itemBytes)
            throw TLookError("the model's look is cut short");
        return std::size_t(n);
    }
    bool AtEnd() const { return At_ == Bytes_.size(); }

private:
    std::span<const std::byte> take(std::size_t size) {
        // At_ never passes the size, so the subtraction cannot wrap, whereas At_ + size could.
        if (size > Bytes_.size() - At_)
            throw TLookError("the model's look is cut short");
        const std::span<const std::byte> part = Bytes_.subspan(At_, size);
        At_ += size;
        return part;
    }
    std::span<const std::byte> Bytes_;
    std::size_t At_ = 0;
};

constexpr std::uint32_t LookMagic = 0x4B4F4F4C; // "LOOK"

} // namespace

std::vector<std::byte> EncodeLook(const TModelLook& look) {
    TWriter out;
    out.Put(LookMagic);
    out.PutBytes(look.Colours.data(), look.Colours.size() * sizeof(TCornerColour));
    out.Put(std::uint64_t(look.Materials.size()));
    // Field by field, not the struct whole, so that padding stays out and each field has a fixed
    // width.
    for (const TMaterial& m : look.Materials) {
        out.Put(std::uint8_t(m.HasColour));
        out.Put(m.Colour);
        out.Put(std::int32_t(m.Picture));
        out.Put(std::uint8_t(m.Alpha));
        out.Put(m.Cutoff);
    }
    out.Put(std::uint64_t(look.Parts.size()));
    for (const TLookPart& p : look.Parts) {
        out.Put(p.FirstFace);
        out.Put(p.Faces);
        out.Put(p.Material);
    }
    out.Put(std::uint64_t(look.Pictures.size()));
    for (const TLookPicture& picture : look.Pictures) {
        out.PutText(picture.Name);
        out.PutText(picture.File.string());
        out.PutBytes(picture.Bytes.data(), picture.Bytes.size());
        out.PutText(picture.Problem);
    }
    // A member is not moved out by a plain return; without std::move the whole buffer would be
    // copied.
    return std::move(out.Bytes);
}

TModelLook DecodeLook(std::span<const std::byte> bytes, std::size_t faces) {
    TModelLook look;
    // No bytes at all stand for a model without a look; EncodeLook itself always writes at least
    // the mark and the counts.
    if (bytes.empty())
        return look;
    TReader in(bytes);
    if (in.Get<std::uint32_t>() != LookMagic)
        throw TLookError("the model's look is not one");
    const std::span<const std::byte> colours = in.GetBytes();
    // Either no colours or exactly three a face: 2 faces need 6 colours, 24 bytes.
    if (colours.size() % sizeof(TCornerColour) != 0 ||
        (!colours.empty() && colours.size() / sizeof(TCornerColour) != 3 * faces))
        throw TLookError("the model's colours do not fit its faces");
    look.Colours.resize(colours.size() / sizeof(TCornerColour));
    if (!colours.empty())
        std::memcpy(look.Colours.data(), colours.data(), colours.size());
    // The least a material takes: colour flag, four floats, picture, alpha mode and cutoff, 26
    // bytes.
    look.Materials.resize(in.count(1 + 16 + 4 + 1 + 4));
    for (TMaterial& m : look.Materials) {
        m.HasColour = in.Get<std::uint8_t>() != 0;
        for (float& c : m.Colour)
            c = in.Get<float>();
        m.Picture = in.Get<std::int32_t>();
        // Checked as a number before the cast, so that no TAlphaMode outside the enumeration gets
        // into the look.
        const std::uint8_t alpha = in.Get<std::uint8_t>();
        if (alpha > std::uint8_t(TAlphaMode::Mask))
            throw TLookError("a material's alpha mode is not one");
        m.Alpha = TAlphaMode(alpha);
        m.Cutoff = in.Get<float>();
    }
    look.Parts.resize(in.count(12));
    // Where the previous part ended. Each part must start there or later, which keeps them in
    // order and apart; gaps are allowed.
    std::size_t end = 0;
    for (TLookPart& p : look.Parts) {
        p.FirstFace = in.Get<std::int32_t>();
        p.Faces = in.Get<std::int32_t>();
        p.Material = in.Get<std::int32_t>();
        // The signs are tested first, as a negative number would turn into a huge one in the
        // conversion to std::size_t. The sum is then made in that type, clear of std::int32_t's
        // limit.
        if (p.FirstFace < 0 || p.Faces < 0 || std::size_t(p.FirstFace) < end ||
            std::size_t(p.FirstFace) + std::size_t(p.Faces) > faces || p.Material < -1 ||
            p.Material >= std::int64_t(look.Materials.size()))
            throw TLookError("the model's parts do not fit its faces");
        end = std::size_t(p.FirstFace) + std::size_t(p.Faces);
    }
    // A picture takes at least 32 bytes: four 8-byte lengths, for its name, file, bytes and
    // problem, even where all are empty.
    look.Pictures.resize(in.count(32));
    for (TLookPicture& picture : look.Pictures) {
        picture.Name = in.GetText();
        picture.File = in.GetText();
        const std::span<const std::byte> encoded = in.GetBytes();
        picture.Bytes.assign(encoded.begin(), encoded.end());
        picture.Problem = in.GetText();
    }
    // Materials come before pictures in the bytes, so their picture indices can be checked only
    // now that the number of pictures is known.
    for (const TMaterial& m : look.Materials)
        if (m.Picture < -1 || m.Picture >= std::int64_t(look.Pictures.size()))
            throw TLookError("a material of the model names a picture it does not hold");
    if (!in.AtEnd())
        throw TLookError("the model's look has bytes past its end");
    return look;
}

std::vector<TCornerColour> CornerColoursOf(const TModelLook& look, std::size_t faces) {
    if (look.Colours.size() == 3 * faces)
        return look.Colours;
    const bool coloured =
        std::any_of(look.Parts.begin(), look.Parts.end(), [&](const TLookPart& p) {
            return p.Material >= 0 && std::size_t(p.Material) < look.Materials.size() &&
                   look.Materials[std::size_t(p.Material)].HasColour;
        });
    // Returning nothing spares the caller an array of plain white for a look that colours no face.
    if (!coloured)
        return {};
    // Starts out white and opaque, TCornerColour's default, which faces without a coloured
    // material keep.
    std::vector<TCornerColour> colours(3 * faces);
    ForEachRun(look, 0, faces, [&](std::size_t first, std::size_t count, const TMaterial* m) {
        if (m == nullptr || !m->HasColour)
            return;
        const TCornerColour c{ColourByte(m->Colour[0]), ColourByte(m->Colour[1]),
                              ColourByte(m->Colour[2]), ColourByte(m->Colour[3])};
        // Runs count faces and the array counts corners, hence the factor 3: a run of 2 faces from
        // face 4 fills corners 12 to 17.
        std::fill(colours.begin() + std::ptrdiff_t(3 * first),
                  colours.begin() + std::ptrdiff_t(3 * (first + count)), c);
    });
    return colours;
}
