#pragma once

// The containers of a 3MF file: the zip archive (libzip) and its XML parts
// (expat). Nothing in them is trusted: what is decompressed is bounded by
// the archive's size, and an XML part may declare no DTD, so no entity
// expands. The model part's meaning is the reader's (ThreeMfReader.cpp).
#include "model/GrowingArray.h"

#include <expat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

struct zip;
struct zip_stat;

namespace ThreeMf {

class TArchive {
public:
    // Opens the archive in `bytes`, which must outlive it; refuses what is
    // not a zip archive.
    explicit TArchive(std::span<const std::byte> bytes);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    bool Has(const std::string& name) const;

    // The decompressed bytes of entry `name`. Decompressing all the
    // archive's entries stops past a bound that no real 3MF file reaches
    // (a zip bomb); a stop asked for ends it.
    TGrowingArray<char> Read(const std::string& name, const std::stop_token& stop);

    // The most its entries may unpack to: 200 times the archive (the XML
    // of a mesh packs to a fifth or a tenth of its size), or 64 MB for a
    // small one.
    std::uint64_t Bound() const;

private:
    // A large deflated entry's bytes unpacked in one call (libdeflate), at
    // twice the speed of libzip's reading; none where the entry is of
    // another kind (stored, encrypted, small, larger than the bound allows)
    // or is not as its header says (broken, another size, another
    // checksum), which libzip's reading then reads or refuses as ever.
    std::optional<TGrowingArray<char>> inflated(std::int64_t index, const struct zip_stat& st,
                                                const std::stop_token& stop);

    zip* Zip_ = nullptr;
    std::uint64_t Size_;
    std::uint64_t Decompressed_ = 0;
};

// An XML part parsed with expat, element by element. `Start` gets each
// element's local name and attributes. Names are taken by their local
// name, whatever their prefix ("m:vertex" is "vertex"), so a part that
// uses a prefix it never declares reads, as PrusaSlicer reads it.
class TXmlPart {
public:
    // `firstLine`: the line the text starts on, for messages; or a way to
    // find it, used only for a message.
    explicit TXmlPart(std::string name, std::uint64_t firstLine = 1);
    TXmlPart(std::string name, std::function<std::uint64_t()> firstLine);
    virtual ~TXmlPart();
    TXmlPart(const TXmlPart&) = delete;
    TXmlPart& operator=(const TXmlPart&) = delete;

    // Parses the next of the part's text; refuses it naming the part and line.
    void Feed(std::string_view text, bool last);

protected:
    using TAttributes = const XML_Char**;
    virtual void Start(std::string_view name, TAttributes attributes) = 0;
    virtual void End(std::string_view name) { (void)name; }

    // A failure in a handler: parsing stops, and Feed fails with it.
    void Refuse(const std::string& why);
    bool Refused() const { return !Refusal_.empty(); }

    static std::string_view localName(const XML_Char* name);
    // The value of the attribute of local name `name`, or none.
    static const char* attribute(TAttributes attributes, std::string_view name);

private:
    static void startElement(void* self, const XML_Char* name, const XML_Char** attributes);
    static void endElement(void* self, const XML_Char* name);

    std::string Name_;
    XML_Parser Parser_;
    std::function<std::uint64_t()> FirstLine_;
    std::string Refusal_;
};

// The target of the relationship that names the archive's 3D model.
class TRelationships final : public TXmlPart {
public:
    using TXmlPart::TXmlPart;
    std::string Model;

private:
    void Start(std::string_view name, TAttributes attributes) override;
};

// A part's name in the archive: without a leading slash.
std::string entryName(std::string name);

} // namespace ThreeMf
