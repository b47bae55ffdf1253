// Text points: one point a line, its numbers apart by spaces, tabs, commas
// or semicolons. Lines that are empty or begin with '#' or "//" are passed
// over; a first line of one number is the count of points, as .pts files
// begin (not trusted: the points are counted as read). What the columns hold:
//  - a first line of names says it: x, y and z; r, g and b (or red, green,
//    blue); nx, ny and nz (or normal_x ...); other names are passed over.
//    "//X,Y,Z,R,G,B" (CloudCompare's header) is taken as names too, its
//    colours bytes from 0 to 255;
//  - otherwise by their count: 3 are x y z; 4 x y z and an intensity;
//    6 x y z and three more; 7 x y z, an intensity and three more (the .pts
//    layout), or x y z, three colours and an alpha the same at every point
//    or an intensity out of a colour's range (as CloudCompare writes them);
//    9 or more x y z and three and three more. Each three more are
//    colours or normals as the first thousand points show them: whole
//    numbers from 0 to 255 are colour bytes, directions of unit length
//    normals, numbers from 0 to 1 otherwise colours as fractions, anything
//    else normals.
// Colours as numbers over 1 are bytes (0 to 255), otherwise fractions of 1.
// Every line must have as many numbers as the first; a line that does not,
// or holds something that is not a number, is refused by its number.
#include "formats/xyz/Xyz.h"

#include "formats/CloudRead.h"
#include "formats/Formats.h"
#include "formats/TextScan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

bool isSeparator(char c) {
    return TextScan::isSpace(c) || c == ',' || c == ';';
}

// A line's fields, apart by separators (a run of them counts as one).
std::vector<std::string_view> fieldsOf(const char* p, const char* end) {
    std::vector<std::string_view> fields;
    while (p < end) {
        while (p < end && isSeparator(*p))
            ++p;
        const char* start = p;
        while (p < end && !isSeparator(*p))
            ++p;
        if (p > start)
            fields.emplace_back(start, std::size_t(p - start));
    }
    return fields;
}

// The line without its line end.
const char* lineEnd(const char* p, const char* next) {
    while (next > p && (next[-1] == '\n' || next[-1] == '\r'))
        --next;
    return next;
}

bool passedOver(const char* p, const char* end) {
    p = TextScan::skipSpaces(p, end);
    return p == end || *p == '#' || (end - p >= 2 && p[0] == '/' && p[1] == '/');
}

bool isNumber(std::string_view field) {
    float value = 0;
    const char* end = field.data() + field.size();
    return TextScan::parseFloat(field.data(), end, value) == end;
}

// What the columns hold: the column of each datum, or none.
struct TColumns {
    std::size_t Count = 0; // numbers a line
    int X = -1, Y = -1, Z = -1;
    std::array<int, 3> Colour = {-1, -1, -1};
    std::array<int, 3> Normal = {-1, -1, -1};
    bool ColourBytes = false; // colours from 0 to 255 (otherwise 0 to 1)
    bool HasColours() const { return Colour[0] >= 0; }
    bool HasNormals() const { return Normal[0] >= 0; }
};

// The columns a first line of names gives.
TColumns columnsNamed(const std::vector<std::string_view>& names) {
    TColumns columns;
    columns.Count = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = LowerCase(names[i]);
        while (!name.empty() && name.front() == '/')
            name.erase(0, 1);
        const int column = int(i);
        if (name == "x")
            columns.X = column;
        else if (name == "y")
            columns.Y = column;
        else if (name == "z")
            columns.Z = column;
        else if (name == "r" || name == "red")
            columns.Colour[0] = column;
        else if (name == "g" || name == "green")
            columns.Colour[1] = column;
        else if (name == "b" || name == "blue")
            columns.Colour[2] = column;
        else if (name == "nx" || name == "normal_x")
            columns.Normal[0] = column;
        else if (name == "ny" || name == "normal_y")
            columns.Normal[1] = column;
        else if (name == "nz" || name == "normal_z")
            columns.Normal[2] = column;
    }
    if (columns.X < 0 || columns.Y < 0 || columns.Z < 0)
        fail("the names of its columns have no x, y and z");
    // A colour or normal is read whole or not at all.
    if (std::count(columns.Colour.begin(), columns.Colour.end(), -1) != 0)
        columns.Colour = {-1, -1, -1};
    if (std::count(columns.Normal.begin(), columns.Normal.end(), -1) != 0)
        columns.Normal = {-1, -1, -1};
    return columns;
}

