// Point clouds: text points, PLY files of vertices alone, PCD and LAS,
// read back as their points, colours and normals; broken files refused by
// their fault and line.
#include <QTest>

#include "formats/las/Las.h"
#include "formats/pcd/Pcd.h"
#include "formats/gltf/Gltf.h"
#include "formats/obj/Obj.h"
#include "formats/ReadLimits.h"
#include "formats/TextScan.h"
#include "formats/ply/Ply.h"
#include "formats/xyz/Xyz.h"
#include "samples/SampleModels.h"

#include <lzf.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// What a row of the table expects, as flat arrays so that a whole cloud compares in one step. The
// comparison of two vectors is exact, unlike QCOMPARE on two floats, so the rows use values that
// come through the readers without rounding.
struct TExpected {
    std::vector<float> Positions;      // x y z a point
    std::vector<std::uint8_t> Colours; // r g b a point; empty: none
    std::vector<float> Normals;        // x y z a point; empty: none
};

enum class TReader { Text, Pts, Ply, Pcd, Las, Obj };

// Reads `bytes` with the chosen reader. PCD, LAS and text readers return a cloud; PLY and OBJ
// return faces and put points into the cloud that the options point at. The options are taken by
// value because the pointers set below lead to locals, which must not stay behind in the caller's
// copy.
TPointCloud readCloud(const std::string& bytes, TReader reader, TReadOptions options = {}) {
    TMemoryInput input({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    if (reader == TReader::Pcd)
        return ReadPcdPoints(input, options);
    if (reader == TReader::Las)
        return ReadLasPoints(input, options);
    if (reader != TReader::Ply && reader != TReader::Obj)
        return ReadTextPoints(input, options);
    TPointCloud cloud;
    options.Cloud = &cloud;
    TModelLook look; // OBJ's vertex colours are read for a look
    options.Look = &look;
    const TFaceArray faces =
        reader == TReader::Ply ? ReadPly(input, options) : ReadObj(input, options);
    // The cloud alone would hide faces that were read beside it, so they are turned into a
    // failure. In refusesBrokenFiles this error would be caught too, but its text matches no row.
    if (!faces.empty())
        throw TMeshError("faces where points were expected");
    return cloud;
}

// A value's bytes in the given order.
template <class T> std::string bytesOf(T value, bool big = false) {
    // The copy has the byte order of the machine, so `big` gives big-endian bytes, and the default
    // little-endian ones, on a little-endian machine.
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));
    if (big)
        std::reverse(out.begin(), out.end());
    return out;
}

// Two points of 39 bytes each after a text header: three doubles (24), three colour bytes and
// three float normals (12). The tests that cut this file short count on that size.
std::string binaryPly(bool big) {
    std::string ply = std::string("ply\nformat ") +
                      (big ? "binary_big_endian" : "binary_little_endian") +
                      " 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
                      "property double z\nproperty uchar red\nproperty uchar green\n"
                      "property uchar blue\nproperty float nx\nproperty float ny\n"
                      "property float nz\nend_header\n";
    // Each position has an exact float value, so the doubles written here equal the floats in the
    // expected cloud.
    const double positions[] = {1.5, -2, 3, 4, 5, 6.25};
    const std::uint8_t colours[] = {255, 0, 10, 1, 2, 3};
    const float normals[] = {0, 0, 1, 0, -1, 0};
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c)
            ply += bytesOf(positions[p * 3 + c], big);
        // Single bytes have no byte order, so the colours are the same in both variants.
        for (int c = 0; c < 3; ++c)
            ply += char(colours[p * 3 + c]);
        for (int c = 0; c < 3; ++c)
            ply += bytesOf(normals[p * 3 + c], big);
    }
    return ply;
}

// The two points of binaryPly as a PCD file's header and records: x y z
// as `position` fields ("F 4", "F 8", "I 2" ...), a field of two values
// passed over, rgb typed `colourType`, and normals.
const char* const PcdFields = "FIELDS x y z skip rgb normal_x normal_y normal_z\n";

std::string pcdHeader(const std::string& data, const std::string& size, const std::string& type,
                      const std::string& colourType) {
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n" + std::string(PcdFields) +
           "SIZE " + size + " " + size + " " + size + " 2 4 4 4 4\nTYPE " + type + " " + type +
           " " + type + " I " + colourType +
           " F F F\nCOUNT 1 1 1 2 1 1 1 1\nWIDTH 2\nHEIGHT 1\n"
           "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS 2\nDATA " +
           data + "\n";
}

const double PcdPositions[] = {1.5, -2, 3, 4, 5, 6.25};
// Red, green and blue from the high byte down: 0xFF000A is (255, 0, 10) and 0x010203 is (1, 2, 3),
// as in binaryPly.
const std::uint32_t PcdColours[] = {0xFF000A, 0x010203};
const float PcdNormals[] = {0, 0, 1, 0, -1, 0};

// One value of field `f` (0 x, 1 y, 2 z, 3 skip, 4 rgb, 5.. normals) of
// point `p`, as `size` bytes.
std::string pcdValue(int f, int p, int size) {
    // Only the positions follow `size`; the remaining fields have the fixed widths that pcdHeader
    // declares.
    if (f < 3)
        return size == 8 ? bytesOf(PcdPositions[p * 3 + f])
                         : bytesOf(float(PcdPositions[p * 3 + f]));
    // Two values of two bytes, matching COUNT 2. A reader that took the field for a single value
    // would find rgb and the normals two bytes too early.
    if (f == 3)
        return bytesOf(std::int16_t(-7)) + bytesOf(std::int16_t(7));
    // The same four bytes serve whether the header types rgb as F or as U; only the declared type
    // differs between the files.
    if (f == 4)
        return bytesOf(PcdColours[p]);
    // Fields 5 to 7 are the normal's x, y and z: for point 1 and field 6 the index is 1 * 3 + 6 -
    // 5 = 4, which holds -1.
    return bytesOf(PcdNormals[p * 3 + f - 5]);
}

