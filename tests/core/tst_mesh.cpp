// The face record, the KRV reader and file, the writer and the view framing.
#include "formats/DistinctCorners.h"
#include "formats/krv/KrvFile.h"
#include "formats/krv/KrvReader.h"
#include "formats/krv/KrvWriter.h"
#include "model/CornerIndex.h"
#include "model/FaceArray.h"
#include "model/GrowingArray.h"
#include "model/ModelInfo.h"
#include "model/RayPick.h"
#include "model/Section.h"
#include "model/ViewFraming.h"
#include "model/Work.h"
#include "samples/SampleModels.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

std::string header(std::uint32_t format, std::uint32_t count, const char* magic = "KRV!") {
    std::string s(magic, 4);
    s.append(reinterpret_cast<const char*>(&format), 4);
    s.append(reinterpret_cast<const char*>(&count), 4);
    return s;
}

// A face whose 24 floats are first, first + 1, ...
TFace numberedFace(float first) {
    TFace f;
    float* v = &f.Vertices[0].Position.x;
    for (int i = 0; i < 24; ++i)
        v[i] = first + float(i);
    return f;
}

TFace triangle(std::array<std::array<float, 3>, 3> p) {
    TFace f{};
    for (int i = 0; i < 3; ++i)
        f.Vertices[i].Position = {p[i][0], p[i][1], p[i][2]};
    return f;
}

std::string bytesOf(std::span<const TFace> faces) {
    return {reinterpret_cast<const char*>(faces.data()), faces.size_bytes()};
}

struct ReadResult {
    bool ok;
    QString error;
    std::string faces;    // the records read, as bytes
    std::size_t position; // bytes the reader consumed
};

ReadResult readBytes(const std::string& bytes) {
    TMemorySource source({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    try {
        const TFaceArray faces = ReadKrv(source);
        return {true, {}, bytesOf({faces.data(), std::size_t(faces.Length())}), source.Position()};
    } catch (const TKrvError& e) {
        return {false, QString::fromUtf8(e.what()), {}, source.Position()};
    }
}

} // namespace

Q_DECLARE_METATYPE(std::vector<TFace>)
Q_DECLARE_METATYPE(TSectionPlane)

class TestMesh : public QObject {
    Q_OBJECT

private slots:
    void pickBoxesMeetWhatEveryFaceMeets();
    void modelInformation_data();
    void modelInformation();
    void faceRecordMatchesFile();
    void reader_data();
    void reader();
    void everyTruncatedPrefixFails();
    void floatsCarriedUnchanged();
    void fileIsLockedAndClosed();
    void writerRoundTrip();
    void largeModelReadInParts();
    void framingInParallel();
    void samplesAreReproducible();
    void framing_data();
    void framing();
    void framingInfinities();
    void cornerIndex_data();
    void cornerIndex();
    void cornerIndexSameOnAnyThreads();
    void cornerIndexStops();
    void heldHelpersLeaveTheCallerAlone();
    void distinctCorners();
    void growingArrayMovesWhole();
    void sectionMeasures_data();
    void sectionMeasures();
    void sectionOfAnOpenSurface();
};

void TestMesh::faceRecordMatchesFile() {
    // One face of 108 bytes: the count is 01 00 00 00 at offset 8, the floats
    // follow in the order x y z nx ny nz s t for each corner.
    const TFace face = numberedFace(1.0f);
    const std::string bytes = KrvBytes({&face, 1});
    QCOMPARE(bytes.size(), std::size_t(108));
    QCOMPARE(bytes.substr(8, 4), std::string("\x01\0\0\0", 4));
    float second[8];
    std::memcpy(second, bytes.data() + 12 + 32, sizeof second);
    QCOMPARE(second[0], 9.0f);  // Vertices[1].Position.x
    QCOMPARE(second[3], 12.0f); // Vertices[1].Normal.x
    QCOMPARE(second[7], 16.0f); // Vertices[1].TexCoord.t
}

void TestMesh::reader_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("faces");
    QTest::addColumn<int>("consumed");

    const TFace two[] = {numberedFace(1), numberedFace(100)};
    const auto qb = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    const std::string one = header(0, 1) + bytesOf({two, 1});

    QTest::newRow("empty model") << qb(header(0, 0)) << true << "" << 0 << 12;
    QTest::newRow("one face") << qb(one) << true << "" << 1 << 108;
    QTest::newRow("trailing bytes never read")
        << qb(one + "trailing junk") << true << "" << 1 << 108;
    QTest::newRow("wrong first byte")
        << qb(header(0, 1, "XRV!") + bytesOf({two, 1})) << false << "Invalid file format" << 0 << 1;
    QTest::newRow("wrong fourth byte")
        << qb(header(0, 1, "KRV?") + bytesOf({two, 1})) << false << "Invalid file format" << 0 << 4;
    QTest::newRow("vertex format 1")
        << qb(header(1, 1) + bytesOf({two, 1})) << false << "Unknown vertex format" << 0 << 8;
    QTest::newRow("only three magic bytes")
        << QByteArray("KRV") << false << "Unexpected end of file in the magic" << 0 << 3;
    QTest::newRow("right bytes, short header")
        << qb(header(0, 0).substr(0, 10)) << false << "Unexpected end of file in the face count"
        << 0 << 10;
    QTest::newRow("count 4294967295")
        << qb(header(0, 4294967295u) + bytesOf(two)) << false << "Face count too large" << 0 << 12;
    QTest::newRow("count 2147483648")
        << qb(header(0, 2147483648u) + bytesOf(two)) << false << "Face count too large" << 0 << 12;
    QTest::newRow("count larger than the file")
        << qb(header(0, 2147483647u) + bytesOf(two)) << false << "File shorter than its face count"
        << 0 << 12;
    QTest::newRow("cut inside the faces") << qb(header(0, 2) + bytesOf(two).substr(0, 150)) << false
                                          << "File shorter than its face count" << 0 << 12;
}

