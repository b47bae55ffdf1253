/*
 * Generates test geometry, a checker picture and point clouds from formulas alone, so the same
 * arguments describe the same sample each time. MakeTorus is the base for MakeRing, which tips and
 * shifts its triangles, while FlatShaded takes triangles from any source and replaces their
 * normals. WriteTorusPly works out its own torus with shared, indexed vertices and streams it to
 * disk. MakeCheckerPpm and LasBytes return whole files as byte strings, the latter from a cloud
 * such as MakeCloud builds.
 */
#include "samples/SampleModels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace {

TFaceVertex vertex(float x, float y, float z, float nx, float ny, float nz, float s, float t) {
    TFaceVertex v;
    v.Position = {x, y, z};
    v.Normal = {nx, ny, nz};
    v.TexCoord = {s, t};
    return v;
}

} // namespace

std::vector<TFace> MakeTorus(int around, int across, float ringRadius, float tubeRadius) {
    const auto at = [&](int i, int j) {
        // The last ring's and the last column's positions and normals are
        // the first's, bit for bit, so the seams are closed; only the
        // texture coordinates run on to 1.
        const double u = 2 * std::numbers::pi * (i % around) / around,
                     v = 2 * std::numbers::pi * (j % across) / across;
        const double nx = std::cos(v) * std::cos(u), ny = std::cos(v) * std::sin(u),
                     nz = std::sin(v);
        const double r = ringRadius + tubeRadius * std::cos(v);
        return vertex(float(r * std::cos(u)), float(r * std::sin(u)), float(tubeRadius * nz),
                      float(nx), float(ny), float(nz), float(i) / float(around),
                      float(j) / float(across));
    };
    std::vector<TFace> faces;
    faces.reserve(std::size_t(2 * around * across));
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            // The corners of one grid cell: i + 1 steps along the ring, j + 1 round the tube. Both
            // triangles start at a and run counter-clockwise seen from outside, so their winding
            // agrees with the outward normals.
            const TFaceVertex a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1),
                              d = at(i, j + 1);
            faces.push_back({{a, b, c}});
            faces.push_back({{a, c, d}});
        }
    return faces;
}

std::vector<TFace> MakeRing(int around, int across) {
    std::vector<TFace> faces = MakeTorus(around, across);
    const double tip = -55 * std::numbers::pi / 180, c = std::cos(tip), s = std::sin(tip);
    const float back = 0.9f; // behind the origin
    for (TFace& face : faces)
        for (TFaceVertex& v : face.Vertices) {
            // Copies are taken first because y is overwritten before z is worked out from it.
            // Positions and normals turn by the same angle, but only positions are shifted, since
            // a normal is a direction.
            const float y = v.Position.y, z = v.Position.z, ny = v.Normal.y, nz = v.Normal.z;
            v.Position.y = float(c * y - s * z);
            v.Position.z = float(s * y + c * z) - back;
            v.Normal.y = float(c * ny - s * nz);
            v.Normal.z = float(s * ny + c * nz);
        }
    return faces;
}

std::vector<TFace> FlatShaded(std::vector<TFace> faces) {
    for (TFace& face : faces) {
        const auto& p0 = face.Vertices[0].Position;
        const auto& p1 = face.Vertices[1].Position;
        const auto& p2 = face.Vertices[2].Position;
        const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
        const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
        double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // A triangle without area has a zero cross product; skipping the division leaves it a zero
        // normal instead of NaN.
        if (const double length = std::sqrt(nx * nx + ny * ny + nz * nz); length > 0)
            nx /= length, ny /= length, nz /= length;
        for (TFaceVertex& v : face.Vertices)
            v.Normal = {float(nx), float(ny), float(nz)};
    }
    return faces;
}

