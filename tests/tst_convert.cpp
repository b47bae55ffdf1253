// krv-convert: small meshes in common formats through the converter and
// back through the viewer's reader, face by face; normals made where the
// input has none; broken inputs.
#include "KrvFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

const QString converter = QStringLiteral(KRV_CONVERT_PATH);

// One corner as expected: position, normal, texture coordinate.
using TCorner = std::array<float, 8>;
using TTriangle = std::array<TCorner, 3>;

struct TRun {
    int ExitCode = -1;
    QString Output, Errors;
};

TRun convert(const QStringList& args) {
    QProcess process;
    process.start(converter, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return file.fileName();
}

QString describe(const TFaceVertex& v) {
    return QString("(%1 %2 %3 | %4 %5 %6 | %7 %8)")
        .arg(v.Position.x).arg(v.Position.y).arg(v.Position.z)
        .arg(v.Normal.x).arg(v.Normal.y).arg(v.Normal.z)
        .arg(v.TexCoord.s).arg(v.TexCoord.t);
}

bool matches(const TFaceVertex& v, const TCorner& c) {
    const float got[8] = {v.Position.x, v.Position.y, v.Position.z, v.Normal.x,
                          v.Normal.y,   v.Normal.z,   v.TexCoord.s, v.TexCoord.t};
    for (int i = 0; i < 8; ++i)
        if (std::abs(got[i] - c[i]) > 1e-5f)
            return false;
    return true;
}

constexpr float h = 0.70710678f; // half the square root of 2

// A square from (0,0) to (1,1) as one quad, with texture coordinates whose
// v = 1 is the picture's top: t = 0 at the top in the viewer.
const QByteArray obj = R"(# a textured quad
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
f 1/1/1 2/2/1 3/3/1 4/4/1
)";

const QByteArray stl = R"(solid one
facet normal 0 0 -1
 outer loop
  vertex 0 0 0
  vertex 0 2 0
  vertex 2 0 0
 endloop
endfacet
endsolid one
)";

const QByteArray ply = R"(ply
format ascii 1.0
element vertex 3
property float x
property float y
property float z
property float nx
property float ny
property float nz
property float s
property float t
element face 1
property list uchar int vertex_indices
end_header
0 0 1 0 1 0 0 0
1 0 1 0 1 0 1 0
0 0 0 0 1 0 0 1
3 0 1 2
)";

// Two faces folded along the y axis, no normals or texture coordinates.
const QByteArray fold = R"(v 0 0 0
v 1 0 0
v 0 1 0
v 0 0 1
f 1 2 3
f 1 3 4
)";

// One triangle in a node moved by (1, 2, 3), positions in an embedded buffer.
const QByteArray gltf = R"({
 "asset": {"version": "2.0"},
 "scene": 0,
 "scenes": [{"nodes": [0]}],
 "nodes": [{"mesh": 0, "translation": [1, 2, 3]}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
 "buffers": [{"byteLength": 36,
   "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
 "bufferViews": [{"buffer": 0, "byteLength": 36}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
   "min": [0, 0, 0], "max": [1, 1, 0]}]
})";

} // namespace

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
    void brokenInputs_data();
    void brokenInputs();
};