enum class TKind { Colour, Normal };

// What three columns from `first` hold, as the sample of lines shows them.
TKind kindOf(const std::vector<std::vector<float>>& sample, std::size_t first, bool& bytes) {
    bool whole = true, unit = true, anyOverOne = false, unitLength = true;
    for (const std::vector<float>& line : sample) {
        double length = 0;
        for (std::size_t c = first; c < first + 3; ++c) {
            const float v = line[c];
            whole = whole && v >= 0 && v <= 255 && v == std::floor(v);
            unit = unit && v >= 0 && v <= 1;
            anyOverOne = anyOverOne || v > 1;
            length += double(v) * double(v);
        }
        unitLength = unitLength && std::abs(std::sqrt(length) - 1) < 0.01;
    }
    bytes = whole && anyOverOne;
    // Directions of unit length at every point are normals, even where
    // they all lie from 0 to 1.
    return bytes || (unit && !unitLength) ? TKind::Colour : TKind::Normal;
}

// The columns by their count, and the sample's values.
TColumns columnsCounted(std::size_t count, const std::vector<std::vector<float>>& sample,
                        std::uint64_t line) {
    TColumns columns;
    columns.Count = count;
    if (count < 3)
        fail("line " + std::to_string(line) + ": " + std::to_string(count) +
             (count == 1 ? " number" : " numbers") + ", fewer than a point's x, y and z");
    columns.X = 0;
    columns.Y = 1;
    columns.Z = 2;
    std::vector<std::size_t> threes; // where each three more begin
    if (count == 6 || count == 8) {
        threes = {3};
    } else if (count == 7) {
        // x y z r g b a (as CloudCompare writes it: an alpha the same at
        // every point) or x y z r g b and an intensity beyond a colour's
        // range; otherwise x y z, an intensity and r g b (the .pts layout).
        bool bytes = false;
        const bool first = kindOf(sample, 3, bytes) == TKind::Colour;
        const bool last = kindOf(sample, 4, bytes) == TKind::Colour;
        const bool alpha =
            !sample.empty() && (sample[0][6] == 255 || sample[0][6] == 1) &&
            std::all_of(sample.begin(), sample.end(),
                        [&](const std::vector<float>& values) { return values[6] == sample[0][6]; });
        threes = {first && (!last || alpha) ? std::size_t(3) : std::size_t(4)};
    } else if (count >= 9) {
        threes = {3, 6};
    }
    for (const std::size_t first : threes) {
        bool bytes = false;
        const TKind kind = kindOf(sample, first, bytes);
        std::array<int, 3>& into = kind == TKind::Colour ? columns.Colour : columns.Normal;
        if (into[0] >= 0)
            continue; // the first three of a kind are taken
        into = {int(first), int(first + 1), int(first + 2)};
        if (kind == TKind::Colour)
            columns.ColourBytes = bytes;
    }
    return columns;
}

// How many numbers the line holds, the first `count` of them into
// `values`; -1 where a field is not a number.
long numbersOf(const char* p, const char* end, std::size_t count, float* values) {
    long found = 0;
    for (;;) {
        while (p < end && isSeparator(*p))
            ++p;
        if (p == end)
            return found;
        float spare = 0;
        float& value = std::size_t(found) < count ? values[found] : spare;
        const char* next = TextScan::parseFloat(p, end, value);
        if (next == nullptr || (next < end && !isSeparator(*next)))
            return -1;
        ++found;
        p = next;
    }
}

void parsePiece(std::span<const char> text, const TColumns& columns, TCloudPiece& piece) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::vector<float> values(columns.Count + 1);
    const auto byte = [&](float v) {
        return columns.ColourBytes ? std::uint8_t(std::clamp(std::lround(v), 0L, 255L))
                                   : ColourByte(v);
    };
    while (p < end) {
        const char* next = TextScan::nextLine(p, end);
        const char* stop = lineEnd(p, next);
        if (!passedOver(p, stop)) {
            const long found = numbersOf(p, stop, columns.Count, values.data());
            if (found != long(columns.Count)) {
                piece.Fault = p;
                piece.Why = found < 0 ? std::string("something that is not a number")
                                      : std::to_string(found) + " numbers, not " +
                                            std::to_string(columns.Count) + " as the first point";
                return;
            }
            piece.Positions.push_back({values[std::size_t(columns.X)],
                                       values[std::size_t(columns.Y)],
                                       values[std::size_t(columns.Z)]});
            if (columns.HasColours())
                piece.Colours.push_back({byte(values[std::size_t(columns.Colour[0])]),
                                         byte(values[std::size_t(columns.Colour[1])]),
                                         byte(values[std::size_t(columns.Colour[2])]), 255});
            if (columns.HasNormals())
                piece.Normals.push_back({values[std::size_t(columns.Normal[0])],
                                         values[std::size_t(columns.Normal[1])],
                                         values[std::size_t(columns.Normal[2])]});
        }
        p = next;
    }
}

} // namespace

