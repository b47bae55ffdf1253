/*
 * Writes a point cloud as text, a line of column names and then a line a point. Which columns
 * appear is settled once from the cloud, so the names and every line agree. The optional colours
 * and normals run parallel to the positions, and all are read by the same index.
 */
#include "formats/xyz/Xyz.h"

#include "formats/MeshOutput.h"

#include <charconv>
#include <string>

namespace {

// to_chars ignores the locale, so the decimal point is never a comma, which would split the number
// when read back. It adds no closing NUL; the returned pointer marks the end.
template <class T> void appendNumber(std::string& text, T value) {
    char digits[32];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

} // namespace

void WriteXyz(const TPointCloud& cloud, const std::filesystem::path& output) {
    const bool colours = !cloud.Colours.empty(), normals = !cloud.Normals.empty();
    const bool placed = Placed(cloud);
    TBufferedOutput out(output);
    std::string& text = out.Buffer();
    text += "//X Y Z";
    text += colours ? " R G B" : "";
    text += normals ? " Nx Ny Nz" : "";
    text += '\n';
    for (std::size_t i = 0; i < cloud.Size(); ++i) {
        const TPoint3& p = cloud.Positions[i];
        const float position[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (axis != 0)
                text += ' ';
            // A placed cloud keeps its origin apart from its float positions, so each coordinate
            // is joined with its axis of the origin here.
            if (placed)
                appendNumber(text,
                             PlacedCoordinate(cloud.Origin[std::size_t(axis)], position[axis]));
            else
                appendNumber(text, position[axis]);
        }
        if (colours) {
            // The colour's fourth component has no column and is not written.
            const TCornerColour& c = cloud.Colours[i];
            for (const unsigned value : {unsigned(c.r), unsigned(c.g), unsigned(c.b)}) {
                text += ' ';
                appendNumber(text, value);
            }
        }
        if (normals) {
            const TPoint3& n = cloud.Normals[i];
            for (const float value : {n.x, n.y, n.z}) {
                text += ' ';
                appendNumber(text, value);
            }
        }
        text += '\n';
        out.Spill();
    }
    out.Commit();
}
