// Files as real programs write them, read by our readers: glTF and 3MF in
// their many shapes, the variants of OBJ, PLY and STL that other programs
// read, and normals we can stand behind: unit length, and where a file has
// none, near each corner's face (flat ones for glTF, as its format says).
#include "MeshText.h"
#include "ModelFiles.h"
#include "formats/Formats.h"
#include "model/FaceNormal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#include <string>
#include <unistd.h>
#include <vector>

// The tables of QTest find a column's type through Qt's metatypes. A std::string also holds NUL
// bytes, which binary rows such as GLB files and zip archives need.
Q_DECLARE_METATYPE(std::string)

namespace {

// How a file's normals must come out.
enum class TNormals {
    // For rows whose file gives its own normals. read() checks the length for the other two values
    // as well; this one asks nothing about the face.
    Unit, // of unit length
    // The cosine of 60 degrees is 0.5, the bound that read() puts on the dot product with the
    // face's normal.
    Near, // and within 60 degrees of the face's (made, smooth)
    Flat, // and the face's own
};

// The format is found from the bytes and the name together, as a reader of real files would do it.
// The input is made over the caller's bytes by pointer and length, so they must stay in place
// until ReadMesh returns. Two threads are asked for, so that work which can be divided is divided
// here too. A refusal comes out as a TMeshError.
TFaceArray readFile(const std::string& bytes, const char* name,
                    std::vector<std::string>* warnings = nullptr) {
    TMemoryInput input({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    TReadOptions options;
    options.Threads = 2;
    options.Warnings = warnings;
    return ReadMesh(MeshFormatOf(input.Bytes(), name), input, options);
}

// One triangle of positions as a glTF buffer: its first at (0, 0, 0).
const std::string triangle = BytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});

// A .gltf file of one mesh of one primitive over a buffer in a data URI;
// `extra` goes in the file's top object (nodes, accessors, ...).
std::string gltf(const std::string& primitive, const std::string& bytes, const std::string& extra) {
    // `primitive` lands inside the array's brackets, so it may be several objects with commas
    // between them, as the COLOR_0 row does. `extra` follows a comma and so must not be empty, or
    // the JSON would end in a stray comma. The buffer's length is taken from `bytes`, before it is
    // encoded for the URI.
    return R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[)" + primitive +
           R"(]}],"buffers":[{"byteLength":)" + std::to_string(bytes.size()) + R"(,"uri":")" +
           DataUri(bytes) + R"("}],)" + extra + "}";
}

// A view of the whole buffer, and an accessor of it.
std::string wholeView(std::size_t bytes) {
    // A bare member without braces, made to be joined into the `extra` of gltf(); what follows it
    // has to start with a comma of its own.
    return R"("bufferViews":[{"buffer":0,"byteLength":)" + std::to_string(bytes) + "}]";
}

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, after the enumeration
// and outside the namespace that holds it.
Q_DECLARE_METATYPE(TNormals)

class TestVariants : public QObject {
    Q_OBJECT

private slots:
    // QTest runs the private slots as tests in the order they are declared. One whose name ends in
    // _data is not a test: it is called first, to fill the table of the slot it is named after,
    // which then runs once for each row.
    void read_data();
    void read();
    void refused_data();
    void refused();
    void longListsReadInPieces();
    void largePartNotAsItsHeaderSays();
    void largePolygonsCutWhole();
    void fileCutWhileRead();
    void filesCutBesideOthers();
    void faceTexCoordsAndPolygonNormals();
    void hardEdgesFromSixtyDegrees_data();
    void hardEdgesFromSixtyDegrees();
    void looksAsTheFileSays_data();
    void looksAsTheFileSays();
};

