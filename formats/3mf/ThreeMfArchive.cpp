/*
 * Unpacks named entries of a zip archive held in memory and feeds XML text to expat, turning what
 * either library reports as broken into a TMeshError. Reads add to one running count of unpacked
 * bytes, so the limit derived from the archive's size covers them together, not one entry at a
 * time. Large deflated entries are tried in one libdeflate call; the rest, and those the quick way
 * gives up on, go through libzip block by block. A refusal raised inside an XML handler surfaces
 * once Feed sees the parse fail.
 */
#include "formats/3mf/ThreeMfArchive.h"

#include "files/Readable.h"
#include "formats/MeshInput.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace ThreeMf {

namespace {

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

} // namespace

// ---- The archive ----

TArchive::TArchive(std::span<const std::byte> bytes) : Size_(bytes.size()) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller: libzip neither copies nor frees them, so they must
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr)
        Zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (Zip_ == nullptr) {
        // The text belongs to `error`, so it is copied before zip_error_fini. A successful open
        // takes over the source; after a failed one it is still ours to free, and here, since a
        // constructor that throws gets no destructor call.
        const std::string why = zip_error_strerror(&error);
        if (source != nullptr)
            zip_source_free(source);
        zip_error_fini(&error);
        fail("not a 3MF file: not a zip archive (" + Readable(why, 80) + ")");
    }
    zip_error_fini(&error);
}

TArchive::~TArchive() {
    // Closes without writing anything back, and releases the source with it.
    zip_discard(Zip_);
}

bool TArchive::Has(const std::string& name) const {
    return zip_name_locate(Zip_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

// Names match whatever their case. A stop request ends in the same exception type as a broken
// file, with the reason "stopped".
TGrowingArray<char> TArchive::Read(const std::string& name, const std::stop_token& stop) {
    const zip_int64_t index = zip_name_locate(Zip_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        fail("the archive has no \"" + Readable(name, 100) + "\"");
    zip_stat_t st;
    const bool stated = zip_stat_index(Zip_, zip_uint64_t(index), 0, &st) == 0;
    if (stated)
        if (std::optional<TGrowingArray<char>> whole = inflated(index, st, stop))
            return std::move(*whole);
    zip_file_t* file = zip_fopen_index(Zip_, zip_uint64_t(index), 0);
    if (file == nullptr)
        fail("cannot open \"" + Readable(name, 100) + "\" in the archive: " + zip_strerror(Zip_));
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    TGrowingArray<char> bytes;
    // Room for what it says it holds, as far as the bound allows.
    if (stated && (st.valid & ZIP_STAT_SIZE))
        bytes.reserve(std::size_t(std::min<std::uint64_t>(st.size, Bound()) + 1));
    constexpr std::size_t block = std::size_t(1) << 20;
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + block);
        const zip_int64_t n = zip_fread(file, bytes.data() + at, block);
        if (n < 0)
            fail("\"" + Readable(name, 100) +
                 "\" in the archive is broken: " + zip_file_strerror(file));
        bytes.resize(at + std::size_t(n));
        // Counted as unpacked, not as declared, so an entry that understates its size is still
        // caught, at most one block past the bound.
        Decompressed_ += std::uint64_t(n);
        if (Decompressed_ > Bound())
            fail("the archive unpacks to more than " + std::to_string(Bound() >> 20) +
                 " MB, far more than a 3MF file of its size holds");
        if (stop.stop_requested())
            fail("stopped");
        if (n == 0)
            return bytes;
    }
}

// None means "read it the slow way", not failure: Read then starts the entry afresh through
// libzip, which words the error if there is one. Only a success adds to Decompressed_, so a
// fallback is not counted twice.
std::optional<TGrowingArray<char>> TArchive::inflated(std::int64_t index, const zip_stat_t& st,
                                                      const std::stop_token& stop) {
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                    ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
    // Entries under 1 MiB are left to libzip. The declared size must fit what remains of the
    // bound, since it is allocated in full below; the min keeps the unsigned subtraction from
    // wrapping once the count has passed the bound.
    if ((st.valid & needed) != needed || st.comp_method != ZIP_CM_DEFLATE ||
        st.encryption_method != ZIP_EM_NONE || st.size < (std::uint64_t(1) << 20) ||
        st.size > Bound() - std::min(Bound(), Decompressed_) || st.comp_size > Size_)
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(Zip_, zip_uint64_t(index), ZIP_FL_COMPRESSED);
    if (file == nullptr)
        return std::nullopt;
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    TGrowingArray<char> packed;
    packed.resize(std::size_t(st.comp_size));
    if (zip_fread(file, packed.data(), st.comp_size) != zip_int64_t(st.comp_size))
        return std::nullopt;
    if (stop.stop_requested())
        fail("stopped");
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (decompressor == nullptr)
        throw std::bad_alloc();
    TGrowingArray<char> bytes;
    bytes.resize(std::size_t(st.size));
    std::size_t size = 0;
    // Raw compressed data bypasses libzip's own check, so the length and CRC are compared here.
    if (libdeflate_deflate_decompress(decompressor.get(), packed.data(), packed.size(),
                                      bytes.data(), bytes.size(), &size) != LIBDEFLATE_SUCCESS ||
        size != st.size || libdeflate_crc32(0, bytes.data(), size) != st.crc)
        return std::nullopt;
    Decompressed_ += size;
    if (stop.stop_requested())
        fail("stopped");
    return bytes;
}

// 200 times the archive's size, but at least 64 MiB: the floor holds up to 335,544 bytes, and an
// archive of 1,000,000 bytes may unpack to 200,000,000.
std::uint64_t TArchive::Bound() const {
    return std::max<std::uint64_t>(Size_ * 200, 64 << 20);
}

// ---- XML ----

TXmlPart::TXmlPart(std::string name, std::uint64_t firstLine)
    : TXmlPart(std::move(name), [firstLine] { return firstLine; }) {}

TXmlPart::TXmlPart(std::string name, std::function<std::uint64_t()> firstLine)
    : Name_(std::move(name)), Parser_(XML_ParserCreate("UTF-8")), FirstLine_(std::move(firstLine)) {
    if (Parser_ == nullptr)
        throw std::bad_alloc();
    // Expat keeps this address for its callbacks, so the part must not move while it parses.
    XML_SetUserData(Parser_, this);
    XML_SetElementHandler(Parser_, &TXmlPart::startElement, &TXmlPart::endElement);
    // 3MF parts declare no DTD; one that does could expand entities.
    XML_SetStartDoctypeDeclHandler(
        Parser_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            auto* part = static_cast<TXmlPart*>(self);
            part->Refusal_ = "it declares a DTD, which 3MF parts do not";
            XML_StopParser(part->Parser_, XML_FALSE);
        });
}