void TestConvert::roundTrips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<std::vector<TTriangle>>("expected");
    QTest::addColumn<QString>("bounds");

    QTest::newRow("OBJ quad, triangulated, t turned")
        << "quad.obj" << obj << QStringList()
        << std::vector<TTriangle>{{{{0, 0, 0, 0, 0, 1, 0, 1},
                                    {1, 0, 0, 0, 0, 1, 1, 1},
                                    {1, 1, 0, 0, 0, 1, 1, 0}}},
                                  {{{0, 0, 0, 0, 0, 1, 0, 1},
                                    {1, 1, 0, 0, 0, 1, 1, 0},
                                    {0, 1, 0, 0, 0, 1, 0, 0}}}}
        << "bounds: x 0 .. 1, y 0 .. 1, z 0 .. 0";
    QTest::newRow("STL facet, its normal kept")
        << "one.stl" << stl << QStringList()
        << std::vector<TTriangle>{{{{0, 0, 0, 0, 0, -1, 0, 0},
                                    {0, 2, 0, 0, 0, -1, 0, 0},
                                    {2, 0, 0, 0, 0, -1, 0, 0}}}}
        << "bounds: x 0 .. 2, y 0 .. 2, z 0 .. 0";
    QTest::newRow("PLY with normals and s, t")
        << "one.ply" << ply << QStringList()
        << std::vector<TTriangle>{{{{0, 0, 1, 0, 1, 0, 0, 1},
                                    {1, 0, 1, 0, 1, 0, 1, 1},
                                    {0, 0, 0, 0, 1, 0, 0, 0}}}}
        << "bounds: x 0 .. 1, y 0 .. 0, z 0 .. 1";
    QTest::newRow("no normals: smooth across the fold")
        << "fold.obj" << fold << QStringList()
        << std::vector<TTriangle>{{{{0, 0, 0, h, 0, h, 0, 0},
                                    {1, 0, 0, 0, 0, 1, 0, 0},
                                    {0, 1, 0, h, 0, h, 0, 0}}},
                                  {{{0, 0, 0, h, 0, h, 0, 0},
                                    {0, 1, 0, h, 0, h, 0, 0},
                                    {0, 0, 1, 1, 0, 0, 0, 0}}}}
        << "bounds: x 0 .. 1, y 0 .. 1, z 0 .. 1";
    QTest::newRow("no normals, --flat: each face its own")
        << "fold.obj" << fold << QStringList{"--flat"}
        << std::vector<TTriangle>{{{{0, 0, 0, 0, 0, 1, 0, 0},
                                    {1, 0, 0, 0, 0, 1, 0, 0},
                                    {0, 1, 0, 0, 0, 1, 0, 0}}},
                                  {{{0, 0, 0, 1, 0, 0, 0, 0},
                                    {0, 1, 0, 1, 0, 0, 0, 0},
                                    {0, 0, 1, 1, 0, 0, 0, 0}}}}
        << "bounds: x 0 .. 1, y 0 .. 1, z 0 .. 1";
    QTest::newRow("glTF node transform baked in")
        << "moved.gltf" << gltf << QStringList()
        << std::vector<TTriangle>{{{{1, 2, 3, 0, 0, 1, 0, 0},
                                    {2, 2, 3, 0, 0, 1, 0, 0},
                                    {1, 3, 3, 0, 0, 1, 0, 0}}}}
        << "bounds: x 1 .. 2, y 2 .. 3, z 3 .. 3";
}

void TestConvert::roundTrips() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(std::vector<TTriangle>, expected);
    QFETCH(QString, bounds);

    QTemporaryDir dir;
    const QString input = write(dir, name, content), output = dir.filePath("out.krv");
    QVERIFY(!input.isEmpty());
    const TRun run = convert(QStringList{input, output} + options);
    QCOMPARE(run.Errors, QString());
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Output, QString("%1 triangles\n%2\n").arg(expected.size()).arg(bounds));

    TKrvFile file(QFile::encodeName(output).toStdString());
    const TFaceArray faces = ReadKrv(file);
    QCOMPARE(std::size_t(faces.Length()), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f)
        for (int c = 0; c < 3; ++c)
            QVERIFY2(matches(faces.data()[f].Vertices[c], expected[f][c]),
                     qPrintable(QString("face %1 corner %2: %3")
                                    .arg(f)
                                    .arg(c)
                                    .arg(describe(faces.data()[f].Vertices[c]))));
}

// A failed conversion reports why and leaves the output as it was: an
// earlier file untouched, no file or temporary where there was none.
void TestConvert::brokenInputs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QString>("message");    // after "krv-convert: cannot read <input>: "

    QTest::newRow("missing") << "none.obj" << QByteArray() << "";
    QTest::newRow("broken STL") << "bad.stl" << QByteArray("solid\nfacet normal x\n") << "";
    QTest::newRow("no triangles") << "points.obj" << QByteArray("v 0 0 0\nv 1 0 0\n")
                                  << "The file holds no triangles";
    QTest::newRow("unknown format") << "notes.txt" << QByteArray("just words\n") << "";
}

void TestConvert::brokenInputs() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString input = content.isEmpty() ? dir.filePath(name) : write(dir, name, content);
    for (const bool earlier : {false, true}) {
        const QString output = dir.filePath("out.krv");
        if (earlier)
            QVERIFY(!write(dir, "out.krv", "earlier").isEmpty());
        const TRun run = convert({input, output});
        QCOMPARE(run.ExitCode, 1);
        const QString prefix = "krv-convert: cannot read " + input + ": ";
        QVERIFY2(run.Errors.startsWith(prefix) && run.Errors.size() > prefix.size() + 1,
                 qPrintable(run.Errors));
        if (!message.isEmpty())
            QCOMPARE(run.Errors, prefix + message + "\n");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).contains("out.krv"), earlier);
        if (earlier) {
            QFile kept(output);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("earlier"));
        }
        QVERIFY(QDir(dir.path()).entryList({"out.krv?*"}).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