// Record by record: all eight fields of the first point, then those of the second. pcdCompressed
// nests the same loops the other way round.
std::string pcdBinary(int size) {
    std::string pcd = pcdHeader("binary", std::to_string(size), "F", "F");
    for (int p = 0; p < 2; ++p)
        for (int f = 0; f < 8; ++f)
            pcd += pcdValue(f, p, size);
    return pcd;
}

// Field by field, compressed with LZF (the library's own compressor).
std::string pcdCompressed() {
    // All x values come first, then all y values, and so on: 2 points of 32 bytes make 64 bytes.
    std::string records;
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 2; ++p)
            records += pcdValue(f, p, 4);
    // LZF can make short or varied data longer, and lzf_compress returns 0 when its output does
    // not fit, so the buffer has 64 bytes to spare.
    std::string packed(records.size() + 64, '\0');
    const unsigned size = lzf_compress(records.data(), unsigned(records.size()), packed.data(),
                                       unsigned(packed.size()));
    // The packed size comes first and the unpacked size second, four bytes each, directly after
    // the DATA line. The row with a wrong whole size relies on this order.
    return pcdHeader("binary_compressed", "4", "F", "U") + bytesOf(std::uint32_t(size)) +
           bytesOf(std::uint32_t(records.size())) + packed.substr(0, size);
}

// Two points with colours as a LAS file of version 1.`minor`, point
// format `format`, about an offset of (1000, 2000, 30).
std::string lasFile(int minor, int format, int colourScale = 257) {
    // The positions are multiples of the scale 0.25, so they survive storage as whole steps: 6.25
    // is 25 steps. With the offset added, the points are (1001.5, 1998, 33) and (1004, 2005,
    // 36.25). The default colourScale fills 16 bits, as 255 * 257 = 65535.
    TPointCloud cloud;
    const TPoint3 positions[] = {{1.5f, -2, 3}, {4, 5, 6.25f}};
    const TCornerColour colours[] = {{255, 0, 10, 255}, {1, 2, 3, 255}};
    cloud.Positions.append(positions, 2);
    cloud.Colours.append(colours, 2);
    return LasBytes(cloud, minor, format, 0.25, {1000, 2000, 30}, colourScale);
}

} // namespace

// Lets the test tables carry these types in their columns. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TReader)
Q_DECLARE_METATYPE(TExpected)

class TestClouds : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its _data twin by name and runs it once for each row, so the two
    // must be renamed together.
    void readsPoints_data();
    void readsPoints();
    void refusesBrokenFiles_data();
    void refusesBrokenFiles();
    void faultsNamedByLineAcrossPieces();
    void cutShortGivesItsPoints_data();
    void cutShortGivesItsPoints();
    void impossibleCountAlikeInTextAndBinary();
    void lineWithoutAnEndRefused();
    void lasColoursAllZeroAreNone();
    void lasHeldAboutItsCentre();
    void boundsOfALargeCloud();
    void gltfPointsAsACloud();
};

