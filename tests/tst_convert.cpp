// krv-convert: small meshes in common formats through the converter and
// back through the viewer's reader, face by face; normals made where the
// input has none; every written format read back; glTF judged by the Khronos
// validator; broken and hostile inputs; where and how outputs are written.
#include "ModelFiles.h"
#include "OutputKinds.h"
#include "formats/Formats.h"
#include "formats/krv/KrvFile.h"
#include "formats/krv/KrvWriter.h"
#include "samples/SampleModels.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include <map>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString converter = QStringLiteral(KRV_CONVERT_PATH);
const QString validator = QStringLiteral(KRV_GLTF_VALIDATOR);
// glTF Transform and gltfpack, pinned beside the validator.
const QString gltfTools = QStringLiteral(KRV_GLTF_TOOLS);
const QString renderer = QStringLiteral(KRV_RENDER_PATH);
// Preloaded to make a file system call fail or wait (tests/fault).
const QString faults = QStringLiteral(KRV_FAULT_LIBRARY);

// One corner as expected: position, normal, texture coordinate.
using TCorner = std::array<float, 8>;
using TTriangle = std::array<TCorner, 3>;

struct TRun {
    int ExitCode = -1;
    QString Output, Errors;
};

// The converter run with `args`; through `shell` (a sh script that ends by
// running "$@") where the test must set up the process first.
TRun convert(const QStringList& args, const QString& shell = {}) {
    QProcess process;
    if (shell.isEmpty())
        process.start(converter, args);
    else
        process.start("sh", QStringList{"-c", shell, "sh", converter} + args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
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
        .arg(v.Position.x)
        .arg(v.Position.y)
        .arg(v.Position.z)
        .arg(v.Normal.x)
        .arg(v.Normal.y)
        .arg(v.Normal.z)
        .arg(v.TexCoord.s)
        .arg(v.TexCoord.t);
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

// The same, folded by 45 degrees only.
const QByteArray gentleFold = R"(v 0 0 0
v 1 0 0
v 0 1 0
v -1 0 1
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

// Faces whose numbers a careless conversion would change: -0, a denormal,
// values near the largest float, normals that are not of unit length, and
// texture coordinates both where turning t over (1 - t) is exact and where
// it rounds.
std::vector<TFace> awkwardFaces() {
    const float tiny = 1e-40f, huge = 3.0e38f;
    const auto v = [](std::array<float, 8> n) {
        TFaceVertex vertex;
        std::memcpy(&vertex, n.data(), sizeof vertex);
        return vertex;
    };
    return {TFace{{v({-0.0f, 0.0f, tiny, 0.0f, 0.0f, 2.0f, 0.0f, 0.25f}),
                   v({1.5f, -7.25f, huge, -0.0f, 0.6f, 0.8f, 1.0f, 1.5f}),
                   v({-huge, 1e-3f, 0.1f, tiny, -1.0f, 0.0f, 0.5f, -0.5f})}},
            TFace{{v({0.1f, 0.2f, 0.3f, 0.3f, 0.3f, 0.3f, 0.1f, 0.1f}),
                   v({1.0f, 2.0f, 3.0f, 0.0f, 0.0f, -1.0f, 0.7f, 0.3f}),
                   v({-1.0f, 2.0f, -3.0f, 1.0f, 0.0f, 0.0f, 0.3f, 1.0f})}}};
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A texture coordinate that came back through 1 - (1 - t) once or twice.
bool turnedBack(float got, float t) {
    return sameBits(got, t) || std::abs(got - t) <= 2 * std::numeric_limits<float>::epsilon();
}

TFaceArray readBack(const QString& path) {
    TKrvFile file(QFile::encodeName(path).toStdString());
    return ReadKrv(file);
}

// Files in `dir` besides those named.
QStringList othersIn(const QTemporaryDir& dir, const QStringList& expected) {
    QStringList found = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : expected)
        found.removeAll(name);
    return found;
}

} // namespace

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
    void brokenInputs_data();
    void brokenInputs();
    void writesOtherFormats_data();
    void writesOtherFormats();
    void cloudsConvertBitForBit();
    void surveyWrittenAboutNoOrigin();
    void organisedPcdKept();
    void everyListedFormat_data();
    void everyListedFormat();
    void docsListTheFormats();
    void gltfPassesTheValidator();
    void compressedGltfReadAsDecoded();
    void nonFiniteNumbers();
    void unknownOutputExtension();
    void unreadableKrvInput();
    void hostileInputs_data();
    void hostileInputs();
    void promptUnderDefaultLimits();
    void oneReadableLine_data();
    void oneReadableLine();
    void messagesEscapeTheFilesBytes_data();
    void messagesEscapeTheFilesBytes();
    void onlyFilesInTheInputsFolder_data();
    void onlyFilesInTheInputsFolder();
    void killedWhileWriting();
    void symlinkedInput();
    void childDiesWithTheConverter();
    void ignoredChildSignal();
    void outputKinds_data();
    void outputKinds();
    void replacedOutputKeepsModeAndOwner();
    void gltfPairReplacedAsOne();
    void gltfReplacementLosesNothing_data();
    void gltfReplacementLosesNothing();
    void gltfSecondCommitFails();
    void gltfFolderNotSynced();
    void killedWhileCommitting();
    void copiedWhileCommitting();
    void threeMfCutShort();
    void inputIsOutput_data();
    void inputIsOutput();
    void asAnOrdinaryUser();
    void limitInForceNamed();
    void failureNeverReplaces();
    void limitIsProcessorTime();
    void otherProgramsOpenEveryFormat_data();
    void otherProgramsOpenEveryFormat();
    void plyTextureCoordinatesReadByOthers();
    void threeDsPastOneObject();
    void saysWhatTheOutputLeavesOut_data();
    void saysWhatTheOutputLeavesOut();
    void outputsKeepColours();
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
    // Faces 45 degrees apart share a normal at their common corners, halfway
    // between theirs; faces 90 degrees apart keep their own.
    constexpr float s = 0.38268343f, c = 0.92387953f; // sine and cosine of 22.5 degrees
    QTest::newRow("no normals: smooth across a gentle fold")
        << "gentle.obj" << gentleFold << QStringList()
        << std::vector<TTriangle>{{{{0, 0, 0, s, 0, c, 0, 0},
                                    {1, 0, 0, 0, 0, 1, 0, 0},
                                    {0, 1, 0, s, 0, c, 0, 0}}},
                                  {{{0, 0, 0, s, 0, c, 0, 0},
                                    {0, 1, 0, s, 0, c, 0, 0},
                                    {-1, 0, 1, h, 0, h, 0, 0}}}}
        << "bounds: x -1 .. 1, y 0 .. 1, z 0 .. 1";
    QTest::newRow("no normals: a fold of 90 degrees stays hard")
        << "fold.obj" << fold << QStringList()
        << std::vector<TTriangle>{{{{0, 0, 0, 0, 0, 1, 0, 0},
                                    {1, 0, 0, 0, 0, 1, 0, 0},
                                    {0, 1, 0, 0, 0, 1, 0, 0}}},
                                  {{{0, 0, 0, 1, 0, 0, 0, 0},
                                    {0, 1, 0, 1, 0, 0, 0, 0},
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
    QTest::newRow("no triangles") << "normals.obj" << QByteArray("# nothing\nvn 0 0 1\n")
                                  << "the file holds no triangles";
    QTest::newRow("points at no finite position")
        << "nowhere.xyz" << QByteArray("nan nan nan\nnan 1 inf\n")
        << "2 points, none of them at a finite position: nothing to draw";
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

// KRV out to another format and back: what each format carries comes back
// as it was.
void TestConvert::writesOtherFormats_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("files");  // what the conversion writes, as a regular expression
    QTest::addColumn<bool>("exact");     // positions and normals bit for bit, or to 7 digits
    QTest::addColumn<bool>("normals");   // carried
    QTest::addColumn<bool>("texCoords"); // carried

    // A .gltf file's buffer has a name of its own at every export.
    QTest::newRow("glTF") << "out.gltf"
                          << "out-[0-9a-f]{8}\\.bin out\\.gltf" << true << true << true;
    QTest::newRow("GLB") << "out.glb"
                         << "out\\.glb" << true << true << true;
    QTest::newRow("PLY") << "out.ply"
                         << "out\\.ply" << true << true << true;
    QTest::newRow("OBJ: text") << "out.obj"
                               << "out\\.obj" << false << true << true;
    QTest::newRow("STL: one normal a face, no texture") << "out.stl"
                                                        << "out\\.stl" << true << false << false;
    QTest::newRow("Collada: text, read by the library") << "out.dae"
                                                        << "out\\.dae" << true << true << true;
    QTest::newRow("3MF: positions alone") << "out.3mf"
                                          << "out\\.3mf" << true << false << false;
}

void TestConvert::writesOtherFormats() {
    QFETCH(QString, name);
    QFETCH(QString, files);
    QFETCH(bool, exact);
    QFETCH(bool, normals);
    QFETCH(bool, texCoords);
    // Text keeps 9 significant digits; denormals come back near.
    const auto same = [exact](float a, float b) {
        return sameBits(a, b) || (!exact && std::abs(a - b) <= 1e-6f * std::abs(a) + 1e-38f);
    };

    QTemporaryDir dir;
    const std::vector<TFace> faces = awkwardFaces();
    const QString model = dir.filePath("model.krv");
    WriteKrvFile(QFile::encodeName(model).toStdString(), faces);
    const TRun out = convert({model, dir.filePath(name)});
    QCOMPARE(out.Errors, QString());
    QCOMPARE(out.ExitCode, 0);
    const QString written = othersIn(dir, {"model.krv"}).join(' ');
    QVERIFY2(QRegularExpression("^" + files + "$").match(written).hasMatch(), qPrintable(written));
    const TRun back = convert({dir.filePath(name), dir.filePath("back.krv")});
    QCOMPARE(back.Errors, QString());
    QCOMPARE(back.ExitCode, 0);

    const TFaceArray got = readBack(dir.filePath("back.krv"));
    QCOMPARE(std::size_t(got.Length()), faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const TFaceVertex &a = faces[f].Vertices[c], &b = got[int(f)].Vertices[c];
            const QByteArray where =
                QString("face %1 corner %2: %3").arg(f).arg(c).arg(describe(b)).toLatin1();
            QVERIFY2(same(a.Position.x, b.Position.x) && same(a.Position.y, b.Position.y) &&
                         same(a.Position.z, b.Position.z),
                     where);
            const double length =
                std::hypot(double(a.Normal.x), double(a.Normal.y), double(a.Normal.z));
            // Normals are read back at unit length: as written where they had it.
            if (normals && std::abs(length * length - 1) <= 4e-7) {
                QVERIFY2(same(a.Normal.x, b.Normal.x) && same(a.Normal.y, b.Normal.y) &&
                             same(a.Normal.z, b.Normal.z),
                         where);
            } else if (normals) { // the same direction, at unit length
                QVERIFY2(std::abs(b.Normal.x - a.Normal.x / length) < 1e-6 &&
                             std::abs(b.Normal.y - a.Normal.y / length) < 1e-6 &&
                             std::abs(b.Normal.z - a.Normal.z / length) < 1e-6,
                         where);
            }
            if (texCoords)
                QVERIFY2(sameBits(a.TexCoord.s, b.TexCoord.s) &&
                             turnedBack(b.TexCoord.t, a.TexCoord.t),
                         where);
            // Exact wherever 1 - t is exact.
            if (texCoords && (a.TexCoord.t == 0.25f || a.TexCoord.t == 1.5f ||
                              a.TexCoord.t == -0.5f || a.TexCoord.t == 1.0f))
                QVERIFY2(sameBits(a.TexCoord.t, b.TexCoord.t), where);
        }
}

// Every format --formats lists is read back by the converter itself: the
// cube's 12 triangles within the same bounds. A model without triangles is
// written where the format holds one and refused with one line elsewhere.
void TestConvert::everyListedFormat_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("empty");
    QProcess list;
    list.start(converter, {"--formats"});
    QVERIFY(list.waitForFinished(20000));
    const QStringList lines = QString::fromLocal8Bit(list.readAllStandardOutput())
                                  .split('\n', Qt::SkipEmptyParts)
                                  .filter(QRegularExpression("^\\."));
    QVERIFY(lines.size() >= 10);
    for (const QString& line : lines) {
        const QString extension = line.section(' ', 0, 0).mid(1);
        for (const bool empty : {false, true})
            QTest::newRow(qPrintable(extension + (empty ? ", empty" : ", cube")))
                << extension << empty;
    }
}

void TestConvert::everyListedFormat() {
    QFETCH(QString, extension);
    QFETCH(bool, empty);
    QTemporaryDir dir;
    const QString model = dir.filePath("model.krv"), output = dir.filePath("out." + extension);
    WriteKrvFile(QFile::encodeName(model).toStdString(), empty ? std::vector<TFace>() : MakeCube());
    const TRun out = convert({model, output});
    if (FormatOfExtension(QFile::encodeName(output).toStdString())->Writer == TCodec::None) {
        // A format of points alone takes no triangles.
        QCOMPARE(out.ExitCode, 1);
        QCOMPARE(out.Errors, "krv-convert: cannot write " + output + ": " + extension.toUpper() +
                                 " holds points, not triangles: write the model to another "
                                 "format (krv-convert --formats lists them)\n");
        QCOMPARE(othersIn(dir, {"model.krv"}), QStringList());
        return;
    }
    const bool holdsEmpty = extension == "krv" || extension == "gltf" || extension == "glb";
    if (empty && !holdsEmpty) {
        QCOMPARE(out.ExitCode, 1);
        QCOMPARE(out.Errors, "krv-convert: cannot write " + output +
                                 ": the model has no triangles; only KRV and glTF files are "
                                 "written without any\n");
        QCOMPARE(othersIn(dir, {"model.krv"}), QStringList());
        return;
    }
    QCOMPARE(out.Errors, QString());
    QCOMPARE(out.ExitCode, 0);
    const QString bounds = "bounds: x -0.8 .. 0.8, y -0.8 .. 0.8, z -0.8 .. 0.8\n";
    QCOMPARE(out.Output,
             empty ? QString("0 triangles\nbounds: none\n") : "12 triangles\n" + bounds);
    if (empty)
        return; // the validator judges the empty glTF files, and KRV is read below
    const TRun back = convert({output, dir.filePath("back.krv")});
    QCOMPARE(back.Errors, QString());
    QCOMPARE(back.Output, "12 triangles\n" + bounds);
    QCOMPARE(readBack(dir.filePath("back.krv")).Length(), 12);
}

// The table of formats in docs/convert.md says what the program's own table says,
// row for row.
void TestConvert::docsListTheFormats() {
    QFile file(KRV_SOURCE_DIR "/docs/convert.md");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString readme = QString::fromUtf8(file.readAll());
    const QString head = "| Format | Extension | Read by | Written by | Opened by (tested) |";
    QVERIFY(readme.contains(head));
    QStringList rows;
    for (const QString& line : readme.mid(readme.indexOf(head)).split('\n').mid(2)) {
        if (!line.startsWith('|'))
            break;
        rows << line;
    }
    const auto text = [](std::string_view t) { return QString::fromUtf8(t.data(), t.size()); };
    const auto codec = [](TCodec c) {
        return c == TCodec::Ours      ? "ours"
               : c == TCodec::Library ? "the library"
               : c == TCodec::Cad     ? "Open CASCADE"
                                      : "none";
    };
    QCOMPARE(rows.size(), qsizetype(MeshFormats().size()));
    for (std::size_t i = 0; i < MeshFormats().size(); ++i) {
        const TFormatInfo& f = MeshFormats()[i];
        QString row = "|";
        for (const QString& cell :
             {text(f.Name), "`." + text(f.Extension) + "`", QString(codec(f.Reader)),
              f.Writer == TCodec::None && f.WriteCloud != nullptr ? QString("ours (points)")
                                                                  : QString(codec(f.Writer)),
              text(f.OpenedBy)})
            row += cell.isEmpty() ? " |" : " " + cell + " |";
        QVERIFY2(rows[qsizetype(i)].startsWith(row), qPrintable(rows[qsizetype(i)] + " / " + row));
    }
}

// What we write as glTF passes the Khronos validator without an error or a
// warning: the cube, faces whose normals are of length 2, 0.52 and 0, NaN
// free but awkward, an empty model, and models in their colours,
// materials and pictures.
void TestConvert::gltfPassesTheValidator() {
    QTemporaryDir dir;
    std::vector<TFace> awkward = awkwardFaces();
    awkward[1].Vertices[1].Normal = {0, 0, 0};
    const std::vector<std::pair<QString, std::vector<TFace>>> models{
        {"cube", MakeCube()}, {"awkward", awkward}, {"empty", {}}};
    QStringList outputs;
    for (const auto& [name, faces] : models) {
        const QString model = dir.filePath(name + ".krv");
        WriteKrvFile(QFile::encodeName(model).toStdString(), faces);
        for (const char* extension : {".gltf", ".glb"}) {
            outputs << dir.filePath(name + extension);
            const TRun run = convert({model, outputs.last()});
            QCOMPARE(run.Errors, QString());
        }
    }
    // A model with a colour at each vertex: its COLOR_0 as the format asks.
    const QString coloured =
        write(dir, "coloured.ply",
              "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
              "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
              "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
              "0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n");
    for (const char* extension : {".gltf", ".glb"}) {
        outputs << dir.filePath(QString("coloured") + extension);
        QCOMPARE(convert({coloured, outputs.last()}).Errors, QString());
    }
    // Materials, one with a colour and one with a picture (in the GLB, and
    // beside the .gltf), and faces without one.
    write(dir, "red.png",
          QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8"
                                 "AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC"));
    write(dir, "looks.mtl", "newmtl blue\nKd 0 0 1\nnewmtl red\nmap_Kd red.png\n");
    const QString looks = write(dir, "looks.obj",
                                "mtllib looks.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\n"
                                "f 1/1 2/2 3/1\nusemtl blue\nf 1/1 3/1 2/2\nusemtl red\n"
                                "f 1/2 2/1 3/2\n");
    for (const char* extension : {".gltf", ".glb"}) {
        outputs << dir.filePath(QString("looks") + extension);
        QCOMPARE(convert({looks, outputs.last()}).Errors, QString());
    }
    QVERIFY2(QFile::exists(validator), "the validator is installed by ./dev test");
    QProcess check;
    check.start("node", QStringList{validator} + outputs);
    QVERIFY(check.waitForFinished(60000));
    const QString report =
        QString::fromLocal8Bit(check.readAllStandardOutput() + check.readAllStandardError());
    QVERIFY2(check.exitCode() == 0, qPrintable(report));
    QCOMPARE(report.count(": 0 errors, 0 warnings"), outputs.size());
}

// NaN and infinities: kept by formats of binary floats, refused with a
// clear message by those that cannot hold them.
void TestConvert::nonFiniteNumbers() {
    QTemporaryDir dir;
    std::vector<TFace> faces = awkwardFaces();
    faces[1].Vertices[2].Position.y = std::numeric_limits<float>::quiet_NaN();
    faces[1].Vertices[0].Normal.x = -std::numeric_limits<float>::infinity();
    const QString model = dir.filePath("model.krv");
    WriteKrvFile(QFile::encodeName(model).toStdString(), faces);

    const TRun refused = convert({model, dir.filePath("out.glb")});
    QCOMPARE(refused.ExitCode, 1);
    QCOMPARE(refused.Errors, "krv-convert: cannot write " + dir.filePath("out.glb") +
                                 ": GL Transmission Format v. 2 (binary) holds no NaN or "
                                 "infinite numbers, and face 2 has one\n");
    QCOMPARE(othersIn(dir, {"model.krv"}), QStringList());

    QCOMPARE(convert({model, dir.filePath("out.ply")}).ExitCode, 0);
    QCOMPARE(convert({dir.filePath("out.ply"), dir.filePath("back.krv")}).ExitCode, 0);
    const TFaceArray got = readBack(dir.filePath("back.krv"));
    QCOMPARE(got.Length(), 2);
    QVERIFY(std::isnan(got[1].Vertices[2].Position.y));
    QVERIFY(sameBits(got[1].Vertices[0].Normal.x, faces[1].Vertices[0].Normal.x));
}

// The output's extension is checked before the input is even looked at.
void TestConvert::unknownOutputExtension() {
    QTemporaryDir dir;
    const QString output = dir.filePath("out.fbx");
    const TRun run = convert({dir.filePath("missing.obj"), output});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors, "krv-convert: cannot write " + output +
                             ": no format writes \".fbx\" files (krv-convert --formats lists "
                             "those that can be written)\n");
    QCOMPARE(othersIn(dir, {}), QStringList());
}