void TestMesh::reader() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(int, faces);
    QFETCH(int, consumed);
    const ReadResult r = readBytes(bytes.toStdString());
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.error, error);
    QCOMPARE(r.faces.size(), std::size_t(faces) * 96);
    if (ok)
        QCOMPARE(r.faces, bytes.toStdString().substr(12, r.faces.size()));
    QCOMPARE(r.position, std::size_t(consumed));
}

void TestMesh::everyTruncatedPrefixFails() {
    const TFace two[] = {numberedFace(1), numberedFace(100)};
    const std::string file = KrvBytes(two);
    for (std::size_t n = 0; n < file.size(); ++n)
        QVERIFY2(!readBytes(file.substr(0, n)).ok, qPrintable(QString::number(n)));
    QVERIFY(readBytes(file).ok);
}

void TestMesh::floatsCarriedUnchanged() {
    TFace face = numberedFace(0);
    face.Vertices[0].Position.x = NaN;
    face.Vertices[1].Normal = {0, 0, 0};
    face.Vertices[2].TexCoord.s = -Inf;
    face.Vertices[2].Position.z = std::numeric_limits<float>::denorm_min();
    std::uint32_t signallingNaN = 0x7fa00001u;
    std::memcpy(&face.Vertices[1].Position.y, &signallingNaN, 4);
    const ReadResult r = readBytes(KrvBytes({&face, 1}));
    QVERIFY(r.ok);
    QCOMPARE(r.faces, bytesOf({&face, 1}));
}

void TestMesh::fileIsLockedAndClosed() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("model.krv").toStdString();
    const TFace face = numberedFace(1);
    WriteKrvFile(path, {&face, 1});

    { // Another opener holding a write lock: we fail at once instead of waiting.
        const int other = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        QCOMPARE(fcntl(other, F_SETLK, &lock), 0);
        QVERIFY_THROWS_EXCEPTION(std::system_error, TKrvFile{path});
        ::close(other);
    }
    { // Another opener holding an exclusive flock.
        const int other = ::open(path.c_str(), O_RDONLY);
        QCOMPARE(flock(other, LOCK_EX), 0);
        QVERIFY_THROWS_EXCEPTION(std::system_error, TKrvFile{path});
        ::close(other);
    }
    { // While we hold it, nobody else can lock it; once closed, they can.
        TKrvFile file(path);
        QCOMPARE(ReadKrv(file).Length(), 1);
        const int other = ::open(path.c_str(), O_RDONLY);
        QVERIFY(flock(other, LOCK_EX | LOCK_NB) != 0);
        file.Close();
        QCOMPARE(flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             TKrvFile{dir.filePath("missing.krv").toStdString()});
    QVERIFY_THROWS_EXCEPTION(std::system_error, TKrvFile{dir.path().toStdString()});
}

void TestMesh::writerRoundTrip() {
    const std::vector<TFace> torus = MakeTorus(7, 5);
    QTemporaryDir dir;
    const std::string path = dir.filePath("torus.krv").toStdString();
    WriteKrvFile(path, torus);
    QVERIFY(!QFile::exists(dir.filePath("torus.krv.part")));
    TKrvFile file(path);
    const TFaceArray faces = ReadKrv(file);
    QCOMPARE(faces.Length(), 70);
    QCOMPARE(bytesOf({faces.data(), 70}), bytesOf(torus));
}