// A row is a file's bytes, the name it is read under, the number of triangles expected, what its
// normals must satisfy, and the position of the first corner. An empty list for the last leaves
// the position unchecked. A nonzero coordinate there, such as z = 5 or 9, shows that the first
// vertex itself was read and not skipped.
void TestVariants::read_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("faces");
    QTest::addColumn<TNormals>("normals");
    // The first corner of the first face, where it tells the reading apart.
    QTest::addColumn<QList<float>>("first");

    // No indices and no mode: glTF then takes the vertices in order, as a list of triangles.
    const std::string oneTriangle = R"({"attributes":{"POSITION":0}})";
    // 36 bytes are 3 vertices of 3 floats of 4 bytes each. Component type 5126 is glTF's number
    // for a float.
    const std::string positions =
        wholeView(36) +
        R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}])";
    // Six sides of two triangles make the 12. Without normals in the file, glTF asks for flat
    // ones, so each corner must carry its own face's.
    QTest::newRow("GLB cube, positions only")
        << CubeGlb() << "cube.glb" << 12 << TNormals::Flat << QList<float>();
    // Scaled by 2, turned a quarter about z, moved by (5, 0, 0): (0, 0, 0) goes to (5, 0, 0).
    QTest::newRow("glTF node: translation, rotation, scale")
        << gltf(oneTriangle, triangle,
                positions + R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,)"
                            R"("translation":[5,0,0],"rotation":[0,0,0.70710678,0.70710678],)"
                            R"("scale":[2,2,2]}])")
        << "t.gltf" << 1 << TNormals::Flat << QList<float>{5, 0, 0};
    // glTF writes a matrix column by column, so its last four numbers, 0 0 3 1, are a move by 3
    // along z. The parent adds 2 along y, and (0, 0, 0) comes out at (0, 2, 3). The scene names
    // node 1 alone; the mesh in node 0 is reached only as its child.
    QTest::newRow("glTF node: matrix, under a parent")
        << gltf(oneTriangle, triangle,
                positions + R"(,"scenes":[{"nodes":[1]}],"nodes":[{"mesh":0,)"
                            R"("matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,3,1]},)"
                            R"({"children":[0],"translation":[0,2,0]}])")
        << "t.gltf" << 1 << TNormals::Flat << QList<float>{0, 2, 3};
    // The scale takes (1, 0, 0) to (-1, 0, 0), which turns the corners' order about: seen from +z
    // it becomes clockwise, and the face would look the other way unless two corners change
    // places. The corner at the origin still has to come first. There is no scene in this file, so
    // the node is found without one.
    QTest::newRow("glTF mirrored by its node: still facing out")
        << gltf(oneTriangle, triangle, positions + R"(,"nodes":[{"mesh":0,"scale":[-1,1,1]}])")
        << "t.gltf" << 1 << TNormals::Flat << QList<float>{0, 0, 0};
    // The corners of a unit square, row by row and not around its edge: the order a strip needs.
    const std::string four = BytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    const std::string fourPositions =
        wholeView(48) +
        R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"}])";
    // Mode 5 is a strip: each vertex from the third on makes a triangle with the two before it, so
    // four vertices give two. The second triangle needs two corners swapped to face the same way
    // as the first.
    QTest::newRow("glTF triangle strip")
        << gltf(R"({"attributes":{"POSITION":0},"mode":5})", four, fourPositions) << "s.gltf" << 2
        << TNormals::Flat << QList<float>{0, 0, 0};
    // Mode 6 is a fan about vertex 0. glTF lists a fan's triangle with the shared vertex last,
    // here 1 2 0 and then 2 3 0, which is why the first corner expected is vertex 1 at (1, 0, 0).
    QTest::newRow("glTF triangle fan")
        << gltf(R"({"attributes":{"POSITION":0},"mode":6})", four, fourPositions) << "f.gltf" << 2
        << TNormals::Flat << QList<float>{1, 0, 0};
    // The first position replaced through a sparse accessor.
    QTest::newRow("glTF sparse accessor")
        << gltf(oneTriangle, triangle + BytesOf<std::uint32_t>({0}) + BytesOf<float>({0, 0, 7}),
                R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,)"
                R"("byteLength":4},{"buffer":0,"byteOffset":40,"byteLength":12}],)"
                R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
                R"("sparse":{"count":1,"indices":{"bufferView":1,"componentType":5125},)"
                R"("values":{"bufferView":2}}}])")
        << "p.gltf" << 1 << TNormals::Flat << QList<float>{0, 0, 7};
    // Quantized: positions as whole shorts, normals as normalised bytes
    // (of length 127/127 along z), texture coordinates as normalised shorts.
    QTest::newRow("glTF quantized")
        << gltf(
               R"({"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2}})",
               BytesOf<std::int16_t>({0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0}) +
                   BytesOf<std::int8_t>({0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0}) +
                   BytesOf<std::uint16_t>({0, 65535, 65535, 0, 0, 0}),
               R"("extensionsUsed":["KHR_mesh_quantization"],"extensionsRequired":)"
               R"(["KHR_mesh_quantization"],"bufferViews":[{"buffer":0,"byteLength":24,)"
               R"("byteStride":8},{"buffer":0,"byteOffset":24,"byteLength":12,"byteStride":4},)"
               R"({"buffer":0,"byteOffset":36,"byteLength":12}],"accessors":[{"bufferView":0,)"
               R"("componentType":5122,"count":3,"type":"VEC3"},{"bufferView":1,)"
               R"("componentType":5120,"normalized":true,"count":3,"type":"VEC3"},)"
               R"({"bufferView":2,"componentType":5123,"normalized":true,"count":3,"type":"VEC2"}])")
        << "q.gltf" << 1 << TNormals::Unit << QList<float>{0, 0, 0};
    // The normal points the right way but is 6.28 long, and must be brought to length 1 before it
    // reaches a corner.
    QTest::newRow("OBJ normals 6.28 long")
        << std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 6.28\nf 1//1 2//1 3//1\n") << "n.obj" << 1
        << TNormals::Unit << QList<float>();
    // The place for a normal is there but empty. It counts as no normal given, so one is made from
    // the face.
    QTest::newRow("OBJ corners v//") << std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1// 2// 3//\n")
                                     << "n.obj" << 1 << TNormals::Near << QList<float>();
    QTest::newRow("OBJ corners v/vt/")
        << std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1/ 2/1/ 3/1/\n") << "n.obj" << 1
        << TNormals::Near << QList<float>();
    // The mark's three bytes stand right before the "v". Were they taken as part of the word, the
    // first vertex would be lost and the face would refer to one too many; z = 9 shows that it was
    // read.
    QTest::newRow("OBJ after a byte-order mark")
        << std::string("\xEF\xBB\xBFv 0 0 9\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") << "b.obj" << 1
        << TNormals::Near << QList<float>{0, 0, 9};
    // The header stops before its last element, so that a row can add strips or faces. It promises
    // six vertices, which `sixVertices` gives as two columns of three.
    const std::string plyHead = "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\n"
                                "property float y\nproperty float z\n";
    const std::string sixVertices = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 2 0\n1 2 0\n";
    // The list's 8 numbers hold two strips: 0 1 2 3 gives two triangles, -1 ends that strip, and 3
    // 4 5 gives one more, three in all. Read without the restart, -1 would be taken for a vertex.
    QTest::newRow("PLY triangle strips, -1 restarting")
        << plyHead + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
               sixVertices + "8 0 1 2 3 -1 3 4 5\n"
        << "s.ply" << 3 << TNormals::Near << QList<float>{0, 0, 0};
    QTest::newRow("PLY after a byte-order mark")
        << "\xEF\xBB\xBF" + plyHead +
               "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
               sixVertices + "3 0 1 2\n"
        << "b.ply" << 1 << TNormals::Near << QList<float>{0, 0, 0};
    // One facet with a normal of its own, the same in the next rows, which differ only in what
    // stands around it.
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                              "vertex 0 1 0\nendloop\nendfacet\n";
    // Bytes above 0x7F in the solid's name must not keep the file from being read as text.
    QTest::newRow("STL text named in UTF-8")
        << "solid W\xC3\xBCrfel\n" + facet + "endsolid W\xC3\xBCrfel\n"
        << "u.stl" << 1 << TNormals::Unit << QList<float>{0, 0, 0};
    QTest::newRow("STL text after a byte-order mark")
        << "\xEF\xBB\xBFsolid x\n" + facet + "endsolid x\n"
        << "b.stl" << 1 << TNormals::Unit << QList<float>{0, 0, 0};
    // Three vertices are enough to end a facet here. The two facets are the same, and both must be
    // kept: two faces are expected, not one.
    QTest::newRow("STL facets without outer loop, endloop, endfacet")
        << std::string("solid x\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                       "facet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendsolid\n")
        << "n.stl" << 2 << TNormals::Unit << QList<float>{0, 0, 0};
    // Split at line feeds alone, the whole file would be a single line beginning with a vertex,
    // and no face would be found.
    QTest::newRow("OBJ lines ended by CR alone")
        << std::string("v 0 0 5\rv 1 0 0\rv 0 1 0\rf 1 2 3\r") << "m.obj" << 1 << TNormals::Near
        << QList<float>{0, 0, 5};
    QTest::newRow("STL text, lines ended by CR alone")
        << std::string("solid x\rfacet normal 0 0 1\router loop\rvertex 0 0 5\rvertex 1 0 0\r"
                       "vertex 0 1 0\rendloop\rendfacet\rendsolid x\r")
        << "m.stl" << 1 << TNormals::Unit << QList<float>{0, 0, 5};
    // The header's end is a bare CR as well. The data begins right after it, and the first vertex
    // has to come out as (0, 0, 5), with nothing skipped or left over.
    QTest::newRow("PLY text, lines ended by CR alone")
        << std::string("ply\rformat ascii 1.0\relement vertex 3\rproperty float x\r"
                       "property float y\rproperty float z\relement face 1\r"
                       "property list uchar int vertex_indices\rend_header\r0 0 5\r1 0 0\r"
                       "0 1 0\r3 0 1 2\r")
        << "m.ply" << 1 << TNormals::Near << QList<float>{0, 0, 5};
    // A header line that starts with no word of PLY's is passed over, and the elements after it
    // still count.
    QTest::newRow("PLY header with a line of another program's")
        << std::string("ply\nformat ascii 1.0\nCreated by Blender3D\nelement vertex 3\n"
                       "property float x\nproperty float y\nproperty float z\nelement face 1\n"
                       "property list uchar int vertex_indices\nend_header\n0 0 5\n1 0 0\n"
                       "0 1 0\n3 0 1 2\n")
        << "m.ply" << 1 << TNormals::Near << QList<float>{0, 0, 5};
    // The build's item names object 1 and has no transform, so the cube stays where its vertices
    // put it. Drawing goes by the items: in the next row three objects are defined but one item
    // leads to two cubes, hence 24 faces there.
    QTest::newRow("3MF cube") << ThreeMf(ModelXml(CubeObject(1), R"(<item objectid="1"/>)"))
                              << "c.3mf" << 12 << TNormals::Near << QList<float>{0, 0, 0};
    // Two cubes through components, one moved by the component, the build
    // item moving both; the second in a part of its own.
    QTest::newRow("3MF components, transforms and other parts")
        << ThreeMf(
               ModelXml(CubeObject(1) +
                            R"(<object id="2" type="model"><components><component objectid="1"/>)"
                            R"(<component objectid="7" p:path="/3D/other.model" )"
                            R"(transform="1 0 0 0 1 0 0 0 1 3 0 0"/></components></object>)",
                        R"(<item objectid="2" transform="1 0 0 0 1 0 0 0 1 0 0 10"/>)"),
               {{"3D/other.model", ModelXml(CubeObject(7), "")}})
        << "c.3mf" << 24 << TNormals::Near << QList<float>{0, 0, 10};
    // A prefix used but never declared (PrusaSlicer reads such files).
    std::string undeclared = ModelXml(CubeObject(1), R"(<item objectid="1"/>)");
    // 10 and 11 are the lengths of the two tags replaced. Both get the prefix, so that the opening
    // and closing tags still match and the undeclared prefix is the one thing wrong with the XML.
    undeclared.replace(undeclared.find("<vertices>"), 10, "<q:vertices>");
    undeclared.replace(undeclared.find("</vertices>"), 11, "</q:vertices>");
    QTest::newRow("3MF with a prefix it never declares")
        << ThreeMf(undeclared) << "c.3mf" << 12 << TNormals::Near << QList<float>{0, 0, 0};
}