// A KRV input is read by the viewer's own reader, with its checks.
void TestConvert::unreadableKrvInput() {
    QTemporaryDir dir;
    std::string bytes = KrvBytes(awkwardFaces());
    bytes.resize(bytes.size() - 10);
    const QString input = write(dir, "cut.krv", QByteArray::fromStdString(bytes));
    const TRun run = convert({input, dir.filePath("out.obj")});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors,
             "krv-convert: cannot read " + input + ": cut short: 2 faces announced, 1 present\n");
    QCOMPARE(othersIn(dir, {"cut.krv"}), QStringList());
}

// Files the importer chokes on: whatever happens inside it, the converter
// answers in bounded time with one line that says what happened, exit 1,
// and nothing written.
void TestConvert::hostileInputs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message"); // after "krv-convert: cannot read <input>: "

    const QByteArray header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                              "property float y\nproperty float z\nelement face 1\n"
                              "property list uchar int vertex_indices\n";
    // Our reader's checks, then the library's faults on the same kind of file.
    QTest::newRow("PLY index past the vertices")
        << "index.ply" << header + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 4000000000\n"
        << QStringList() << "line 13: a face refers to vertex 4000000000; the vertices are 0 to 2";
    QTest::newRow("the library: PLY index past the vertices")
        << "index.ply" << header + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 4000000000\n"
        << QStringList{"--library-reader"} << "a face refers to a vertex the file does not hold";
    QTest::newRow("Collada accessor past its array") << "stride.dae"
                                                     << QByteArray(R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="4"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene></COLLADA>
)") << QStringList() << "an accessor of \"pa\" reads 3 elements of 4 from an array of 9";
    QTest::newRow("PLY cut short") << "cut.ply" << header + "end_header\n0 0 0\n1 0"
                                   << QStringList() << "cut short: 1 of 3 vertices present";
    QTest::newRow("PLY without end_header")
        << "endless.ply" << header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"
        << QStringList() << "cut short: the header does not end (no end_header line)";
    QTest::newRow("the library: PLY without end_header, the time limit")
        << "endless.ply" << header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"
        << QStringList{"--timeout", "1", "--library-reader"}
        << "it took longer than the time limit (1 s; --timeout sets another)";
    // The library crashes on a binary PLY whose header does not end.
    QByteArray binary = header;
    binary.replace("ascii", "binary_little_endian");
    binary += "end_hoader\n" + QByteArray(36, '\0') + QByteArray("\3\0\0\0\0\1\0\0\0\2\0\0\0", 13);
    QTest::newRow("the library: binary PLY, header unended, a crash")
        << "crash.ply" << binary << QStringList{"--library-reader"}
        << "the reader crashed (SIGSEGV, Segmentation fault)";
    QTest::newRow("the memory limit")
        << "small.obj" << QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        << QStringList{"--memory", "16"}
        << "it needed more memory than the limit (16 MB; --memory sets another)";
}

