// Our STL, PLY and OBJ readers: the same faces as the Open Asset Import
// Library's path on the same files, every truncated prefix a clean error,
// and hostile files refused with a message that names the place.
#include "MeshText.h"
#include "convert/MeshImport.h"
#include "formats/Formats.h"
#include "formats/obj/Obj.h"
#include "formats/ply/Ply.h"
#include "formats/stl/Stl.h"
#include "model/FaceNormal.h"
#include "samples/SampleModels.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::string)

namespace {

// ---- Files of each kind, written from faces ----

// The distinct corners of the faces and, per face, the numbers of its three.
struct TIndexed {
    std::vector<TFaceVertex> Corners;
    std::vector<std::array<std::uint32_t, 3>> Faces;
};

TIndexed indexed(const std::vector<TFace>& faces) {
    TIndexed out;
    std::map<std::array<std::uint32_t, 8>, std::uint32_t> seen;
    for (const TFace& face : faces) {
        std::array<std::uint32_t, 3> f;
        for (int c = 0; c < 3; ++c) {
            std::array<std::uint32_t, 8> key;
            std::memcpy(key.data(), &face.Vertices[c], 32);
            const auto [it, added] = seen.emplace(key, std::uint32_t(out.Corners.size()));
            if (added)
                out.Corners.push_back(face.Vertices[c]);
            f[std::size_t(c)] = it->second;
        }
        out.Faces.push_back(f);
    }
    return out;
}

template <class T> void put(std::string& bytes, T value, bool big = false) {
    auto raw = std::bit_cast<std::array<char, sizeof(T)>>(value);
    if (big)
        std::reverse(raw.begin(), raw.end());
    bytes.append(raw.data(), raw.size());
}

// Binary STL whose header begins with "solid", as some writers do.
std::string stlBinary(const std::vector<TFace>& faces) {
    std::string bytes = "solid but binary";
    bytes.resize(80, ' ');
    put(bytes, std::uint32_t(faces.size()));
    for (const TFace& f : faces) {
        for (float n : {f.Vertices[0].Normal.x, f.Vertices[0].Normal.y, f.Vertices[0].Normal.z})
            put(bytes, n);
        for (const TFaceVertex& v : f.Vertices)
            for (float p : {v.Position.x, v.Position.y, v.Position.z})
                put(bytes, p);
        put(bytes, std::uint16_t(0));
    }
    return bytes;
}

enum class TPlyKind { Text, Little, Big };

// Indexed PLY with an extra property and an extra element passed over.
std::string ply(const std::vector<TFace>& faces, TPlyKind kind, bool normals, bool texCoords) {
    const TIndexed m = indexed(faces);
    std::string bytes = "ply\nformat ";
    bytes += kind == TPlyKind::Text     ? "ascii"
             : kind == TPlyKind::Little ? "binary_little_endian"
                                        : "binary_big_endian";
    bytes += " 1.0\ncomment made by the reader tests\nelement vertex " +
             std::to_string(m.Corners.size()) +
             "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar quality\n";
    if (normals)
        bytes += "property float nx\nproperty float ny\nproperty float nz\n";
    if (texCoords)
        bytes += "property float s\nproperty float t\n";
    bytes += "element face " + std::to_string(m.Faces.size()) +
             "\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
             "element edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n";
    const bool big = kind == TPlyKind::Big;
    for (const TFaceVertex& v : m.Corners) {
        std::vector<float> values{v.Position.x, v.Position.y, v.Position.z};
        if (normals)
            values.insert(values.end(), {v.Normal.x, v.Normal.y, v.Normal.z});
        if (texCoords)
            values.insert(values.end(), {v.TexCoord.s, 1.0f - v.TexCoord.t});
        if (kind == TPlyKind::Text) {
            for (std::size_t i = 0; i < values.size(); ++i)
                bytes += ShortestText(values[i]) + (i == 2 ? " 7 " : " ");
            bytes += "\n";
        } else {
            for (std::size_t i = 0; i < values.size(); ++i) {
                put(bytes, values[i], big);
                if (i == 2)
                    put(bytes, std::uint8_t(7));
            }
        }
    }
    for (const auto& f : m.Faces) {
        if (kind == TPlyKind::Text) {
            bytes += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " +
                     std::to_string(f[2]) + " 2 0.5 0.5\n";
        } else {
            put(bytes, std::uint8_t(3));
            for (const std::uint32_t i : f)
                put(bytes, std::int32_t(i), big);
            put(bytes, std::uint8_t(2));
            put(bytes, 0.5f, big);
            put(bytes, 0.5f, big);
        }
    }
    if (kind == TPlyKind::Text) {
        bytes += "0 1\n";
    } else {
        put(bytes, std::int32_t(0), big);
        put(bytes, std::int32_t(1), big);
    }
    return bytes;
}

// OBJ with shared v, vt and vn lines; corners by index from the first, or
// counted back from the last (negative).
std::string obj(const std::vector<TFace>& faces, bool normals, bool texCoords, bool relative) {
    const TIndexed m = indexed(faces);
    std::string text = "# made by the reader tests\nmtllib none.mtl\no model\n";
    for (const TFaceVertex& v : m.Corners) {
        text += "v " + ShortestText(v.Position.x) + " " + ShortestText(v.Position.y) + " " +
                ShortestText(v.Position.z) + "\n";
        if (texCoords)
            text +=
                "vt " + ShortestText(v.TexCoord.s) + " " + ShortestText(1.0f - v.TexCoord.t) + "\n";
        if (normals)
            text += "vn " + ShortestText(v.Normal.x) + " " + ShortestText(v.Normal.y) + " " +
                    ShortestText(v.Normal.z) + "\n";
    }
    text += "s 1\nusemtl any\n";
    const std::int64_t count = std::int64_t(m.Corners.size());
    for (const auto& f : m.Faces) {
        text += "f";
        for (const std::uint32_t i : f) {
            const std::string n = std::to_string(relative ? std::int64_t(i) - count : i + 1);
            text += " " + n;
            if (texCoords || normals)
                text += "/" + (texCoords ? n : "") + (normals ? "/" + n : "");
        }
        text += "\n";
    }
    return text;
}

// A star of `points` points as one polygon, after `before` vertices: many
// ears, and corners inside the triangles that are no ears.
std::string star(int points, int before) {
    std::string text;
    for (int k = 0; k < 2 * points; ++k) {
        // In 64ths, which every parser reads exactly.
        const double angle = 3.14159265358979 * k / points, radius = k % 2 == 0 ? 3 : 1;
        const auto sixtyFourths = [](double v) { return float(std::round(v * 64) / 64); };
        text += "v " + ShortestText(sixtyFourths(radius * std::cos(angle))) + " " +
                ShortestText(sixtyFourths(radius * std::sin(angle))) + " 7\n";
    }
    text += "f";
    for (int k = 0; k < 2 * points; ++k)
        text += " " + std::to_string(before + k + 1);
    return text + "\n";
}

// Polygons, as the library cuts them: a flat quad, a concave quad (its fan
// starts at the dent), a concave hexagon (cut ear by ear), a pentagon in
// another plane, a line and a point; a line continued by a backslash; and
// a star of 40 points.
const std::string polygons = R"(v 0 0 0
v 2 0 0
v 2 2 0
v 0 2 0
v 4 0 0
v 6 0 0
v 5 0.5 0
v 5 2 0
v 0 0 3
v 3 0 3
v 3 1 3
v 2 1 3
v 2 2 3
v 0 2 3
v 1 4 1
v 1 4 3
v 1 5 4 \
  # the rest of this vertex's line
v 1 6 2
v 1 5 1
f 1 2 3 4
f 5 6 8 7
f 9 10 11 12 13 14
f 15 16 17 18 19
l 1 2
p 3
)" + star(40, 19);