// The count is compared first: a failed QCOMPARE leaves the test, so the look at face 0 below can
// rely on there being one.
void TestVariants::read() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(int, faces);
    QFETCH(TNormals, normals);
    QFETCH(QList<float>, first);
    const TFaceArray got = readFile(bytes, name.toLatin1().constData());
    QCOMPARE(got.Length(), faces);
    if (!first.isEmpty()) {
        // The tolerance of 1e-5 leaves room for the node transforms, which work with rounded
        // numbers such as 0.70710678.
        const auto& p = got[0].Vertices[0].Position;
        QVERIFY2(std::abs(p.x - first[0]) < 1e-5f && std::abs(p.y - first[1]) < 1e-5f &&
                     std::abs(p.z - first[2]) < 1e-5f,
                 qPrintable(QString("%1 %2 %3").arg(p.x).arg(p.y).arg(p.z)));
    }
    for (const TFace& face : got) {
        // value() throws where a face has no normal of its own, so a row for this table may hold
        // only faces that have one. It is worked out from the positions as read, in their final
        // order, and so follows the corner order the reader chose.
        const std::array<float, 3> own = FaceNormal(face).value();
        for (const TFaceVertex& v : face.Vertices) {
            const auto& n = v.Normal;
            const double length =
                std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
            // Summed in double, so that the bound of 1e-6 measures the stored floats and not the
            // rounding of this sum.
            QVERIFY2(std::abs(length - 1) < 1e-6, qPrintable(QString::number(length)));
            // Both vectors have length 1, so their dot product is the cosine of the angle between
            // them: 1 for the same direction, about 0.87 for 30 degrees, 0.5 for 60.
            const double cosine = n.x * own[0] + n.y * own[1] + n.z * own[2];
            if (normals == TNormals::Near)
                QVERIFY2(cosine > 0.5, qPrintable(QString::number(cosine)));
            // A cosine of 1 - 1e-6 is an angle of about 0.08 degrees: the same direction but for
            // rounding.
            if (normals == TNormals::Flat)
                QVERIFY2(cosine > 1 - 1e-6, qPrintable(QString::number(cosine)));
        }
    }
}

// The message is compared whole, so a change to a reader's wording needs the same change here.
// Some rows end in text from a library, in parentheses or after a colon, and depend on that
// library's wording too.
void TestVariants::refused_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Mode 0 draws points. The same three vertices that make a triangle elsewhere must be counted
    // as 3 points and refused, not returned as an empty model.
    QTest::newRow("glTF of points only")
        << gltf(
               R"({"attributes":{"POSITION":0},"mode":0})", triangle,
               wholeView(36) +
                   R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}])")
        << "p.gltf"
        << "3 points and no faces: nothing to draw";
    // Compressed data that is not what its extension says: refused by the
    // decoders, in one line.
    const std::string accessor =
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}])";
    // The view holds the plain floats of `triangle`, which the extension claims are Draco data.
    // The accessor on its own is in order, yet the file is refused and not read through it
    // instead.
    QTest::newRow("glTF Draco data that is not Draco's")
        << gltf(R"({"attributes":{"POSITION":0},"extensions":{"KHR_draco_mesh_compression":)"
                R"({"bufferView":0,"attributes":{"POSITION":0}}}})",
                triangle, wholeView(36) + "," + accessor)
        << "d.gltf"
        << "mesh 0, primitive 0 (KHR_draco_mesh_compression): its Draco data is not a mesh of "
           "triangles (Not a Draco file.)";
    // The extension's sizes agree with each other, 3 elements of 12 bytes for a view of 36, so
    // this row gets past the check that the next one fails and reaches the decoder with bytes it
    // cannot unpack.
    QTest::newRow("glTF meshopt data that is not meshopt's")
        << gltf(R"({"attributes":{"POSITION":0}})", triangle,
                R"("bufferViews":[{"buffer":0,"byteLength":36,"byteStride":12,"extensions":)"
                R"({"EXT_meshopt_compression":{"buffer":0,"byteLength":36,"byteStride":12,)"
                R"("count":3,"mode":"ATTRIBUTES"}}}],)" +
                    accessor)
        << "m.gltf"
        << "buffer view 0 (EXT_meshopt_compression): its packed bytes do not unpack "
           "(meshoptimizer's error -1)";
    // 3,000,000,000,000 elements of 12 bytes would need 36 trillion bytes. The count is held
    // against the view's length, so the refusal comes from the sizes and not from the decoder.
    QTest::newRow("glTF meshopt view of more elements than its length")
        << gltf(R"({"attributes":{"POSITION":0}})", triangle,
                R"("bufferViews":[{"buffer":0,"byteLength":36,"byteStride":12,"extensions":)"
                R"({"EXT_meshopt_compression":{"buffer":0,"byteLength":36,"byteStride":12,)"
                R"("count":3000000000000,"mode":"ATTRIBUTES"}}}],)" +
                    accessor)
        << "m.gltf"
        << "buffer view 0 (EXT_meshopt_compression): 3000000000000 elements of 12 bytes do "
           "not make the view's 36";
    // Four elements of 12 bytes need 48, and the view has 36.
    QTest::newRow("glTF accessor past its view")
        << gltf(
               R"({"attributes":{"POSITION":0}})", triangle,
               wholeView(36) +
                   R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"}])")
        << "v.gltf"
        << "accessor 0: 4 elements reach past its view's 36 bytes";
    // Checked before room is made for them: a count of trillions is a
    // refusal, not a request for terabytes.
    QTest::newRow("glTF sparse accessor of a huge count past its view")
        << gltf(
               R"({"attributes":{"POSITION":0}})", triangle,
               wholeView(36) +
                   R"(,"accessors":[{"bufferView":0,"componentType":5126,)"
                   R"("count":35555555555555,"type":"VEC3","sparse":{"count":0,)"
                   R"("indices":{"bufferView":0,"componentType":5125},"values":{"bufferView":0}}}])")
        << "h.gltf"
        << "accessor 0: 35555555555555 elements reach past its view's 36 bytes";
    // Node 0 has child 1, and node 1 has child 0. Following children without keeping track of the
    // way down would never end.
    QTest::newRow("glTF node its own ancestor")
        << gltf(R"({"attributes":{"POSITION":0}})", triangle,
                R"("scenes":[{"nodes":[0]}],"nodes":[{"children":[1]},{"children":[0]}])")
        << "r.gltf"
        << "node 0 is its own ancestor";
    // As many as 1234 points, so that the message also shows its thousands grouped, as "1,234".
    QTest::newRow("PLY of points only")
        << std::string("ply\nformat ascii 1.0\nelement vertex 1234\nproperty float x\n"
                       "property float y\nproperty float z\nend_header\n") +
               [] {
                   std::string lines;
                   for (int i = 0; i < 1234; ++i)
                       lines += "0 0 0\n";
                   return lines;
               }()
        << "p.ply"
        << "1,234 points and no faces: nothing to draw";
    // The one vertex has number 0, so v3="5" is out of range. The message counts triangles from 1
    // but vertices as the file does, from 0, and says so.
    QTest::newRow("3MF triangle past its vertices")
        << ThreeMf(ModelXml(R"(<object id="1"><mesh><vertices><vertex x="0" y="0" z="0"/>)"
                            R"(</vertices><triangles><triangle v1="0" v2="0" v3="5"/>)"
                            R"(</triangles></mesh></object>)",
                            R"(<item objectid="1"/>)"))
        << "t.3mf"
        << "object 1: triangle 1 names vertex 5 of 1 (numbered from 0)";
    // The loop is found by depth: one bound of 64 covers both a component that contains itself and
    // nesting that is merely too deep, and the message names both.
    QTest::newRow("3MF component leading back to itself")
        << ThreeMf(ModelXml(R"(<object id="1"><components><component objectid="1"/>)"
                            R"(</components></object>)",
                            R"(<item objectid="1"/>)"))
        << "l.3mf"
        << "components nested more than 64 deep, or leading back to themselves";
    // Entities that would expand a billion times: refused at the DTD.
    QTest::newRow("3MF with a DTD")
        << ThreeMf("<?xml version=\"1.0\"?>\n<!DOCTYPE model [<!ENTITY a \"aaaaaaaaaa\">"
                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><model>&b;</model>")
        << "d.3mf"
        << "\"3D/3dmodel.model\", line 2: it declares a DTD, which 3MF parts do not";
    // 100 MB of spaces, deflated to some 100 kB: it stops at the bound.
    QTest::newRow("3MF unpacking far past its size")
        << ThreeMf(ModelXml("", "") + std::string(std::size_t(100) << 20, ' ')) << "z.3mf"
        << "the archive unpacks to more than 64 MB, far more than a 3MF file of its "
           "size holds";
    // A reading that stopped at the first character it could not use would take this for 3.1 and
    // go on with a wrong vertex. The whole word has to be a number.
    QTest::newRow("OBJ number with its exponent sign misplaced")
        << std::string("v 3.1+e2 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") << "e.obj"
        << "line 1: \"3.1+e2\" is not a number";
    QTest::newRow("PLY face vertex written as a float")
        << std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                       "property float y\nproperty float z\nelement face 1\n"
                       "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n"
                       "0 1 0\n3 0 1 7e22\n")
        << "f.ply"
        << "line 13: \"7e22\" is not a vertex number";
    // Negative numbers count back from the latest vertex: with two read, -1 is the second, -2 the
    // first, and -3 would come before both.
    QTest::newRow("OBJ counting back past the first vertex")
        << std::string("v 0 0 0\nv 1 0 0\nf -1 -2 -3\n") << "b.obj"
        << "line 3: face refers to vertex -3, and only 2 come before it";
    // The text begins with the four bytes that open a zip file's first entry, but there is no
    // directory after them, so it is the archive library that turns it down.
    QTest::newRow("3MF that is no zip") << std::string("PK\x03\x04 but no more") << "n.3mf"
                                        << "not a 3MF file: not a zip archive (Not a zip archive)";
}