void TestConvert::hostileInputs() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString input = write(dir, name, content);
    for (const bool earlier : {false, true}) {
        if (earlier)
            QVERIFY(!write(dir, "out.krv", "earlier").isEmpty());
        QElapsedTimer clock;
        clock.start();
        const TRun run = convert(QStringList{input, dir.filePath("out.krv")} + options);
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(run.ExitCode, 1);
        QCOMPARE(run.Errors, "krv-convert: cannot read " + input + ": " + message + "\n");
        QCOMPARE(othersIn(dir, {name}), earlier ? QStringList{"out.krv"} : QStringList());
        if (earlier) {
            QFile kept(dir.filePath("out.krv"));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("earlier"));
        }
    }
}

// Small files the library loops on or grows without end, under the
// default limits (which follow the input's size): each ends with one line
// naming the limit, nothing written. They run side by side, through the
// library (our own reader refuses them at once): eight on two processors
// use up their 11 s of processor time in some 45 s, within the clock's
// bound of four times the limit.
void TestConvert::promptUnderDefaultLimits() {
    const QByteArray text = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                            "property float y\nproperty float z\nelement face 1\n"
                            "property list uchar int vertex_indices\nend_header\n";
    QByteArray binary = text;
    binary.replace("ascii", "binary_little_endian");
    const QString time = "it took longer than the time limit (11 s; --timeout sets another)";
    const QString memory = "it needed more memory than the limit (1542 MB; --memory sets another)";
    const std::vector<std::pair<QByteArray, QString>> cases{
        {"ply\nformat ascii 1.0\nelement vertex 3\n", time}, // 41 bytes
        {text.left(20), time},
        {text.left(60), time},
        {text.left(120), time},
        {binary.left(40), time},
        {binary.left(100), time},
        {binary.left(160), time},
        {"ply\nformat ascii 1.0\nelement vertex 99999999999\nproperty float x\n"
         "property float y\nproperty float z\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n0 0 0\n",
         memory}};
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> runs;
    QElapsedTimer clock;
    clock.start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString input = write(dir, QString("in%1.ply").arg(i), cases[i].first);
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(converter,
                           {input, dir.filePath(QString("out%1.krv").arg(i)), "--library-reader"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QVERIFY(runs[i]->waitForFinished(60000));
        QCOMPARE(runs[i]->exitCode(), 1);
        QCOMPARE(QString::fromLocal8Bit(runs[i]->readAllStandardError()),
                 "krv-convert: cannot read " + dir.filePath(QString("in%1.ply").arg(i)) + ": " +
                     cases[i].second + "\n");
    }
    QVERIFY2(clock.elapsed() < 4 * 11000 + 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(QDir(dir.path()).entryList({"out*"}, QDir::Files | QDir::Hidden), QStringList());
}

// Whatever the library says, and whatever a file is called, the converter
// says it in one line of readable length: no progress lines, no stray lines
// of the library's, control characters escaped, quoted input cut short.
void TestConvert::oneReadableLine_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QString>("message");    // %D: the test's folder; "...": cut there
    // The library quotes what it cannot parse.
    const QByteArray longLine = "solid x\nfacet normal " + QByteArray(5000, 'A') + "\x1b\n";
    QTest::newRow("a name with a newline and an escape")
        << "new\nline\x1b.obj" << QByteArray()
        << "krv-convert: cannot read %D/new\\nline\\x1b.obj: No such file or directory";
    QTest::newRow("an STL quoting a long line")
        << "long.stl" << longLine
        << "krv-convert: cannot read %D/long.stl: Cannot parse string \"AAAA...";
    QTest::newRow("a long name, and a long reason")
        << QString(200, 'n') + ".stl" << longLine << "krv-convert: cannot read %D/nnnn...";
}

// One line of at most 250 characters, the program's name and the file's
// included: the library's text is cut to fit.
void TestConvert::oneReadableLine() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString input = content.isEmpty() ? dir.filePath(name) : write(dir, name, content);
    const TRun run = convert({input, dir.filePath("out.krv"), "--library-reader"});
    QCOMPARE(run.ExitCode, 1);
    QVERIFY(run.Errors.endsWith('\n'));
    const QString line = run.Errors.chopped(1);
    QVERIFY2(!line.contains('\n') && line.size() <= 250, qPrintable(line));
    const QString expected = QString(message).replace("%D", dir.path());
    if (expected.endsWith("..."))
        QVERIFY2(line.startsWith(expected.chopped(3)) && line.size() >= 240, qPrintable(line));
    else
        QCOMPARE(line, expected);
}

// A file's own bytes quoted in a message are escaped there: a NUL no
// longer cuts the message short, a byte that is not UTF-8 is not printed
// raw, and well-formed UTF-8 stays as it is.
void TestConvert::messagesEscapeTheFilesBytes_data() {
    QTest::addColumn<QByteArray>("word"); // PCD's DATA value
    QTest::addColumn<QString>("shown");
    QTest::newRow("NUL") << QByteArray("a\0scii", 6) << QStringLiteral("a\\x00scii");
    QTest::newRow("not UTF-8") << QByteArray("asc\xff\xfeii") << QStringLiteral("asc\\xff\\xfeii");
    QTest::newRow("a surrogate's bytes") << QByteArray("a\xed\xa0\x80") << QStringLiteral("a\\xed\\xa0\\x80");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << QStringLiteral("caf\u00e9");
}

void TestConvert::messagesEscapeTheFilesBytes() {
    QFETCH(QByteArray, word);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString input = write(dir, "camera.pcd",
                                "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n"
                                "COUNT 1 1 1\nWIDTH 1\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 1\n"
                                "DATA " + word + "\n1 2 3\n");
    const TRun run = convert({input, dir.filePath("out.ply")});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors, "krv-convert: cannot read " + input + ": line 11: DATA " + shown +
                             " is none of ascii, binary and binary_compressed\n");
}

// A glTF may name its buffer by any URI; only files in the input's folder
// and below are read, and nothing else reaches the output.
void TestConvert::onlyFilesInTheInputsFolder_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("message"); // after "cannot read <input>: "; empty: read
    QTest::addColumn<bool>("library");    // read through the library's reader
    QTest::newRow("absolute path") << "/etc/hostname"
                                   << "refused to read \"/etc/hostname\": it lies outside the "
                                      "model's folder"
                                   << false;
    QTest::newRow("up and out") << "../x.bin"
                                << "refused to read \"../x.bin\": it lies outside the "
                                   "model's folder"
                                << false;
    QTest::newRow("a URL") << "http://localhost/x.bin"
                           << "refused to read \"http://localhost/x.bin\": it is not a local file"
                           << false;
    // Opened the way the viewer opens files: at once, or not at all.
    QTest::newRow("a FIFO") << "fifo.bin"
                            << "cannot read \"fifo.bin\", which it names: it is a FIFO, not a "
                               "regular file"
                            << false;
    QTest::newRow("beside the input") << "x.bin"
                                      << "" << false;
    QTest::newRow("below the input") << "sub/x.bin"
                                     << "" << false;
    // The library's reader is held to the same folder.
    QTest::newRow("up and out, the library") << "../x.bin"
                                             << "refused to read \"%M/../x.bin\": it lies "
                                                "outside the model's folder"
                                             << true;
    QTest::newRow("a URL, the library") << "http://localhost/x.bin"
                                        << "refused to read \"%M/http://localhost/x.bin\": it "
                                           "is not a local file"
                                        << true;
    QTest::newRow("below the input, the library") << "sub/x.bin"
                                                  << "" << true;
}

