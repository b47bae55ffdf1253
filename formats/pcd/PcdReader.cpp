// PCD: a header of lines (VERSION, FIELDS, SIZE, TYPE, COUNT, WIDTH,
// HEIGHT, VIEWPOINT, POINTS, DATA), then the points:
//  - ascii: a point a line, each field's COUNT numbers in turn;
//  - binary: a record a point, each field's COUNT values of SIZE bytes;
//  - binary_compressed: the compressed and the whole size (4 bytes each),
//    then the records compressed with LZF, laid out field by field (every
//    point's x, then every point's y, ...).
// rgb and rgba are four bytes, 0xAARRGGBB, whatever type the header gives
// them (PCL writes them as a float of those bits; in ascii files as the
// float or as the whole number of its bits). Points with a NaN coordinate
// (an organised cloud's empty places) are kept, as the file has them; the
// box and the framing pass over them.
#include "formats/pcd/Pcd.h"

#include "formats/CloudRead.h"
#include "formats/Formats.h"
#include "formats/TextScan.h"

#include <lzf.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every refusal in the reader leaves through here as a TMeshError. Being noreturn, it lets
// branches end in fail() without a value to return, as the lambda `at` in readHeader does.
[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

enum class TData { Ascii, Binary, Compressed };

struct TField {
    std::string Name;
    unsigned Size = 4;
    char Type = 'F';
    unsigned Count = 1;
    std::size_t Offset = 0; // in a binary record
};

// What readHeader hands to the three readers. Field numbers index Fields, and -1 means the file
// has no such field. Once readHeader returns, X, Y and Z are set, the three Normal numbers are all
// set or all -1, and Points is at least 1; the readers rely on this and do not check again.
struct THeader {
    std::vector<TField> Fields;
    std::uint64_t Points = 0;
    // Both stay 0 unless the header gives both lines.
    std::uint64_t Width = 0, Height = 0; // as the header gives them
    TData Data = TData::Ascii;
    std::size_t Record = 0;       // bytes a binary record
    std::size_t DataStart = 0;    // the byte after the DATA line
    std::uint64_t DataLine = 0;   // the DATA line's number
    int X = -1, Y = -1, Z = -1;   // fields
    int Colour = -1;              // rgb or rgba
    int Normal[3] = {-1, -1, -1}; // normal_x ...
};

// The words are views into the caller's bytes, not copies, so they last only as long as the file's
// bytes do. Spaces at the end of the line add no empty word.
std::vector<std::string_view> wordsOf(const char* p, const char* end) {
    std::vector<std::string_view> words;
    while (p < end) {
        p = TextScan::skipSpaces(p, end);
        const char* start = p;
        while (p < end && !TextScan::isSpace(*p))
            ++p;
        if (p > start)
            words.emplace_back(start, std::size_t(p - start));
    }
    return words;
}

std::uint64_t wholeNumber(std::string_view word, std::uint64_t line, std::string_view what) {
    std::int64_t value = -1;
    const char* end = word.data() + word.size();
    // The whole word has to be used up, so "12a" is refused as well as "-3". The value passes
    // through a signed 64-bit number, which sets the upper limit.
    if (TextScan::parseInteger(word.data(), end, value) != end || value < 0)
        fail("line " + std::to_string(line) + ": " + std::string(what) + " is not a whole number");
    return std::uint64_t(value);
}

// Works in two passes: the lines up to DATA are gathered in whatever order they come, then checked
// against one another. SIZE, TYPE and COUNT can only be matched to fields after the loop, since
// FIELDS may follow them.
THeader readHeader(std::span<const std::byte> bytes) {
    const char* const begin = reinterpret_cast<const char*>(bytes.data());
    const char* const end = begin + bytes.size();
    THeader header;
    std::vector<std::string_view> sizes, types, counts;
    std::optional<std::uint64_t> points, width, height;
    std::uint64_t line = 0;
    for (const char* p = TextScan::skipByteOrderMark(begin, end);;) {
        if (p >= end)
            fail("the header has no DATA line");
        const char* next = TextScan::nextLine(p, end);
        ++line;
        const char* stop = next;
        // Drops the line's ending, "\n" or "\r\n", so that the last word carries no stray '\r'.
        while (stop > p && (stop[-1] == '\n' || stop[-1] == '\r'))
            --stop;
        const std::vector<std::string_view> words = wordsOf(p, stop);
        p = next;
        // The test for no words has to come first, as words[0] does not exist on a blank line.
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string key = LowerCase(words[0]);
        // The line's word number i, the key being word 0; a key with nothing after it is refused
        // rather than read past the end of `words`.
        const auto at = [&](std::size_t i) -> std::string_view {
            if (words.size() <= i)
                fail("line " + std::to_string(line) + ": " + std::string(words[0]) +
                     " has no value");
            return words[i];
        };
        // Accepted and passed over: the points are not moved by the viewpoint, and the version
        // changes nothing in how the file is read.
        if (key == "version" || key == "viewpoint") {
        } else if (key == "fields" || key == "columns") {
            // A second FIELDS line replaces the first instead of adding to it, as `assign` does
            // for SIZE, TYPE and COUNT below.
            header.Fields.clear();
            for (std::size_t i = 1; i < words.size(); ++i)
                header.Fields.push_back({LowerCase(words[i])});
        } else if (key == "size") {
            sizes.assign(words.begin() + 1, words.end());
        } else if (key == "type") {
            types.assign(words.begin() + 1, words.end());
        } else if (key == "count") {
            counts.assign(words.begin() + 1, words.end());
        } else if (key == "width") {
            width = wholeNumber(at(1), line, "WIDTH");
        } else if (key == "height") {
            height = wholeNumber(at(1), line, "HEIGHT");
        } else if (key == "points") {
            points = wholeNumber(at(1), line, "POINTS");
        } else if (key == "data") {
            const std::string data = LowerCase(at(1));
            if (data == "ascii")
                header.Data = TData::Ascii;
            else if (data == "binary")
                header.Data = TData::Binary;
            else if (data == "binary_compressed")
                header.Data = TData::Compressed;
            else
                fail("line " + std::to_string(line) + ": DATA " + std::string(at(1)) +
                     " is none of ascii, binary and binary_compressed");
            // `p` is already past the DATA line's ending, so this is the first byte of the points.
            // It is counted from `begin`, which takes in a byte order mark if there is one.
            header.DataStart = std::size_t(p - begin);
            header.DataLine = line;
            break;
        } else {
            fail("line " + std::to_string(line) + ": " + std::string(words[0]) +
                 " is no PCD header line");
        }
    }
    const std::size_t fields = header.Fields.size();
    if (fields == 0)
        fail("the header has no FIELDS");
    // COUNT may be left out, which gives each field one value; SIZE and TYPE may not. The loop
    // below indexes all three lists by field number and needs their lengths to agree.
    if (sizes.size() != fields || types.size() != fields ||
        (!counts.empty() && counts.size() != fields))
        fail("the header's SIZE, TYPE and COUNT do not give each of its " + std::to_string(fields) +
             " fields one value");
    for (std::size_t i = 0; i < fields; ++i) {
        TField& field = header.Fields[i];
        const std::uint64_t size = wholeNumber(sizes[i], 0, "a SIZE");
        // Clearing bit 0x20 turns a small letter into its capital: 'f' (0x66) becomes 'F' (0x46).
        // A type of more than one letter becomes 0, which no case of `known` accepts.
        field.Type = char(types[i].size() == 1 ? types[i][0] & ~0x20 : 0);
        const bool known = (field.Type == 'F' && (size == 4 || size == 8)) ||
                           ((field.Type == 'I' || field.Type == 'U') &&
                            (size == 1 || size == 2 || size == 4 || size == 8));
        if (!known)
            fail("field " + field.Name + " has TYPE " + std::string(types[i]) + " and SIZE " +
                 std::string(sizes[i]) + ", which PCD files do not have");
        field.Size = unsigned(size);
        if (!counts.empty()) {
            const std::uint64_t count = wholeNumber(counts[i], 0, "a COUNT");
            // The limit keeps a field to at most 8 * 4096 = 32768 bytes of a record, and a count
            // of 0 would leave a field with no value to read.
            if (count == 0 || count > 4096)
                fail("field " + field.Name + " has COUNT " + std::string(counts[i]));
            field.Count = unsigned(count);
        }
        // Fields lie one after another without padding, so a field starts where the sum of those
        // before it ends. For x y z rgb of 4 bytes each the offsets are 0, 4, 8 and 12, and Record
        // ends as 16. Fields without a role count too, or the later ones would be read from the
        // wrong place.
        field.Offset = header.Record;
        header.Record += std::size_t(field.Size) * field.Count;
        const auto name = [&](std::string_view n) { return field.Name == n; };
        int* role = name("x")                     ? &header.X
                    : name("y")                   ? &header.Y
                    : name("z")                   ? &header.Z
                    : name("normal_x")            ? &header.Normal[0]
                    : name("normal_y")            ? &header.Normal[1]
                    : name("normal_z")            ? &header.Normal[2]
                    : name("rgb") || name("rgba") ? &header.Colour
                                                  : nullptr;
        // The first field of a name keeps the role: a second x, or an rgba after an rgb, is only
        // stepped over.
        if (role != nullptr && *role < 0)
            *role = int(i);
    }
    if (header.X < 0 || header.Y < 0 || header.Z < 0)
        fail("its fields have no x, y and z");
    // readPoints copies exactly four bytes as the colour's bits, whatever the field's TYPE.
    if (header.Colour >= 0 && header.Fields[std::size_t(header.Colour)].Size != 4)
        fail("field " + header.Fields[std::size_t(header.Colour)].Name + " is not of four bytes");
    // Normals are all or none: with one of the three missing, the others are dropped as roles,
    // though they still take their room in the record or line. This is why later code tests
    // Normal[0] alone.
    if (std::count(std::begin(header.Normal), std::end(header.Normal), -1) != 0)
        std::fill(std::begin(header.Normal), std::end(header.Normal), -1);
    if (width && height) {
        header.Width = *width;
        header.Height = *height;
    }
    // POINTS wins where it is given; otherwise the count is WIDTH times HEIGHT, e.g. 640 * 480 =
    // 307200. The division checks beforehand that the product fits in 64 bits.
    if (points)
        header.Points = *points;
    else if (width && height && (*height == 0 || *width <= UINT64_MAX / *height))
        header.Points = *width * *height;
    else
        fail("the header has no POINTS");
    if (header.Points == 0)
        fail("the file holds no points");
    return header;
}

// A value of the field at `p` (its first of COUNT), as the header types it.
double valueAt(const TField& field, const std::byte* p) {
    // The argument serves only to pick the type T. The bytes are copied out because a value may
    // lie at any address in a record, so reading it through a T pointer could be misaligned.
    const auto get = [p]<class T>(T) {
        T value;
        std::memcpy(&value, p, sizeof value);
        return double(value);
    };
    switch (field.Type) {
    case 'F':
        return field.Size == 4 ? get(float()) : get(double());
    case 'I':
        switch (field.Size) {
        case 1:
            return get(std::int8_t());
        case 2:
            return get(std::int16_t());
        case 4:
            return get(std::int32_t());
        default:
            return get(std::int64_t());
        }
    default:
        switch (field.Size) {
        case 1:
            return get(std::uint8_t());
        case 2:
            return get(std::uint16_t());
        case 4:
            return get(std::uint32_t());
        default:
            return get(std::uint64_t());
        }
    }
}

// PCL's packed colour: 0x..RRGGBB.
TCornerColour colourOf(std::uint32_t bits) {
    // 0x00FF8000 gives r 255, g 128, b 0. The top byte is dropped, even for rgba, and the colour
    // is made opaque.
    return {std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits), 255};
}

