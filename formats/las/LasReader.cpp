// LAS: a public header block (227 bytes in 1.0 to 1.2, 235 in 1.3, 375
// in 1.4), variable-length records we pass over, then the point records
// from the header's offset, each of the header's record length (at least
// its point format's). A record begins with X, Y and Z as 32-bit whole
// numbers; colours (red, green, blue as 16-bit numbers) are at 20 in
// formats 2, at 28 in 3 and 5, at 30 in 7, 8 and 10. Other fields
// (intensity, returns, classes, GPS time, waveforms) are passed over.
//
// Colours are meant to fill 16 bits, but many writers put bytes in them:
// where no colour among the first 65,536 points is over 255 they are taken
// as bytes, otherwise their high bytes are.
#include "formats/las/Las.h"

#include "formats/CloudRead.h"
#include "formats/Formats.h"
#include "formats/ReadLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& why) {
    throw TMeshError(why);
}

template <class T> T at(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Each point format's least record and where its colour is (0: none).
struct TPointFormat {
    std::size_t Bytes, Colour;
};
constexpr TPointFormat PointFormats[] = {{20, 0}, {28, 0},  {26, 20}, {34, 28}, {57, 0}, {63, 28},
                                         {30, 0}, {36, 30}, {38, 30}, {59, 0},  {67, 30}};

std::string numbers(const double (&values)[3]) {
    char text[96];
    std::snprintf(text, sizeof text, "%.10g, %.10g, %.10g", values[0], values[1], values[2]);
    return text;
}

} // namespace