// A large model is read in parts at once: the same faces as one read in
// order, and a part that comes short fails the read.
void TestMesh::largeModelReadInParts() {
    std::vector<TFace> faces(800'000); // 73 MiB of records
    for (std::size_t i = 0; i < faces.size(); ++i)
        faces[i] = numberedFace(float(i));
    QTemporaryDir dir;
    const std::string path = dir.filePath("large.krv").toStdString();
    WriteKrvFile(path, faces);
    {
        TKrvFile file(path);
        QVERIFY(file.ReadsAt());
        const TFaceArray read = ReadKrv(file, 3); // in three parts, whatever the processors
        QCOMPARE(read.Length(), 800'000);
        QVERIFY(std::memcmp(read.data(), faces.data(), faces.size() * sizeof(TFace)) == 0);
    }
    // A source whose second half stops short, as a file cut while it is read.
    struct TShortSource final : TByteSource {
        TMemorySource Bytes;
        std::size_t Cut;
        TShortSource(std::span<const std::byte> bytes, std::size_t cut) : Bytes(bytes), Cut(cut) {}
        std::size_t Read(void* buffer, std::size_t count) override {
            return Bytes.Read(buffer, count);
        }
        std::uint64_t Remaining() const override { return Bytes.Remaining(); }
        bool ReadsAt() const override { return true; }
        std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
            const std::size_t at = Bytes.Position() + std::size_t(offset);
            const std::size_t n = at >= Cut ? 0 : std::min(count, Cut - at);
            std::memcpy(buffer, Bytes.Bytes().data() + at, n);
            return n;
        }
    };
    const std::string bytes = KrvBytes(faces);
    const std::span<const std::byte> all(reinterpret_cast<const std::byte*>(bytes.data()),
                                         bytes.size());
    TShortSource whole(all, bytes.size()), cut(all, bytes.size() - 1000);
    QCOMPARE(ReadKrv(whole, 3).Length(), 800'000);
    try {
        ReadKrv(cut, 3);
        QFAIL("a source cut short was read whole");
    } catch (const TKrvError& e) {
        QCOMPARE(QString::fromStdString(e.Reason()), QStringLiteral("cut short while it was read"));
    }
}

// A large model's framing, shared out over threads, is the framing of one
// pass in order to the bit, NaN, infinities and all; its box, alone or made
// in the same pass, leaves out the vertices that are not finite.
void TestMesh::framingInParallel() {
    std::vector<TFace> faces = MakeTorus(700, 500); // 700,000 faces
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (TFace& face : faces)
        for (TFaceVertex& v : face.Vertices)
            v.Position = {v.Position.x * float(next() % 1000) / 97.0f,
                          v.Position.y - float(next() % 1000) / 31.0f, v.Position.z * 3.5f};
    faces[123].Vertices[1].Position.x = NaN;
    faces[400'000].Vertices[2].Position.y = -Inf;
    faces[699'999].Vertices[0].Position.z = 3.0e5f; // the farthest, in the last run
    const auto bits = [](const TViewFrame& f) {
        return QByteArray(reinterpret_cast<const char*>(&f), sizeof f);
    };
    const TViewFrame inOrder = FrameView(faces, 1);
    // The distance is the one that following each vertex's distance in
    // extended precision gives.
    const auto followed = [](std::span<const TFace> model) {
        float distance = 0;
        for (const TFace& face : model)
            for (const TFaceVertex& v : face.Vertices) {
                const long double x = v.Position.x, y = v.Position.y, z = v.Position.z;
                if (const double d = double(std::sqrt((x * x + y * y) + z * z));
                    d > double(distance))
                    distance = float(d);
            }
        return float((long double)distance * 1.2L);
    };
    QCOMPARE(inOrder.Distance, followed(faces));
    for (const unsigned threads : {2u, 3u, 7u, 0u})
        QCOMPARE(bits(FrameView(faces, threads)), bits(inOrder));
    QCOMPARE(bits(FrameAndBoxOf(faces).Frame), bits(inOrder));

    const TModelBox box = BoxOf(faces), both = FrameAndBoxOf(faces).Box;
    QVERIFY(!box.Empty);
    QCOMPARE(box.Max[2], 3.0e5f);
    for (int axis = 0; axis < 3; ++axis) {
        QVERIFY(std::isfinite(box.Min[axis]) && std::isfinite(box.Max[axis]));
        QCOMPARE(both.Min[axis], box.Min[axis]);
        QCOMPARE(both.Max[axis], box.Max[axis]);
    }
    TFace allNaN{};
    allNaN.Vertices[0].Position.x = allNaN.Vertices[1].Position.y = allNaN.Vertices[2].Position.z =
        NaN;
    QVERIFY(BoxOf({&allNaN, 1}).Empty);
}

void TestMesh::samplesAreReproducible() {
    const auto contents = [](const char* name) {
        QFile f(QStringLiteral(KRV_SAMPLES_DIR "/") + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    QCOMPARE(contents("torus.krv"), KrvBytes(MakeTorus(32, 16)));
    QCOMPARE(contents("cube.krv"), KrvBytes(MakeCube()));
    QCOMPARE(contents("checker.ppm"), MakeCheckerPpm(256));
    // The torus's seams are closed: as many distinct positions as grid
    // points, every edge of it shared by two faces.
    const std::vector<TFace> torus = MakeTorus(32, 16);
    const TModelInfo info = InfoOf(torus, 1);
    QCOMPARE(info.Vertices, std::uint64_t(32 * 16));
    QVERIFY(info.Closed);
}

void TestMesh::framing_data() {
    QTest::addColumn<QList<float>>("positions"); // x y z per vertex, three vertices a face
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("centerX");
    QTest::addColumn<float>("centerY");

    QTest::newRow("empty") << QList<float>{} << 0.0f << 0.0f << 0.0f;
    // The distance follows the origin, not the cube's size: 1.2 x |(100.5, 0.5, 0.5)|.
    QList<float> cube;
    for (float x : {99.5f, 100.5f})
        for (float y : {-0.5f, 0.5f})
            for (float z : {-0.5f, 0.5f})
                cube << x << y << z;
    cube << 99.5f << -0.5f << -0.5f; // 9 vertices: three faces
    QTest::newRow("off-centre cube") << cube << 120.60311f << 100.0f << 0.0f;
    QTest::newRow("single point") << QList<float>{3, 4, 12, 3, 4, 12, 3, 4, 12} << 15.6f << 3.0f
                                  << 4.0f;
    // Every x beyond 2^31: the least x stays at the starting 2^31, so the
    // centre lies halfway between 2^31 and the largest x.
    QTest::newRow("x beyond 2^31")
        << QList<float>{3e9f, 0, 0, 4e9f, 0, 0, 4e9f, 1, 0} << 4.8e9f << 3073741824.0f << 0.5f;
    // Each vertex a little farther than the one before.
    QTest::newRow("farther by small steps")
        << QList<float>{1, 0, 0, 1.0001f, 0, 0, 0, 1.0002f, 0, 0, 0, 1.0003f, 1, 0, 0, 1, 0, 0}
        << float((long double)1.0003f * 1.2L) << 0.50005f << 0.5001f;
    QTest::newRow("NaN vertices skipped")
        << QList<float>{NaN, 0, 0, 0, NaN, 0, 2, 2, 1, 0, 0, NaN, -2, -2, 1, 1, 1, 1} << 3.6f
        << 0.0f << 0.0f;
}

void TestMesh::framing() {
    QFETCH(QList<float>, positions);
    QFETCH(float, distance);
    QFETCH(float, centerX);
    QFETCH(float, centerY);
    std::vector<TFace> faces(std::size_t(positions.size()) / 9);
    for (std::size_t i = 0; i < faces.size(); ++i)
        for (int v = 0; v < 3; ++v) {
            const float* p = positions.constData() + i * 9 + v * 3;
            faces[i].Vertices[v].Position = {p[0], p[1], p[2]};
        }
    const TViewFrame f = FrameView(faces);
    QCOMPARE(f.Distance, distance);
    QCOMPARE(f.CenterX, centerX);
    QCOMPARE(f.CenterY, centerY);
    QCOMPARE(FrameView(faces).Distance, f.Distance); // the same again
    if (faces.empty()) {
        QCOMPARE(f.MinX, 2147483648.0f);
        QCOMPARE(f.MaxY, -2147483648.0f);
    }
}

void TestMesh::framingInfinities() {
    const TFace plusX = triangle({{{Inf, 0, 0}, {0, 0, 0}, {0, 1, 0}}});
    const TFace both[] = {plusX, triangle({{{-Inf, 0, 0}, {0, 0, 0}, {0, 0, Inf}}})};
    const TViewFrame one = FrameView({&plusX, 1});
    QCOMPARE(one.Distance, Inf);
    QCOMPARE(one.CenterX, Inf);
    QCOMPARE(one.CenterY, 0.5f);
    const TViewFrame two = FrameView(both);
    QVERIFY(std::isnan(two.CenterX));
    QCOMPARE(two.Distance, Inf);
}

namespace {

TFace faceOf(const TFaceVertex& a, const TFaceVertex& b, const TFaceVertex& c) {
    return {{a, b, c}};
}

TFaceVertex cornerWith(float x, float nz = 1.0f) {
    TFaceVertex v{};
    v.Position = {x, 0, 0};
    v.Normal = {0, 0, nz};
    return v;
}

// Different 32-byte corners within each batch of `batch` faces, added up.
int distinctInBatches(const std::vector<TFace>& faces, std::size_t batch) {
    int count = 0;
    for (std::size_t first = 0; first < faces.size(); first += batch) {
        std::set<std::string> seen;
        for (std::size_t f = first; f < std::min(faces.size(), first + batch); ++f)
            for (const TFaceVertex& v : faces[f].Vertices)
                seen.insert(std::string(reinterpret_cast<const char*>(&v), sizeof v));
        count += int(seen.size());
    }
    return count;
}

float nanWithPayload(std::uint32_t payload) {
    const std::uint32_t bits = 0x7FC00000u | payload;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

void TestMesh::cornerIndex_data() {
    QTest::addColumn<std::vector<TFace>>("faces");
    QTest::addColumn<int>("batch");    // faces a draw batch
    QTest::addColumn<int>("distinct"); // corners that name themselves

    const TFaceVertex a = cornerWith(1), b = cornerWith(2), c = cornerWith(3);
    QTest::newRow("all distinct") << std::vector<TFace>{numberedFace(0), numberedFace(100)}
                                  << int(DrawBatchFaces) << 6;
    QTest::newRow("all one corner")
        << std::vector<TFace>{faceOf(a, a, a), faceOf(a, a, a)} << int(DrawBatchFaces) << 1;
    QTest::newRow("one corner 1200 times: named afresh past 1024")
        << std::vector<TFace>(400, faceOf(a, a, a)) << int(DrawBatchFaces) << 2;
    QTest::newRow("a strip sharing two corners a face")
        << std::vector<TFace>{faceOf(a, b, c), faceOf(c, b, cornerWith(4)),
                              faceOf(cornerWith(4), b, a)}
        << int(DrawBatchFaces) << 4;
    QTest::newRow("-0 and 0 apart")
        << std::vector<TFace>{faceOf(cornerWith(0.0f), cornerWith(-0.0f), cornerWith(0.0f, -0.0f))}
        << int(DrawBatchFaces) << 3;
    QTest::newRow("NaN: same bits shared, other bits apart")
        << std::vector<TFace>{faceOf(cornerWith(nanWithPayload(1)), cornerWith(nanWithPayload(2)),
                                     cornerWith(nanWithPayload(1)))}
        << int(DrawBatchFaces) << 2;
    // 4 x 3 quads on a 5 x 4 grid of corners (the seam's corners differ in
    // their texture coordinate); a corner is shared by up to six faces, some
    // in the next batch, which has to name its own.
    const std::vector<TFace> torus = MakeTorus(4, 3);
    QTest::newRow("torus in one batch") << torus << int(DrawBatchFaces) << 20;
    QTest::newRow("torus in batches of 5 faces") << torus << 5 << distinctInBatches(torus, 5);
}

// Every entry names a corner of its own batch, at or before itself and at
// most 1024 corners back, with the same 32 bytes, and that corner names
// itself: shared corners end in one number, which is what lets a renderer
// shade them once.
void TestMesh::cornerIndex() {
    QFETCH(std::vector<TFace>, faces);
    QFETCH(int, batch);
    QFETCH(int, distinct);

    const std::optional<TCornerIndex> index = BuildCornerIndex(faces, {}, 0, std::size_t(batch));
    QVERIFY(index);
    QCOMPARE(index->Faces(), faces.size());
    QCOMPARE(index->BatchFaces(), std::size_t(batch));
    const auto* corners = reinterpret_cast<const TFaceVertex*>(faces.data());
    for (std::size_t i = 0; i < 3 * faces.size(); ++i) {
        const std::size_t first = i / (3 * std::size_t(batch)) * 3 * std::size_t(batch);
        const std::uint32_t entry = index->All()[i];
        QVERIFY2(first + entry <= i && i - (first + entry) <= 1024,
                 qPrintable(QString("corner %1 names %2").arg(i).arg(entry)));
        QCOMPARE(std::memcmp(&corners[first + entry], &corners[i], sizeof(TFaceVertex)), 0);
        QCOMPARE(index->All()[first + entry], entry);
    }
    QCOMPARE(index->Distinct(), std::size_t(distinct));
}

// Slices are fixed, so the threads that build an index change nothing in it.
void TestMesh::cornerIndexSameOnAnyThreads() {
    const std::vector<TFace> torus = MakeTorus(400, 250); // 200,000 faces, several slices
    const std::optional<TCornerIndex> one = BuildCornerIndex(torus, {}, 1);
    const std::optional<TCornerIndex> four = BuildCornerIndex(torus, {}, 4);
    QVERIFY(one && four);
    QVERIFY(
        std::equal(one->All().begin(), one->All().end(), four->All().begin(), four->All().end()));
    // Nearly every corner of a smooth torus is shared by six faces, three of
    // them within reach.
    QVERIFY2(one->Distinct() < 3 * torus.size() / 2, qPrintable(QString::number(one->Distinct())));
}

void TestMesh::cornerIndexStops() {
    std::stop_source stop;
    stop.request_stop();
    QVERIFY(!BuildCornerIndex(MakeTorus(40, 20), stop.get_token()));
}

// While a work's helpers are held (a read while the window is made), its
// shares all run on the calling thread, and the work still ends; released
// part way, the helpers take some of what is left, each share once.
void TestMesh::heldHelpersLeaveTheCallerAlone() {
    TWork work;
    work.HoldHelpers();
    const TWorking working(&work);
    const std::thread::id caller = std::this_thread::get_id();
    constexpr std::size_t Shares = 60;
    std::vector<std::thread::id> by(Shares);
    std::vector<std::atomic<int>> runs(Shares);
    const auto share = [&](std::size_t s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        by[s] = std::this_thread::get_id();
        ++runs[s];
    };
    ForEachShare(Shares, 4, share);
    QCOMPARE(std::count(by.begin(), by.end(), caller), std::ptrdiff_t(Shares));

    std::fill(by.begin(), by.end(), std::thread::id());
    for (std::atomic<int>& n : runs)
        n = 0;
    ForEachShare(Shares, 4, [&](std::size_t s) {
        if (s == 5)
            work.ReleaseHelpers();
        share(s);
    });
    QVERIFY(
        std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }));
    QVERIFY(std::count(by.begin(), by.end(), caller) < std::ptrdiff_t(Shares) - 5);
}

// A reader's array grown as the text readers grow theirs, a piece of
// points at a time, through moves past 2 MiB: every value where it was,
// and the array on a 2 MiB boundary after each move (where huge pages back
// it, as a sparse frame over a large cloud needs); shrunk and grown by
// resize, zeros after what it keeps.
void TestMesh::growingArrayMovesWhole() {
    TGrowingArray<std::uint32_t> values;
    std::vector<std::uint32_t> piece(300'007); // 1.2 MB, not a round size
    std::uint32_t next = 0;
    int moves = 0;
    for (int k = 0; k < 17; ++k) {
        for (std::uint32_t& value : piece)
            value = next++ * 2654435761u;
        const std::uint32_t* before = values.data();
        values.append(piece.data(), piece.size());
        if (values.data() != before && values.size() * sizeof(std::uint32_t) > (2u << 20)) {
            ++moves;
            QCOMPARE(reinterpret_cast<std::uintptr_t>(values.data()) % (2u << 20),
                     std::uintptr_t(0));
        }
    }
    QVERIFY(moves >= 3);
    QCOMPARE(values.size(), std::size_t(next));
    for (std::uint32_t i = 0; i < next; ++i)
        if (values[i] != i * 2654435761u)
            QFAIL(qPrintable(QString("value %1 changed in a move").arg(i)));
    // Grown again by resize, new values are zero: those once held and
    // those never held alike.
    values.resize(1000);
    values.resize(std::size_t(next) + 5'000'000);
    for (std::size_t i = 1000; i < values.size(); ++i)
        if (values[i] != 0)
            QFAIL(qPrintable(QString("value %1 is not zero after resize").arg(i)));
}

// Each corner's vertex is the first corner with the same 32 bytes, as a
// plain map finds it, whether asked in order or not; enough distinct
// corners that the large table grows.
void TestMesh::distinctCorners() {
    std::vector<TFace> faces;
    for (int i = 0; i < 30000; ++i) {
        TFace f = numberedFace(float(i % 20000) * 100); // the last 10000 repeat the first
        f.Vertices[2] = faces.empty() ? f.Vertices[0] : faces.back().Vertices[1];
        faces.push_back(f);
    }
    // Two corners that differ only in the sign bit of a zero.
    faces[5].Vertices[1].Normal.x = -0.0f;
    faces[6].Vertices[1] = faces[5].Vertices[1];
    faces[6].Vertices[1].Normal.x = 0.0f;
    std::map<std::string, std::uint32_t> seen;
    std::vector<std::uint32_t> expected;
    for (const TFace& f : faces)
        for (const TFaceVertex& v : f.Vertices)
            expected.push_back(
                seen.emplace(std::string(reinterpret_cast<const char*>(&v), sizeof v),
                             std::uint32_t(seen.size()))
                    .first->second);
    const auto asStored = [](const TFace& f, int c) { return f.Vertices[c]; };
    const TDistinctCorners inOrder(faces, asStored);
    QCOMPARE(inOrder.Count(), seen.size());
    QVERIFY(seen.size() > std::size_t(1) << 15);
    for (std::size_t k = 0; k < expected.size(); ++k)
        QCOMPARE(inOrder.VertexOf(k / 3, int(k % 3)), expected[k]);
    const TDistinctCorners backwards(faces, asStored);
    for (std::size_t k = expected.size(); k-- > 0;) {
        QCOMPARE(backwards.VertexOf(k / 3, int(k % 3)), expected[k]);
        const TFaceVertex v = backwards.Vertex(expected[k]);
        QCOMPARE(std::memcmp(&v, &faces[k / 3].Vertices[k % 3], sizeof v), 0);
    }
}

// The boxes' pick meets the face the search of every face meets, at the
// same point, for rays from all round a torus whose faces are shuffled (no
// run of faces lies together), with faces that cannot be met among them.
void TestMesh::pickBoxesMeetWhatEveryFaceMeets() {
    std::vector<TFace> faces = MakeTorus(60, 30);
    std::mt19937 random(7);
    std::shuffle(faces.begin(), faces.end(), random);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    faces[5].Vertices[1].Position.y = nan;
    faces[900].Vertices[0].Position.x = std::numeric_limits<float>::infinity();
    faces[1200].Vertices[2].Position = faces[1200].Vertices[0].Position; // no area
    const TPickBoxes boxes(faces, 2);
    std::uniform_real_distribution<double> spread(-2, 2);
    int met = 0;
    for (int i = 0; i < 400; ++i) {
        const double origin[3] = {spread(random) * 2, spread(random) * 2, spread(random) * 2};
        // Toward a point near the torus, or straight along an axis.
        double direction[3] = {spread(random) / 2 - origin[0], spread(random) / 2 - origin[1],
                               spread(random) / 4 - origin[2]};
        if (i % 10 == 0)
            direction[0] = direction[1] = 0;
        const std::optional<TRayHit> all = PickFace(faces, origin, direction, 1);
        const std::optional<TRayHit> fast = boxes.Pick(origin, direction);
        QCOMPARE(fast.has_value(), all.has_value());
        if (!all)
            continue;
        ++met;
        QCOMPARE(fast->Face, all->Face);
        QCOMPARE(fast->Distance, all->Distance);
        QVERIFY(all->Face != 5 && all->Face != 900 && all->Face != 1200);
    }
    QVERIFY(met > 100); // most rays meet it: the comparison saw real hits
}

void TestMesh::modelInformation_data() {
    QTest::addColumn<int>("copies");  // cubes of side 1.6, each 4 further along x
    QTest::addColumn<int>("dropped"); // faces of the first cube left out
    QTest::addColumn<bool>("inside_out");
    QTest::addColumn<int>("turned"); // faces of the last cube turned over
    QTest::addColumn<bool>("closed");
    QTest::newRow("cube") << 1 << 0 << false << 0 << true;
    QTest::newRow("two cubes apart") << 2 << 0 << false << 0 << true;
    QTest::newRow("inside out") << 1 << 0 << true << 0 << true;
    QTest::newRow("one face missing") << 1 << 1 << false << 0 << false;
    QTest::newRow("one side turned over") << 1 << 0 << false << 2 << true;
    QTest::newRow("a second cube's side turned") << 2 << 0 << false << 2 << true;
    QTest::newRow("inside out, one side turned") << 1 << 0 << true << 2 << true;
}

// Counts, box, area, and the volume held where every edge joins two faces
// running along it in opposite directions.
void TestMesh::modelInformation() {
    QFETCH(int, copies);
    QFETCH(int, dropped);
    QFETCH(bool, inside_out);
    QFETCH(int, turned);
    QFETCH(bool, closed);
    std::vector<TFace> faces;
    for (int c = 0; c < copies; ++c)
        for (TFace face : MakeCube()) {
            for (TFaceVertex& v : face.Vertices)
                v.Position.x += 4.0f * float(c);
            if (inside_out)
                std::swap(face.Vertices[1], face.Vertices[2]);
            faces.push_back(face);
        }
    faces.erase(faces.begin(), faces.begin() + dropped);
    for (int t = 1; t <= turned; ++t)
        std::swap(faces.end()[-t].Vertices[1], faces.end()[-t].Vertices[2]);
    const TModelInfo info = InfoOf(faces, 2);
    const double side = double(0.8f) * 2;
    QCOMPARE(info.Triangles, std::uint64_t(faces.size()));
    QCOMPARE(info.Vertices, std::uint64_t(8 * copies));
    QVERIFY(info.HasBox);
    QCOMPARE(info.Min[0], -double(0.8f));
    QCOMPARE(info.Max[0], double(0.8f + 4.0f * float(copies - 1)));
    QCOMPARE(info.Closed, closed);
    QCOMPARE(info.Inward, std::uint64_t(closed ? turned : 0));
    // (the moved cube's side rounded to floats: within a millionth)
    QVERIFY(std::abs(info.Area - side * side * (6 * copies - dropped / 2.0)) < 1e-5);
    if (closed)
        QVERIFY(std::abs(info.Volume - side * side * side * copies) < 1e-5);
}


namespace {

// A sphere of `rings` x `around` x 2 triangles about the origin, its
// neighbouring faces sharing their corners bit for bit, wound outward.
std::vector<TFace> makeSphere(int rings, int around, double radius) {
    const auto at = [&](int i, int j) {
        const double theta = std::numbers::pi * i / rings;
        const double phi = 2 * std::numbers::pi * (j % around) / around;
        TFaceVertex v{};
        const double sx = std::sin(theta) * std::cos(phi), sy = std::sin(theta) * std::sin(phi),
                     sz = std::cos(theta);
        v.Position = {float(radius * sx), float(radius * sy), float(radius * sz)};
        if (i == 0 || i == rings)
            v.Position = {0, 0, float(radius * sz)};
        v.Normal = {float(sx), float(sy), float(sz)};
        return v;
    };
    std::vector<TFace> faces;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < around; ++j) {
            const TFaceVertex a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            faces.push_back({{a, b, c}});
            faces.push_back({{a, c, d}});
        }
    return faces;
}

// The reference, by another way than loops: every face's line across the
// plane in long double, run along the plane's normal across the face's,
// and by Green's theorem the area as the sum of each line's share, with
// no joining at all.
std::pair<long double, long double> referenceSection(const std::vector<TFace>& faces,
                                                     const TSectionPlane& plane) {
    using P = std::array<long double, 3>;
    const auto cross = [](const P& a, const P& b) {
        return P{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const P n{plane.Normal[0], plane.Normal[1], plane.Normal[2]};
    long double perimeter = 0, area = 0;
    for (const TFace& face : faces) {
        P p[3];
        long double s[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = {face.Vertices[k].Position.x, face.Vertices[k].Position.y,
                    face.Vertices[k].Position.z};
            s[k] = n[0] * p[k][0] + n[1] * p[k][1] + n[2] * p[k][2] - plane.Offset;
        }
        std::vector<P> ends;
        for (int k = 0; k < 3; ++k) {
            const int m = (k + 1) % 3;
            if ((s[k] >= 0) != (s[m] >= 0)) {
                const long double t = s[k] / (s[k] - s[m]);
                ends.push_back({p[k][0] + t * (p[m][0] - p[k][0]), p[k][1] + t * (p[m][1] - p[k][1]),
                                p[k][2] + t * (p[m][2] - p[k][2])});
            }
        }
        if (ends.size() != 2)
            continue;
        const P f = cross({p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]},
                          {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]});
        const P along = cross(n, f);
        P d{ends[1][0] - ends[0][0], ends[1][1] - ends[0][1], ends[1][2] - ends[0][2]};
        if (d[0] * along[0] + d[1] * along[1] + d[2] * along[2] < 0)
            std::swap(ends[0], ends[1]);
        perimeter += std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const P c = cross(ends[0], ends[1]);
        area += (c[0] * n[0] + c[1] * n[1] + c[2] * n[2]) / 2;
    }
    return {perimeter, std::abs(area)};
}

std::vector<TFace> scaled(std::vector<TFace> faces, float by) {
    for (TFace& face : faces)
        for (TFaceVertex& v : face.Vertices)
            v.Position = {v.Position.x * by, v.Position.y * by, v.Position.z * by};
    return faces;
}

TSectionPlane planeOf(double x, double y, double z, double offset) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return {{x / length, y / length, z / length}, offset};
}

} // namespace

void TestMesh::sectionMeasures_data() {
    QTest::addColumn<std::vector<TFace>>("faces");
    QTest::addColumn<TSectionPlane>("plane");
    QTest::addColumn<int>("loops");
    QTest::addColumn<double>("perimeter"); // where known exactly, else 0
    QTest::addColumn<double>("area");
    const std::vector<TFace> cube = scaled(MakeCube(), 0.625f); // side 1
    QTest::newRow("unit cube across x") << cube << planeOf(1, 0, 0, 0.1) << 1 << 4.0 << 1.0;
    QTest::newRow("unit cube across y, flipped") << cube << planeOf(0, -1, 0, 0.3) << 1 << 4.0 << 1.0;
    QTest::newRow("unit cube across z through its middle")
        << cube << planeOf(0, 0, 1, 0) << 1 << 4.0 << 1.0;
    // Through two opposite edges: a rectangle of 1 x sqrt 2.
    QTest::newRow("unit cube through two edges")
        << cube << planeOf(1, -1, 0, 0) << 1 << 2 + 2 * std::sqrt(2.0) << std::sqrt(2.0);
    // Through its top face, which lies in the plane: the walls' edges.
    QTest::newRow("unit cube at its top") << cube << planeOf(0, 0, 1, 0.5) << 1 << 4.0 << 1.0;
    const std::vector<TFace> sphere = makeSphere(500, 1000, 10); // 1M faces
    QTest::newRow("sphere of 1M faces across z") << sphere << planeOf(0, 0, 1, 3.3) << 1 << 0.0 << 0.0;
    QTest::newRow("sphere of 1M faces, slanted")
        << sphere << planeOf(0.3, -0.5, 0.8, -2.1) << 1 << 0.0 << 0.0;
    const std::vector<TFace> torus = MakeTorus(400, 201, 1.0f, 0.4f);
    QTest::newRow("torus across its hole") << torus << planeOf(0, 0, 1, 0.05) << 2 << 0.0 << 0.0;
    QTest::newRow("torus through its axis") << torus << planeOf(1, 0, 0, 0.013) << 2 << 0.0 << 0.0;
}

// The loops of a cut, their length and the area they hold, against exact
// values where the faces give them and against a reference worked out by
// Green's theorem in long double, face by face, otherwise.
void TestMesh::sectionMeasures() {
    QFETCH(std::vector<TFace>, faces);
    QFETCH(TSectionPlane, plane);
    QFETCH(int, loops);
    QFETCH(double, perimeter);
    QFETCH(double, area);
    const TSection section = SectionOf(faces, plane);
    QCOMPARE(int(section.Loops.size()), loops);
    QCOMPARE(int(section.ClosedLoops()), loops);
    if (perimeter == 0) {
        const auto [p, a] = referenceSection(faces, plane);
        perimeter = double(p), area = double(a);
    }
    QVERIFY2(std::abs(section.Perimeter - perimeter) <= 1e-9 * perimeter,
             qPrintable(QString::number(section.Perimeter, 'g', 17)));
    QVERIFY2(std::abs(section.Area - area) <= 1e-9 * area,
             qPrintable(QString::number(section.Area, 'g', 17)));
    // Every point lies on the plane.
    for (const TSectionLoop& loop : section.Loops)
        for (const std::array<double, 3>& p : loop.Points)
            QVERIFY(std::abs(PlaneSide(plane, p.data())) < 1e-5);
    // The same on one thread, and through the runs' boxes (which leave
    // the runs the plane misses unread), to the bit.
    const TSection alone = SectionOf(faces, plane, 1);
    QCOMPARE(alone.Area, section.Area);
    QCOMPARE(alone.Loops.size(), section.Loops.size());
    const TSectionRuns runs(faces);
    const TSection boxed = SectionOf(faces, plane, 0, &runs);
    QCOMPARE(boxed.Area, section.Area);
    QCOMPARE(boxed.Perimeter, section.Perimeter);
    QCOMPARE(boxed.Loops.size(), section.Loops.size());
    for (std::size_t i = 0; i < boxed.Loops.size(); ++i)
        QVERIFY(boxed.Loops[i].Points == section.Loops[i].Points);
}

// An open box cut through its open side leaves one open run and no area;
// cut across its walls, a closed loop.
void TestMesh::sectionOfAnOpenSurface() {
    std::vector<TFace> box = scaled(MakeCube(), 0.625f);
    box.erase(box.begin(), box.begin() + 2); // its +z side gone
    const TSection through = SectionOf(box, planeOf(1, 0, 0, 0.2));
    QCOMPARE(through.Loops.size(), std::size_t(1));
    QVERIFY(!through.Loops[0].Closed);
    // Down one wall, across the floor, up the other: from rim to rim.
    QCOMPARE(through.Loops[0].Points.front()[2], 0.5);
    QCOMPARE(through.Loops[0].Points.back()[2], 0.5);
    QCOMPARE(through.Area, 0.0);
    QVERIFY(std::abs(through.Perimeter - 3) < 1e-12);
    const TSection across = SectionOf(box, planeOf(0, 0, 1, 0.1));
    QCOMPARE(across.ClosedLoops(), std::size_t(1));
    QVERIFY(std::abs(across.Area - 1) < 1e-12);
    // Nothing where the plane misses it.
    QVERIFY(SectionOf(box, planeOf(0, 0, 1, 2)).Loops.empty());
}

QTEST_APPLESS_MAIN(TestMesh)
#include "tst_mesh.moc"