// The points of a binary layout: value v of point i of field f at
// `at(f, i)`.
template <class TAt>
void readPoints(const THeader& header, std::uint64_t first, std::uint64_t count, TAt at,
                TPointCloud& cloud) {
    const auto& f = header.Fields;
    const auto field = [&](int k) -> const TField& { return f[std::size_t(k)]; };
    // Where all three coordinates are 4-byte floats, their bits are copied as they are; any other
    // mix goes through valueAt, and is narrowed to float. The test is made once, outside the loop,
    // as it holds for every point.
    const bool floats = field(header.X).Type == 'F' && field(header.X).Size == 4 &&
                        field(header.Y).Type == 'F' && field(header.Y).Size == 4 &&
                        field(header.Z).Type == 'F' && field(header.Z).Size == 4;
    // Writes by index into arrays that sizeCloud has already sized, touching only points first to
    // first + count - 1, so one run does not depend on another.
    for (std::uint64_t i = first; i < first + count; ++i) {
        TPoint3& point = cloud.Positions[i];
        if (floats) {
            std::memcpy(&point.x, at(header.X, i), 4);
            std::memcpy(&point.y, at(header.Y, i), 4);
            std::memcpy(&point.z, at(header.Z, i), 4);
        } else {
            point = {float(valueAt(field(header.X), at(header.X, i))),
                     float(valueAt(field(header.Y), at(header.Y, i))),
                     float(valueAt(field(header.Z), at(header.Z, i)))};
        }
        if (header.Colour >= 0) {
            std::uint32_t bits;
            std::memcpy(&bits, at(header.Colour, i), 4);
            cloud.Colours[i] = colourOf(bits);
        }
        if (header.Normal[0] >= 0)
            cloud.Normals[i] = {float(valueAt(field(header.Normal[0]), at(header.Normal[0], i))),
                                float(valueAt(field(header.Normal[1]), at(header.Normal[1], i))),
                                float(valueAt(field(header.Normal[2]), at(header.Normal[2], i)))};
    }
}