// Most rows describe the points (1, 2, 3) and (4, 5, 6) in different layouts, so a failing row
// points at the layout and not at the numbers.
void TestClouds::readsPoints_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<TReader>("reader");
    QTest::addColumn<TExpected>("expected");
    const std::vector<float> two = {1, 2, 3, 4, 5, 6};
    QTest::newRow("xyz") << std::string("1 2 3\n4 5 6\n") << TReader::Text
                         << TExpected{two, {}, {}};
    QTest::newRow("comments, tabs, CRLF, no last line end")
        << std::string("# a scan\r\n1\t2\t3\r\n\r\n  4 5 6") << TReader::Text
        << TExpected{two, {}, {}};
    QTest::newRow("colour bytes") << std::string("1 2 3 255 0 0\n4 5 6 0 128 255\n")
                                  << TReader::Text << TExpected{two, {255, 0, 0, 0, 128, 255}, {}};
    // Values from 0 to 1 are scaled by 255 and rounded: 0.5 gives 127.5 and so 128, and 0.2 gives
    // 51.
    QTest::newRow("colours from 0 to 1, commas")
        << std::string("1,2,3,1,0,0.5\n4,5,6,0,0.2,1\n") << TReader::Text
        << TExpected{two, {255, 0, 128, 0, 51, 255}, {}};
    QTest::newRow("normals") << std::string("1 2 3 0 0 1\n4 5 6 0 -1 0\n") << TReader::Text
                             << TExpected{two, {}, {0, 0, 1, 0, -1, 0}};
    QTest::newRow("names, semicolons")
        << std::string("X;Y;Z;Red;Green;Blue\n1;2;3;10;20;30\n4;5;6;40;50;60\n") << TReader::Text
        << TExpected{two, {10, 20, 30, 40, 50, 60}, {}};
    // Columns are placed by name and not by position: the first line's 1 0 0 is nz ny nx, which is
    // the normal (0, 0, 1), and 3 2 1 is z y x. The 9 under intensity must not end up in the
    // cloud.
    QTest::newRow("names in another order, one passed over")
        << std::string("intensity nz ny nx z y x\n9 1 0 0 3 2 1\n9 0 1 0 6 5 4\n") << TReader::Text
        << TExpected{two, {}, {0, 0, 1, 0, 1, 0}};
    // A first line that starts with // must still be read for its names, while a line that starts
    // with # is passed over as a comment.
    QTest::newRow("CloudCompare's names")
        << std::string("//X,Y,Z,R,G,B\n1,2,3,7,8,9\n4,5,6,1,2,3\n") << TReader::Text
        << TExpected{two, {7, 8, 9, 1, 2, 3}, {}};
    // The 2 alone on its line is a count and must not be refused as a point with too few numbers.
    // The negative intensity shows that the fourth column is no colour.
    QTest::newRow("pts: count, intensity, colours")
        << std::string("2\n1 2 3 -120 10 20 30\n4 5 6 0 40 50 60\n") << TReader::Pts
        << TExpected{two, {10, 20, 30, 40, 50, 60}, {}};
    // Seven columns as CloudCompare writes them: colours then an alpha the
    // same at every point, or colours then an intensity past 255; the .pts
    // layout (an intensity, then colours) where neither holds.
    QTest::newRow("7 columns: colours, alpha")
        << std::string("1 2 3 255 0 0 255\n4 5 6 0 128 255 255\n") << TReader::Text
        << TExpected{two, {255, 0, 0, 0, 128, 255}, {}};
    QTest::newRow("7 columns: colours, intensity")
        << std::string("1 2 3 255 0 0 3000\n4 5 6 0 128 255 65000\n") << TReader::Text
        << TExpected{two, {255, 0, 0, 0, 128, 255}, {}};
    // The last column is 0 and then 255, so it is neither an alpha that stays the same nor an
    // intensity past 255. That leaves the .pts layout, with 17 and 200 as the intensities.
    QTest::newRow("7 columns: intensity, colours")
        << std::string("1 2 3 17 255 0 0\n4 5 6 200 0 128 255\n") << TReader::Text
        << TExpected{two, {255, 0, 0, 0, 128, 255}, {}};
    QTest::newRow("OBJ of vertices alone, coloured")
        << std::string("# a scan\nv 1 2 3 1 0 0\nv 4 5 6 0 0.5 1\n") << TReader::Obj
        << TExpected{two, {255, 0, 0, 0, 128, 255}, {}};
    QTest::newRow("9 columns: colours, normals")
        << std::string("1 2 3 10 20 30 0 0 1\n4 5 6 40 50 60 1 0 0\n") << TReader::Text
        << TExpected{two, {10, 20, 30, 40, 50, 60}, {0, 0, 1, 1, 0, 0}};
    QTest::newRow("PLY text, colours and normals")
        << std::string("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                       "property float y\nproperty float z\nproperty float nx\n"
                       "property float ny\nproperty float nz\nproperty uchar red\n"
                       "property uchar green\nproperty uchar blue\nend_header\n"
                       "1 2 3 0 0 1 10 20 30\n4 5 6 0 1 0 40 50 60\n")
        << TReader::Ply << TExpected{two, {10, 20, 30, 40, 50, 60}, {0, 0, 1, 0, 1, 0}};
    QTest::newRow("PLY with an empty face element")
        << std::string("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                       "property float y\nproperty float z\nelement face 0\n"
                       "property list uchar int vertex_indices\nend_header\n1 2 3\n4 5 6\n")
        << TReader::Ply << TExpected{two, {}, {}};
    // The cloud that binaryPly, pcdBinary and pcdCompressed each describe, so one expectation
    // serves them all. The LAS rows below take their colours from it.
    const TExpected binary{{1.5f, -2, 3, 4, 5, 6.25f}, {255, 0, 10, 1, 2, 3}, {0, 0, 1, 0, -1, 0}};
    QTest::newRow("PLY binary, little-endian") << binaryPly(false) << TReader::Ply << binary;
    QTest::newRow("PLY binary, big-endian") << binaryPly(true) << TReader::Ply << binary;
    QTest::newRow("PCD binary") << pcdBinary(4) << TReader::Pcd << binary;
    QTest::newRow("PCD binary, doubles") << pcdBinary(8) << TReader::Pcd << binary;
    QTest::newRow("PCD binary_compressed, rgb unsigned")
        << pcdCompressed() << TReader::Pcd << binary;
    // rgb as the whole number of its bits, and as the float of them.
    const float bitsAsFloat = std::bit_cast<float>(0x4A92BC80u);
    // The float with the bits 0x4A92BC80 is 4808256, and its low three bytes are the colour (0x92,
    // 0xBC, 0x80). Taken as a whole number, 4808256 would be 0x495E40, another colour, so the
    // reader has to tell the two forms apart.
    char floatText[32];
    // Nine digits after the point are ten significant ones, enough to give back exactly the same
    // float and so the same colour bits.
    std::snprintf(floatText, sizeof floatText, "%.9e", double(bitsAsFloat));
    // 16711690 is 0xFF000A, the whole-number form, and the second point uses the float form. The
    // comment line among the points must not count as one.
    QTest::newRow("PCD ascii") << pcdHeader("ascii", "4", "F", "F") +
                                      "# a comment\n1.5 -2 3 -7 7 16711690 0 0 1\n" +
                                      "4 5 6.25 1 1 " + floatText + " 0 -1 0\n"
                               << TReader::Pcd
                               << TExpected{binary.Positions,
                                            {255, 0, 10, 0x92, 0xBC, 0x80},
                                            binary.Normals};
    // Without a COUNT line each field holds one value, so a record is three whole numbers of two
    // bytes and the two points take 12 bytes.
    QTest::newRow("PCD 0.5, no COUNT, whole numbers")
        << std::string("VERSION .5\nFIELDS x y z\nSIZE 2 2 2\nTYPE I I I\nWIDTH 2\nHEIGHT 1\n"
                       "POINTS 2\nDATA binary\n") +
               bytesOf(std::int16_t(1)) + bytesOf(std::int16_t(2)) + bytesOf(std::int16_t(3)) +
               bytesOf(std::int16_t(4)) + bytesOf(std::int16_t(5)) + bytesOf(std::int16_t(6))
        << TReader::Pcd << TExpected{two, {}, {}};
    // Every point format at the versions that have it; colours where the
    // format has them, 16-bit or bytes in 16 bits.
    const std::vector<float> placed = {1001.5f, 1998, 33, 1004, 2005, 36.25f};
    for (int format = 0; format <= 10; ++format) {
        const bool colours =
            format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
        // A format without colour fields must give an empty list, not black points.
        const TExpected expected{
            placed, colours ? binary.Colours : std::vector<std::uint8_t>(), {}};
        // The first minor version that has the format: 0 for formats 0 and 1, 2 for 2 and 3, 3 for
        // 4 and 5, and 4 for 6 to 10. Up to minor version 4 this makes 25 rows.
        const int first = format <= 1 ? 0 : format <= 3 ? 2 : format <= 5 ? 3 : 4;
        for (int minor = first; minor <= 4; ++minor)
            QTest::newRow(qPrintable(QString("LAS 1.%1, point format %2").arg(minor).arg(format)))
                << lasFile(minor, format) << TReader::Las << expected;
    }
    // With a colourScale of 1 no value goes past 255, and the colours must still come back as 255,
    // 0, 10 and not be scaled down to nearly black.
    QTest::newRow("LAS colours as bytes in 16 bits")
        << lasFile(2, 3, 1) << TReader::Las << TExpected{placed, binary.Colours, {}};
}

