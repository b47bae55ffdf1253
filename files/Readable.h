#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` fit for one line of a message: control characters written as
// escapes (\n, \t, \r, \x00, \x1b, ...), as is every byte that is not
// part of a well-formed UTF-8 sequence (\xff), and cut to at most `limit`
// bytes (never inside a UTF-8 sequence) with "..." after it when longer. File names go
// through it whole, with no limit; what a library says about a file it
// read, cut to a readable length.
std::string Readable(std::string_view text, std::size_t limit = std::string_view::npos);

// The length messages from libraries are cut to.
inline constexpr std::size_t MessageLimit = 200;

// The longest a one-line message is, program name included.
inline constexpr std::size_t LineLimit = 250;

// "WHAT NAME: REASON" as one line of at most `limit` bytes, each part made
// Readable: the reason is cut to fit, and a name so long that it leaves the
// reason too little room is cut in its middle.
std::string MessageLine(std::string_view what, std::string_view name, std::string_view reason,
                        std::size_t limit);