// Objects, groups and materials, which split faces into the library's meshes.
const std::string parts = R"(v 0 0 0
v 1 0 0
v 0 1 0
v 0 0 1
v 1 1 1
g first
usemtl red
f 1 2 3
usemtl blue
f 1 3 4
o second
f 2 3 5
g first
usemtl red
f 1 2 4
o third
usemtl blue
f 3 4 5
)";

// ---- Comparing faces ----

std::string bytesOf(std::span<const TFace> faces) {
    return {reinterpret_cast<const char*>(faces.data()), faces.size_bytes()};
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, 4) == 0;
}

// Two floats within a few units in the last place (the library's number
// parser does not always round a decimal correctly).
bool nearly(float a, float b) {
    if (sameBits(a, b) || (std::isnan(a) && std::isnan(b)))
        return true;
    const float scale = std::max(std::abs(a), std::abs(b));
    return std::abs(a - b) <= 4 * std::numeric_limits<float>::epsilon() * scale;
}

// Why `ours` is not `theirs` under the rules, or empty.
QString differs(std::span<const TFace> ours, std::span<const TFace> theirs, bool exact,
                bool madeNormals) {
    if (ours.size() != theirs.size())
        return QString("%1 faces against %2").arg(ours.size()).arg(theirs.size());
    for (std::size_t f = 0; f < ours.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const float* a = &ours[f].Vertices[c].Position.x;
            const float* b = &theirs[f].Vertices[c].Position.x;
            for (int k = 0; k < 8; ++k) {
                const bool normal = k >= 3 && k < 6;
                const bool same = normal && madeNormals ? std::abs(a[k] - b[k]) <= 1e-5f
                                  : exact               ? sameBits(a[k], b[k])
                                                        : nearly(a[k], b[k]);
                if (!same)
                    return QString("face %1 corner %2 value %3: %4 against %5")
                        .arg(f)
                        .arg(c)
                        .arg(k)
                        .arg(double(a[k]), 0, 'g', 9)
                        .arg(double(b[k]), 0, 'g', 9);
            }
        }
    return {};
}