// Must come before readPoints, which assigns by index and does not grow the arrays. Colours and
// Normals stay empty where the file has none, and WritePcd takes that emptiness as their absence.
void sizeCloud(const THeader& header, std::uint64_t points, TPointCloud& cloud) {
    cloud.Positions.resize(points);
    if (header.Colour >= 0)
        cloud.Colours.resize(points);
    if (header.Normal[0] >= 0)
        cloud.Normals.resize(points);
}

void readBinary(TMeshInput& input, const THeader& header, const TReadOptions& options,
                TPointCloud& cloud) {
    const std::span<const std::byte> bytes = input.Bytes();
    const std::uint64_t left = bytes.size() - header.DataStart;
    // The number of points to read is settled from the header's count, the bytes left and the
    // record's size before anything is allocated.
    const std::uint64_t points = PointsHeld(header.Points, left, header.Record, options);
    sizeCloud(header, points, cloud);
    const std::byte* const data = bytes.data() + header.DataStart;
    // Points lie record after record: with 16-byte records of x y z rgb, the z of point 2 is at 2
    // * 16 + 8 = 40 bytes into the data.
    const auto at = [&](int f, std::uint64_t i) {
        return data + i * header.Record + header.Fields[std::size_t(f)].Offset;
    };
    ForEachPointRun(
        points, input, options,
        [&](std::uint64_t i) { return header.DataStart + i * header.Record; },
        [&](std::uint64_t first, std::uint64_t count) {
            readPoints(header, first, count, at, cloud);
        });
}

