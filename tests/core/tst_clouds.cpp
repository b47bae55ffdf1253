// Point clouds: the text points reader and PLY files of vertices alone,
// read back as their points, colours and normals; broken files refused by
// their fault and line.
#include <QTest>

#include "formats/ply/Ply.h"
#include "formats/xyz/Xyz.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TExpected {
    std::vector<float> Positions;      // x y z a point
    std::vector<std::uint8_t> Colours; // r g b a point; empty: none
    std::vector<float> Normals;        // x y z a point; empty: none
};

enum class TReader { Text, Pts, Ply };

TPointCloud readCloud(const std::string& bytes, TReader reader, TReadOptions options = {}) {
    TMemoryInput input({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    if (reader != TReader::Ply)
        return ReadTextPoints(input, options);
    TPointCloud cloud;
    options.Cloud = &cloud;
    const TFaceArray faces = ReadPly(input, options);
    if (!faces.empty())
        throw TMeshError("faces where points were expected");
    return cloud;
}

// A value's bytes in the given order.
template <class T> std::string bytesOf(T value, bool big = false) {
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));
    if (big)
        std::reverse(out.begin(), out.end());
    return out;
}

std::string binaryPly(bool big) {
    std::string ply = std::string("ply\nformat ") +
                      (big ? "binary_big_endian" : "binary_little_endian") +
                      " 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
                      "property double z\nproperty uchar red\nproperty uchar green\n"
                      "property uchar blue\nproperty float nx\nproperty float ny\n"
                      "property float nz\nend_header\n";
    const double positions[] = {1.5, -2, 3, 4, 5, 6.25};
    const std::uint8_t colours[] = {255, 0, 10, 1, 2, 3};
    const float normals[] = {0, 0, 1, 0, -1, 0};
    for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 3; ++c)
            ply += bytesOf(positions[p * 3 + c], big);
        for (int c = 0; c < 3; ++c)
            ply += char(colours[p * 3 + c]);
        for (int c = 0; c < 3; ++c)
            ply += bytesOf(normals[p * 3 + c], big);
    }
    return ply;
}

} // namespace

Q_DECLARE_METATYPE(TReader)
Q_DECLARE_METATYPE(TExpected)

class TestClouds : public QObject {
    Q_OBJECT

private slots:
    void readsPoints_data();
    void readsPoints();
    void refusesBrokenFiles_data();
    void refusesBrokenFiles();
    void faultsNamedByLineAcrossPieces();
    void plyCutShortGivesItsPoints();
};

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
    QTest::newRow("colours from 0 to 1, commas")
        << std::string("1,2,3,1,0,0.5\n4,5,6,0,0.2,1\n") << TReader::Text
        << TExpected{two, {255, 0, 128, 0, 51, 255}, {}};
    QTest::newRow("normals") << std::string("1 2 3 0 0 1\n4 5 6 0 -1 0\n") << TReader::Text
                             << TExpected{two, {}, {0, 0, 1, 0, -1, 0}};
    QTest::newRow("names, semicolons")
        << std::string("X;Y;Z;Red;Green;Blue\n1;2;3;10;20;30\n4;5;6;40;50;60\n") << TReader::Text
        << TExpected{two, {10, 20, 30, 40, 50, 60}, {}};
    QTest::newRow("names in another order, one passed over")
        << std::string("intensity nz ny nx z y x\n9 1 0 0 3 2 1\n9 0 1 0 6 5 4\n") << TReader::Text
        << TExpected{two, {}, {0, 0, 1, 0, 1, 0}};
    QTest::newRow("CloudCompare's names")
        << std::string("//X,Y,Z,R,G,B\n1,2,3,7,8,9\n4,5,6,1,2,3\n") << TReader::Text
        << TExpected{two, {7, 8, 9, 1, 2, 3}, {}};
    QTest::newRow("pts: count, intensity, colours")
        << std::string("2\n1 2 3 -120 10 20 30\n4 5 6 0 40 50 60\n") << TReader::Pts
        << TExpected{two, {10, 20, 30, 40, 50, 60}, {}};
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
    const TExpected binary{{1.5f, -2, 3, 4, 5, 6.25f}, {255, 0, 10, 1, 2, 3}, {0, 0, 1, 0, -1, 0}};
    QTest::newRow("PLY binary, little-endian") << binaryPly(false) << TReader::Ply << binary;
    QTest::newRow("PLY binary, big-endian") << binaryPly(true) << TReader::Ply << binary;
}

// Each file is read as its points, colours and normals, on two threads in
// small pieces as large files are.
void TestClouds::readsPoints() {
    QFETCH(std::string, bytes);
    QFETCH(TReader, reader);
    QFETCH(TExpected, expected);
    for (const std::size_t pieceBytes : {std::size_t(1) << 20, std::size_t(8)}) {
        TReadOptions options;
        options.Threads = 2;
        options.PieceBytes = pieceBytes;
        const TPointCloud cloud = readCloud(bytes, reader, options);
        std::vector<float> positions, normals;
        std::vector<std::uint8_t> colours;
        for (const TPoint3& p : cloud.Positions)
            positions.insert(positions.end(), {p.x, p.y, p.z});
        for (const TCornerColour& c : cloud.Colours) {
            colours.insert(colours.end(), {c.r, c.g, c.b});
            QCOMPARE(c.a, std::uint8_t(255));
        }
        for (const TPoint3& n : cloud.Normals)
            normals.insert(normals.end(), {n.x, n.y, n.z});
        QCOMPARE(positions, expected.Positions);
        QCOMPARE(colours, expected.Colours);
        QCOMPARE(normals, expected.Normals);
    }
}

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
}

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
    options.PieceBytes = 4096;
    try {
        readCloud(text, TReader::Text, options);
        QFAIL("read");
    } catch (const TMeshError& e) {
        QCOMPARE(QString(e.what()), "line 15321: something that is not a number");
    }
    const TPointCloud cloud = readCloud(points("1 2 3\n"), TReader::Text, options);
    QCOMPARE(cloud.Size(), std::size_t(19999));
    QCOMPARE(cloud.Positions[19998].x, 20000.0f);
}

// A binary PLY cloud cut short in its last point gives the points it
// holds whole, and says so.
void TestClouds::plyCutShortGivesItsPoints() {
    const std::string whole = binaryPly(false);
    std::vector<std::string> warnings;
    TReadOptions options;
    options.Warnings = &warnings;
    const TPointCloud cloud = readCloud(whole.substr(0, whole.size() - 5), TReader::Ply, options);
    QCOMPARE(cloud.Size(), std::size_t(1));
    QCOMPARE(cloud.Positions[0].x, 1.5f);
    QCOMPARE(cloud.Colours[0].r, std::uint8_t(255));
    QCOMPARE(warnings, std::vector<std::string>{"it ends after 1 of its 2 points"});
}

QTEST_GUILESS_MAIN(TestClouds)
#include "tst_clouds.moc"