// Passes only if reading throws a TMeshError with exactly the row's message. Faces returned are a
// failure, and so is an exception of another type, which is not caught here.
void TestVariants::refused() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(QString, message);
    // Guards against a row whose bytes came out empty, which would otherwise be judged by whatever
    // an empty file is told.
    QVERIFY(!bytes.empty());
    try {
        const TFaceArray faces = readFile(bytes, name.toLatin1().constData());
        QFAIL(qPrintable(QString("read %1 faces").arg(faces.Length())));
    } catch (const TMeshError& e) {
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
}

// A 3MF mesh's long lists of vertices and triangles are read in pieces on
// several threads: the same faces, in the same order, as when a comment in
// each list has them read in one piece.
// A 3MF model of a grid of 40,000 vertices, more than a megabyte of
// vertices and of triangles; `comment` in each list.
static std::string gridModel(const char* comment) {
    // The two lists are built apart, so that their lengths can be checked before they are packed.
    std::string vertices, triangles;
    constexpr int rows = 200, columns = 200;
    // Row by row, with x running fastest: vertex (x, y) gets the number y * 200 + x, which the
    // triangles below count on.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            vertices += "<vertex x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                        "\" z=\"" + std::to_string((x * y) % 7) + "\"/>\n";
    // Both loops stop one short, since the last row and column have no neighbour to make a cell
    // with. That leaves 199 x 199 cells of two triangles, 79,202 in all.
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < columns; ++x) {
            // The cell's lower left corner. For x = 1, y = 1 it is 201, and the cell's triangles
            // are 201 202 401 and 202 402 401.
            const int v = y * columns + x;
            triangles += "<triangle v1=\"" + std::to_string(v) + "\" v2=\"" +
                         std::to_string(v + 1) + "\" v3=\"" + std::to_string(v + columns) +
                         "\"/>\n<triangle v1=\"" + std::to_string(v + 1) + "\" v2=\"" +
                         std::to_string(v + columns + 1) + "\" v3=\"" +
                         std::to_string(v + columns) + "\"/>\n";
        }
    // Both lists have to be longer than 1 << 20 = 1,048,576 bytes for the tests that use the grid.
    // If someone makes it smaller, the run stops here, rather than let those tests pass on lists
    // too short to mean anything.
    if (vertices.size() <= (1 << 20) || triangles.size() <= (1 << 20))
        qFatal("the grid's lists are too short");
    // The comment ends the list of vertices and begins that of triangles, between elements, so the
    // model's content is the same with it and without it. An empty string leaves the lists plain.
    return ThreeMf(ModelXml(R"(<object id="1"><mesh><vertices>)" + vertices + comment +
                                R"(</vertices><triangles>)" + comment + triangles +
                                R"(</triangles></mesh></object>)",
                            R"(<item objectid="1"/>)"));
}

void TestVariants::longListsReadInPieces() {
    const TFaceArray pieces = readFile(gridModel(""), "m.3mf");
    const TFaceArray whole = readFile(gridModel("<!-- one piece -->"), "m.3mf");
    // Pins the number itself. Comparing the two readings alone would not notice if both lost the
    // same faces.
    QCOMPARE(pieces.Length(), 2 * 199 * 199);
    QCOMPARE(whole.Length(), pieces.Length());
    // Compares positions, normals and order in one go, down to the bit. The lengths were found
    // equal just above, so the byte count holds for both arrays.
    QVERIFY(std::memcmp(pieces.data(), whole.data(), pieces.ByteSize()) == 0);
}

// A large model part is read as its zip headers say (size, checksum), or,
// where they say otherwise than its data, as libzip reads it: a size
// written wrong is of no matter, a checksum that does not match refuses it.
void TestVariants::largePartNotAsItsHeaderSays() {
    const std::string zip = gridModel("");
    const TFaceArray right = readFile(zip, "m.3mf");
    QCOMPARE(right.Length(), 2 * 199 * 199);
    // The part's local and central headers: its checksum, its size.
    const auto changed = [&](std::uint32_t crcFlip, std::int64_t sizeChange) {
        std::string bytes = zip;
        const std::string name = "3D/3dmodel.model";
        // In a zip's local header the checksum is at byte 14 and the name at 30; in the central
        // one they are at 16 and 46. In both, the unpacked size lies 8 bytes after the checksum,
        // behind the packed size: at 22 and at 24.
        for (const auto& [signature, crcAt, nameAt] :
             {std::tuple{std::string("PK\x03\x04"), 14, 30},
              std::tuple{std::string("PK\x01\x02"), 16, 46}}) {
            std::size_t at = 0;
            // Goes from one signature to the next until the name behind it is the model part's.
            // Other parts have headers too, and the four bytes may also turn up by chance in
            // packed data, so the signature is not enough.
            while ((at = bytes.find(signature, at)) != std::string::npos &&
                   bytes.compare(at + std::size_t(nameAt), name.size(), name) != 0)
                ++at;
            if (at == std::string::npos)
                qFatal("no header of the model part");
            std::uint32_t crc, size;
            // Copied with memcpy because the fields may lie at odd addresses. Zip stores them
            // lowest byte first, so the plain copy gives the right number on a machine that does
            // the same.
            std::memcpy(&crc, &bytes[at + std::size_t(crcAt)], 4);
            std::memcpy(&size, &bytes[at + std::size_t(crcAt) + 8], 4);
            crc ^= crcFlip;
            // Added as a signed 64-bit number so that -1000 works, then cut back to the field's 32
            // bits.
            size = std::uint32_t(std::int64_t(size) + sizeChange);
            std::memcpy(&bytes[at + std::size_t(crcAt)], &crc, 4);
            std::memcpy(&bytes[at + std::size_t(crcAt) + 8], &size, 4);
        }
        return bytes;
    };
    // Once too small and once too large, with the checksum left right. Both must give the same
    // faces as the untouched archive.
    for (const std::int64_t sizeChange : {-1000, 1000}) {
        const TFaceArray read = readFile(changed(0, sizeChange), "m.3mf");
        QCOMPARE(read.Length(), right.Length());
        QVERIFY(std::memcmp(read.data(), right.data(), right.ByteSize()) == 0);
    }
    try {
        // One flipped bit in the checksum, and the size right. The data itself is whole, so only a
        // comparison of checksums can refuse it.
        readFile(changed(1, 0), "m.3mf");
        QFAIL("read with a checksum that does not match");
    } catch (const TMeshError& e) {
        QCOMPARE(QString(e.what()), "\"3D/3dmodel.model\" in the archive is broken: CRC error");
    }
}