void TestConvert::onlyFilesInTheInputsFolder() {
    QFETCH(QString, uri);
    QFETCH(QString, message);
    QFETCH(bool, library);
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("model/sub"));
    // One triangle's positions, in x.bin wherever the URI may point.
    const QByteArray triangle =
        QByteArray::fromBase64("AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA");
    for (const char* place : {"x.bin", "model/x.bin", "model/sub/x.bin"}) {
        QFile bin(top.filePath(place));
        QVERIFY(bin.open(QIODevice::WriteOnly) && bin.write(triangle) == 36);
    }
    QCOMPARE(::mkfifo(QFile::encodeName(top.filePath("model/fifo.bin")).constData(), 0600), 0);
    const QByteArray json =
        QString::fromLatin1(gltf).replace(QRegularExpression("data:[^\"]*"), uri).toLatin1();
    const QString input = top.filePath("model/model.gltf");
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(json) == json.size());
    file.close();
    const QString output = top.filePath("model/out.krv");
    QElapsedTimer clock;
    clock.start();
    const TRun run = convert(library ? QStringList{input, output, "--library-reader"}
                                     : QStringList{input, output});
    QVERIFY(clock.elapsed() < 10000);
    if (message.isEmpty()) {
        QCOMPARE(run.Errors, QString());
        QCOMPARE(run.ExitCode, 0);
        QCOMPARE(readBack(output).Length(), 1);
    } else {
        QCOMPARE(run.ExitCode, 1);
        QCOMPARE(run.Errors, "krv-convert: cannot read " + input + ": " +
                                 QString(message).replace("%M", top.filePath("model")) + "\n");
        QVERIFY(!QFile::exists(output));
    }
}

// Killed at any moment, the converter leaves the earlier output as it was,
// or the new one whole: never a part of it, nothing beside it.
void TestConvert::killedWhileWriting() {
    QTemporaryDir dir;
    std::vector<TFace> faces(2'000'000, awkwardFaces()[1]);
    const QString input = dir.filePath("big.krv"), output = dir.filePath("out.krv");
    WriteKrvFile(QFile::encodeName(input).toStdString(), faces);
    for (const int afterMs : {50, 150, 400}) {
        QVERIFY(!write(dir, "out.krv", "earlier").isEmpty());
        QProcess process;
        process.start(converter, {input, output});
        QVERIFY(process.waitForStarted());
        QTest::qWait(afterMs);
        process.kill();
        process.waitForFinished();
        QCOMPARE(othersIn(dir, {"big.krv"}), QStringList{"out.krv"});
        QFile kept(output);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray start = kept.read(7);
        QVERIFY2(start == "earlier" || kept.size() == QFileInfo(input).size(),
                 qPrintable(QString("%1 bytes after %2 ms").arg(kept.size()).arg(afterMs)));
    }
}

// An input reached through a symbolic link reads the files it names beside
// the file the link leads to.
void TestConvert::symlinkedInput() {
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("other") && QDir(top.path()).mkpath("link"));
    QVERIFY(!write(top, "other/x.bin",
                   QByteArray::fromBase64("AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"))
                 .isEmpty());
    QVERIFY(!write(top, "other/model.gltf",
                   QString::fromLatin1(gltf)
                       .replace(QRegularExpression("data:[^\"]*"), "x.bin")
                       .toLatin1())
                 .isEmpty());
    QCOMPARE(::symlink("../other/model.gltf", QFile::encodeName(top.filePath("link/model.gltf"))),
             0);
    const TRun run = convert({top.filePath("link/model.gltf"), top.filePath("out.krv")});
    QCOMPARE(run.Errors, QString());
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(readBack(top.filePath("out.krv")).Length(), 1);
}

// Killed while its child works, the converter takes the child along at
// once: here the library loops on a PLY header that does not end (under a
// long time limit), writing nothing to its parent meanwhile, so only the
// signal set for the parent's death can end it.
void TestConvert::childDiesWithTheConverter() {
    QTemporaryDir dir;
    const QString input = write(dir, "endless.ply", "ply\nformat ascii 1.0\nelement vertex 3\n");
    QProcess process;
    process.start(converter,
                  {input, dir.filePath("out.krv"), "--library-reader", "--timeout", "600"});
    QVERIFY(process.waitForStarted());
    const QString children = QString("/proc/%1/task/%1/children").arg(process.processId());
    QString child;
    QVERIFY(QTest::qWaitFor(
        [&] {
            QFile file(children);
            child = file.open(QIODevice::ReadOnly) ? QString(file.readAll()).trimmed() : QString();
            return !child.isEmpty();
        },
        5000));
    QTest::qWait(500);
    QVERIFY2(QFile::exists("/proc/" + child), "the child is still reading");
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
    const auto gone = [&] {
        QFile stat("/proc/" + child + "/stat");
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    const bool died = QTest::qWaitFor(gone, 2000);
    if (!died) // not left spinning
        ::kill(pid_t(child.toInt()), SIGKILL);
    QVERIFY(died);
    QCOMPARE(othersIn(dir, {"endless.ply"}), QStringList());
}

// A caller that ignores SIGCHLD (its children are then reaped unseen) still
// gets the reason: here, the time limit.
void TestConvert::ignoredChildSignal() {
    QTemporaryDir dir;
    const QString input = write(dir, "endless.ply", "ply\nformat ascii 1.0\nelement vertex 3\n");
    const TRun run = convert({input, dir.filePath("out.krv"), "--timeout", "1", "--library-reader"},
                             "trap '' CHLD; exec \"$@\"");
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors,
             "krv-convert: cannot read " + input +
                 ": it took longer than the time limit (1 s; --timeout sets another)\n");
}

// Outputs go only where a file may go: a file is replaced, a link to one is
// written through; anything else is refused before anything is read, left
// as it is, and nothing is made beside it.
void TestConvert::outputKinds_data() {
    AddOutputKindRows();
}

void TestConvert::outputKinds() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString model = dir.filePath("cube.krv"), output = dir.filePath("out.krv");
    WriteKrvFile(QFile::encodeName(model).toStdString(), MakeCube());
    std::shared_ptr<int> holder;
    if (!MakeOutputKind(kind, output, holder))
        QSKIP("this system makes no such thing here");
    const mode_t before = KindAt(output);
    const QStringList files = othersIn(dir, {});
    const TRun run = convert({model, output});
    QCOMPARE(KindAt(output), before);
    QCOMPARE(othersIn(dir, {}), files);
    if (!reason.isEmpty()) {
        QCOMPARE(run.ExitCode, 1);
        QCOMPARE(run.Errors, "krv-convert: cannot write " + output + ": " + reason + "\n");
        return;
    }
    QCOMPARE(run.Errors, QString());
    QCOMPARE(readBack(output).Length(), 12); // through the link, into its file
}

// A replaced output keeps its permissions, and its owner where we may set it.
void TestConvert::replacedOutputKeepsModeAndOwner() {
    QTemporaryDir dir;
    const QString model = dir.filePath("cube.krv"), output = dir.filePath("out.stl");
    WriteKrvFile(QFile::encodeName(model).toStdString(), MakeCube());
    QVERIFY(!write(dir, "out.stl", "earlier").isEmpty());
    const QByteArray name = QFile::encodeName(output);
    QCOMPARE(::chmod(name.constData(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(name.constData(), 1234, 5678), 0);
    QCOMPARE(convert({model, output}).ExitCode, 0);
    struct stat st;
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0604));
    QVERIFY(st.st_size > 7);
    if (root) {
        QCOMPARE(st.st_uid, uid_t(1234));
        QCOMPARE(st.st_gid, gid_t(5678));
    }
}

// A .gltf file and its buffer are replaced as one: the new pair takes the
// place of the old, whose buffer then goes; a failure on the way leaves the
// old pair whole. Here the .gltf itself cannot be written (a file size
// limit below its size, above its buffer's).
void TestConvert::gltfPairReplacedAsOne() {
    QTemporaryDir dir;
    const QString one = dir.filePath("one.krv"), cube = dir.filePath("cube.krv");
    WriteKrvFile(QFile::encodeName(one).toStdString(), {awkwardFaces().data(), 1});
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    const QString output = dir.filePath("out.gltf");
    const auto pair = [&] {
        const QStringList files = othersIn(dir, {"one.krv", "cube.krv", "back.krv"});
        return files.size() == 2 && files.contains("out.gltf") ? files : QStringList();
    };
    QCOMPARE(convert({cube, output}).ExitCode, 0);
    const QStringList first = pair();
    QVERIFY2(!first.isEmpty(), qPrintable(othersIn(dir, {}).join(' ')));

    const TRun failed = convert({one, output}, "ulimit -f 1; exec \"$@\"");
    QCOMPARE(failed.ExitCode, 1);
    QCOMPARE(failed.Errors, "krv-convert: cannot write " + output + ": File too large\n");
    QCOMPARE(pair(), first);
    QCOMPARE(convert({output, dir.filePath("back.krv")}).Output.section('\n', 0, 0),
             "12 triangles");

    QCOMPARE(convert({one, output}).ExitCode, 0);
    const QStringList second = pair();
    QVERIFY2(!second.isEmpty(), qPrintable(othersIn(dir, {}).join(' ')));
    QVERIFY(second != first); // a buffer of its own; the earlier one is gone
    QCOMPARE(convert({output, dir.filePath("back.krv")}).Output.section('\n', 0, 0), "1 triangles");
}

namespace {

// Every file under `root`, by its path relative to it, with its bytes;
// symbolic links as "-> TARGET".
QMap<QString, QByteArray> filesUnder(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (QFileInfo(path).isSymLink()) {
            files[name] = "-> " + QFile::encodeName(QFileInfo(path).symLinkTarget());
            continue;
        }
        QFile file(path);
        files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
    }
    return files;
}

// The triangle count krv-convert reads from `model`, or -1 where it cannot.
int trianglesIn(const QString& model) {
    QTemporaryDir scratch;
    const TRun run = convert({model, scratch.filePath("back.krv")});
    return run.ExitCode == 0 ? run.Output.section(' ', 0, 0).toInt() : -1;
}

QByteArray oldGltf(const QByteArray& uri, const QByteArray& generator = "krv-convert") {
    return R"({"asset": {"version": "2.0", "generator": ")" + generator +
           R"("}, "buffers": [{"byteLength": 5, "uri": ")" + uri + R"("}]})";
}

// A shell prefix that runs the converter with the fault library and `settings`.
QString withFaults(const QString& settings) {
    return settings + " LD_PRELOAD='" + faults + "' exec \"$@\"";
}

} // namespace

// Replacing a .gltf removes or changes no file but the output and its new
// buffer: an old buffer goes only where it is surely ours and named by
// nothing else. Every file that was there still reads, and so does the new pair.
void TestConvert::gltfReplacementLosesNothing_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("output");   // relative to the test's folder
    QTest::addColumn<QStringList>("gone"); // files that go: the old buffer, where it may
    QTest::newRow("no earlier file") << "none"
                                     << "a/out.gltf" << QStringList();
    QTest::newRow("our earlier pair: its buffer goes") << "pair"
                                                       << "a/out.gltf" << QStringList{"old"};
    QTest::newRow("a copy beside it") << "copy"
                                      << "a/out.gltf" << QStringList();
    QTest::newRow("a hard link to it") << "hard link"
                                       << "a/out.gltf" << QStringList();
    QTest::newRow("it names a user's file") << "user's file"
                                            << "a/out.gltf" << QStringList();
    QTest::newRow("it names the input") << "input"
                                        << "a/out.gltf" << QStringList();
    QTest::newRow("it names itself") << "itself"
                                     << "a/out.gltf" << QStringList();
    QTest::newRow("another program's, mentioning ours") << "other program"
                                                        << "a/out.gltf" << QStringList();
    QTest::newRow("through a link to another folder") << "link"
                                                      << "a/link.gltf" << QStringList{"old"};
    QTest::newRow("a URI with %zz") << "bad escape"
                                    << "a/out.gltf" << QStringList();
    QTest::newRow("a URI of 900 KB") << "long uri"
                                     << "a/out.gltf" << QStringList();
}