// Unpacks the whole block into memory, then reads it through the same readPoints as plain binary,
// with an `at` for the other layout. The order of the checks matters: each guards the arithmetic,
// allocation or read after it.
void readCompressed(TMeshInput& input, const THeader& header, const TReadOptions& options,
                    TPointCloud& cloud) {
    const std::span<const std::byte> bytes = input.Bytes();
    std::uint32_t sizes[2] = {0, 0};
    // Also keeps the subtraction of 8 below from wrapping round, the sizes being unsigned.
    if (bytes.size() - header.DataStart < 8)
        fail("cut short: the compressed points' sizes are missing");
    std::memcpy(sizes, bytes.data() + header.DataStart, 8);
    const std::uint64_t compressed = sizes[0], whole = sizes[1];
    if (bytes.size() - header.DataStart - 8 < compressed)
        fail("cut short: " + std::to_string(bytes.size() - header.DataStart - 8) + " of " +
             std::to_string(compressed) + " compressed bytes present");
    // The unpacked size must match the header exactly: 3 points of 16 bytes need 48. Dividing
    // avoids Points * Record, which a huge POINTS could overflow; once this has passed, the
    // products below are bounded by `whole`.
    if (header.Record == 0 || whole % header.Record != 0 || whole / header.Record != header.Points)
        fail("the compressed points are " + std::to_string(whole) + " bytes, not " +
             std::to_string(header.Points) + " points of " + std::to_string(header.Record) +
             " bytes");
    // LZF makes at most about 90 bytes of one (a three-byte reference to
    // 264 bytes): more is no LZF.
    if (whole > compressed * 90 + 64)
        fail("the compressed points cannot hold " + std::to_string(whole) + " bytes");
    // Allocated only after the check above, so a few bytes of input cannot ask for gigabytes.
    std::vector<std::byte> records(whole);
    // lzf_decompress returns the number of bytes it made, or 0 on failure; a result shorter than
    // `whole` is refused too.
    if (lzf_decompress(bytes.data() + header.DataStart + 8, unsigned(compressed), records.data(),
                       unsigned(whole)) != whole)
        fail("the compressed points are damaged (LZF)");
    input.Release(header.DataStart + 8 + compressed);
    // Field by field: each field's values for every point, in turn.
    std::vector<std::size_t> starts;
    // Each field's block starts after the blocks of the fields before it. For 3 points of x y z
    // rgb, 4 bytes each, they start at 0, 12, 24 and 36.
    for (const TField& field : header.Fields)
        starts.push_back(field.Offset * header.Points);
    const std::uint64_t points = header.Points;
    sizeCloud(header, points, cloud);
    // Within a block, a point's COUNT values stay together. With the starts above, y of point 2 is
    // at 12 + 2 * 4 * 1 = 20.
    const auto at = [&](int f, std::uint64_t i) {
        const TField& field = header.Fields[std::size_t(f)];
        return records.data() + starts[std::size_t(f)] + i * field.Size * field.Count;
    };
    // The same file position for every point, as the compressed block has been used up by now and
    // the points come from `records`.
    ForEachPointRun(
        points, input, options, [&](std::uint64_t) { return header.DataStart + 8 + compressed; },
        [&](std::uint64_t first, std::uint64_t count) {
            readPoints(header, first, count, at, cloud);
        });
}