TFaceArray readOurs(const std::string& bytes, const char* name, bool flat = false) {
    TMemoryInput input({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    TReadOptions options;
    options.FlatNormals = flat;
    options.Threads = 2;
    return ReadMesh(MeshFormatOf(input.Bytes(), name), input, options);
}

// The library's path reads the file from a folder, where it may look for
// the files it names (an OBJ's material library).
std::vector<TFace> readTheirs(const std::string& bytes, const QString& name, bool flat = false) {
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return {};
    file.close();
    TImportOptions options;
    options.FlatNormals = flat;
    return ImportMesh(QFile::encodeName(file.fileName()).toStdString(), options);
}

// What our reader says of `bytes`, or "read N faces".
QString outcome(const std::string& bytes, const char* name) {
    try {
        return QString("read %1 faces").arg(readOurs(bytes, name).Length());
    } catch (const TMeshError& e) {
        return QString::fromStdString(e.what());
    }
}

} // namespace

class TestReaders : public QObject {
    Q_OBJECT

private slots:
    void sameFacesAsTheLibrary_data();
    void sameFacesAsTheLibrary();
    void textReadsBackExactly_data();
    void textReadsBackExactly();
    void madeNormalsFollowOneRule();
    void truncatedPrefixes_data();
    void truncatedPrefixes();
    void hostileFiles_data();
    void hostileFiles();
    void numbersPassThrough();
    void libraryWordsMadePlain();
};

// Every variant of each format, for the sample models: the faces our
// readers give are the library path's.
void TestReaders::sameFacesAsTheLibrary_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exact");       // every number to the bit
    QTest::addColumn<bool>("madeNormals"); // normals made, not read: within 1e-5
    QTest::addColumn<bool>("flat");
    const std::vector<std::pair<const char*, std::vector<TFace>>> models{
        {"cube", MakeCube()}, {"torus", MakeTorus(24, 12)}};
    for (const auto& [model, faces] : models) {
        const auto row = [&](const char* variant, const std::string& bytes, const char* name,
                             bool exact, bool made = false, bool flat = false) {
            QTest::newRow((std::string(model) + ", " + variant).c_str())
                << bytes << QString(name) << exact << made << flat;
        };
        row("binary STL", stlBinary(faces), "m.stl", true);
        row("text STL", TextStl(faces), "m.stl", false);
        row("text PLY", ply(faces, TPlyKind::Text, true, true), "m.ply", false);
        row("binary PLY, little-endian", ply(faces, TPlyKind::Little, true, true), "m.ply", true);
        row("binary PLY, big-endian", ply(faces, TPlyKind::Big, true, true), "m.ply", true);
        row("OBJ", obj(faces, true, true, false), "m.obj", false);
        row("OBJ, relative indices", obj(faces, true, true, true), "m.obj", false);
        row("OBJ, no texture coordinates", obj(faces, true, false, false), "m.obj", false);
        row("OBJ, no normals", obj(faces, false, true, false), "m.obj", false, true);
        row("OBJ, no normals, flat", obj(faces, false, true, false), "m.obj", false, true, true);
    }
    QTest::newRow("OBJ polygons") << polygons << QString("p.obj") << true << true << false;
    QTest::newRow("OBJ objects, groups and materials")
        << parts << QString("g.obj") << true << true << false;
}