void TestConvert::gltfReplacementLosesNothing() {
    QFETCH(QString, situation);
    QFETCH(QString, output);
    QFETCH(QStringList, gone);
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("a") && QDir(top.path()).mkpath("b"));
    const QString input = top.filePath("a/in.krv");
    WriteKrvFile(QFile::encodeName(input).toStdString(), MakeCube());
    const QString torus = top.filePath("torus.krv");
    WriteKrvFile(QFile::encodeName(torus).toStdString(), MakeTorus(12, 8));
    const QString real = situation == "link" ? top.filePath("b/real.gltf") : top.filePath(output);
    if (situation == "link")
        QCOMPARE(::symlink("../b/real.gltf", QFile::encodeName(top.filePath(output))), 0);
    if (situation == "pair" || situation == "copy" || situation == "hard link" ||
        situation == "link")
        QCOMPARE(convert({torus, real}).ExitCode, 0);
    if (situation == "link") { // a file in the link's folder named like the old buffer
        const QString buffer = filesUnder(top.filePath("b")).keys().filter(".bin").value(0);
        QVERIFY(!write(top, "a/" + buffer, "a user's file").isEmpty());
    }
    if (situation == "copy")
        QVERIFY(QFile::copy(real, top.filePath("a/keep.gltf")));
    if (situation == "hard link")
        QCOMPARE(::link(QFile::encodeName(real), QFile::encodeName(top.filePath("a/hard.gltf"))),
                 0);
    const std::map<QString, QByteArray> forged{
        {"user's file", oldGltf("notes.txt")},
        {"input", oldGltf("in.krv")},
        {"itself", oldGltf("out.gltf")},
        {"other program", R"({"asset": {"version": "2.0", "generator": "other", "extras": )"
                          R"("\"generator\": \"krv-convert\""}, "buffers": [{"uri": "tex.png"}]})"},
        {"bad escape", oldGltf("out-%zz.bin")},
        {"long uri", oldGltf(QByteArray(900'000, 'a'))}};
    if (forged.count(situation) != 0) {
        QVERIFY(!write(top, output, forged.at(situation)).isEmpty());
        QVERIFY(!write(top, "a/notes.txt", "notes").isEmpty());
        QVERIFY(!write(top, "a/tex.png", "a picture").isEmpty());
    }
    // Which of the files before are the old buffer, where one should go.
    QMap<QString, QByteArray> before = filesUnder(top.path());
    const QString relativeReal = QDir(top.path()).relativeFilePath(real);
    QStringList removed;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (gone.contains("old") && it.key().endsWith(".bin") &&
            it.key().startsWith(QFileInfo(relativeReal).path() + "/"))
            removed << it.key();

    const TRun run = convert({input, top.filePath(output)});
    QCOMPARE(run.Errors, QString());
    QCOMPARE(run.ExitCode, 0);

    const QMap<QString, QByteArray> after = filesUnder(top.path());
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == relativeReal)
            continue; // replaced
        if (removed.contains(it.key())) {
            QVERIFY2(!after.contains(it.key()), qPrintable(it.key() + " should have gone"));
            continue;
        }
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed or went"));
    }
    QStringList added;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()) && it.key() != relativeReal)
            added << it.key();
    QCOMPARE(added.size(), 1); // the new buffer, beside the file the output leads to
    QVERIFY2(QRegularExpression("^" + QFileInfo(relativeReal).path() + "/" +
                                QFileInfo(relativeReal).completeBaseName() + "-[0-9a-f]{8}\\.bin$")
                 .match(added[0])
                 .hasMatch(),
             qPrintable(added[0]));
    QCOMPARE(trianglesIn(top.filePath(output)), 12);
    for (const char* other : {"a/keep.gltf", "a/hard.gltf"}) // the earlier torus
        if (after.contains(other))
            QCOMPARE(trianglesIn(top.filePath(other)), 192);
}

// The new buffer is in place when the .gltf fails to take its name: the
// buffer goes again, and the old pair is left as it was.
void TestConvert::gltfSecondCommitFails() {
    QTemporaryDir dir;
    const QString torus = dir.filePath("torus.krv"), cube = dir.filePath("cube.krv");
    WriteKrvFile(QFile::encodeName(torus).toStdString(), MakeTorus(12, 8));
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    const QString output = dir.filePath("out.gltf");
    QCOMPARE(convert({torus, output}).ExitCode, 0);
    const QMap<QString, QByteArray> before = filesUnder(dir.path());
    const TRun run = convert({cube, output}, withFaults("FAULT_RENAME_TO=.gltf"));
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors, "krv-convert: cannot write " + output + ": Input/output error\n");
    QCOMPARE(filesUnder(dir.path()), before);
    QCOMPARE(trianglesIn(output), 192);
}

// A folder that cannot be synced once the new pair is in place is worth a
// warning, not a failure: the new pair stays and reads.
void TestConvert::gltfFolderNotSynced() {
    QTemporaryDir dir;
    const QString cube = dir.filePath("cube.krv"), output = dir.filePath("out.gltf");
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    const TRun run = convert({cube, output}, withFaults("FAULT_FSYNC_FOLDER=1"));
    QCOMPARE(run.Errors, "krv-convert: warning: " + output +
                             ": its folder could not be synced: Input/output error\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(trianglesIn(output), 12);
}

// Killed while the new pair takes its place (held there for a second), the
// converter's child still finishes it: the new pair, whole, and nothing else.
void TestConvert::killedWhileCommitting() {
    QTemporaryDir dir;
    const QString torus = dir.filePath("torus.krv"), cube = dir.filePath("cube.krv");
    WriteKrvFile(QFile::encodeName(torus).toStdString(), MakeTorus(12, 8));
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    const QString output = dir.filePath("out.gltf");
    QCOMPARE(convert({torus, output}).ExitCode, 0);
    QProcess process;
    process.start("sh",
                  QStringList{"-c", withFaults("FAULT_RENAME_TO=.gltf FAULT_RENAME_DELAY_MS=1500"),
                              "sh", converter, cube, output});
    QVERIFY(process.waitForStarted());
    // The new buffer takes its name just before the .gltf is held up.
    QVERIFY(QTest::qWaitFor([&] { return othersIn(dir, {}).filter(".bin").size() == 2; }, 10000));
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
    const auto settled = [&] {
        const QStringList files = othersIn(dir, {"torus.krv", "cube.krv"});
        return files.size() == 2 && files.filter(".bin").size() == 1;
    };
    QVERIFY2(QTest::qWaitFor(settled, 5000), qPrintable(othersIn(dir, {}).join(' ')));
    QCOMPARE(trianglesIn(output), 12);
}

// A copy of the old .gltf made while the new pair takes its place (held
// there for a second) keeps the old buffer it names: the check that no
// other .gltf names it is made again just before it would go.
void TestConvert::copiedWhileCommitting() {
    QTemporaryDir dir;
    const QString torus = dir.filePath("torus.krv"), cube = dir.filePath("cube.krv");
    WriteKrvFile(QFile::encodeName(torus).toStdString(), MakeTorus(12, 8));
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    const QString output = dir.filePath("out.gltf"), copy = dir.filePath("keep.gltf");
    QCOMPARE(convert({torus, output}).ExitCode, 0);
    QProcess process;
    process.start("sh",
                  QStringList{"-c", withFaults("FAULT_RENAME_TO=.gltf FAULT_RENAME_DELAY_MS=1500"),
                              "sh", converter, cube, output});
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return othersIn(dir, {}).filter(".bin").size() == 2; }, 10000));
    QVERIFY(QFile::copy(output, copy));
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(trianglesIn(output), 12);
    QCOMPARE(trianglesIn(copy), 8 * 12 * 2);
}

// A 3MF export cut short by a file size limit fails with the reason and
// leaves the earlier file.
void TestConvert::threeMfCutShort() {
    QTemporaryDir dir;
    const QString cube = dir.filePath("cube.krv"), torus = dir.filePath("torus.krv");
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    WriteKrvFile(QFile::encodeName(torus).toStdString(), MakeTorus(400, 200)); // 160000 faces
    const QString output = dir.filePath("out.3mf");
    QCOMPARE(convert({cube, output}).ExitCode, 0);
    const QByteArray earlier = filesUnder(dir.path()).value("out.3mf");
    const TRun run = convert({torus, output}, "ulimit -f 500; exec \"$@\"");
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors, "krv-convert: cannot write " + output + ": File too large\n");
    QCOMPARE(filesUnder(dir.path()).value("out.3mf"), earlier);
    QCOMPARE(trianglesIn(output), 12);
}

// The output may not be the input, under any of its names.
void TestConvert::inputIsOutput_data() {
    QTest::addColumn<QString>("output");
    QTest::newRow("the same name") << "in.krv";
    QTest::newRow("a link to it") << "link.krv";
    QTest::newRow("a hard link to it") << "hard.krv";
    QTest::newRow("another format's extension, through a link") << "link.obj";
}

void TestConvert::inputIsOutput() {
    QFETCH(QString, output);
    QTemporaryDir dir;
    const QString input = dir.filePath("in.krv");
    WriteKrvFile(QFile::encodeName(input).toStdString(), MakeCube());
    QCOMPARE(::symlink("in.krv", QFile::encodeName(dir.filePath("link.krv"))), 0);
    QCOMPARE(::symlink("in.krv", QFile::encodeName(dir.filePath("link.obj"))), 0);
    QCOMPARE(::link(QFile::encodeName(input), QFile::encodeName(dir.filePath("hard.krv"))), 0);
    const QMap<QString, QByteArray> before = filesUnder(dir.path());
    const TRun run = convert({input, dir.filePath(output)});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors,
             "krv-convert: cannot write " + dir.filePath(output) + ": it is the input file\n");
    QCOMPARE(filesUnder(dir.path()), before);
}

