#pragma once

// Helpers of our text format readers: numbers, words, lines, and text cut
// into pieces that threads parse at once.

#include "formats/MeshInput.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace TextScan {

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Past a UTF-8 byte-order mark at `p`, where there is one.
inline const char* skipByteOrderMark(const char* p, const char* end) {
    return end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? p + 3 : p;
}

// Skips spaces and tabs, not line ends.
inline const char* skipSpaces(const char* p, const char* end) {
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

// The next line's start.
inline const char* nextLine(const char* p, const char* end) {
    const void* newline = std::memchr(p, '\n', std::size_t(end - p));
    return newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
}

// A float or a double, correctly rounded (fast_float); a leading '+' is
// taken (but not "+-"), and "nan" and "inf" are numbers too. Returns where
// it ended, or nullptr when no number starts at `p`. Out of range, it is
// rounded to infinity or zero, a number still.
const char* parseFloat(const char* p, const char* end, float& value);
const char* parseDouble(const char* p, const char* end, double& value);

// A whole number in base 10 of at most 18 digits, with an optional sign;
// nullptr as above, or when it has more digits.
const char* parseInteger(const char* p, const char* end, std::int64_t& value);

// The number of line ends in [begin, end).
std::uint64_t countLines(const char* begin, const char* end);

// The end of the line that `p` is in (just past its line end), or `end`.
// With `continued`, a line that ends in a backslash goes on to the next.
const char* lineEndFrom(const char* p, const char* begin, const char* end, bool continued);

// Cuts `text` into at most `pieces` pieces of about the same size and of
// `least` bytes or more, each ending at a line end. With `continued`, never
// after a line that ends in a backslash (which continues on the next line).
std::vector<std::span<const char>> cutAtLines(std::span<const char> text, unsigned pieces,
                                              std::size_t least, bool continued);

// Runs work(i) for i in [0, count) on threads, one piece each, the first
// on this thread; returns what each piece threw (null where it did not).
std::vector<std::exception_ptr> forEachPieceCaught(std::size_t count,
                                                   const std::function<void(std::size_t)>& work);

// The same, rethrowing what the first piece (in their order, not in time)
// that threw threw: the fault nearest a file's start, whatever the threads.
void forEachPiece(std::size_t count, const std::function<void(std::size_t)>& work);

// Threads to parse on: `wanted`, or one a processor (up to four) for 0.
unsigned threadsFor(unsigned wanted);

// The bytes a block of forEachBlock holds before the line end it ends at.
inline constexpr std::size_t BlockBytes = std::size_t(8) << 20;

// The text readers' loop: the text from `start` on, in blocks of about
// BlockBytes that end at line ends (with `continued`, never after a line that
// ends in a backslash), each cut into pieces for `options.Threads` threads
// (cutAtLines). `block` gets each block's pieces, in order, and parses
// them; it returns false once the text needs no more reading. After each
// block the input lets go of its bytes, the progress is told, and a stop
// asked for ends the reading (TMeshError "stopped").
void forEachBlock(TMeshInput& input, const char* start, const TReadOptions& options, bool continued,
                  const std::function<bool(std::span<const std::span<const char>>)>& block);

} // namespace TextScan
