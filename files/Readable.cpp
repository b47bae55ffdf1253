/*
 * Escapes text byte by byte and fits it into one message line. MessageLine runs name and reason
 * through Readable, cuts the name's middle if the reason would get too little room, then gives the
 * reason what is left.
 */
#include "files/Readable.h"

#include <cstdio>

std::string Readable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        std::string piece(1, c);
        if (c == '\n')
            piece = "\\n";
        else if (c == '\t')
            piece = "\\t";
        else if (c == '\r')
            piece = "\\r";
        else if (byte < 0x20 || byte == 0x7f) {
            // Room for the backslash, the x, two hex digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            piece = escaped;
        }
        // A byte that continues a UTF-8 sequence stays with its start.
        const bool continues = (byte & 0xC0) == 0x80;
        // The "..." is not counted in `limit`, so MessageLine sets three bytes aside for it. An
        // escape is added whole or not at all.
        if (out.size() + piece.size() > limit && !continues) {
            out += "...";
            return out;
        }
        out += piece;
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
    // A reason shorter than 80 bytes claims only its own length.
    const std::size_t reasonRoom = std::min(fullReason.size(), reasonAtLeast);
    // The second test keeps the subtraction for `keep` from wrapping around.
    if (fixed + shownName.size() + reasonRoom > limit && limit > fixed + reasonRoom + 2 * dots) {
        // The name's start and end say most; its middle goes.
        const std::size_t keep = limit - fixed - reasonRoom - dots;
        // With limit 250, fixed 22 and reasonRoom 80, keep is 145: 72 bytes of head and 73 of
        // tail.
        std::size_t headEnd = keep / 2, tailStart = shownName.size() - (keep - keep / 2);
        // The head's end moves back and the tail's start forward, so a split character is dropped
        // whole.
        while (headEnd > 0 && continues(shownName[headEnd]))
            --headEnd;
        while (tailStart < shownName.size() && continues(shownName[tailStart]))
            ++tailStart;
        shownName = shownName.substr(0, headEnd) + "..." + shownName.substr(tailStart);
    }
    const std::size_t used = fixed + shownName.size() + dots;
    return std::string(what) + shownName + ": " + Readable(reason, limit > used ? limit - used : 0);
}