// As an ordinary user: a write-protected output, or one owned by someone
// else, is refused as cp refuses it; limits grow with the files an input
// names, past the hard limits root had set.
void TestConvert::asAnOrdinaryUser() {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("runuser").isEmpty())
        QSKIP("needs root, to run the converter as the user nobody");
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()), 0777), 0);
    const QString cube = dir.filePath("cube.krv");
    WriteKrvFile(QFile::encodeName(cube).toStdString(), MakeCube());
    const auto asNobody = [&](const QStringList& args) {
        return convert(QStringList{"-u", "nobody", "--", converter} + args,
                       "shift; exec runuser \"$@\"");
    };
    const struct {
        const char* Name;
        mode_t Mode;
        bool Nobody; // owned by nobody, else by root
        QString Reason;
    } cases[] = {{"protected.krv", 0444, true, "Permission denied"},
                 {"roots.krv", 0644, false, "Permission denied"},
                 {"roots-open.krv", 0666, false,
                  "it belongs to another user, and a new file would not keep its owner"}};
    for (const auto& c : cases) {
        const QString output = write(dir, c.Name, "earlier");
        QCOMPARE(::chmod(QFile::encodeName(output), c.Mode), 0);
        if (c.Nobody)
            QCOMPARE(::chown(QFile::encodeName(output), 65534, 65534), 0);
        const TRun run = asNobody({cube, output});
        QCOMPARE(run.Errors, "krv-convert: cannot write " + output + ": " + c.Reason + "\n");
        QCOMPARE(filesUnder(dir.path()).value(c.Name), QByteArray("earlier"));
    }
    // A 36-byte triangle at the start of a 1.6 GB buffer (of zeros, sparse):
    // read whole, it needs more than the 1542 MB the .gltf alone would allow.
    const QString bin = dir.filePath("big.bin");
    QFile big(bin);
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1600) << 20));
    big.close();
    const QString model = write(
        dir, "big.gltf",
        QString::fromLatin1(gltf)
            .replace(QRegularExpression("data:[^\"]*"), "big.bin")
            .replace("\"byteLength\": 36,", QString("\"byteLength\": %1,").arg(qint64(1600) << 20))
            .toLatin1());
    const TRun run = asNobody({model, dir.filePath("big.krv")});
    QCOMPARE(run.Errors, QString());
    QCOMPARE(run.Output.section('\n', 0, 0), "1 triangles");
}

// A memory limit failure names the limit in force: here the hard limit of
// the shell, below the one asked for.
void TestConvert::limitInForceNamed() {
    QTemporaryDir dir;
    const QString input = write(dir, "huge.ply",
                                "ply\nformat ascii 1.0\nelement vertex 99999999999\n"
                                "property float x\nproperty float y\nproperty float z\n"
                                "element face 1\nproperty list uchar int vertex_indices\n"
                                "end_header\n0 0 0\n");
    const TRun run =
        convert({input, dir.filePath("out.krv"), "--memory", "4000", "--library-reader"},
                "ulimit -v 1000000; exec \"$@\"");
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Errors, "krv-convert: cannot read " + input +
                             ": it needed more memory than the limit (976 MB; --memory sets "
                             "another)\n");
}

// The child's messages (its progress, sent by a thread of its own, among
// them) reach the parent whole even where every write to the pipe is
// slowed: the conversion succeeds and replaces the earlier output, or it
// fails and leaves the earlier output as it was.
void TestConvert::failureNeverReplaces() {
    QTemporaryDir dir;
    const QString krv = dir.filePath("torus.krv"), input = dir.filePath("torus.gltf");
    WriteKrvFile(QFile::encodeName(krv).toStdString(), MakeTorus(600, 300));
    QCOMPARE(convert({krv, input}).ExitCode, 0);
    const QString output = dir.filePath("out.ply"), small = dir.filePath("cube.krv");
    WriteKrvFile(QFile::encodeName(small).toStdString(), MakeCube());
    for (int run = 0; run < 4; ++run) {
        QCOMPARE(convert({small, output}).ExitCode, 0);
        QFile earlier(output);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        const QByteArray before = earlier.readAll();
        earlier.close();
        const TRun slowed = convert({input, output}, withFaults("FAULT_PIPE_WRITE_DELAY_MS=20"));
        QFile after(output);
        QVERIFY(after.open(QIODevice::ReadOnly));
        if (slowed.ExitCode == 0)
            QCOMPARE(trianglesIn(output), 600 * 300 * 2);
        else
            QVERIFY2(after.readAll() == before, qPrintable(slowed.Errors));
        QCOMPARE(slowed.ExitCode, 0);
    }
}

// The time limit counts processor time: a read that waits (its file's
// opens held 1.2 s each, as on a slow disk) converts within a limit of 1 s.
void TestConvert::limitIsProcessorTime() {
    QTemporaryDir dir;
    const QString input = write(dir, "slow.stl", stl), output = dir.filePath("out.krv");
    const TRun run = convert({input, output, "--timeout", "1"},
                             withFaults("FAULT_OPEN_DELAY_MS=1200 FAULT_OPEN_MATCH=slow.stl"));
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Errors));
    QCOMPARE(trianglesIn(output), 1);
}

namespace {

// What a program other than ours and the library's made of a file: its
// triangle count, its vertex count (where it tells) and its bounds.
struct TSeen {
    long long Triangles = -1, Vertices = -1;
    QString Manifold;       // PrusaSlicer's word on it, and its parts: "yes, 1 part"
    bool TexCoords = false; // f3d found texture coordinates
    QString Bounds;         // "x .. x, y .. y, z .. z" as krv-convert prints them
};

// Runs `program` with `args`; its output and errors.
QString runProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(120000))
        process.kill();
    return QString::fromLocal8Bit(process.readAll());
}

QString boundsText(const QStringList& low, const QStringList& high) {
    QStringList axes;
    for (int i = 0; i < 3; ++i)
        axes << QString("%1 %2 .. %3")
                    .arg(QChar("xyz"[i]))
                    .arg(low.value(i).toDouble())
                    .arg(high.value(i).toDouble());
    return axes.join(", ");
}

// MeshLab's meshlabserver: counts on loading, bounds from its measures.
TSeen seenByMeshLab(const QString& file, const QString& script) {
    const QString said = runProgram("meshlabserver", {"-i", file, "-s", script});
    TSeen seen;
    const auto loaded = QRegularExpression("loaded has (\\d+) vn (\\d+) fn").match(said);
    if (loaded.hasMatch()) {
        seen.Vertices = loaded.captured(1).toLongLong();
        seen.Triangles = loaded.captured(2).toLongLong();
    }
    const auto low = QRegularExpression("Bounding Box min ([-\\d.e ]+)\\n").match(said);
    const auto high = QRegularExpression("Bounding Box max ([-\\d.e ]+)\\n").match(said);
    if (low.hasMatch() && high.hasMatch())
        seen.Bounds = boundsText(low.captured(1).split(' ', Qt::SkipEmptyParts),
                                 high.captured(1).split(' ', Qt::SkipEmptyParts));
    return seen;
}

// PrusaSlicer, which prints what it would print.
TSeen seenByPrusaSlicer(const QString& file) {
    const QString said = runProgram("prusa-slicer", {"--info", file});
    TSeen seen;
    const auto value = [&](const char* key) {
        return QRegularExpression(QString("%1 = ([-\\d.e]+)").arg(key)).match(said).captured(1);
    };
    if (!value("number_of_facets").isEmpty())
        seen.Triangles = value("number_of_facets").toLongLong();
    if (!value("min_x").isEmpty())
        seen.Bounds = boundsText({value("min_x"), value("min_y"), value("min_z")},
                                 {value("max_x"), value("max_y"), value("max_z")});
    const QString manifold = QRegularExpression("manifold = (\\w+)").match(said).captured(1);
    const QString parts = QRegularExpression("number_of_parts = +(\\d+)").match(said).captured(1);
    seen.Manifold = QString("%1, %2 part").arg(manifold, parts);
    return seen;
}

// f3d, which counts points and polygons (it tells no bounds).
TSeen seenByF3d(const QString& file) {
    const QString said = runProgram("f3d", {"--no-render", "--verbose", "--geometry-only", file});
    TSeen seen;
    const auto points = QRegularExpression("Number of points: (\\d+)").match(said);
    const auto polygons = QRegularExpression("Number of polygons: (\\d+)").match(said);
    if (points.hasMatch() && polygons.hasMatch()) {
        seen.Vertices = points.captured(1).toLongLong();
        seen.Triangles = polygons.captured(1).toLongLong();
    }
    seen.TexCoords =
        said.contains(QRegularExpression(R"((TCoords|TEXCOORD_0) : float : \[0, 1\] \[0, 1\])"));
    return seen;
}

// The corners of `faces` that differ in some bit.
std::size_t distinctCorners(const std::vector<TFace>& faces) {
    std::set<std::array<std::uint32_t, 8>> corners;
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            std::array<std::uint32_t, 8> bits;
            std::memcpy(bits.data(), &v, 32);
            corners.insert(bits);
        }
    return corners.size();
}

// The positions of `faces` (with their texture coordinates) that differ in
// some bit.
std::size_t distinctPositions(const std::vector<TFace>& faces, bool texCoords = false) {
    std::set<std::array<std::uint32_t, 5>> positions;
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            std::array<std::uint32_t, 5> bits{};
            std::memcpy(bits.data(), &v.Position, 12);
            if (texCoords)
                std::memcpy(bits.data() + 3, &v.TexCoord, 8);
            positions.insert(bits);
        }
    return positions.size();
}

} // namespace

// Every listed format opens in a program people take such files to, with
// the same triangles and bounds as krv-convert reads back; where the
// program tells its vertices, they are the distinct corners: a smooth
// surface stays connected.
void TestConvert::otherProgramsOpenEveryFormat_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("program");
    const std::pair<const char*, const char*> clients[] = {
        {"gltf", "f3d"},          {"glb", "f3d"},           {"obj", "prusa-slicer"},
        {"stl", "prusa-slicer"},  {"ply", "meshlabserver"}, {"dae", "meshlabserver"},
        {"3ds", "meshlabserver"}, {"x3d", "meshlabserver"}, {"3mf", "prusa-slicer"}};
    for (const auto& [extension, program] : clients)
        for (const char* model : {"cube", "torus"})
            QTest::newRow(QString("%1 in %2, %3").arg(extension, program, model).toLatin1())
                << QString(extension) << QString(program);
}