TXmlPart::~TXmlPart() {
    XML_ParserFree(Parser_);
}

void TXmlPart::Feed(std::string_view text, bool last) {
    if (XML_Parse(Parser_, text.data(), int(text.size()), last ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_OK)
        return;
    std::string why = Refusal_;
    if (why.empty())
        why = XML_ErrorString(XML_GetErrorCode(Parser_));
    fail("\"" + Readable(Name_, 100) + "\", line " +
         std::to_string(FirstLine_() - 1 + XML_GetCurrentLineNumber(Parser_)) + ": " + why);
}

// Records the reason and stops the parser instead of throwing through expat's C code; the first
// reason given is kept.
void TXmlPart::Refuse(const std::string& why) {
    if (Refusal_.empty())
        Refusal_ = why;
    XML_StopParser(Parser_, XML_FALSE);
}

// Cuts off a namespace prefix ("p:object" gives "object") without resolving it, so equal names
// from different namespaces look the same.
std::string_view TXmlPart::localName(const XML_Char* name) {
    const std::string_view full(name);
    const std::size_t cut = full.find_last_of(':');
    return cut == std::string_view::npos ? full : full.substr(cut + 1);
}

// Attributes come as name, value pairs ended by a null. The value is expat's and lasts only for
// the callback: copy it to keep it.
const char* TXmlPart::attribute(TAttributes attributes, std::string_view name) {
    for (; attributes[0] != nullptr; attributes += 2)
        if (localName(attributes[0]) == name)
            return attributes[1];
    return nullptr;
}

// Expat may still deliver some callbacks after being stopped, hence the check here and in
// endElement.
void TXmlPart::startElement(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* part = static_cast<TXmlPart*>(self);
    if (!part->Refused())
        part->Start(localName(name), attributes);
}

void TXmlPart::endElement(void* self, const XML_Char* name) {
    auto* part = static_cast<TXmlPart*>(self);
    if (!part->Refused())
        part->End(localName(name));
}

// The first relationship whose type ends in "/3dmodel" wins; later ones are ignored.
void TRelationships::Start(std::string_view name, TAttributes attributes) {
    const char* type = attribute(attributes, "Type");
    const char* target = attribute(attributes, "Target");
    if (name == "Relationship" && type != nullptr && target != nullptr && Model.empty() &&
        std::string_view(type).ends_with("/3dmodel"))
        Model = target;
}

// Turns a rooted part name into a zip entry's: "/3D/a.model" becomes "3D/a.model".
std::string entryName(std::string name) {
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    return name;
}

} // namespace ThreeMf