void TestReaders::sameFacesAsTheLibrary() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(bool, exact);
    QFETCH(bool, madeNormals);
    QFETCH(bool, flat);
    const QByteArray file = name.toLatin1();
    const TFaceArray ours = readOurs(bytes, file.constData(), flat);
    const std::vector<TFace> theirs = readTheirs(bytes, name, flat);
    QVERIFY(ours.Length() > 0);
    const QString why =
        differs({ours.data(), std::size_t(ours.Length())}, theirs, exact, madeNormals);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

// Text written with each number's shortest exact form reads back as the
// faces it was written from, to the bit (texture coordinates where t and
// 1 - t are exact).
void TestReaders::textReadsBackExactly_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("texCoords");
    const std::vector<TFace> faces = MakeTorus(24, 12);
    QTest::newRow("OBJ") << obj(faces, true, true, false) << QString("m.obj") << true;
    QTest::newRow("text PLY") << ply(faces, TPlyKind::Text, true, true) << QString("m.ply") << true;
    QTest::newRow("text STL") << TextStl(FlatShaded(faces)) << QString("m.stl") << false;
}

void TestReaders::textReadsBackExactly() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(bool, texCoords);
    std::vector<TFace> faces = MakeTorus(24, 12);
    if (!texCoords)
        faces = FlatShaded(faces);
    const TFaceArray ours = readOurs(bytes, name.toLatin1().constData());
    QCOMPARE(std::size_t(ours.Length()), faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const TFaceVertex &a = faces[f].Vertices[c], &b = ours[std::int32_t(f)].Vertices[c];
            QVERIFY(std::memcmp(&a, &b, texCoords ? 24 : 12) == 0);
            if (texCoords)
                QVERIFY(sameBits(a.TexCoord.s, b.TexCoord.s) &&
                        std::abs(a.TexCoord.t - b.TexCoord.t) <= 1e-7f);
        }
}