void TestConvert::otherProgramsOpenEveryFormat() {
    QFETCH(QString, extension);
    QFETCH(QString, program);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + " is not installed"));
    if (program == "meshlabserver" && qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("meshlabserver needs a display for its OpenGL");
    const bool torus = QString(QTest::currentDataTag()).endsWith("torus");
    const std::vector<TFace> faces = torus ? MakeTorus(32, 16) : MakeCube();
    QTemporaryDir dir;
    const QString model = dir.filePath("model.krv"), output = dir.filePath("out." + extension);
    WriteKrvFile(QFile::encodeName(model).toStdString(), faces);
    const TRun out = convert({model, output});
    QCOMPARE(out.Errors, QString());
    const QString bounds = out.Output.section('\n', 1, 1).mid(8); // after "bounds: "

    TSeen seen;
    if (program == "meshlabserver") {
        const QString script = write(dir, "measure.mlx",
                                     "<!DOCTYPE FilterScript>\n<FilterScript>\n"
                                     " <filter name=\"Compute Geometric Measures\"/>\n"
                                     "</FilterScript>\n");
        seen = seenByMeshLab(output, script);
    } else if (program == "prusa-slicer") {
        seen = seenByPrusaSlicer(output);
    } else {
        seen = seenByF3d(output);
    }
    QCOMPARE(seen.Triangles, (long long)faces.size());
    if (!seen.Bounds.isEmpty())
        QCOMPARE(seen.Bounds, bounds);
    else
        QCOMPARE(program, QString("f3d"));
    // Collada numbers positions apart from normals and texture
    // coordinates (and 3MF keeps positions only): its vertices are the
    // distinct positions.
    if (seen.Vertices >= 0 && extension == "dae")
        QCOMPARE(seen.Vertices, (long long)distinctPositions(faces));
    else if (seen.Vertices >= 0 && extension == "3ds") // no normals: a position and a coordinate
        QCOMPARE(seen.Vertices, (long long)distinctPositions(faces, true));
    else if (seen.Vertices >= 0)
        QCOMPARE(seen.Vertices, (long long)distinctCorners(faces));
    // Both models are closed: OBJ, STL and 3MF keep them closed, each one
    // part, though the cube's normals and both models' texture coordinates
    // part at their seams.
    if (program == "prusa-slicer")
        QCOMPARE(seen.Manifold, QString("yes, 1 part"));
    if (program == "f3d") // glTF carries texture coordinates too
        QVERIFY(seen.TexCoords);
}

// A 3DS file of more faces than one object holds is cut into objects that
// each share their corners: MeshLab finds about as many vertices as the
// model has, not three a face.
void TestConvert::threeDsPastOneObject() {
    if (QStandardPaths::findExecutable("meshlabserver").isEmpty() ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("meshlabserver is not installed, or there is no display for its OpenGL");
    QTemporaryDir dir;
    const std::vector<TFace> faces = MakeTorus(300, 120); // 72,000 faces
    const QString model = dir.filePath("torus.krv"), output = dir.filePath("out.3ds");
    WriteKrvFile(QFile::encodeName(model).toStdString(), faces);
    QCOMPARE(convert({model, output}).ExitCode, 0);
    const QString script = write(dir, "measure.mlx",
                                 "<!DOCTYPE FilterScript>\n<FilterScript>\n"
                                 " <filter name=\"Compute Geometric Measures\"/>\n"
                                 "</FilterScript>\n");
    const TSeen seen = seenByMeshLab(output, script);
    QCOMPARE(seen.Triangles, 72000LL);
    const auto vertices = (long long)distinctPositions(faces, true); // 36,421
    QVERIFY2(seen.Vertices >= vertices && seen.Vertices < vertices + 1000,
             qPrintable(QString("%1 vertices for %2").arg(seen.Vertices).arg(vertices)));
}

// A PLY's texture coordinates are read by the programs people open PLY
// files in: f3d and MeshLab (which read texture_u and texture_v; Blender
// reads s and t, which the file carries too).
void TestConvert::plyTextureCoordinatesReadByOthers() {
    QTemporaryDir dir;
    const QString model = dir.filePath("cube.krv"), output = dir.filePath("out.ply");
    WriteKrvFile(QFile::encodeName(model).toStdString(), MakeCube());
    QCOMPARE(convert({model, output}).ExitCode, 0);
    if (!QStandardPaths::findExecutable("f3d").isEmpty())
        QVERIFY(seenByF3d(output).TexCoords);
    if (QStandardPaths::findExecutable("meshlabserver").isEmpty() ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("meshlabserver is not installed, or there is no display for its OpenGL");
    // What MeshLab read, saved by MeshLab with its texture coordinates.
    const QString saved = dir.filePath("meshlab.ply");
    runProgram("meshlabserver", {"-i", output, "-o", saved, "-m", "vt"});
    const QByteArray bytes = filesUnder(dir.path()).value("meshlab.ply");
    QVERIFY(bytes.contains("property float texture_u\nproperty float texture_v\n"));
    const TRun back = convert({saved, dir.filePath("back.krv")});
    QCOMPARE(back.ExitCode, 0);
    const TFaceArray got = readBack(dir.filePath("back.krv"));
    const std::vector<TFace> cube = MakeCube();
    QCOMPARE(std::size_t(got.Length()), cube.size());
    for (std::size_t f = 0; f < cube.size(); ++f)
        for (int c = 0; c < 3; ++c)
            QVERIFY(sameBits(got[int(f)].Vertices[c].TexCoord.s, cube[f].Vertices[c].TexCoord.s) &&
                    sameBits(got[int(f)].Vertices[c].TexCoord.t, cube[f].Vertices[c].TexCoord.t));
}

void TestConvert::saysWhatTheOutputLeavesOut_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("warning"); // after "krv-convert: warning: OUTPUT: "
    const QByteArray coloured = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                "property float y\nproperty float z\nproperty uchar red\n"
                                "property uchar green\nproperty uchar blue\nelement face 1\n"
                                "property list uchar int vertex_indices\nend_header\n"
                                "0 0 0 255 0 0\n1 0 0 255 0 0\n0 1 0 255 0 0\n3 0 1 2\n";
    const QByteArray pictured = "mtllib a.mtl\nusemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n"
                                "f 1/1 2/1 3/1\n";
    QTest::newRow("PLY colours into STL")
        << "in.ply" << coloured << "out.stl"
        << "STL holds no colours or pictures: the input's colours are left out";
    QTest::newRow("PLY colours into KRV")
        << "in.ply" << coloured << "out.krv"
        << "KRV holds no colours or pictures: the input's colours are left out";
    QTest::newRow("OBJ picture into PLY")
        << "in.obj" << pictured << "out.ply"
        << "PLY holds no pictures: the input's pictures are left out";
    QTest::newRow("PLY colours into PLY") << "in.ply" << coloured << "out.ply" << QString();
    QTest::newRow("plain PLY into STL") << "in.ply"
                                        << QByteArray(coloured)
                                               .replace("property uchar red\nproperty uchar green\n"
                                                        "property uchar blue\n",
                                                        "")
                                               .replace(" 255 0 0", "")
                                        << "out.stl" << QString();
}

// One line says what of the input's look an output cannot keep; the output
// is written all the same, and a plain input says nothing.
void TestConvert::saysWhatTheOutputLeavesOut() {
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(QString, output);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QFile in(dir.filePath(input));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(content);
    in.close();
    QFile mtl(dir.filePath("a.mtl"));
    QVERIFY(mtl.open(QIODevice::WriteOnly));
    mtl.write("newmtl a\nmap_Kd a.png\n");
    mtl.close();
    const TRun run = convert({dir.filePath(input), dir.filePath(output)});
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Errors, warning.isEmpty() ? QString()
                                           : "krv-convert: warning: " + dir.filePath(output) +
                                                 ": " + warning + "\n");
    QVERIFY(run.Output.startsWith("1 triangles\n"));
    QVERIFY(QFileInfo(dir.filePath(output)).size() > 0);
}

// PLY, glTF, GLB, OBJ and 3MF outputs hold the input's colours:
// read back by our reader, every corner's colour is the input's to the bit
// (OBJ's opaque);
// MeshLab reads the PLY's too. Corners of one place with other colours
// (two triangles of a 3MF file coloured apart) become vertices of their own.
void TestConvert::outputsKeepColours() {
    QTemporaryDir dir;
    const std::string coloured =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property uchar alpha\nelement face 2\nproperty list uchar int vertex_indices\n"
        "end_header\n0 0 0 255 0 0 255\n1 0 0 0 255 0 128\n0 1 0 0 0 255 255\n"
        "1 1 0 10 20 30 255\n3 0 1 2\n3 1 3 2\n";
    const std::string object =
        "<colorgroup id=\"7\"><color color=\"#FF0000\"/><color color=\"#0000FF\"/></colorgroup>"
        "<object id=\"1\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
        "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/><vertex x=\"1\" "
        "y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"7\" "
        "p1=\"0\"/><triangle v1=\"1\" v2=\"3\" v3=\"2\" pid=\"7\" p1=\"1\"/></triangles></mesh>"
        "</object>";
    for (const auto& [name, bytes] :
         {std::pair<QString, std::string>{"in.ply", coloured},
          std::pair<QString, std::string>{"in.3mf",
                                          ThreeMf(ModelXml(object, "<item objectid=\"1\"/>"))}}) {
        const QString input = write(dir, name, QByteArray::fromStdString(bytes));
        const auto lookOf = [](const QString& path, TModelLook& look) {
            TMappedInput in(QFile::encodeName(path).toStdString());
            TReadOptions options;
            options.Look = &look;
            options.Folder = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
            return ReadMesh(MeshFormatOf(in.Bytes(), path.toStdString()), in, options);
        };
        TModelLook before;
        const TFaceArray read = lookOf(input, before);
        QVERIFY(!before.Colours.empty());
        for (const char* extension : {"ply", "gltf", "glb", "obj", "3mf"}) {
            const QString out = dir.filePath(QString("out.") + extension);
            const TRun run = convert({input, out});
            QVERIFY2(run.ExitCode == 0 && run.Errors.isEmpty(), qPrintable(run.Errors));
            TModelLook after;
            QCOMPARE(lookOf(out, after).Length(), read.Length());
            // OBJ holds no alpha: its colours opaque, the rest to the bit.
            std::vector<TCornerColour> expected = before.Colours;
            if (std::string_view(extension) == "obj")
                for (TCornerColour& c : expected)
                    c.a = 255;
            QVERIFY2(after.Colours == expected, extension);
        }
        const QString output = dir.filePath("out.ply");
        // MeshLab's copy of it, with its colours: four places, and two more
        // where the 3MF's triangles colour them apart.
        const QString copy = dir.filePath("meshlab.ply");
        QFile::remove(copy);
        runProgram("meshlabserver", {"-i", output, "-o", copy, "-m", "vc"});
        QFile made(copy);
        QVERIFY(made.open(QIODevice::ReadOnly));
        const QByteArray all = made.readAll();
        const qsizetype header = all.indexOf("end_header\n") + 11;
        QVERIFY(header > 11 && all.left(header).contains("property uchar red"));
        const int vertices = name == "in.ply" ? 4 : 6;
        QVERIFY2(all.left(header).contains("element vertex " + QByteArray::number(vertices)),
                 all.left(header).constData());
        const auto rgb = [](int r, int g, int b) { return quint32(r << 16 | g << 8 | b); };
        QSet<quint32> seen;
        for (int v = 0; v < vertices; ++v) {
            const char* p = all.constData() + header + v * 16 + 12;
            seen << rgb(quint8(p[0]), quint8(p[1]), quint8(p[2]));
        }
        const QSet<quint32> expected =
            name == "in.ply"
                ? QSet<quint32>{rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(10, 20, 30)}
                : QSet<quint32>{rgb(255, 0, 0), rgb(0, 0, 255)};
        QCOMPARE(seen, expected);
    }
}

