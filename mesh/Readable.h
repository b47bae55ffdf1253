#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` fit for one line of a message: control characters written as
// escapes (\n, \t, \r, \x1b, ...), and cut to at most `limit` bytes (never
// inside a UTF-8 sequence) with "..." after it when longer. File names go
// through it whole, with no limit; what a library says about a file it
// read, cut to a readable length.
std::string Readable(std::string_view text, std::size_t limit = std::string_view::npos);

// The length messages from libraries are cut to.
inline constexpr std::size_t MessageLimit = 200;