// Polygons of many corners are cut whole, every corner used and the area
// kept, a star of 50,000 points (its inner corners all reflex) and a flower
// as well as a circle, a spiral that is not simple once rounded gives all
// its triangles, and an OBJ face of 300,000 corners over three vertices
// reads at once.
void TestVariants::largePolygonsCutWhole() {
    // The unary plus turns each lambda into a plain function pointer. Without it the three pairs
    // would have three types and could not stand in one list.
    for (const auto& [name, radius] :
         {std::pair{"circle", +[](int) { return 1.0; }},
          std::pair{"star", +[](int k) { return k % 2 == 0 ? 3.0 : 1.0; }},
          std::pair{"flower",
                    +[](int k) { return 1 + 0.3 * std::sin(7 * 6.283185307 * k / 100000); }}}) {
        // The flower's lambda above has this number written out, as it cannot see the constant.
        // Change both together, or its seven waves no longer close where the outline meets its
        // start.
        constexpr int corners = 100000;
        std::string text;
        double area = 0;
        std::vector<std::array<double, 2>> points;
        for (int k = 0; k < corners; ++k) {
            const double angle = 6.283185307179586 * k / corners;
            // Kept in double for the area, while the file gets the values rounded to single
            // precision. The tolerance at the end of the loop has to cover that difference.
            points.push_back({radius(k) * std::cos(angle), radius(k) * std::sin(angle)});
            text += "v " + ShortestText(float(points.back()[0])) + " " +
                    ShortestText(float(points.back()[1])) + " 0\n";
        }
        for (int k = 0; k < corners; ++k) {
            const auto& p = points[std::size_t(k)];
            const auto& q = points[std::size_t((k + 1) % corners)];
            // The shoelace formula: half the cross product of each edge's ends, summed round the
            // outline, with the remainder closing it from the last corner to the first. It is
            // positive here, as the corners run counter-clockwise.
            area += (p[0] * q[1] - q[0] * p[1]) / 2;
        }
        text += "f";
        // OBJ numbers its vertices from 1.
        for (int k = 1; k <= corners; ++k)
            text += " " + std::to_string(k);
        const TFaceArray faces = readFile(text + "\n", "p.obj");
        // A polygon of n corners cut without adding any gives n - 2 triangles, here 99,998.
        QCOMPARE(faces.Length(), corners - 2);
        double cut = 0;
        for (const TFace& f : faces) {
            const auto &a = f.Vertices[0].Position, &b = f.Vertices[1].Position,
                       &c = f.Vertices[2].Position;
            // The triangle's area with its sign, taken the same way round as the outline's: one
            // turned over would be subtracted. Computed in double, as the triangles are tiny and
            // there are nearly 100,000 of them to add up.
            cut += ((double(b.x) - a.x) * (double(c.y) - a.y) -
                    (double(c.x) - a.x) * (double(b.y) - a.y)) /
                   2;
        }
        QVERIFY2(std::abs(cut - area) < 1e-4 * area,
                 qPrintable(QString("%1: %2 against %3").arg(name).arg(cut).arg(area)));
    }
    // A spiral strip of 20,000 corners whose arms lie a millionth apart,
    // nearer each other than single precision tells apart at its radius:
    // its edges cross once rounded, and no ear is left after about half of
    // it. It still gives all its triangles, and says why some are cut
    // across it.
    {
        constexpr int half = 10000;
        const double turns = 10 * 6.283185307179586;
        std::string text;
        // One outline that goes out and comes back: for the first half of the corners `step`
        // climbs from 0 to 9999, for the second it falls from 9999 to 0.
        for (int k = 0; k < 2 * half; ++k) {
            const int step = k < half ? k : 2 * half - 1 - k;
            // Ten turns take the radius from 1 to about 63.8, with the way back a millionth
            // farther out. Floats between 32 and 64 lie about 4e-6 apart, so there the two arms
            // fall together or cross, while near radius 1, where the steps are about 1e-7, they
            // stay distinct.
            const double t = turns * step / (half - 1), r = 1 + t + (k < half ? 0 : 1e-6);
            text += "v " + ShortestText(float(r * std::cos(t))) + " " +
                    ShortestText(float(r * std::sin(t))) + " 0\n";
        }
        text += "f";
        for (int k = 1; k <= 2 * half; ++k)
            text += " " + std::to_string(k);
        std::vector<std::string> warnings;
        // 20,000 corners, so 19,998 triangles: the same count as for a simple polygon, though part
        // of the outline crosses itself.
        QCOMPARE(readFile(text + "\n", "s.obj", &warnings).Length(), 2 * half - 2);
        QCOMPARE(warnings.size(), std::size_t(1));
        // Only the start and the end of the text are compared; the number of triangles between
        // them depends on where the ears run out, and is left open.
        QVERIFY2(warnings[0].starts_with("1 polygon is not simple (its edges touch or cross, in "
                                         "single precision): ") &&
                     warnings[0].ends_with(" of its triangles cut across it"),
                 warnings[0].c_str());
    }
    // The outline goes 100,000 times round the same triangle. How many faces it should give is
    // left open; what matters is that it ends. Work growing with the square of the corners would
    // be some 90 billion steps.
    std::string repeated = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
    for (int k = 0; k < 300000; ++k)
        repeated += " " + std::to_string(1 + k % 3);
    QVERIFY(readFile(repeated + "\n", "r.obj").Length() > 0);
}

