/*
 * Turns the two kinds of glTF URI text into usable data: percent-escaped names become plain
 * strings, and base64 data URIs become bytes. The two decoders are independent and keep no state,
 * and both return nullopt on malformed input instead of a partial result.
 */
#include "formats/gltf/GltfUri.h"

#include <cstdint>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

} // namespace

std::optional<std::string> DecodeUri(std::string_view uri) {
    std::string name;
    name.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            name += uri[i];
            continue;
        }
        // An escape cut off by the end of the string yields -1 here, so "%4" is rejected, while
        // "%20" gives 2 * 16 + 0 = 32, a space.
        const int high = i + 1 < uri.size() ? hexDigit(uri[i + 1]) : -1;
        const int low = i + 2 < uri.size() ? hexDigit(uri[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        name += char(high * 16 + low);
        i += 2;
    }
    return name;
}

std::optional<std::vector<std::byte>> DataUriBytes(std::string_view uri) {
    constexpr std::string_view scheme = "data:", marker = ";base64,";
    if (uri.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    const std::size_t at = uri.find(marker);
    // A comma before the marker means the payload has already begun, so the match is not part of
    // the header.
    if (at == std::string_view::npos || uri.find(',') < at)
        return std::nullopt;
    std::string_view data = uri.substr(at + marker.size());
    while (!data.empty() && data.back() == '=')
        data.remove_suffix(1);
    // One leftover digit carries 6 bits, too few for a byte.
    if (data.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::byte> bytes;
    bytes.reserve(data.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : data) {
        const int digit = base64Digit(c);
        if (digit < 0)
            return std::nullopt;
        bits = bits << 6 | std::uint32_t(digit);
        if (++count == 4) {
            bytes.push_back(std::byte(bits >> 16));
            bytes.push_back(std::byte(bits >> 8));
            bytes.push_back(std::byte(bits));
            bits = 0;
            count = 0;
        }
    }
    // Leftover digits hold 12 or 18 bits, and the shift drops the 4 or 2 padding bits: "TQ" is 19
    // * 64 + 16 = 1232, and 1232 >> 4 = 77, 'M'.
    if (count == 2) {
        bytes.push_back(std::byte(bits >> 4));
    } else if (count == 3) {
        bytes.push_back(std::byte(bits >> 10));
        bytes.push_back(std::byte(bits >> 2));
    }
    return bytes;
}