// Normals made where a file has none follow one rule in every format: at
// each corner, the normalised sum of the normals of the faces with a corner
// at the same position. For OBJ, whose corners the library keeps apart,
// that is what the library makes too (checked above); for PLY, whose
// vertices it shares, the library gives each vertex the normal of the last
// face that names it, so there the two differ by design.
void TestReaders::madeNormalsFollowOneRule() {
    const std::vector<TFace> faces = MakeTorus(24, 12);
    const TFaceArray fromPly = readOurs(ply(faces, TPlyKind::Little, false, false), "m.ply");
    const TFaceArray fromObj = readOurs(obj(faces, false, false, false), "m.obj");
    QCOMPARE(fromPly.Length(), fromObj.Length());
    for (std::int32_t f = 0; f < fromPly.Length(); ++f)
        for (int c = 0; c < 3; ++c) {
            const auto &a = fromPly[f].Vertices[c].Normal, &b = fromObj[f].Vertices[c].Normal;
            QVERIFY(std::abs(a.x - b.x) <= 1e-6f && std::abs(a.y - b.y) <= 1e-6f &&
                    std::abs(a.z - b.z) <= 1e-6f);
            // The torus's own normals, made from its formula, within the
            // difference a 24 x 12 tessellation makes.
            const auto& exact = faces[std::size_t(f)].Vertices[c].Normal;
            QVERIFY(std::abs(a.x - exact.x) < 0.05f && std::abs(a.y - exact.y) < 0.05f &&
                    std::abs(a.z - exact.z) < 0.05f);
        }
}

// Every prefix of a small file of each variant: a clean error, or (for the
// text formats, which say no count) the faces of a whole file of fewer.
void TestReaders::truncatedPrefixes_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("counted"); // the file says how many: every prefix fails
    const std::vector<TFace> cube = MakeCube();
    QTest::newRow("binary STL") << stlBinary(cube) << QString("m.stl") << true;
    QTest::newRow("text STL") << TextStl(cube) << QString("m.stl") << false;
    QTest::newRow("text PLY") << ply(cube, TPlyKind::Text, true, true) << QString("m.ply") << true;
    QTest::newRow("binary PLY, little-endian")
        << ply(cube, TPlyKind::Little, true, true) << QString("m.ply") << true;
    QTest::newRow("binary PLY, big-endian")
        << ply(cube, TPlyKind::Big, false, true) << QString("m.ply") << true;
    QTest::newRow("OBJ") << obj(cube, true, true, true) << QString("m.obj") << false;
    QTest::newRow("OBJ polygons") << polygons << QString("p.obj") << false;
}

void TestReaders::truncatedPrefixes() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(bool, counted);
    const QByteArray file = name.toLatin1();
    const TFaceArray whole = readOurs(bytes, file.constData());
    const std::string wholeBytes = bytesOf({whole.data(), std::size_t(whole.Length())});
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::string prefix = bytes.substr(0, n);
        try {
            const TFaceArray part = readOurs(prefix, file.constData());
            const bool onlySpaceCut = bytes.find_first_not_of(" \r\n", n) == std::string::npos;
            QVERIFY2(!counted || onlySpaceCut,
                     qPrintable(QString("a prefix of %1 bytes read").arg(n)));
            // Only whole faces of the file's own, from its start (a text
            // line may lose a digit, so positions are not compared there).
            QVERIFY(part.Length() <= whole.Length());
        } catch (const TMeshError& e) {
            const QString message = QString::fromStdString(e.what());
            QVERIFY2(!message.isEmpty() && !message.contains('\n') && message.size() < 200,
                     qPrintable(message));
        }
    }
}