// Texture coordinates a PLY face carries (as MeshLab writes them) are its
// corners', and where a file has no normals, a polygon counts once at
// each of its corners, and faces more than 60 degrees apart share none.
void TestVariants::faceTexCoordsAndPolygonNormals() {
    const TFaceArray textured =
        readFile("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                 "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                 "property list uchar float texcoord\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
                 "3 0 1 2 6 0.25 0.5 1 0.75 0 1\n",
                 "t.ply");
    QCOMPARE(textured.Length(), 1);
    const auto& v = textured[0].Vertices;
    // The face's second list holds six numbers, two for each corner in the order of its vertices:
    // (0.25, 0.5), (1, 0.75) and (0, 1).
    QCOMPARE(v[0].TexCoord.s, 0.25f);
    QCOMPARE(v[0].TexCoord.t, 0.5f); // turned: t = 0 at the picture's top
    QCOMPARE(v[1].TexCoord.s, 1.0f);
    // 1 - 0.75. The first corner's 0.5 is the same whether turned or not, so it is this corner and
    // the next that show the turn.
    QCOMPARE(v[1].TexCoord.t, 0.25f);
    QCOMPARE(v[2].TexCoord.t, 0.0f);

    // A box of eight vertices, three sides meeting at each, and no normals in the file. The quads
    // run counter-clockwise seen from outside.
    const TFaceArray cube = readFile("v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\n"
                                     "v 1 -1 1\nv 1 1 1\nv -1 1 1\nf 1 4 3 2\nf 5 6 7 8\n"
                                     "f 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n",
                                     "q.obj");
    QCOMPARE(cube.Length(), 12);
    // Faces 90 degrees apart share no normal: a box's sides stay flat.
    for (const TFace& face : cube) {
        // With value_or a face without a normal becomes a failed comparison with zeros below,
        // which prints the corner's normal, and not an exception.
        const std::array<float, 3> own = FaceNormal(face).value_or(std::array<float, 3>{});
        for (const TFaceVertex& corner : face.Vertices) {
            const auto& n = corner.Normal;
            // A normal shared by the three sides at a corner would have about 0.577 along each
            // axis, in place of 1 along one of them and 0 along the others.
            QVERIFY2(std::abs(n.x - own[0]) < 1e-6f && std::abs(n.y - own[1]) < 1e-6f &&
                         std::abs(n.z - own[2]) < 1e-6f,
                     qPrintable(QString("%1 %2 %3").arg(n.x).arg(n.y).arg(n.z)));
        }
    }
    // Two quads folded 30 degrees along an edge: a corner on the fold gets
    // the normal halfway between theirs, however the first quad is cut (its
    // cut runs through the fold's corner 3, which it counts once).
    const TFaceArray fold = readFile("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0.57735027\n"
                                     "v 2 1 0.57735027\nf 1 2 3 4\nf 2 5 6 3\n",
                                     "f.obj");
    QCOMPARE(fold.Length(), 4);
    // Half of 30 degrees, in radians. The second quad rises by tan 30 = 0.57735027 over a run of
    // 1.
    const float half = 15 * 3.14159265f / 180;
    int onFold = 0;
    for (const TFace& face : fold)
        for (const TFaceVertex& corner : face.Vertices)
            if (corner.Position.x == 1) {
                ++onFold;
                const auto& n = corner.Normal;
                // The first quad's normal is (0, 0, 1). The second quad climbs with x, so its
                // normal leans back to (-sin 30, 0, cos 30). Halfway is 15 degrees: about (-0.259,
                // 0, 0.966).
                QVERIFY2(std::abs(n.x + std::sin(half)) < 1e-5f && std::abs(n.y) < 1e-6f &&
                             std::abs(n.z - std::cos(half)) < 1e-5f,
                         qPrintable(QString("%1 %2 %3").arg(n.x).arg(n.y).arg(n.z)));
            }
    // A quad's cut goes through exactly one of its two corners on the fold. That corner is in two
    // triangles and the other in one, so each quad has three there, whichever way it is cut. A
    // count of 6 also shows that the loop found the fold at all.
    QCOMPARE(onFold, 6);
}

// Rows on both sides of the limit. At 60 degrees exactly, rounding would decide which side a fold
// falls on, so the nearest rows keep a degree away.
void TestVariants::hardEdgesFromSixtyDegrees_data() {
    QTest::addColumn<double>("degrees");
    QTest::addColumn<bool>("shared");
    QTest::newRow("55: one normal") << 55.0 << true;
    QTest::newRow("59: one normal") << 59.0 << true;
    QTest::newRow("61: a hard edge") << 61.0 << false;
    QTest::newRow("70: a hard edge") << 70.0 << false;
}

// Two quads folded along an edge, read without normals: where they meet
// less than 60 degrees apart, a corner on the fold gets the normal halfway
// between theirs; more than 60 degrees apart, each face keeps its own.
void TestVariants::hardEdgesFromSixtyDegrees() {
    QFETCH(double, degrees);
    QFETCH(bool, shared);
    const double a = degrees * 3.14159265358979323846 / 180;
    // The second quad is 1 wide, so its far edge lies at x = 1 + cos a, z = sin a: for 61 degrees
    // about 1.48481 and 0.87462. Nine digits are enough to bring a float back exactly, and
    // QByteArray::number writes a decimal point in any locale.
    const std::string x = QByteArray::number(1 + std::cos(a), 'g', 9).toStdString(),
                      z = QByteArray::number(std::sin(a), 'g', 9).toStdString();
    const TFaceArray fold = readFile("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv " + x + " 0 " + z +
                                         "\nv " + x + " 1 " + z + "\nf 1 2 3 4\nf 2 5 6 3\n",
                                     "f.obj");
    QCOMPARE(fold.Length(), 4);
    const double half = a / 2;
    int onFold = 0;
    for (const TFace& face : fold) {
        const std::array<float, 3> own = FaceNormal(face).value_or(std::array<float, 3>{});
        for (const TFaceVertex& corner : face.Vertices) {
            // Compared exactly: the fold's x is written as 1 in the file, which a float holds
            // without rounding.
            if (corner.Position.x != 1)
                continue;
            ++onFold;
            const auto& n = corner.Normal;
            // Shared means halfway, as for 55 degrees (-sin 27.5, 0, cos 27.5), about (-0.462, 0,
            // 0.887). Otherwise the corner keeps the normal of its own face.
            const std::array<double, 3> expected =
                shared ? std::array<double, 3>{-std::sin(half), 0, std::cos(half)}
                       : std::array<double, 3>{own[0], own[1], own[2]};
            QVERIFY2(std::abs(n.x - expected[0]) < 1e-5 && std::abs(n.y - expected[1]) < 1e-5 &&
                         std::abs(n.z - expected[2]) < 1e-5,
                     qPrintable(QString("%1 %2 %3").arg(n.x).arg(n.y).arg(n.z)));
        }
    }
    // Three corners from each quad, as in the 30-degree fold above. It keeps the test from passing
    // when no corner was compared.
    QCOMPARE(onFold, 6);
}

// A file that shrinks while it is read (truncated as soon as its first
// block is read) crashes nothing: the reading fails with the reason.
void TestVariants::fileCutWhileRead() {
    QTemporaryDir dir;
    const std::string facet = [] {
        // A binary STL facet is 50 bytes: a normal of 12, three corners of 12 each, and 2 bytes of
        // attributes. The normal and the attributes stay zero; only the corners are copied in,
        // from byte 12 on.
        std::string f(50, '\0');
        const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        std::memcpy(f.data() + 12, corners, sizeof corners);
        return f;
    }();
    const auto bigStl = [&] {
        constexpr std::uint32_t facets = 1'500'000; // six blocks of the reader
        // The 80-byte header is blank and so does not begin with "solid", as a text file would.
        // With the count of 4 bytes it makes the 84 that the facets start at, and the whole is
        // 75,000,084 bytes.
        std::string bytes(80, ' ');
        bytes += BytesOf<std::uint32_t>({facets});
        bytes.reserve(84 + 50 * std::size_t(facets));
        for (std::uint32_t f = 0; f < facets; ++f)
            bytes += facet;
        return bytes;
    };
    const auto bigObj = [] {
        std::string text;
        // Each face names the three vertices just before it by counting back, so every group is
        // the same 62 bytes, wherever in the file a block happens to begin.
        for (int v = 0; v < 1'000'000; ++v)
            text += "v 0.125 0.25 0.5\nv 1.125 0.25 0.5\nv 0.125 1.25 0.5\nf -3 -2 -1\n";
        return text; // 60 MB: two blocks and more
    };
    // The two makers are lambdas of different types, and std::function gives them one, so that a
    // single loop can run both. They are called only inside it, one big file at a time.
    for (const auto& [name, make] :
         {std::pair<const char*, std::function<std::string()>>{"big.stl", bigStl},
          std::pair<const char*, std::function<std::string()>>{"big.obj", bigObj}}) {
        const QString path = dir.filePath(name);
        {
            // The block ends before the file is mapped: QFile closes there with everything
            // written, and the memory for the bytes is given back.
            const std::string bytes = make();
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) &&
                    file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
        }
        const QByteArray local = QFile::encodeName(path);
        // Made outside the thread, so that the mapping exists at the file's full length before
        // anything is cut off.
        TMappedInput input(local.toStdString());
        std::atomic<std::uint64_t> progress{0};
        TReadOptions options;
        options.Threads = 2;
        // The reader counts its progress here, and the test watches it to know when reading has
        // begun. Cutting the file earlier would test a file that was short from the start.
        options.Progress = &progress;
        QString outcome;
        // Caught inside the thread, because an exception that leaves a std::thread's function ends
        // the whole program.
        std::thread reader([&] {
            try {
                outcome =
                    QString("read %1 faces")
                        .arg(ReadMesh(MeshFormatOf(input.Bytes(), name), input, options).Length());
            } catch (const TMeshError& e) {
                outcome = QString::fromStdString(e.what());
            }
        });
        QVERIFY(QTest::qWaitFor([&] { return progress > 0 || !outcome.isEmpty(); }, 20000));
        // Leaves 1 MiB of more than 60. The mapping keeps its old length, and touching a page of
        // it that lies past the file's new end raises a bus error, which must be turned into the
        // message expected below.
        QCOMPARE(::truncate(local.constData(), 1 << 20), 0);
        reader.join();
        QCOMPARE(outcome, QString("cut short while it was read"));
    }
}