// Each file is read as its points, colours and normals, on two threads in
// small pieces as large files are.
void TestClouds::readsPoints() {
    QFETCH(std::string, bytes);
    QFETCH(TReader, reader);
    QFETCH(TExpected, expected);
    // A megabyte holds any of these files in one piece, while 8 bytes are less than a binary
    // record and many of the lines, so the pieces meet in the middle of points. Both must give the
    // same cloud.
    for (const std::size_t pieceBytes : {std::size_t(1) << 20, std::size_t(8)}) {
        TReadOptions options;
        options.Threads = 2;
        options.PieceBytes = pieceBytes;
        const TPointCloud cloud = readCloud(bytes, reader, options);
        std::vector<float> positions, normals;
        std::vector<std::uint8_t> colours;
        // As the file has them: about no origin.
        const auto placed = [&](float v, int axis) {
            // The sum is made in double and rounded once at the end, so a cloud held about an
            // origin compares with the coordinates in the file.
            return float(cloud.Origin[std::size_t(axis)] + double(v));
        };
        for (const TPoint3& p : cloud.Positions)
            positions.insert(positions.end(), {placed(p.x, 0), placed(p.y, 1), placed(p.z, 2)});
        for (const TCornerColour& c : cloud.Colours) {
            colours.insert(colours.end(), {c.r, c.g, c.b});
            // Alpha is not part of the expected arrays, so it is checked here: each colour read
            // must be opaque.
            QCOMPARE(c.a, std::uint8_t(255));
        }
        for (const TPoint3& n : cloud.Normals)
            normals.insert(normals.end(), {n.x, n.y, n.z});
        QCOMPARE(positions, expected.Positions);
        QCOMPARE(colours, expected.Colours);
        QCOMPARE(normals, expected.Normals);
    }
}

