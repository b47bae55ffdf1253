/*
 * Turns arbitrary bytes into text for a single line and keeps it near a given length. Line breaks,
 * tabs, ASCII control bytes and bytes outside well-formed UTF-8 become backslash escapes, while
 * well-formed characters pass through whole. The message builder escapes name and reason this way,
 * but takes its opening words as they are; a line too long loses the name's middle first, then the
 * reason's end.
 */
#include "files/Readable.h"

#include <algorithm>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0.
std::size_t sequenceAt(std::string_view text) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a non-empty `text`.
    const unsigned char lead = at(0);
    std::size_t length = 0;
    // Narrowed for four leads: E0 80 80 is overlong (80 < A0), ED A0 80 a surrogate (A0 > 9F).
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    // The size is tested before the second byte is read, so a sequence cut off by the end of
    // `text` gives 0.
    if (length == 0 || text.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((at(i) & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

std::string Readable(std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::string piece;
        std::size_t taken = 1;
        const std::size_t sequence = byte >= 0x80 ? sequenceAt(text.substr(i)) : 0;
        if (text[i] == '\n')
            piece = "\\n";
        else if (text[i] == '\t')
            piece = "\\t";
        else if (text[i] == '\r')
            piece = "\\r";
        else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && sequence == 0)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            piece = escaped;
        } else {
            taken = std::max<std::size_t>(sequence, 1); // a character whole
            piece = std::string(text.substr(i, taken));
        }
        // A piece goes in whole or not at all, so no escape or character is split. The dots come
        // on top: the result may reach `limit` + 3 bytes.
        if (out.size() + piece.size() > limit) {
            out += "...";
            return out;
        }
        out += piece;
        i += taken;
    }
    return out;
}

std::string MessageLine(std::string_view what, std::string_view name, std::string_view reason,
                        std::size_t limit) {
    constexpr std::size_t reasonAtLeast = 80, dots = 3;
    const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string shownName = Readable(name);
    const std::string fullReason = Readable(reason);
    const std::size_t fixed = what.size() + 2; // and ": "
    if (fixed + shownName.size() + fullReason.size() <= limit)
        return std::string(what) + shownName + ": " + fullReason;
    const std::size_t reasonRoom = std::min(fullReason.size(), reasonAtLeast);
    // The second test keeps the unsigned subtraction below from wrapping; the first makes the name
    // longer than `keep`. With limit 200, fixed 14, name 300 and reason 100, `keep` is 103: 51
    // bytes of head, 52 of tail.
    if (fixed + shownName.size() + reasonRoom > limit && limit > fixed + reasonRoom + 2 * dots) {
        // The name's start and end say most; its middle goes.
        const std::size_t keep = limit - fixed - reasonRoom - dots;
        std::size_t headEnd = keep / 2, tailStart = shownName.size() - (keep - keep / 2);
        while (headEnd > 0 && continues(shownName[headEnd]))
            --headEnd;
        while (tailStart < shownName.size() && continues(shownName[tailStart]))
            ++tailStart;
        shownName = shownName.substr(0, headEnd) + "..." + shownName.substr(tailStart);
    }
    // Room for the dots that Readable adds past its limit: in that example 14 + 106 + 3 leaves the
    // reason 77, and the line ends at 200.
    const std::size_t used = fixed + shownName.size() + dots;
    return std::string(what) + shownName + ": " + Readable(reason, limit > used ? limit - used : 0);
}