// A point cloud of awkward numbers (a tiny one, the largest float, a
// normal of no length, colours of 0 and 1) with colours and normals,
// through every cloud format and back to the bit. The formats of triangles
// refuse it with one line. The Point Cloud Library's and MeshLab's readers
// read what we write as the same cloud.
void TestConvert::cloudsConvertBitForBit() {
    QTemporaryDir dir;
    const QString input = write(dir, "in.ply",
                                "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                "property float y\nproperty float z\nproperty float nx\n"
                                "property float ny\nproperty float nz\nproperty uchar red\n"
                                "property uchar green\nproperty uchar blue\nend_header\n"
                                "0.1 -2.5e-7 3.4e38 0 0 0 0 0 0\n"
                                "1 2 3 0.6 0.8 0 1 1 1\n"
                                "-4 5 6 0 -1 0 255 128 7\n");
    const QString reference = dir.filePath("reference.ply");
    const TRun first = convert({input, reference});
    QCOMPARE(first.Errors, QString());
    QCOMPARE(first.Output, "3 points\nbounds: x -4 .. 1, y -2.5e-07 .. 5, z 3 .. 3.4e+38\n");
    const auto bytesOf = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray expected = bytesOf(reference);
    QVERIFY(expected.contains("property uchar red") && expected.contains("property float nx"));
    // Every format to every other, and back to PLY.
    const QStringList formats = {"ply", "xyz", "pcd"};
    for (const QString& from : formats) {
        const QString once = dir.filePath("once." + from);
        QCOMPARE(convert({reference, once}).Errors, QString());
        for (const QString& to : formats) {
            const QString twice = dir.filePath("twice." + to), back = dir.filePath("back.ply");
            QCOMPARE(convert({once, twice}).Errors, QString());
            QCOMPARE(convert({twice, back}).Errors, QString());
            QVERIFY2(bytesOf(back) == expected, qPrintable(from + " to " + to));
        }
    }
    for (const QString triangles : {"krv", "stl", "glb"}) {
        const QString output = dir.filePath("out." + triangles);
        const TRun refused = convert({reference, output});
        QCOMPARE(refused.ExitCode, 1);
        QCOMPARE(refused.Errors, "krv-convert: cannot write " + output +
                                     ": a point cloud cannot be written as " +
                                     (triangles == "glb" ? "GLB" : triangles.toUpper()) +
                                     ", which holds triangles: write PLY, XYZ or PCD\n");
        QVERIFY(!QFile::exists(output));
    }
    // Read by others: PCL's PCD reader, MeshLab's PLY reader (with colours
    // and normals).
    const QString pcl = dir.filePath("pcl.ply"), meshlab = dir.filePath("meshlab.ply");
    if (QStandardPaths::findExecutable("pcl_pcd2ply").isEmpty())
        QSKIP("pcl_pcd2ply (pcl-tools) is not installed");
    runProgram("pcl_pcd2ply", {dir.filePath("once.pcd"), pcl});
    if (QStandardPaths::findExecutable("meshlabserver").isEmpty() ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("meshlabserver is not installed, or there is no display for its OpenGL");
    runProgram("meshlabserver", {"-i", dir.filePath("once.ply"), "-o", meshlab, "-m", "vc", "vn"});
    for (const QString& other : {pcl, meshlab}) {
        const QString back = dir.filePath("back.ply");
        QCOMPARE(convert({other, back}).Errors, QString());
        QVERIFY2(bytesOf(back) == expected, qPrintable(other));
    }
}

// An organised PCD (a depth camera's rows and columns, a hole of NaN in
// them) is written as PCD in its rows and columns, every point in its
// place, as PCL reads it; written as another format, a list of points.
void TestConvert::organisedPcdKept() {
    const auto bytesOf = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QTemporaryDir dir;
    const QString input = write(dir, "camera.pcd",
                                "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n"
                                "COUNT 1 1 1\nWIDTH 3\nHEIGHT 2\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 6\n"
                                "DATA ascii\n0 0 1\n1 0 1\n2 0 1\n0 1 1\nnan nan nan\n2 1 1\n");
    const QString output = dir.filePath("out.pcd");
    QCOMPARE(convert({input, output}).Errors, QString());
    const QByteArray written = bytesOf(output);
    QVERIFY2(written.contains("\nWIDTH 3\nHEIGHT 2\n") && written.contains("\nPOINTS 6\n"),
             written.left(300).constData());
    if (QStandardPaths::findExecutable("pcl_pcd2ply").isEmpty())
        QSKIP("pcl_pcd2ply (pcl-tools) is not installed");
    const QString pcl = dir.filePath("pcl.ply");
    runProgram("pcl_pcd2ply", {"-format", "0", output, pcl});
    const QList<QByteArray> lines = bytesOf(pcl).split('\n');
    const qsizetype header = lines.indexOf("end_header");
    QVERIFY(header > 0 && lines.size() > header + 7);
    QCOMPARE(lines[header + 5], QByteArray("nan nan nan")); // the hole, in its place
    QCOMPARE(lines[header + 6], QByteArray("2 1 1"));
    // The camera PCL makes of it: its viewport 3 x 2.
    QVERIFY2(lines[header + 7].endsWith(" 3 2 0 0"), lines[header + 7].constData());
    // As XYZ and back, a plain list.
    const QString xyz = dir.filePath("list.xyz"), back = dir.filePath("back.pcd");
    QCOMPARE(convert({output, xyz}).Errors, QString());
    QCOMPARE(convert({xyz, back}).Errors, QString());
    QVERIFY(bytesOf(back).contains("\nHEIGHT 1\n"));
}

// A survey's points, held about an origin for drawing, are written as the
// file has them: in double precision about none, to the file's millimetre.
void TestConvert::surveyWrittenAboutNoOrigin() {
    QTemporaryDir dir;
    TPointCloud survey;
    const TPoint3 positions[] = {{0, 0, 0}, {12.345f, -6.789f, 1.5f}};
    survey.Positions.append(positions, 2);
    const QString input = dir.filePath("survey.las");
    QVERIFY(write(dir, "survey.las",
                  QByteArray::fromStdString(
                      LasBytes(survey, 2, 1, 0.001, {512345.678, 4123456.5, 250}))) == input);
    const TRun run = convert({input, dir.filePath("survey.xyz")});
    QCOMPARE(run.Errors, QString());
    QCOMPARE(run.Output, "2 points\nbounds: x 512346 .. 512358, y 4.12345e+06 .. 4.12346e+06, "
                         "z 250 .. 251.5\n");
    QFile xyz(dir.filePath("survey.xyz"));
    QVERIFY(xyz.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(xyz.readAll()), QString("//X Y Z\n512345.678 4123456.5 250\n"
                                                       "512358.023 4123449.711 251.5\n"));
}

QTEST_GUILESS_MAIN(TestConvert)
// A glTF compressed as the tools people use compress one: with Draco and
// with meshopt by glTF Transform, with Draco by gltf-pipeline (-d), and
// with meshopt by gltfpack (-cc). Each
// reads exactly as the same tool's decoded copy of it (glTF Transform's
// copy): the KRV files made from the two are the same bytes. And each
// draws as the uncompressed original within the quantisation: a few
// pixels at the edges, of thousands.
void TestConvert::compressedGltfReadAsDecoded() {
    QTemporaryDir dir;
    const QString original = dir.filePath("ring.glb");
    QCOMPARE(convert({QString(KRV_SOURCE_DIR) + "/samples/ring.krv", original}).ExitCode, 0);
    const auto draw = [&](const QString& model) {
        const QString picture = model + ".png";
        const QString said = runProgram(renderer, {model, picture, "--fit"});
        if (!said.isEmpty())
            qWarning() << model << said;
        return QImage(picture);
    };
    const QImage drawn = draw(original);
    QVERIFY(!drawn.isNull());
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString transform = gltfTools + "/gltf-transform", pack = gltfTools + "/gltfpack",
                  pipeline = gltfTools + "/gltf-pipeline";
    for (const auto& [name, tool, args] :
         {std::tuple{"draco.glb", transform, QStringList{"draco", original}},
          std::tuple{"pipeline.glb", pipeline, QStringList{"-d", "-i", original, "-o"}},
          std::tuple{"meshopt.glb", transform, QStringList{"meshopt", original}},
          std::tuple{"packed.glb", pack, QStringList{"-cc", "-i", original, "-o"}}}) {
        const QString packed = dir.filePath(name),
                      decoded = dir.filePath(QString("decoded-") + name);
        QVERIFY2(QFile::exists(tool), qPrintable(tool + " (./dev test installs it)"));
        runProgram(tool, args + QStringList{packed});
        runProgram(transform, {"copy", packed, decoded});
        QVERIFY2(QFile::exists(packed) && QFile::exists(decoded), name);
        QVERIFY2(bytesOf(packed).size() < bytesOf(original).size() / 2, name); // compressed
        const TRun read = convert({packed, packed + ".krv"});
        QCOMPARE(read.Errors, QString());
        QVERIFY2(read.Output.startsWith("2304 triangles\n"), qPrintable(read.Output));
        QCOMPARE(convert({decoded, decoded + ".krv"}).ExitCode, 0);
        QVERIFY2(bytesOf(packed + ".krv") == bytesOf(decoded + ".krv"), name);
        const QImage picture = draw(packed);
        QCOMPARE(picture.size(), drawn.size());
        int differ = 0, shown = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor a = drawn.pixelColor(x, y), b = picture.pixelColor(x, y);
                shown += a != drawn.pixelColor(0, 0);
                differ += std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue())}) > 8;
            }
        QVERIFY(shown > 5000);
        QVERIFY2(
            differ < shown / 200,
            qPrintable(QString("%1: %2 of %3 pixels differ").arg(name).arg(differ).arg(shown)));
    }
}

#include "tst_convert.moc"