// One piece of ascii points.
// rgb in ascii: the whole number of its bits, or a float of those bits.
bool colourOfText(std::string_view word, std::uint32_t& bits) {
    const char* end = word.data() + word.size();
    // Digits alone mean the whole number of the bits: "16711680" is 0xFF0000, red. The same bits
    // as a float read about 2.3418e-38, which goes to the branch below. all_of is true of an empty
    // word, so that is refused separately; ten digits are enough for 4294967295, the largest value
    // taken.
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t value = 0;
        if (word.empty() || word.size() > 10 ||
            TextScan::parseInteger(word.data(), end, value) != end || value > 0xFFFFFFFFll)
            return false;
        bits = std::uint32_t(value);
        return true;
    }
    float value = 0;
    if (TextScan::parseFloat(word.data(), end, value) != end)
        return false;
    bits = std::bit_cast<std::uint32_t>(value);
    return true;
}

// Parses whole lines into `piece` and changes nothing else. On a fault it points Fault at the
// start of the line, gives the reason in Why and stops; the points of earlier lines stay in the
// piece.
void parsePiece(std::span<const char> text, const THeader& header, TCloudPiece& piece) {
    const char* p = text.data();
    const char* const end = p + text.size();
    // The first value of each field, by field number. The colour is kept apart in `colour`, since
    // its word stands for bits and not for a quantity.
    std::vector<double> values(header.Fields.size());
    std::uint32_t colour = 0;
    while (p < end) {
        const char* next = TextScan::nextLine(p, end);
        const char* stop = next;
        while (stop > p && (stop[-1] == '\n' || stop[-1] == '\r'))
            --stop;
        const char* q = TextScan::skipSpaces(p, stop);
        // Blank lines and comments between points are no points and do not count towards POINTS.
        if (q == stop || *q == '#') {
            p = next;
            continue;
        }
        for (std::size_t f = 0; f < header.Fields.size(); ++f) {
            // Every one of a field's COUNT words must be there, even those not parsed, or the next
            // field would start at the wrong word.
            for (unsigned c = 0; c < header.Fields[f].Count; ++c) {
                q = TextScan::skipSpaces(q, stop);
                const char* wordEnd = q;
                while (wordEnd < stop && !TextScan::isSpace(*wordEnd))
                    ++wordEnd;
                if (wordEnd == q) {
                    piece.Fault = p;
                    piece.Why = "fewer numbers than the fields have";
                    return;
                }
                const std::string_view word(q, std::size_t(wordEnd - q));
                bool good = true;
                if (c == 0 && int(f) == header.Colour)
                    good = colourOfText(word, colour);
                else if (c == 0)
                    good = TextScan::parseDouble(q, wordEnd, values[f]) == wordEnd;
                else
                    good = true; // further values of a field are passed over
                if (!good) {
                    piece.Fault = p;
                    piece.Why = "\"" + std::string(word.substr(0, 40)) + "\" is not a number";
                    return;
                }
                q = wordEnd;
            }
        }
        if (TextScan::skipSpaces(q, stop) != stop) {
            piece.Fault = p;
            piece.Why = "more numbers than the fields have";
            return;
        }
        // Values are parsed as doubles and narrowed to float only here, when the line has proved
        // whole, so a faulty line leaves no half-added point.
        const auto at = [&](int f) { return float(values[std::size_t(f)]); };
        piece.Positions.push_back({at(header.X), at(header.Y), at(header.Z)});
        if (header.Colour >= 0)
            piece.Colours.push_back(colourOf(colour));
        if (header.Normal[0] >= 0)
            piece.Normals.push_back(
                {at(header.Normal[0]), at(header.Normal[1]), at(header.Normal[2])});
        p = next;
    }
}