// Files made to harm: each is refused at once with a message that says
// where and what.
void TestReaders::hostileFiles_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    const std::string head = "ply\nformat binary_little_endian 1.0\n";
    QTest::newRow("PLY declaring 10^11 vertices")
        << head +
               "element vertex 99999999999\nproperty float x\nproperty float y\n"
               "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
               "end_header\n" +
               std::string(64, '\0')
        << QString("m.ply") << "cut short: 5 of 99999999999 vertices present";
    QTest::newRow("PLY text, cut in the vertices")
        << std::string("ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\n"
                       "property float y\nproperty float z\nelement face 0\n"
                       "property list uchar int vertex_indices\nend_header\n"
                       "0 0 0\n1 0 0\n0 1 0\n")
        << QString("m.ply") << "cut short: 3 of 8 vertices present";
    QTest::newRow("PLY index past the vertices")
        << std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                       "property float y\nproperty float z\nelement face 1\n"
                       "property list uchar int vertex_indices\nend_header\n"
                       "0 0 0\n1 0 0\n0 1 0\n3 0 1 4000000000\n")
        << QString("m.ply") << "line 13: a face refers to vertex 4000000000; the vertices are 0 to 2";
    QTest::newRow("PLY negative index")
        << std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                       "property float y\nproperty float z\nelement face 1\n"
                       "property list uchar int vertex_indices\nend_header\n"
                       "0 0 0\n1 0 0\n0 1 0\n3 0 1 -1\n")
        << QString("m.ply") << "line 13: a face refers to vertex -1; the vertices are 0 to 2";
    // Vertex numbers stored as floats: named as the file holds them where
    // they name no vertex, never converted as they stand.
    for (const auto& [row, last, message] :
         {std::tuple{"PLY float index past int64", 7e22f,
                     "face 1 refers to vertex 7e+22; the vertices are 0 to 2"},
          std::tuple{"PLY float index NaN", std::numeric_limits<float>::quiet_NaN(),
                     "face 1 refers to vertex nan; the vertices are 0 to 2"},
          std::tuple{"PLY float index not whole", 1.5f,
                     "face 1 refers to vertex 1.5; the vertices are 0 to 2"}}) {
        std::string bytes = head +
                            "element vertex 3\nproperty float x\nproperty float y\n"
                            "property float z\nelement face 1\n"
                            "property list uchar float vertex_indices\nend_header\n" +
                            std::string(36, '\0') + '\3';
        for (const float index : {0.0f, 1.0f, last})
            bytes.append(reinterpret_cast<const char*>(&index), sizeof index);
        QTest::newRow(row) << bytes << QString("m.ply") << QString(message);
    }
    const std::string noBytes = "property float x\nproperty float y\nproperty float z\n";
    QTest::newRow("PLY 10^12 records of no bytes")
        << head + "element vertex 3\n" + noBytes + "element note 1000000000000\nelement face 1\n" +
               "property list uchar int vertex_indices\nend_header\n" + std::string(36, '\0') +
               "\3" + std::string("\0\0\0\0\1\0\0\0\2\0\0\0", 12)
        << QString("m.ply") << "read 1 faces";
    QTest::newRow("PLY 10^12 vertices of no bytes")
        << head + "element vertex 1000000000000\nelement face 0\n" +
               "property list uchar int vertex_indices\nend_header\n"
        << QString("m.ply") << "vertices without properties";
    QTest::newRow("PLY list count of float type")
        << head + "element face 1\nproperty list float int vertex_indices\nend_header\n"
        << QString("m.ply") << "line 4: unknown property type";
    QTest::newRow("PLY without end_header")
        << std::string("ply\nformat ascii 1.0\nelement vertex 3\n") << QString("m.ply")
        << "cut short: the header does not end (no end_header line)";
    QTest::newRow("binary STL cut short") << [] {
        std::string b = stlBinary(MakeCube());
        b.replace(80, 4, std::string("\x0e\0\0\0", 4));
        return b;
    }() << QString("m.stl") << "cut short: 14 facets announced, 12 present";
    QTest::newRow("OBJ face past the vertices")
        << std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n# a comment\nf 1 2 3\nf 1 2 4\n")
        << QString("m.obj") << "line 6: face refers to vertex 4 of 3";
    QTest::newRow("OBJ relative index before the first")
        << std::string("v 0 0 0\nv 1 0 0\nf -1 -2 -3\n") << QString("m.obj")
        << "line 3: face refers to vertex -3, and only 2 come before it";
    QTest::newRow("OBJ index 0") << std::string("v 0 0 0\nf 0 1 1\n") << QString("m.obj")
                                 << "line 2: face refers to vertex 0 (they count from 1)";
    QTest::newRow("OBJ normal past the normals")
        << std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n")
        << QString("m.obj") << "line 5: face refers to normal 2 of 1";
    QTest::newRow("OBJ vertex of two coordinates")
        << std::string("v 0 0 0\nv 1 0\n") << QString("m.obj")
        << "line 2: a vertex needs three coordinates";
    QTest::newRow("OBJ garbage in a face") << std::string("v 0 0 0\nf 1 2x 3\n") << QString("m.obj")
                                           << "line 2: a face's corners are numbers: v, v/vt, "
                                              "v//vn or v/vt/vn";
    QTest::newRow("OBJ without faces") << std::string("v 0 0 0\nv 1 0 0\n") << QString("m.obj")
                                       << "2 points and no faces: nothing to draw";
}