// Each message is the part of the error text that names the fault, so words around it may change
// without breaking a row. Line numbers count from 1 and include comments, blank lines and header
// lines.
void TestClouds::refusesBrokenFiles_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<TReader>("reader");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a number") << std::string("1 2 3\n4 x 6\n") << TReader::Text
                                  << "line 2: something that is not a number";
    QTest::newRow("a number short") << std::string("# points\n1 2 3\n4 5\n") << TReader::Text
                                    << "line 3: 2 numbers, not 3 as the first point";
    QTest::newRow("a number more") << std::string("1 2 3\n4 5 6 7\n") << TReader::Text
                                   << "line 2: 4 numbers, not 3 as the first point";
    QTest::newRow("fewer than three") << std::string("\n1 2\n") << TReader::Text
                                      << "line 2: 2 numbers, fewer than a point's x, y and z";
    QTest::newRow("nothing") << std::string("# nothing\n\n") << TReader::Text
                             << "the file holds no points";
    QTest::newRow("names without z") << std::string("x,y,q\n1,2,3\n") << TReader::Text
                                     << "the names of its columns have no x, y and z";
    QTest::newRow("names and points disagree")
        << std::string("x y z\n1 2 3 4\n") << TReader::Text
        << "the first line names 3 columns, and the points have 4 numbers";
    // Of the 78 bytes of points 38 are left, one less than the 39 of a record, so not even the
    // first point is whole.
    QTest::newRow("PLY cut short before its first point")
        << binaryPly(false).substr(0, binaryPly(false).size() - 40) << TReader::Ply
        << "cut short: 0 of 2 points present";
    QTest::newRow("PLY without z")
        << std::string("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                       "property float y\nend_header\n1 2\n")
        << TReader::Ply << "its vertices have no x, y and z";
    QTest::newRow("PLY text, a letter")
        << std::string("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                       "property float y\nproperty float z\nend_header\n1 2 3\n4 y 6\n")
        << TReader::Ply << "line 9";
    const std::string ascii = pcdHeader("ascii", "4", "F", "F");
    QTest::newRow("PCD ascii, a letter") << ascii + "1 2 3 0 0 0 0 0 1\n4 5 six 0 0 0 0 0 1\n"
                                         << TReader::Pcd << "line 13: \"six\" is not a number";
    QTest::newRow("PCD ascii, a number short")
        << ascii + "1 2 3 0 0 0 0 0 1\n4 5 6 0 0 0 0 0\n"
        << TReader::Pcd << "line 13: fewer numbers than the fields have";
    // A text PCD that is a point short is refused, whereas the text PLY in cutShortGivesItsPoints
    // gives its whole points and a warning.
    QTest::newRow("PCD ascii, a point short") << ascii + "1 2 3 0 0 0 0 0 1\n"
                                              << TReader::Pcd << "cut short: 1 of 2 points present";
    QTest::newRow("PCD ascii, a point more")
        << ascii + "1 2 3 0 0 0 0 0 1\n4 5 6 0 0 0 0 0 1\n7 8 9 0 0 0 0 0 1\n"
        << TReader::Pcd << "it holds 3 points, and its header says 2";
    QTest::newRow("PCD without DATA")
        << std::string("VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\n")
        << TReader::Pcd << "the header has no DATA line";
    QTest::newRow("PCD sizes short")
        << std::string("FIELDS x y z\nSIZE 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n")
        << TReader::Pcd << "do not give each of its 3 fields one value";
    QTest::newRow("PCD float of two bytes")
        << std::string("FIELDS x y z\nSIZE 4 4 2\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n")
        << TReader::Pcd << "field z has TYPE F and SIZE 2";
    QTest::newRow("PCD without z")
        << std::string("FIELDS x y\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n1 2\n")
        << TReader::Pcd << "its fields have no x, y and z";
    QTest::newRow("PCD of another DATA")
        << std::string("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 1\nDATA zipped\n")
        << TReader::Pcd << "line 5: DATA zipped is none of ascii, binary and binary_compressed";
    // Of 64 bytes 24 are left, less than one record of 32. With a whole record left the file would
    // be read with a warning instead, as cutShortGivesItsPoints has it.
    QTest::newRow("PCD binary, no point whole")
        << pcdBinary(4).substr(0, pcdBinary(4).size() - 40) << TReader::Pcd
        << "cut short: 0 of 2 points present";
    std::string damaged = pcdCompressed();
    // Only bytes of the packed data change. The header and the two sizes before it stay right, so
    // the fault has to surface in the unpacking.
    damaged[damaged.size() - 3] = char(0xE0); // a reference back past the start
    damaged[damaged.size() - 2] = char(0xFF);
    QTest::newRow("PCD compressed, damaged")
        << damaged << TReader::Pcd << "the compressed points are damaged (LZF)";
    std::string wrongSize = pcdCompressed();
    // The searched text is 23 characters long with its line end, so `sizes` is where the packed
    // size starts. Four bytes on is the low byte of the unpacked size, which goes from 64 to 65.
    const std::size_t sizes = wrongSize.find("DATA binary_compressed\n") + 23;
    wrongSize[sizes + 4] = char(wrongSize[sizes + 4] + 1);
    QTest::newRow("PCD compressed, whole size not the points'")
        << wrongSize << TReader::Pcd
        << "the compressed points are 65 bytes, not 2 points of 32 bytes";
    std::string laz = lasFile(2, 3);
    // Byte 104 of a LAS header is the point format, and LAZ marks its files by setting the high
    // bit there.
    laz[104] = char(3 | 0x80);
    QTest::newRow("LAZ") << laz << TReader::Las
                         << "compressed LAS (LAZ) is not read: convert it to LAS first";
    std::string v2 = lasFile(2, 3);
    // Byte 24 is the major version. The minor version in the next byte stays 2, which is why the
    // message speaks of LAS 2.2.
    v2[24] = 2;
    QTest::newRow("LAS 2.0") << v2 << TReader::Las << "it is LAS 2.2; versions 1.0 to 1.4 are read";
    std::string format11 = lasFile(2, 3);
    format11[104] = 11;
    QTest::newRow("LAS point format 11")
        << format11 << TReader::Las << "its point format is 11; formats 0 to 10 are read";
    std::string shortRecords = lasFile(2, 3);
    // Byte 105 is the low byte of the record length, which changes it from 34 to 30.
    shortRecords[105] = 30;
    QTest::newRow("LAS records short of their format")
        << shortRecords << TReader::Las
        << "its point records are 30 bytes, and point format 3 has 34";
    std::string outside = lasFile(2, 3);
    // Bytes 96 to 99 hold the offset of the points, low byte first. Setting the second one to 0x7F
    // puts the offset at 32512 or more, and the expected message is put together from the other
    // three bytes as the file has them.
    outside[97] = char(0x7F);
    QTest::newRow("LAS points past the end")
        << outside << TReader::Las
        << QString("its points begin at byte %1, past the end of the file (%2 bytes)")
               .arg(std::uint32_t(std::uint8_t(outside[96])) | 0x7F00u |
                    std::uint32_t(std::uint8_t(outside[98])) << 16 |
                    std::uint32_t(std::uint8_t(outside[99])) << 24)
               .arg(outside.size());
    std::string inside = lasFile(2, 3);
    // The offset becomes 100, which is inside the file but also inside the 227 bytes of the
    // header, so a check against the file's end alone would let it through.
    inside[96] = char(100), inside[97] = inside[98] = inside[99] = 0;
    QTest::newRow("LAS points in the header")
        << inside << TReader::Las << "its points begin at byte 100, inside its header of 227 bytes";
    QTest::newRow("LAS header cut short") << lasFile(2, 3).substr(0, 200) << TReader::Las
                                          << "cut short: its header is 200 of 227 bytes";
    // At 300 bytes the file is longer than a header, so the missing signature is the fault and not
    // the length.
    QTest::newRow("not LAS") << std::string(300, 'x') << TReader::Las
                             << "it does not begin with LASF";
}

// Reaching QFAIL means that the file was accepted. Only TMeshError is caught, so another kind of
// exception fails the test as well.
void TestClouds::refusesBrokenFiles() {
    QFETCH(std::string, bytes);
    QFETCH(TReader, reader);
    QFETCH(QString, message);
    try {
        readCloud(bytes, reader);
        QFAIL("read");
    } catch (const TMeshError& e) {
        QVERIFY2(QString(e.what()).contains(message), e.what());
    }
}

// A fault far into a large file is named by its line, whatever piece and
// block it falls in.
void TestClouds::faultsNamedByLineAcrossPieces() {
    const auto points = [](const char* fault) {
        std::string text = "x y z\n";
        for (int i = 2; i <= 20000; ++i)
            text += i == 15321 ? std::string(fault) : std::to_string(i) + " 0.5 -1\n";
        return text;
    };
    const std::string text = points("1 2 three\n");
    TReadOptions options;
    options.Threads = 2;
    // The faulty line starts about 188,000 bytes into the text, more than 40 pieces of this size
    // in, so its number depends on counting the lines of the pieces before it.
    options.PieceBytes = 4096;
    try {
        readCloud(text, TReader::Text, options);
        QFAIL("read");
    } catch (const TMeshError& e) {
        QCOMPARE(QString(e.what()), "line 15321: something that is not a number");
    }
    const TPointCloud cloud = readCloud(points("1 2 3\n"), TReader::Text, options);
    QCOMPARE(cloud.Size(), std::size_t(19999));
    // Point k comes from line k + 2, so the last one has x = 20000. A piece lost, repeated or
    // joined out of order would change the count or this value.
    QCOMPARE(cloud.Positions[19998].x, 20000.0f);
}

// A cloud cut short in its last point gives the points it holds whole,
// and says so: binary, and a text PLY as its binary twin.
void TestClouds::cutShortGivesItsPoints_data() {
    QTest::addColumn<std::string>("whole");
    QTest::addColumn<TReader>("reader");
    QTest::newRow("PLY") << binaryPly(false) << TReader::Ply;
    QTest::newRow("text PLY") << std::string("ply\nformat ascii 1.0\nelement vertex 2\n"
                                             "property float x\nproperty float y\nproperty float z\n"
                                             "property uchar red\nproperty uchar green\n"
                                             "property uchar blue\nend_header\n"
                                             "1.5 2 3 255 0 0\n4 5 6 0 255 0\n")
                              << TReader::Ply;
    QTest::newRow("PCD") << pcdBinary(4) << TReader::Pcd;
    QTest::newRow("LAS") << lasFile(2, 3) << TReader::Las;
}

void TestClouds::cutShortGivesItsPoints() {
    QFETCH(std::string, whole);
    QFETCH(TReader, reader);
    std::vector<std::string> warnings;
    TReadOptions options;
    options.Warnings = &warnings;
    // Five bytes end inside the last point of each file. The text PLY then stops at "4 5 6 0 2",
    // five numbers where six belong, so its second point has to be dropped and not completed.
    const TPointCloud cloud = readCloud(whole.substr(0, whole.size() - 5), reader, options);
    QCOMPARE(cloud.Size(), std::size_t(1));
    // The LAS cloud is held about an origin, so the origin is added back before comparing; the
    // file's first x is 1.5 about an offset of 1000.
    QCOMPARE(cloud.Origin[0] + cloud.Positions[0].x, reader == TReader::Las ? 1001.5 : 1.5);
    QCOMPARE(cloud.Colours[0].r, std::uint8_t(255));
    QCOMPARE(warnings, std::vector<std::string>{"it ends after 1 of its 2 points"});
}

// A survey's points are held about the centre of its header's box, in
// single precision to the file's scale however far that lies from zero;
// the cloud stands on z, and tells its header.
// A PLY of points whose count no file of its size can hold gives the
// points it holds with the same warning, text or binary; a text one
// without its last line end is whole.
void TestClouds::impossibleCountAlikeInTextAndBinary() {
    // The count does not fit in 32 bits, and at 12 bytes a point it would ask for more than a
    // terabyte. The reader must therefore not set aside memory on the header's word.
    const std::string header = "element vertex 99999999999\nproperty float x\nproperty float y\n"
                               "property float z\nend_header\n";
    std::string binary = "ply\nformat binary_little_endian 1.0\n" + header;
    // Six floats are exactly two records of 12 bytes, so no part of a point is left over and the
    // warning concerns the count alone.
    for (const float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
        binary += bytesOf(v);
    const std::string text = "ply\nformat ascii 1.0\n" + header + "1 2 3\n4 5 6\n";
    for (const std::string& bytes : {binary, text}) {
        std::vector<std::string> warnings;
        TReadOptions options;
        options.Warnings = &warnings;
        QCOMPARE(readCloud(bytes, TReader::Ply, options).Size(), std::size_t(2));
        QCOMPARE(warnings, std::vector<std::string>{"it ends after 2 of its 99999999999 points"});
    }
    std::vector<std::string> warnings;
    TReadOptions options;
    options.Warnings = &warnings;
    // All three numbers of the last point are there, so the file's end closes the line and no
    // warning may appear.
    const std::string whole = "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                              "property float y\nproperty float z\nend_header\n1 2 3\n4 5 6";
    QCOMPARE(readCloud(whole, TReader::Ply, options).Size(), std::size_t(2));
    QVERIFY(warnings.empty());
}

// A text cloud of a line with no end in sight is refused with its length
// before its numbers are gathered: as its first line, and past the first
// thousand lines (where the columns are already counted).
void TestClouds::lineWithoutAnEndRefused() {
    // Three megabytes of numbers without a line end, well past the 1 MB limit that the message
    // gives.
    std::string run;
    while (run.size() < (std::size_t(3) << 20))
        run += "1 2 3 ";
    std::string points;
    // These 2000 lines take the reader past the stretch in which it works out the columns, so the
    // second case meets the long line in the later part of the reading.
    for (int i = 0; i < 2000; ++i)
        points += "1 2 3\n";
    // A block runs past its size by more than a megabyte only where its
    // last line is that long: a line at 16 MB of points.
    while (points.size() < TextScan::BlockBytes * 2)
        points += "4 5 6\n";
    // The long line follows directly after these, so its number is one more than theirs.
    const std::uint64_t lines = std::uint64_t(std::count(points.begin(), points.end(), '\n'));
    for (const auto& [text, line] : {std::pair{run, std::uint64_t(1)},
                                     std::pair{points + run, lines + 1}}) {
        try {
            readCloud(text, TReader::Text);
            QFAIL("read");
        } catch (const TMeshError& e) {
            // The whole message is compared, so the length must be that of the entire line and not
            // of the part looked at before giving up.
            QCOMPARE(std::string(e.what()),
                     "line " + std::to_string(line) + " is " + WithThousands(run.size()) +
                         " bytes long, more than a line of points can be (1 MB)");
        }
    }
}

// A survey whose colour fields are all zero has no colours (it is drawn
// as a cloud without any, not black), and Model Information says why; one
// coloured point keeps them all.
void TestClouds::lasColoursAllZeroAreNone() {
    TPointCloud survey;
    const TPoint3 points[] = {{0, 0, 0}, {1, 2, 3}};
    survey.Positions.append(points, 2);
    TCornerColour black[] = {{0, 0, 0, 255}, {0, 0, 0, 255}};
    survey.Colours.append(black, 2);
    const TPointCloud none = readCloud(LasBytes(survey, 2, 2, 0.01, {0, 0, 0}), TReader::Las);
    QCOMPARE(none.Size(), std::size_t(2));
    QVERIFY(none.Colours.empty());
    // The note is searched for among the lines about the file, so its place among them is free.
    QVERIFY(std::find(none.About.begin(), none.About.end(),
                      "Colours: all zero in the file, drawn without them") != none.About.end());
    // The smallest step of one channel is enough to keep the colours, and the other point then
    // stays black as the file has it.
    survey.Colours[1] = {0, 0, 1, 255};
    const TPointCloud kept = readCloud(LasBytes(survey, 2, 2, 0.01, {0, 0, 0}), TReader::Las);
    QCOMPARE(kept.Colours.size(), std::size_t(2));
    QCOMPARE(int(kept.Colours[1].b), 1);
}

void TestClouds::lasHeldAboutItsCentre() {
    TPointCloud survey;
    const TPoint3 positions[] = {{0, 0, 0}, {0.001f, 200, 3}, {-100, 0.5f, 1}};
    survey.Positions.append(positions, 3);
    const std::string bytes = LasBytes(survey, 4, 6, 0.001, {512345.678, 4123456.5, 250});
    const TPointCloud cloud = readCloud(bytes, TReader::Las);
    QCOMPARE(cloud.Origin[0], 512345.678 - 49.9995);
    QCOMPARE(cloud.Origin[1], 4123456.5 + 100);
    QCOMPARE(cloud.Origin[2], 251.5);
    // The second point's x of 0.001 less the centre's -49.9995.
    QCOMPARE(cloud.Positions[1].x, 50.0005f);
    QCOMPARE(cloud.Positions[1].y, 100.0f);
    QVERIFY(cloud.Colours.empty());
    QVERIFY(cloud.ZUp);
    QCOMPARE(cloud.About, (std::vector<std::string>{
                              "LAS 1.4, point format 6", "Points in the header: 3",
                              "Scale: 0.001, 0.001, 0.001", "Offset: 512345.678, 4123456.5, 250"}));
}

// A glTF file of points alone (mode 0) is a cloud where one is asked for:
// each point placed by its node, in its COLOR_0 colour; without a cloud
// asked for, nothing to draw.
void TestClouds::gltfPointsAsACloud() {
    // Three positions and then three colours of three floats each, 36 bytes apiece. The buffer
    // views below point at offsets 0 and 36, so the order and the sizes must stay in step with the
    // JSON.
    std::string buffer;
    for (const float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 2.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f,
                          0.f, 0.f, 1.f})
        buffer += bytesOf(v);
    // The buffer travels inside the JSON as a data URI, so the test needs no second file.
    const std::string uri =
        "data:application/octet-stream;base64," +
        QByteArray(buffer.data(), qsizetype(buffer.size())).toBase64().toStdString();
    const std::string gltf =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
        R"("nodes":[{"mesh":0,"translation":[10,0,0]}],"meshes":[{"primitives":[{"attributes":)"
        R"({"POSITION":0,"COLOR_0":1},"mode":0}]}],"accessors":[{"bufferView":0,)"
        R"("componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,2,0]},)"
        R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"}],"bufferViews":[)"
        R"({"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,)"
        R"("byteLength":36}],"buffers":[{"byteLength":72,"uri":")" + uri + R"("}]})";
    TMemoryInput input({reinterpret_cast<const std::byte*>(gltf.data()), gltf.size()});
    TPointCloud cloud;
    TModelLook look;
    TReadOptions options;
    options.Cloud = &cloud;
    options.Look = &look;
    QCOMPARE(ReadGltf(input, options).Length(), 0);
    QCOMPARE(cloud.Size(), std::size_t(3));
    // The node moves the points by 10 along x, so (1, 0, 0) becomes (11, 0, 0). Positions without
    // the node's translation would fail here.
    const float expected[3][3] = {{10, 0, 0}, {11, 0, 0}, {10, 2, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        QCOMPARE(cloud.Positions[i].x, expected[i][0]);
        QCOMPARE(cloud.Positions[i].y, expected[i][1]);
        QCOMPARE(cloud.Positions[i].z, expected[i][2]);
    }
    QCOMPARE(cloud.Colours.size(), std::size_t(3));
    QCOMPARE(int(cloud.Colours[0].r), 255);
    QCOMPARE(int(cloud.Colours[1].g), 255);
    QCOMPARE(int(cloud.Colours[2].b), 255);
    QCOMPARE(int(cloud.Colours[2].r), 0);
    // The same bytes are read again from a fresh input, this time with default options that name
    // no cloud.
    TMemoryInput again({reinterpret_cast<const std::byte*>(gltf.data()), gltf.size()});
    try {
        ReadGltf(again, {});
        QFAIL("read without a cloud");
    } catch (const TMeshError& e) {
        QCOMPARE(QString(e.what()), QString::fromStdString(NothingToDraw(3, 0)));
    }
}

// Makes a main with a QCoreApplication, so these tests run without a display. The macro needs only
// the class declaration, which is why a slot can be defined below it.
QTEST_GUILESS_MAIN(TestClouds)
// A cloud of several million points, its extremes in different runs of a
// million and points that are not finite among them: the box, the frame's
// distance and the bounding sphere are those of its finite points.
void TestClouds::boundsOfALargeCloud() {
    // Two and a half million points fill two runs of a million and part of a third, so the results
    // of several runs have to be merged. The points not set below must lie within the expected
    // box.
    TPointCloud cloud;
    cloud.Positions.resize(2'500'000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A point with one coordinate that is not finite has to be left out whole; otherwise its y and
    // z of 100 would stretch the box.
    cloud.Positions[0] = {nan, 100, 100};
    cloud.Positions[1'000'000] = {-inf, 0, 0};
    // Gives the largest x and the smallest y. The next point, in another run, gives the smallest
    // x, the largest y and the smallest z, and the very last point the largest z.
    cloud.Positions[1'500'000] = {5, -2, 1};
    cloud.Positions[2'200'000] = {-3, 4, -7};
    cloud.Positions[2'499'999] = {1, 1, 9};
    const TModelBox box = BoxOf(cloud);
    QVERIFY(!box.Empty);
    QCOMPARE((std::vector<float>(box.Min, box.Min + 3)), (std::vector<float>{-3, -2, -7}));
    QCOMPARE((std::vector<float>(box.Max, box.Max + 3)), (std::vector<float>{5, 4, 9}));
    const TFrameAndBox framed = FrameAndBoxOf(cloud);
    // The distance follows the point farthest from zero: (1, 1, 9) has a squared length of 83,
    // against 74 for (-3, 4, -7), so the result is 1.2 * sqrt(83), about 10.93.
    QCOMPARE(framed.Frame.Distance, float(1.2 * std::sqrt(1.0 + 1 + 81))); // (1, 1, 9)
    const TBoundingSphere sphere = BoundingSphereOf(cloud, box);
    // The sphere's centre is the middle of the box, here (-7 + 9) / 2 along z; x and y also come
    // to 1.
    QCOMPARE(sphere.Center[2], 1.0);
    // The farthest point differs from the one that set the distance, because this is measured from
    // the centre: (-3, 4, -7) is sqrt(89) away, about 9.43, and (1, 1, 9) only 8.
    QCOMPARE(sphere.Radius, std::sqrt(4.0 * 4 + 3 * 3 + 8 * 8)); // (-3, 4, -7) from (1, 1, 1)
}

#include "tst_clouds.moc"