void readAscii(TMeshInput& input, const THeader& header, const TReadOptions& options,
               TPointCloud& cloud) {
    const char* const begin = reinterpret_cast<const char*>(input.Bytes().data());
    ReadTextCloud(
        input, begin + header.DataStart, header.DataLine, options,
        [&header](std::span<const char> text, TCloudPiece& piece) {
            parsePiece(text, header, piece);
        },
        cloud);
    // The number of points is known only once the text is parsed, so the header's count is checked
    // afterwards, and must match exactly.
    if (cloud.Size() != header.Points)
        fail(cloud.Size() < header.Points
                 ? "cut short: " + std::to_string(cloud.Size()) + " of " +
                       std::to_string(header.Points) + " points present"
                 : "it holds " + std::to_string(cloud.Size()) + " points, and its header says " +
                       std::to_string(header.Points));
}

} // namespace

// The header decides everything: which reader runs, where the data starts and which arrays are
// filled.
TPointCloud ReadPcdPoints(TMeshInput& input, const TReadOptions& options) {
    const THeader header = readHeader(input.Bytes());
    TPointCloud cloud;
    switch (header.Data) {
    case TData::Ascii:
        readAscii(input, header, options, cloud);
        break;
    case TData::Binary:
        readBinary(input, header, options, cloud);
        break;
    case TData::Compressed:
        readCompressed(input, header, options, cloud);
        break;
    }
    // Organised: its rows and columns kept, where they hold its points.
    cloud.Width = header.Width;
    cloud.Height = header.Height;
    // Asked only after both sizes are set, since the cloud is judged by its own members; sizes
    // that do not fit its points are cleared together.
    if (!cloud.Organised())
        cloud.Width = cloud.Height = 0;
    return cloud;
}

TFaceArray ReadPcd(TMeshInput& input, const TReadOptions& options) {
    return ReadAsCloud(ReadPcdPoints, input, options);
}