void TestReaders::hostileFiles() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QCOMPARE(outcome(bytes, name.toLatin1().constData()), message);
}

// NaN, infinities, huge values and denormals are numbers like any other:
// kept to the bit from binary files, read as such from text.
void TestReaders::numbersPassThrough() {
    std::vector<TFace> faces = MakeCube();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 3.0e38f, 1e-40f, -0.0f};
    for (std::size_t i = 0; i < std::size(odd); ++i)
        faces[i].Vertices[1].Position.y = odd[i];
    for (const auto& [bytes, name] : {std::pair{stlBinary(faces), "m.stl"},
                                      std::pair{ply(faces, TPlyKind::Big, true, true), "m.ply"}}) {
        const TFaceArray got = readOurs(bytes, name);
        QCOMPARE(got.Length(), std::int32_t(faces.size()));
        for (std::size_t i = 0; i < std::size(odd); ++i)
            QVERIFY(
                sameBits(got[std::int32_t(i)].Vertices[1].Position.y, odd[i]) ||
                (std::isnan(odd[i]) && std::isnan(got[std::int32_t(i)].Vertices[1].Position.y)));
    }
    const TFaceArray text =
        readOurs("v nan inf -inf\nv 3e38 1e-40 -0\nv 1e39 0 0\nf 1 2 3\n", "m.obj");
    const auto& v = text[0].Vertices;
    QVERIFY(std::isnan(v[0].Position.x));
    QCOMPARE(v[0].Position.y, std::numeric_limits<float>::infinity());
    QCOMPARE(v[1].Position.x, 3.0e38f);
    QVERIFY(sameBits(v[1].Position.y, 1e-40f) && sameBits(v[1].Position.z, -0.0f));
    QCOMPARE(v[2].Position.x, std::numeric_limits<float>::infinity()); // past float: infinite

    // Points far from the origin in units of their spacing: the grid that
    // finds equal positions for smooth normals numbers their cells high.
    QCOMPARE(readOurs("v 0 0 1e-2\nv 0 1e-20 1e-2\nv 0 2e-10 1e-2\nf 1 2 3\n", "m.obj").Length(),
             1);
}

// The library's words reach the user only where they speak of the file.
void TestReaders::libraryWordsMadePlain() {
    const std::pair<const char*, const char*> cases[] = {
        {"Postprocess_BuildMaterial. *pMaterial must be nullptr.",
         "the asset library could not read it"},
        {"aiMesh::mNumFaces is 0", "the asset library could not read it"},
        {"Validation failed: aiScene::mNumMeshes is 0", "the asset library found its data inconsistent"},
        {"Validation failed: aiMesh::mFaces[0]::mIndices[2] is out of range",
         "a face refers to a vertex the file does not hold"},
        {"", "the asset library could not read it"},
        {"No suitable reader found for the file format of file \"/tmp/my_model.xyz\".",
         "No suitable reader found for the file format of file \"/tmp/my_model.xyz\"."},
        {"OFF: There are no valid faces", "OFF: There are no valid faces"}};
    for (const auto& [said, shown] : cases)
        QCOMPARE(QString::fromStdString(LibraryReason(said)), QString(shown));
}

QTEST_GUILESS_MAIN(TestReaders)
#include "tst_readers.moc"
