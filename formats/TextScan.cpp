/*
 * Scans text between two pointers, with no need of a terminating null, and splits it for threads
 * without breaking a line. The number parsers return where they stopped, so a caller goes on from
 * there, or nullptr on failure. forEachBlock drives the rest: lineEndFrom picks each block's end,
 * cutAtLines divides the block by the same rule, and the callback parses the pieces, for which
 * forEachPiece can be used. Exceptions of pieces are held by index until the pieces have run.
 */
#include "formats/TextScan.h"
#include "model/Work.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <exception>

namespace TextScan {

namespace {

template <class T> const char* parseNumber(const char* p, const char* end, T& value) {
    // from_chars takes no leading '+', so it is stepped over here. In "+-1" it stays, and the
    // parse then fails at it.
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
        ++p;
    if (p >= end)
        return nullptr;
    const auto result = fast_float::from_chars(p, end, value);
    // Only the end pointer is tested, not the error code: "1e999" moves it and so counts as a
    // number.
    return result.ptr == p ? nullptr : result.ptr;
}

} // namespace

const char* parseFloat(const char* p, const char* end, float& value) {
    return parseNumber(p, end, value);
}

const char* parseDouble(const char* p, const char* end, double& value) {
    return parseNumber(p, end, value);
}

const char* parseInteger(const char* p, const char* end, std::int64_t& value) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char* digits = p;
    std::uint64_t magnitude = 0;
    // At most 18 digits, so the sum never overflows; more are refused.
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // Leading zeros count towards the 18 as well. Eighteen nines fit in a signed 64-bit
        // integer, so the negation below can't overflow either.
        if (p - digits == 18)
            return nullptr;
        magnitude = magnitude * 10 + std::uint64_t(*p - '0');
    }
    if (p == digits)
        return nullptr;
    value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
    return p;
}

std::uint64_t countLines(const char* begin, const char* end) {
    std::uint64_t lines = 0;
    for (const char* p = begin; p < end; ++lines) {
        const void* newline = std::memchr(p, '\n', std::size_t(end - p));
        // Leaves before the count goes up: "a\nb" has one line end, not two.
        if (newline == nullptr)
            break;
        p = static_cast<const char*>(newline) + 1;
    }
    return lines;
}

const char* lineEndFrom(const char* p, const char* begin, const char* end, bool continued) {
    for (;;) {
        p = nextLine(p, end);
        if (!continued || p >= end)
            return p;
        // A line ending in a backslash goes on: past the next one too.
        const char* last = p - 1;
        // Steps back over carriage returns, so that a backslash before "\r\n" is found too;
        // `begin` bounds the look back.
        while (last > begin && last[-1] == '\r')
            --last;
        if (last == begin || last[-1] != '\\')
            return p;
    }
}

std::vector<std::span<const char>> cutAtLines(std::span<const char> text, unsigned pieces,
                                              std::size_t least, bool continued) {
    // 100 bytes with `least` 30 and `pieces` 8 give 3. `pieces` must be at least 1, as clamp needs
    // its bounds in order.
    pieces =
        unsigned(std::clamp<std::size_t>(text.size() / std::max<std::size_t>(least, 1), 1, pieces));
    std::vector<std::span<const char>> out;
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    for (unsigned i = pieces; i > 1 && begin < end; --i) {
        // Shares out what is left among the pieces still to come, so one long line doesn't leave
        // the later ones uneven.
        const char* cut = lineEndFrom(begin + std::size_t(end - begin) / i, begin, end, continued);
        out.emplace_back(begin, cut);
        begin = cut;
    }
    // Empty text still gives one empty piece.
    if (begin < end || out.empty())
        out.emplace_back(begin, end);
    return out;
}

std::vector<std::exception_ptr> forEachPieceCaught(std::size_t count,
                                                   const std::function<void(std::size_t)>& work) {
    std::vector<std::exception_ptr> failures(count);
    ForEachShare(count, unsigned(std::max<std::size_t>(count, 1)), [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            // Each piece writes its own slot only, so no lock is needed.
            failures[i] = std::current_exception();
        }
    });
    return failures;
}

void forEachPiece(std::size_t count, const std::function<void(std::size_t)>& work) {
    for (const std::exception_ptr& failure : forEachPieceCaught(count, work))
        if (failure)
            std::rethrow_exception(failure);
}

unsigned threadsFor(unsigned wanted) {
    return ThreadsFor(wanted, 4);
}

} // namespace TextScan

void TextScan::forEachBlock(
    TMeshInput& input, const char* start, const TReadOptions& options, bool continued,
    const std::function<bool(std::span<const std::span<const char>>)>& block) {
    // Small enough that a stop request is seen within a tenth of a second or so.
    const char* const begin = reinterpret_cast<const char*>(input.Bytes().data());
    const char* const end = begin + input.Bytes().size();
    const unsigned threads = threadsFor(options.Threads);
    for (const char* p = start; p < end;) {
        // The -1 starts the search on the block's last byte: if that is a line end, the block ends
        // there rather than a line later.
        const char* blockEnd = lineEndFrom(
            p + std::min<std::size_t>(BlockBytes, std::size_t(end - p)) - 1, p, end, continued);
        const auto pieces =
            cutAtLines({p, std::size_t(blockEnd - p)}, threads, options.PieceBytes, continued);
        const bool more = block(pieces);
        p = blockEnd;
        // Offsets count from the input's first byte, not from `start`. `block` must be done with
        // the pieces' bytes by now.
        input.Release(std::uint64_t(p - begin));
        if (options.Progress != nullptr)
            *options.Progress = std::uint64_t(p - begin);
        // Tested before `more`, so a stop asked for during the last block still throws.
        if (options.Stop.stop_requested())
            throw TMeshError("stopped");
        if (!more)
            break;
    }
}
