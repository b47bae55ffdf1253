/*
 * Turns each input byte into a piece, the byte itself or an escape, and appends it whole, so the
 * cut never splits an escape.
 */
#include "Readable.h"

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
            // Backslash, x, two hex digits and the closing null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            piece = escaped;
        }
        // A byte that continues a UTF-8 sequence stays with its start.
        const bool continues = (byte & 0xC0) == 0x80;
        // With limit 5, "abcd" and a newline need 4 + 2 bytes, so the result is "abcd...".
        if (out.size() + piece.size() > limit && !continues) {
            out += "...";
            return out;
        }
        out += piece;
    }
    return out;
}