std::vector<TFace> MakeCube() {
    // Each side: its outward normal and the two axes that run right and up
    // across it as seen from outside.
    struct Side {
        std::array<float, 3> n, right, up;
    };
    // In each row right x up equals n, which is what makes the two triangles below wind
    // counter-clockwise seen from outside. An edited row has to keep this.
    const Side sides[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    const float h = 0.8f;
    std::vector<TFace> faces;
    for (const Side& side : sides) {
        // Corner at (a, b) in the side's right/up axes, a and b in {-1, 1};
        // t runs downward because t = 0 is the picture's top edge.
        const auto corner = [&](float a, float b) {
            float p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = h * (side.n[k] + a * side.right[k] + b * side.up[k]);
            return vertex(p[0], p[1], p[2], side.n[0], side.n[1], side.n[2], (a + 1) / 2,
                          (1 - b) / 2);
        };
        const TFaceVertex bl = corner(-1, -1), br = corner(1, -1), tr = corner(1, 1),
                          tl = corner(-1, 1);
        faces.push_back({{bl, br, tr}});
        faces.push_back({{bl, tr, tl}});
    }
    return faces;
}

std::string MakeCheckerPpm(int size) {
    std::string ppm = "P6\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n";
    // The size must be at least 8, because square is a divisor below, and a multiple of 8 to give
    // exactly 8 squares a side: 64 gives squares of 8 pixels.
    const int square = size / 8;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int row = y / square, column = x / square;
            // A hue per row of squares, light and dark squares alternating.
            const double hue = row / 8.0 * 2 * std::numbers::pi;
            const double light = (row + column) % 2 == 0 ? 1.0 : 0.45;
            for (int k = 0; k < 3; ++k) {
                // The three channels are cosines a third of a turn apart, and c stays within 0.2
                // to 1, so the product fits a byte. A light square in row 0 has c = 1, 0.4, 0.4,
                // giving 255, 102, 102.
                const double c = 0.6 + 0.4 * std::cos(hue - k * 2 * std::numbers::pi / 3);
                ppm += char(static_cast<unsigned char>(std::lround(255 * c * light)));
            }
        }
    return ppm;
}

void WriteTorusPly(const std::string& path, int around, int across, bool colours) {
    // The header fixes the layout of everything after it: property order, types and both counts
    // must match the loops below. Numbers are written as they lie in memory, so the declared
    // little-endian format holds on a little-endian machine.
    std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                       std::to_string(around * across) +
                       "\nproperty float x\nproperty float y\nproperty float z\n";
    if (colours)
        text += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    text += "element face " + std::to_string(2 * around * across) +
            "\nproperty list uchar int vertex_indices\nend_header\n";
    std::ofstream out(path, std::ios::binary);
    out << text;
    constexpr double pi = 3.14159265358979323846;
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const double u = 2 * pi * i / around, v = 2 * pi * j / across;
            const float p[3] = {float((1 + 0.4 * std::cos(v)) * std::cos(u)),
                                float((1 + 0.4 * std::cos(v)) * std::sin(u)),
                                float(0.4 * std::sin(v))};
            out.write(reinterpret_cast<const char*>(p), sizeof p);
            if (colours) {
                const unsigned char c[3] = {static_cast<unsigned char>(i * 255 / around),
                                            static_cast<unsigned char>(j * 255 / across),
                                            static_cast<unsigned char>(128)};
                out.write(reinterpret_cast<const char*>(c), sizeof c);
            }
        }
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            // Vertices were written row by row, so (i, j) has index i * across + j. The remainders
            // join the last row and column to the first without duplicate vertices: with around 4,
            // across 3, i 3 and j 2, the corners are 11, 2, 0 and 9.
            const int a = i * across + j, b = (i + 1) % around * across + j,
                      c = (i + 1) % around * across + (j + 1) % across,
                      d = i * across + (j + 1) % across;
            for (const std::array<int, 3> t : {std::array<int, 3>{a, b, c}, {a, c, d}}) {
                const unsigned char n = 3;
                out.write(reinterpret_cast<const char*>(&n), 1);
                out.write(reinterpret_cast<const char*>(t.data()), sizeof t);
            }
        }
    // Flushing pushes out what is still buffered, so a late write error shows here; a failed open
    // or earlier write also leaves the stream failed and is reported by this one test.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

