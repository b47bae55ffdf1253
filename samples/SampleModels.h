#pragma once

#include "model/Face.h"

#include <cstdint>
#include <string>
#include <vector>

// A torus around the z axis, centred on the origin: `around` segments along
// the ring, `across` around the tube, 2 x around x across triangles, with
// smooth unit normals and texture coordinates that wrap the picture once
// around the ring and once around the tube. Its seams are closed: faces
// that meet there share their corners' positions and normals bit for bit.
std::vector<TFace> MakeTorus(int around, int across, float ringRadius = 1.0f,
                             float tubeRadius = 0.4f);

// The sample torus made to be seen whole as a KRV file opens (the view
// 1.2 times the farthest corner's distance from the origin, looking at
// the origin down -z): tipped 55 degrees about x, so its ring shows as an
// ellipse with its hole open, and moved 0.9 back behind the origin, which
// puts the eye far enough away to see all of it.
std::vector<TFace> MakeRing(int around = 48, int across = 24);

// The same faces flat-shaded: each corner gets its face's unit normal, so
// no two faces share a corner.
std::vector<TFace> FlatShaded(std::vector<TFace> faces);

// A cube of side 1.6 centred on the origin, 12 triangles, flat normals, the
// whole picture on each side, upright when the side is seen from outside.
std::vector<TFace> MakeCube();

// A torus of `around` x `across` vertices and twice as many triangles as a
// binary PLY file, each vertex coloured by where it lies (with `colours`),
// or not. Throws std::runtime_error where it cannot be written.
void WriteTorusPly(const std::string& path, int around, int across, bool colours);

// A checker picture of `size` x `size` pixels, 8 x 8 squares, each row of
// squares in its own hue, as a binary Netpbm (P6) file.
std::string MakeCheckerPpm(int size);

#include "model/PointCloud.h"

// A scan-like cloud of `points` points on a wavy sheet 10 wide, 10 deep and
// about 2 high (the sheet's height along y), each coloured by where it
// lies where `colours` is set.
TPointCloud MakeCloud(std::uint64_t points, bool colours);

// `cloud` as the bytes of a LAS file of version 1.`minor` and point
// format `format` (0 to 10): each coordinate the whole number of `scale`
// nearest it, about `offset`; the header's box that of the points; colours
// where the format has them, as 16-bit numbers (bytes times `colourScale`).
std::string LasBytes(const TPointCloud& cloud, int minor, int format, double scale,
                     const std::array<double, 3>& offset, int colourScale = 257);