TPointCloud ReadTextPoints(TMeshInput& input, const TReadOptions& options) {
    const char* const begin = reinterpret_cast<const char*>(input.Bytes().data());
    const char* const end = begin + input.Bytes().size();
    const char* p = TextScan::skipByteOrderMark(begin, end);

    // The first lines: a count (.pts), names, and a sample of points.
    std::uint64_t line = 0, firstLine = 0, dataLine = 0;
    std::optional<TColumns> named;
    std::vector<std::vector<float>> sample;
    std::size_t count = 0;
    const char* data = nullptr; // where the points begin
    for (const char* q = p; q < end && sample.size() < 1000;) {
        const char* next = TextScan::nextLine(q, end);
        const char* stop = lineEnd(q, next);
        ++line;
        if (std::size_t(next - q) > MostCloudLineBytes)
            fail(LongLineReason(line, std::uint64_t(next - q)));
        const char* s = TextScan::skipSpaces(q, stop);
        if (passedOver(s, stop)) {
            // CloudCompare's "//X,Y,Z,R,G,B" names the columns.
            if (!named && data == nullptr && firstLine == 0 && stop - s > 2 && s[0] == '/') {
                const std::vector<std::string_view> names = fieldsOf(s + 2, stop);
                if (std::any_of(names.begin(), names.end(),
                                [](std::string_view n) { return LowerCase(n) == "x"; })) {
                    named = columnsNamed(names);
                    // CloudCompare names colours of 0 to 255 R, G and B.
                    named->ColourBytes = true;
                    firstLine = line;
                }
            }
            q = next;
            continue;
        }
        const std::vector<std::string_view> fields = fieldsOf(q, stop);
        const bool numbers = std::all_of(fields.begin(), fields.end(), isNumber);
        if (data == nullptr && !named && !numbers) {
            if (firstLine != 0)
                fail("line " + std::to_string(line) + ": something that is not a number");
            named = columnsNamed(fields);
            firstLine = line;
            q = next;
            continue;
        }
        if (!numbers)
            break; // refused by the parse below, with its line
        // A first line of one number is the count of points (.pts).
        if (data == nullptr && firstLine == 0 && fields.size() == 1) {
            firstLine = line; // the count of points
            q = next;
            continue;
        }
        if (data == nullptr) {
            data = q;
            dataLine = line;
            count = fields.size();
        }
        if (fields.size() != count)
            break;
        std::vector<float> values(count);
        for (std::size_t i = 0; i < count; ++i)
            TextScan::parseFloat(fields[i].data(), fields[i].data() + fields[i].size(), values[i]);
        sample.push_back(std::move(values));
        q = next;
    }
    if (data == nullptr)
        fail("the file holds no points");
    if (named && named->Count != count)
        fail("the first line names " + std::to_string(named->Count) +
             " columns, and the points have " + std::to_string(count) + " numbers");
    TColumns columns = named ? *named : columnsCounted(count, sample, dataLine);
    // Named colours are bytes where any is over 1.
    if (named && columns.HasColours())
        for (const std::vector<float>& values : sample)
            for (const int c : columns.Colour)
                columns.ColourBytes = columns.ColourBytes || values[std::size_t(c)] > 1;
    sample.clear();

    TPointCloud cloud;
    ReadTextCloud(
        input, data, TextScan::countLines(begin, data), options,
        [&columns](std::span<const char> text, TCloudPiece& piece) {
            parsePiece(text, columns, piece);
        },
        cloud);
    if (cloud.Empty())
        fail("the file holds no points");
    return cloud;
}

TFaceArray ReadXyz(TMeshInput& input, const TReadOptions& options) {
    return ReadAsCloud(ReadTextPoints, input, options);
}