TPointCloud ReadLasPoints(TMeshInput& input, const TReadOptions& options) {
    const std::span<const std::byte> bytes = input.Bytes();
    const std::byte* const file = bytes.data();
    if (bytes.size() < 4 || std::memcmp(file, "LASF", 4) != 0)
        fail("it does not begin with LASF, as LAS files do");
    if (bytes.size() < 227)
        fail("cut short: its header is " + std::to_string(bytes.size()) + " of 227 bytes");
    const unsigned major = at<std::uint8_t>(file + 24), minor = at<std::uint8_t>(file + 25);
    const std::size_t headerSize = at<std::uint16_t>(file + 94);
    const std::uint64_t dataStart = at<std::uint32_t>(file + 96);
    const unsigned format = at<std::uint8_t>(file + 104);
    const std::size_t record = at<std::uint16_t>(file + 105);
    // LASzip marks its files by the point format's two high bits.
    if (format & 0xC0)
        fail("compressed LAS (LAZ) is not read: convert it to LAS first");
    if (major != 1 || minor > 4)
        fail("it is LAS " + std::to_string(major) + "." + std::to_string(minor) +
             "; versions 1.0 to 1.4 are read");
    if (format > 10)
        fail("its point format is " + std::to_string(format) + "; formats 0 to 10 are read");
    const TPointFormat& layout = PointFormats[format];
    if (record < layout.Bytes)
        fail("its point records are " + std::to_string(record) + " bytes, and point format " +
             std::to_string(format) + " has " + std::to_string(layout.Bytes));
    if (headerSize < 227 || headerSize > bytes.size())
        fail("its header says it is " + std::to_string(headerSize) + " bytes");
    if (dataStart < headerSize)
        fail("its points begin at byte " + std::to_string(dataStart) + ", inside its header of " +
             std::to_string(headerSize) + " bytes");
    if (dataStart > bytes.size())
        fail("its points begin at byte " + std::to_string(dataStart) + ", past the end of the file (" +
             std::to_string(bytes.size()) + " bytes)");
    std::uint64_t count = at<std::uint32_t>(file + 107);
    if (minor >= 4 && headerSize >= 375)
        if (const auto wide = at<std::uint64_t>(file + 247); wide != 0)
            count = wide;
    if (count == 0)
        fail("the file holds no points");
    double scale[3], offset[3], box[6]; // max x, min x, max y, min y, max z, min z
    for (int i = 0; i < 3; ++i) {
        scale[i] = at<double>(file + 131 + 8 * i);
        offset[i] = at<double>(file + 155 + 8 * i);
    }
    for (int i = 0; i < 6; ++i)
        box[i] = at<double>(file + 179 + 8 * i);
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(scale[i]) || scale[i] == 0 || !std::isfinite(offset[i]))
            fail("its scale and offset are " + numbers(scale) + " and " + numbers(offset));

    const std::uint64_t points = PointsHeld(count, bytes.size() - dataStart, record, options);
    const std::byte* const data = file + dataStart;
    const auto coordinate = [&](std::uint64_t i, int axis) {
        return double(at<std::int32_t>(data + i * record + 4 * std::size_t(axis))) * scale[axis] +
               offset[axis];
    };

    TPointCloud cloud;
    // Held about the centre of the header's box, or about the first point
    // where the box is not one that holds it.
    for (int axis = 0; axis < 3; ++axis) {
        const double high = box[2 * axis], low = box[2 * axis + 1];
        const double first = coordinate(0, axis);
        cloud.Origin[std::size_t(axis)] =
            std::isfinite(high) && std::isfinite(low) && low <= first && first <= high
                ? low + (high - low) / 2
                : first;
    }
    bool wideColours = false;
    if (layout.Colour != 0)
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(points, 65536) && !wideColours; ++i)
            for (int c = 0; c < 3; ++c)
                wideColours = wideColours ||
                              at<std::uint16_t>(data + i * record + layout.Colour + 2 * c) > 255;

    cloud.Positions.resize(points);
    if (layout.Colour != 0)
        cloud.Colours.resize(points);
    ForEachPointRun(
        points, input, options, [&](std::uint64_t i) { return dataStart + i * record; },
        [&](std::uint64_t first, std::uint64_t run) {
            const double origin[3] = {cloud.Origin[0], cloud.Origin[1], cloud.Origin[2]};
            for (std::uint64_t i = first; i < first + run; ++i) {
                const std::byte* p = data + i * record;
                cloud.Positions[i] = {
                    float(double(at<std::int32_t>(p)) * scale[0] + offset[0] - origin[0]),
                    float(double(at<std::int32_t>(p + 4)) * scale[1] + offset[1] - origin[1]),
                    float(double(at<std::int32_t>(p + 8)) * scale[2] + offset[2] - origin[2])};
                if (layout.Colour != 0) {
                    std::uint8_t rgb[3];
                    for (int c = 0; c < 3; ++c) {
                        const unsigned value = at<std::uint16_t>(p + layout.Colour + 2 * c);
                        rgb[c] = std::uint8_t(wideColours ? value >> 8 : std::min(value, 255u));
                    }
                    cloud.Colours[i] = {rgb[0], rgb[1], rgb[2], 255};
                }
            }
        });

    // Colour fields all zero (a scanner without a camera fills them so) are
    // no colours: the points are drawn as a cloud without any is, not black.
    const bool allZero =
        layout.Colour != 0 && std::all_of(cloud.Colours.begin(), cloud.Colours.end(),
                                          [](const TCornerColour& c) { return (c.r | c.g | c.b) == 0; });
    if (allZero)
        cloud.Colours = TGrowingArray<TCornerColour>();
    cloud.ZUp = true;
    cloud.About.push_back("LAS " + std::to_string(major) + "." + std::to_string(minor) +
                          ", point format " + std::to_string(format));
    if (allZero)
        cloud.About.push_back("Colours: all zero in the file, drawn without them");
    cloud.About.push_back("Points in the header: " + WithThousands(count));
    cloud.About.push_back("Scale: " + numbers(scale));
    cloud.About.push_back("Offset: " + numbers(offset));
    return cloud;
}

TFaceArray ReadLas(TMeshInput& input, const TReadOptions& options) {
    return ReadAsCloud(ReadLasPoints, input, options);
}