// A mapped file that shrinks is caught however many files are mapped
// beside it: one mapped after it, and one of more than the handler's
// table holds (that one is copied in instead).
void TestVariants::filesCutBesideOthers() {
    QTemporaryDir dir;
    // 64 pages of 4096 bytes, so that cutting to one page leaves 63 behind the new end.
    constexpr std::size_t size = 64 * 4096;
    // Hands back an empty path when writing fails, for the caller to check: QVERIFY returns
    // without a value and so cannot be used in a function that returns one. The file is closed
    // when this returns, before it is mapped.
    const auto make = [&](int i) {
        const QByteArray path = QFile::encodeName(dir.filePath(QString("f%1").arg(i)));
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray(qsizetype(size), 'x')) != qint64(size))
            return QByteArray();
        return path;
    };
    // Held by pointer, so that the vector can grow without moving an input that is already mapped.
    std::vector<std::unique_ptr<TMappedInput>> inputs;
    std::vector<QByteArray> paths;
    // All 80 stay open together until the test ends; closing one early could free a place in the
    // table that the last file is meant to find full.
    for (int i = 0; i < 80; ++i) {
        paths.push_back(make(i));
        QVERIFY(!paths.back().isEmpty());
        inputs.push_back(std::make_unique<TMappedInput>(paths.back().toStdString()));
    }
    // File 0 has 79 others mapped after it, and file 79 is the last of them.
    for (const std::size_t i : {std::size_t(0), std::size_t(79)}) {
        QCOMPARE(::truncate(paths[i].constData(), 4096), 0);
        const std::span<const std::byte> bytes = inputs[i]->Bytes();
        // The span keeps the length the file had when it was opened, whatever has become of it
        // since.
        QCOMPARE(bytes.size(), size);
        // Adding up over the whole span touches each page, those past the new end included, and
        // counts how many bytes are still the file's.
        std::size_t xs = 0;
        for (const std::byte b : bytes)
            xs += b == std::byte('x');
        // Past the new end: zeros where mapped, the whole file where copied in
        // before it shrank.
        QVERIFY2(xs == 4096 || (i == 79 && xs == size), qPrintable(QString::number(xs)));
        // File 0 shrank under its mapping and has to say so. File 79 is expected to be a copy made
        // beforehand, so the cut does not reach it.
        QCOMPARE(inputs[i]->CutShort(), i == 0);
        // File 1 was mapped right after file 0 and never cut. The shortening must be put down to
        // the right file, not to its neighbour.
        QVERIFY(!inputs[1]->CutShort());
    }
}

void TestVariants::looksAsTheFileSays_data() {
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("name");
    // Each face's first corner's colour as 0xRRGGBBAA, or none.
    QTest::addColumn<QList<uint>>("colours");
    // Each part as first face, faces, and its material's colour (0xRRGGBBAA,
    // 0 for none) and picture's problem ("-" for none).
    QTest::addColumn<QStringList>("parts");

    // The header comes in two parts, so that a row can put its colour properties between the
    // coordinates and the faces.
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\n";
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n"
                              "end_header\n";
    // Floats count from 0 to 1. 1.5 becomes FF, -0.2 becomes 00, and nan, which no comparison
    // would catch by itself, also 00. Without an alpha property the colour is opaque: FF0000FF.
    QTest::newRow("PLY numbers out of range clamped")
        << header + "property float red\nproperty float green\nproperty float blue\n" + faces +
               "0 0 0 1.5 -0.2 nan\n1 0 0 0 0 0\n0 1 0 0 0 0\n3 0 1 2\n"
        << "c.ply" << QList<uint>{0xFF0000FF} << QStringList();
    // Each property is scaled by the range of its own type: the shorts 65535, 0 and 32768 give FF,
    // 00 and 80, while the alpha of 128 is a byte already and stays 80.
    QTest::newRow("PLY shorts and alpha")
        << header +
               "property ushort red\nproperty ushort green\nproperty ushort blue\n"
               "property uchar alpha\n" +
               faces + "0 0 0 65535 0 32768 128\n1 0 0 0 0 0 0\n0 1 0 0 0 0 0\n3 0 1 2\n"
        << "c.ply" << QList<uint>{0xFF008080} << QStringList();
    {
        // Binary: vertices in bytes, faces in numbers from 0 to 1 over them;
        // a quad's colour on both its triangles.
        std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 4\n"
                          "property float x\nproperty float y\nproperty float z\n"
                          "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                          "element face 2\nproperty list uchar int vertex_indices\n"
                          "property float red\nproperty float green\nproperty float blue\n"
                          "property float alpha\nend_header\n";
        // The vertices come out as (0,0), (0,1), (1,0) and (1,1), so the quad 0 2 3 1 goes round
        // the square's edge. All four have the colour 10, 20, 30, which must not show up in the
        // result.
        for (const float p : {0.0f, 1.0f})
            for (const float q : {0.0f, 1.0f}) {
                ply += BytesOf<float>({p, q, 0});
                ply += BytesOf<std::uint8_t>({10, 20, 30});
            }
        // A quad gives two triangles, so its red is expected twice. The blue of the second face
        // has alpha 0.5, which rounds to 80.
        ply += BytesOf<std::uint8_t>({4}) + BytesOf<std::int32_t>({0, 2, 3, 1}) +
               BytesOf<float>({1, 0, 0, 1});
        ply += BytesOf<std::uint8_t>({3}) + BytesOf<std::int32_t>({0, 3, 1}) +
               BytesOf<float>({0, 0, 1, 0.5f});
        QTest::newRow("PLY binary face colours over the vertices'")
            << ply << "f.ply" << QList<uint>{0xFF0000FF, 0xFF0000FF, 0x0000FF80} << QStringList();
    }
    QTest::newRow("PLY without colours has no look")
        << header + faces + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"
        << "c.ply" << QList<uint>() << QStringList();
    // The faces begin at different vertices: the first at vertex 1, which has no colour and
    // becomes white, the second at vertex 2, which is red.
    QTest::newRow("OBJ, a vertex without a colour white")
        << std::string("v 0 0 0\nv 1 0 0 1 0 0\nv 0 1 0\nf 1 2 3\nf 2 3 1\n") << "c.obj"
        << QList<uint>{0xFFFFFFFF, 0xFF0000FF} << QStringList();
    // The library named does not exist. The model is still read, without colours or parts, and not
    // refused.
    QTest::newRow("OBJ, a material's library missing")
        << std::string("mtllib none.mtl\nusemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") << "c.obj"
        << QList<uint>() << QStringList();
    // COLOR_0 of floats, times the base colour; a second primitive without
    // COLOR_0 takes its material's colour at its corners.
    const std::string colours = BytesOf<float>({1, 1, 1, 0.5f, 0.5f, 0.5f, 0, 0, 0});
    // The first face's corner is white times (0.5, 1, 1), so 80FFFFFF. COLOR_0 has three numbers
    // and no alpha, which then counts as 1. The parts list the material's factor alone, one part
    // for each primitive.
    QTest::newRow("glTF COLOR_0 times the base colour")
        << gltf(
               R"({"attributes":{"POSITION":0,"COLOR_0":1},"material":0},)"
               R"({"attributes":{"POSITION":0},"material":1})",
               triangle + colours,
               R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36}],)"
               R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
               R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"}],)"
               R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.5,1,1,1]}},)"
               R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,1,1]}}])")
        << "c.gltf" << QList<uint>{0x80FFFFFF, 0x0000FFFF}
        << QStringList{"0 1 80FFFFFF -", "1 1 0000FFFF -"};
    // The URI is percent-encoded, and nothing of that name lies beside the file. The material has
    // no colour factor, hence the 0, and the picture's problem is recorded while the mesh is read
    // as usual.
    QTest::newRow("glTF picture by a name not there")
        << gltf(
               R"({"attributes":{"POSITION":0},"material":0})", triangle,
               wholeView(36) +
                   R"(,"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
                   R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
                   R"("textures":[{"source":0}],"images":[{"uri":"gone%20away.png"}])")
        << "c.gltf" << QList<uint>() << QStringList{"0 1 0 not found"};
    // The object's own colour where a triangle names none, a triangle's
    // p1 alone for all its corners, p1 p2 p3 each its own.
    const std::string group = "<colorgroup id=\"7\"><color color=\"#FF0000\"/><color "
                              "color=\"#00FF0080\"/><color color=\"#0000FF\"/></colorgroup>";
    std::string object = CubeObject(1);
    // 12 is the length of type="model". The object now points to colour 2 of group 7, blue, for
    // the triangles that name no property themselves.
    object.replace(object.find("type=\"model\""), 12, "type=\"model\" pid=\"7\" pindex=\"2\"");
    // The space after the name keeps the search from stopping at the <triangles> tag. The
    // triangles are changed from front to back: an insertion moves only what comes after it, so
    // `second` is still right when the third is looked for.
    const std::size_t second = object.find("<triangle ", object.find("<triangle ") + 1);
    object.insert(object.find("/>", second), " pid=\"7\" p1=\"1\"");
    const std::size_t third = object.find("<triangle ", second + 1);
    object.insert(object.find("/>", third), " pid=\"7\" p1=\"0\" p2=\"1\" p3=\"2\"");
    // The first triangle takes the object's blue, the second its p1 = 1, half-transparent green,
    // and the third begins with p1 = 0, red. The other nine take the object's blue again.
    QList<uint> cube{0x0000FFFF, 0x00FF0080, 0xFF0000FF};
    for (int f = 3; f < 12; ++f)
        cube << 0x0000FFFF;
    QTest::newRow("3MF colour group: object, triangle and corner properties")
        << ThreeMf(ModelXml(group + object, "<item objectid=\"1\"/>")) << "c.3mf" << cube
        << QStringList();
    // Multiproperties drawn in the colours of their colour group.
    std::string multi = CubeObject(1);
    // The object names entry 1 of the multiproperties, whose index 1 leads to the colour group's
    // second colour, blue. The first triangle names entry 0 and so gets red.
    multi.replace(multi.find("type=\"model\""), 12, "type=\"model\" pid=\"9\" pindex=\"1\"");
    const std::size_t first = multi.find("<triangle ");
    multi.insert(multi.find("/>", first), " pid=\"9\" p1=\"0\"");
    QList<uint> multiCube{0xFF0000FF};
    for (int f = 1; f < 12; ++f)
        multiCube << 0x0000FFFF;
    QTest::newRow("3MF multiproperties: the colours of their colour group")
        << ThreeMf(ModelXml("<m:colorgroup id=\"7\"><m:color color=\"#FF0000\"/><m:color "
                            "color=\"#0000FF\"/></m:colorgroup><m:multiproperties id=\"9\" "
                            "pids=\"7\"><m:multi pindices=\"0\"/><m:multi pindices=\"1\"/>"
                            "</m:multiproperties>" +
                                multi,
                            "<item objectid=\"1\"/>"))
        << "c.3mf" << multiCube << QStringList();
    // The two calls of CubeObject(1) give the same text, so the position found in one holds for
    // the other. With #000000ff as its only display colour, the object gives neither colours nor
    // parts.
    QTest::newRow("3MF from the asset library: its black grey is none")
        << ThreeMf(ModelXml("<basematerials id=\"5\"><base name=\"grey\" "
                            "displaycolor=\"#000000ff\"/></basematerials>" +
                                CubeObject(1).replace(CubeObject(1).find("type=\"model\""), 12,
                                                      "type=\"model\" pid=\"5\" pindex=\"0\""),
                            "<item objectid=\"1\"/>"))
        << "c.3mf" << QList<uint>() << QStringList();
}