TPointCloud MakeCloud(std::uint64_t points, bool colours) {
    TPointCloud cloud;
    cloud.Positions.resize(points);
    if (colours)
        cloud.Colours.resize(points);
    // The smallest square grid that holds all points: 10 points give a side of 4, filled as rows
    // of 4, 4 and 2. That keeps u and v below 1. With no points side is 0, but the loop that
    // divides by it does not run.
    const auto side = std::uint64_t(std::ceil(std::sqrt(double(points))));
    for (std::uint64_t i = 0; i < points; ++i) {
        const float u = float(i % side) / float(side), v = float(i / side) / float(side);
        const float height = std::sin(6 * u) * std::cos(4 * v);
        cloud.Positions[i] = {10 * u - 5, height, 10 * v - 5};
        if (colours)
            cloud.Colours[i] = {std::uint8_t(255 * u), std::uint8_t(255 * v),
                                std::uint8_t(127 + 127 * height), 255};
    }
    return cloud;
}

namespace {

// Copies the value's bytes, as many offsets used here are not aligned for their type. T sets how
// many bytes are written, so callers cast to the field's width; the caller also ensures that the
// field lies inside the string.
template <class T> void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

} // namespace

std::string LasBytes(const TPointCloud& cloud, int minor, int format, double scale,
                     const std::array<double, 3>& offset, int colourScale) {
    static constexpr std::uint16_t records[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    // Where the colour starts within a record, by format. 0 can stand for no colour because the
    // coordinates occupy the first 12 bytes.
    static constexpr std::uint16_t colourAt[] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};
    const std::uint16_t headerSize = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
    const std::uint16_t record = records[format];
    // Sized once for header and records and filled with zeros, so any field not set below reads as
    // 0.
    std::string bytes(headerSize + cloud.Size() * record, '\0');
    bytes.replace(0, 4, "LASF");
    put(bytes, 24, std::uint8_t(1));
    put(bytes, 25, std::uint8_t(minor));
    put(bytes, 94, headerSize);
    put(bytes, 96, std::uint32_t(headerSize));
    put(bytes, 104, std::uint8_t(format));
    put(bytes, 105, record);
    // From format 6 on the 32-bit count stays 0 and the 64-bit one at 247 carries the number. That
    // field is written only for minor 4 and up, whose header is long enough; in a 227-byte header
    // it would fall among the points.
    put(bytes, 107, std::uint32_t(format >= 6 ? 0 : cloud.Size()));
    if (minor >= 4)
        put(bytes, 247, std::uint64_t(cloud.Size()));
    double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
    for (std::size_t i = 0; i < cloud.Size(); ++i) {
        const TPoint3& p = cloud.Positions[i];
        const double at[3] = {p.x, p.y, p.z};
        char* out = bytes.data() + headerSize + i * record;
        for (int axis = 0; axis < 3; ++axis) {
            // The offset is not subtracted first, so it moves the cloud: 1.234 at scale 0.01 is
            // stored as 123 and, with offset 100, reads back as 101.23. The quotient has to fit 32
            // bits.
            const auto whole = std::int32_t(std::lround(at[axis] / scale));
            std::memcpy(out + 4 * axis, &whole, 4);
            // The box is taken from the rounded, placed value, so it matches what a reader
            // computes from the record.
            const double placed = whole * scale + offset[std::size_t(axis)];
            low[axis] = std::min(low[axis], placed);
            high[axis] = std::max(high[axis], placed);
        }
        if (colourAt[format] != 0 && !cloud.Colours.empty()) {
            const TCornerColour& c = cloud.Colours[i];
            const std::uint8_t rgb[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k) {
                // The default scale of 257 spreads a byte over the full 16 bits: 255 x 257 =
                // 65535. A larger scale would wrap for bright colours.
                const auto value = std::uint16_t(rgb[k] * colourScale);
                std::memcpy(out + colourAt[format] + 2 * k, &value, 2);
            }
        }
    }
    // Written after the loop because the box is known only then. Each axis stores its high value
    // before its low one, 16 bytes per pair.
    for (int axis = 0; axis < 3; ++axis) {
        put(bytes, std::size_t(131 + 8 * axis), scale);
        put(bytes, std::size_t(155 + 8 * axis), offset[std::size_t(axis)]);
        put(bytes, std::size_t(179 + 16 * axis), high[axis]);
        put(bytes, std::size_t(187 + 16 * axis), low[axis]);
    }
    return bytes;
}