// The look a file gives: colours clamped into range, a colour where a
// corner has none, parts with their material, a picture that is not
// there named so; and the faces the same as read without a look.
void TestVariants::looksAsTheFileSays() {
    QFETCH(std::string, bytes);
    QFETCH(QString, name);
    QFETCH(QList<uint>, colours);
    QFETCH(QStringList, parts);
    QTemporaryDir dir;
    // Written to a real file, unlike in read(), because a look may depend on files beside the
    // model.
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
    // Closed before it is mapped, so that all the bytes are in the file by then.
    file.close();
    TMappedInput input(QFile::encodeName(path).toStdString());
    TModelLook look;
    TReadOptions options;
    options.Look = &look;
    // Material libraries and pictures are looked for in this folder. It holds nothing but the
    // model, so the ones a row names are certain to be missing.
    options.Folder = QFile::encodeName(dir.path()).toStdString();
    const TFaceArray faces =
        ReadMesh(MeshFormatOf(input.Bytes(), name.toStdString()), input, options);
    const TFaceArray plain = readFile(bytes, name.toLatin1().constData());
    QCOMPARE(faces.Length(), plain.Length());
    // Asking for a look must not change the faces, their order or their normals in any bit.
    QVERIFY(std::memcmp(faces.data(), plain.data(), faces.ByteSize()) == 0);

    QList<uint> seen;
    if (!look.Colours.empty()) {
        // One colour for each corner, three to a face, in the order of the faces. A model without
        // colours leaves the list empty, and `seen` stays empty with it.
        QCOMPARE(look.Colours.size(), 3 * std::size_t(faces.Length()));
        for (std::int32_t f = 0; f < faces.Length(); ++f) {
            const TCornerColour c = look.Colours[3 * std::size_t(f)];
            // Red in the highest byte and alpha in the lowest, so FF, 00, 80, 80 reads as
            // 0xFF008080. The cast comes before the shift because a red of 128 or more, moved up
            // by 24 bits, does not fit a signed int.
            seen << (uint(c.r) << 24 | uint(c.g) << 16 | uint(c.b) << 8 | c.a);
        }
    }
    QCOMPARE(seen, colours);
    QStringList seenParts;
    for (const TLookPart& part : look.Parts) {
        const TMaterial& m = look.Materials[std::size_t(part.Material)];
        // Filled from red to alpha, each channel pushing the ones before it up by 8 bits. It stays
        // 0 where the material has no colour.
        uint colour = 0;
        if (m.HasColour)
            for (const float c : m.Colour)
                colour = colour << 8 | ColourByte(c);
        // A negative index stands for no picture. A picture that was found has an empty problem,
        // which is a different text from "-".
        const QString problem =
            m.Picture < 0 ? "-"
                          : QString::fromStdString(look.Pictures[std::size_t(m.Picture)].Problem);
        // Padded to eight digits, so that blue reads 0000FFFF and not FFFF, and put in capitals
        // because Qt writes hexadecimal in small letters.
        seenParts << QString("%1 %2 %3 %4")
                         .arg(part.FirstFace)
                         .arg(part.Faces)
                         .arg(colour == 0 ? QString("0")
                                          : QString("%1").arg(colour, 8, 16, QChar('0')).toUpper())
                         .arg(problem);
    }
    QCOMPARE(seenParts, parts);
    // Drawn() has to be true exactly when the row expects colours or parts, so a model without
    // either counts as having no look.
    QCOMPARE(look.Drawn(), !colours.isEmpty() || !parts.isEmpty());
}

// A main without a GUI, so the tests run where there is no display. The .moc file is included
// after it because the class is declared in this source and not in a header, and its Qt code has
// to be compiled along with it.
QTEST_GUILESS_MAIN(TestVariants)
#include "tst_variants.moc"
