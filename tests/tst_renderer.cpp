// Frames drawn offscreen by the renderer and read back.
#include "TestSupport.h"
#include "model/CornerIndex.h"
#include "model/PointCloud.h"
#include "render/FaceCulling.h"
#include "render/ModelBuffers.h"
#include "model/Section.h"
#include "render/SplitRenderer.h"
#include "render/Texture.h"
#include "samples/SampleModels.h"

#include <QScopeGuard>

#include <cmath>
#include <random>
#include <set>

#include <GL/gl.h>

namespace {

const QSize Size(160, 120);

TScene sceneOf(std::span<const TFace> faces, TDisplayMode mode, float distance = 3.0f) {
    TScene s;
    s.Width = Size.width();
    s.Height = Size.height();
    s.Distance = distance;
    s.DisplayMode = mode;
    s.Models = {ModelOf(faces)};
    return s;
}

QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool isClear(QColor c) {
    return Near(c, 26, 51, 76);
}

// Whether two frames differ by at most `steps` in any channel of any pixel.
bool sameWithin(const QImage& a, const QImage& b, int steps) {
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (!Near(p, q.red(), q.green(), q.blue(), steps))
                return false;
        }
    return true;
}

// A 2 x 2 texture of red, green, blue and yellow in the current context.
std::uint32_t fourColourTexture() {
    std::uint32_t texture = 0;
    UploadTexture({2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}}, texture);
    return texture;
}

// A look for `faces` faces: runs of 37 faces in turn of a reddish base
// colour, of the picture `texture` (the look's one), and of no material;
// with `colours`, each corner a colour of its own as well.
enum TLookKind { NoLook, Materials, ColoursAndMaterials };

struct TTestLook {
    TModelLook Model;
    TSceneLook Scene;
};

std::unique_ptr<TTestLook> lookOf(std::size_t faces, TLookKind kind, std::uint32_t texture) {
    auto look = std::make_unique<TTestLook>();
    TModelLook& model = look->Model;
    model.Materials.resize(2);
    model.Materials[0].HasColour = true;
    model.Materials[0].Colour[0] = 0.9f;
    model.Materials[0].Colour[1] = 0.3f;
    model.Materials[0].Colour[2] = 0.2f;
    model.Materials[1].Picture = 0;
    model.Pictures.resize(1);
    for (std::size_t first = 0, k = 0; first < faces; first += 37, ++k)
        if (k % 3 != 2)
            model.Parts.push_back({std::int32_t(first),
                                   std::int32_t(std::min<std::size_t>(37, faces - first)),
                                   std::int32_t(k % 3)});
    if (kind == ColoursAndMaterials)
        for (std::size_t c = 0; c < 3 * faces; ++c)
            model.Colours.push_back({std::uint8_t(c * 37 % 256), std::uint8_t(c * 91 % 256),
                                     std::uint8_t(c * 13 % 256), 255});
    look->Scene.Model = &look->Model;
    look->Scene.Textures = {texture};
    return look;
}

} // namespace

Q_DECLARE_METATYPE(TLookKind)

class TestRenderer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Gl.Valid()); }
    void emptyModelShowsClearColour_data();
    void emptyModelShowsClearColour();
    void solidLevels_data();
    void solidLevels();
    void wireframeLinesAreWhite();
    void overlayLinesAreDarkGreyOverLitFill();
    void wireframeAfterOverlayStaysWhite();
    void zeroHeightViewport();
    void vertexArraysMatchPerVertexDrawing_data();
    void vertexArraysMatchPerVertexDrawing();
    void splitFramesMatchFramesInOrder_data();
    void splitFramesMatchFramesInOrder();
    void splitCloudsMatchFramesInOrder_data();
    void splitCloudsMatchFramesInOrder();
    void splitSectionsMatchFramesInOrder_data();
    void splitSectionsMatchFramesInOrder();
    void hiddenPointsLeftOut_data();
    void hiddenPointsLeftOut();
    void facesCoveringNoPixelLeftOut_data();
    void facesCoveringNoPixelLeftOut();
    void facesCoveringACentreKeptFarOut();
    void depthPlanes_data();
    void depthPlanes();
    void sharesDifferByOneBatchAtMost_data();
    void sharesDifferByOneBatchAtMost();

private:
    TOffscreenGL Gl;
};

// The near and far planes stay 0.01 and 1000 for every model that lies
// between them, the samples framed, turned and zoomed; they widen only for
// a model that would be cut.
void TestRenderer::depthPlanes_data() {
    QTest::addColumn<std::vector<TFace>>("faces");
    QTest::addColumn<float>("rotX");
    QTest::addColumn<float>("wheel");    // added to the framed distance
    QTest::addColumn<QString>("planes"); // usual: 0.01 and 1000; farther: far past 1000 and
                                         // near above 0.01; nearer: both nearer than usual
    QTest::newRow("the torus as loaded") << MakeTorus(32, 16) << 0.0f << 0.0f << "usual";
    QTest::newRow("the cube as loaded") << MakeCube() << 0.0f << 0.0f << "usual";
    QTest::newRow("the cube turned, near") << MakeCube() << 130.0f << -1.2f << "usual";
    QTest::newRow("the torus far off") << MakeTorus(32, 16) << 45.0f << 900.0f << "usual";
    QTest::newRow("eye inside the torus") << MakeTorus(32, 16) << 0.0f << -1.6f << "usual";
    QTest::newRow("the torus x800") << Scaled(MakeTorus(32, 16), 800) << 0.0f << 0.0f << "farther";
    QTest::newRow("the torus x0.001")
        << Scaled(MakeTorus(32, 16), 0.001f) << 0.0f << 0.0f << "nearer";
}

void TestRenderer::depthPlanes() {
    QFETCH(std::vector<TFace>, faces);
    QFETCH(float, rotX);
    QFETCH(float, wheel);
    QFETCH(QString, planes);
    TScene scene = FramedScene(faces, Size.width(), Size.height());
    scene.RotX = rotX;
    scene.Distance += wheel;
    const TDepthPlanes got = DepthPlanes(scene);
    if (planes == "usual") {
        QCOMPARE(got.Near, 0.01);
        QCOMPARE(got.Far, 1000.0);
    } else if (planes == "farther") {
        QVERIFY(got.Near >= 0.01 && got.Far > 1000);
    } else {
        QVERIFY(got.Near > 0 && got.Near < 0.01 && got.Far < 1000);
    }
}

void TestRenderer::emptyModelShowsClearColour_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("solid lit") << int(dmSolidLit);
    QTest::newRow("solid unlit") << int(dmSolidUnlit);
    QTest::newRow("wireframe") << int(dmWireframe);
    QTest::newRow("overlay") << int(dmWireframeOverlay);
}

void TestRenderer::emptyModelShowsClearColour() {
    QFETCH(int, mode);
    const QImage image = Gl.Render(sceneOf({}, TDisplayMode(mode)), Size);
    QCOMPARE(CountPixels(image, isClear), Size.width() * Size.height());
}

void TestRenderer::solidLevels_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("normalZ");
    QTest::addColumn<int>("level");
    // Lit: 0.04 + 0.8 x max(0, n_z) of white, whatever the colour set.
    QTest::newRow("lit, facing the viewer") << int(dmSolidLit) << 1.0f << 214;
    QTest::newRow("lit, facing away") << int(dmSolidLit) << -1.0f << 10;
    QTest::newRow("lit, half-length normal") << int(dmSolidLit) << 0.5f << 112;
    QTest::newRow("unlit, facing the viewer") << int(dmSolidUnlit) << 1.0f << 255;
    QTest::newRow("unlit, facing away") << int(dmSolidUnlit) << -1.0f << 255;
    QTest::newRow("overlay fill, facing the viewer") << int(dmWireframeOverlay) << 1.0f << 214;
}

void TestRenderer::solidLevels() {
    QFETCH(int, mode);
    QFETCH(float, normalZ);
    QFETCH(int, level);
    const std::vector<TFace> square = Square(2.0f, normalZ);
    const QImage image = Gl.Render(sceneOf(square, TDisplayMode(mode)), Size);
    QVERIFY2(NearGrey(centre(image), level), qPrintable(centre(image).name()));
}

void TestRenderer::wireframeLinesAreWhite() {
    const std::vector<TFace> square = Square();
    const QImage image = Gl.Render(sceneOf(square, dmWireframe), Size);
    QVERIFY(isClear(image.pixelColor(Size.width() / 2 + 10, Size.height() / 2 - 20)));
    const int white = CountPixels(image, [](QColor c) { return NearGrey(c, 255); });
    QVERIFY2(white > 200, qPrintable(QString::number(white))); // four sides and a diagonal
    QCOMPARE(white + CountPixels(image, isClear), Size.width() * Size.height());
}

void TestRenderer::overlayLinesAreDarkGreyOverLitFill() {
    // Turned away from the viewer so the lines' offset lifts them over the fill.
    const std::vector<TFace> square = Square();
    TScene scene = sceneOf(square, dmWireframeOverlay);
    scene.RotY = 40;
    const QImage image = Gl.Render(scene, Size);
    const int grey = CountPixels(image, [](QColor c) { return NearGrey(c, 26); });
    QVERIFY2(grey > 150, qPrintable(QString::number(grey)));
    // cos 40 degrees lights the fill at 0.04 + 0.8 x 0.766.
    QVERIFY2(NearGrey(image.pixelColor(Size.width() / 2 + 6, Size.height() / 2 - 20), 166),
             qPrintable(image.pixelColor(Size.width() / 2 + 6, Size.height() / 2 - 20).name()));
}

void TestRenderer::wireframeAfterOverlayStaysWhite() {
    const std::vector<TFace> square = Square();
    Gl.Render(sceneOf(square, dmWireframeOverlay), Size);
    const QImage image = Gl.Render(sceneOf(square, dmWireframe), Size);
    QVERIFY(CountPixels(image, [](QColor c) { return NearGrey(c, 255); }) > 200);
    QCOMPARE(CountPixels(image, [](QColor c) { return NearGrey(c, 26, 3); }), 0);
}

void TestRenderer::zeroHeightViewport() {
    const std::vector<TFace> square = Square();
    TScene flat = sceneOf(square, dmSolidUnlit);
    flat.Height = 0;
    Gl.Render(flat, Size); // an infinite aspect: nothing to see, nothing breaks
    flat.Width = 0;
    Gl.Render(flat, Size); // NaN aspect
    const QImage image = Gl.Render(sceneOf(square, dmSolidUnlit), Size);
    QVERIFY(NearGrey(centre(image), 255));
}

void TestRenderer::vertexArraysMatchPerVertexDrawing_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<TLookKind>("look");
    // Two models: the torus's first 40 % with the texture, the rest with
    // the look (each its own index), cut into shares as one.
    QTest::addColumn<bool>("twoModels");
    for (const bool textured : {false, true}) {
        const char* suffix = textured ? ", textured" : "";
        QTest::addRow("solid lit%s", suffix) << int(dmSolidLit) << textured << NoLook;
        QTest::addRow("solid unlit%s", suffix) << int(dmSolidUnlit) << textured << NoLook;
        QTest::addRow("wireframe%s", suffix) << int(dmWireframe) << textured << NoLook;
        QTest::addRow("overlay%s", suffix) << int(dmWireframeOverlay) << textured << NoLook;
    }
    // A model's own look: runs of materials that start inside index batches.
    for (const TLookKind look : {Materials, ColoursAndMaterials}) {
        const char* kind = look == Materials ? "materials" : "colours and materials";
        QTest::addRow("solid lit, %s", kind) << int(dmSolidLit) << false << look;
        QTest::addRow("solid unlit, %s", kind) << int(dmSolidUnlit) << false << look;
        QTest::addRow("overlay, %s", kind) << int(dmWireframeOverlay) << false << look;
    }
}

// Arrays, indexed arrays, and buffer objects (which the viewer uses on
// hardware renderers, here forced onto the software one) all draw what
// per-vertex calls draw, pixel for pixel. The index is built in batches of
// 7 faces, so many batch boundaries fall inside the model.
void TestRenderer::vertexArraysMatchPerVertexDrawing() {
    QFETCH(int, mode);
    QFETCH(bool, textured);
    QFETCH(TLookKind, look);
    const std::vector<TFace> torus = MakeTorus(24, 12);
    TScene scene = sceneOf(torus, TDisplayMode(mode));
    scene.RotX = -50;
    scene.RotY = 20;
    scene.CenterX = 0.2f;
    Gl.MakeCurrent();
    std::uint32_t texture = textured ? fourColourTexture() : 0;
    scene.Models[0].Texture = texture;
    std::uint32_t picture = look != NoLook ? fourColourTexture() : 0;
    const std::unique_ptr<TTestLook> own = lookOf(torus.size(), look, picture);
    if (look != NoLook)
        scene.Models[0].Look = &own->Scene;
    const QImage perVertex = Gl.Render(scene, Size, DrawFacesPerVertex);
    const QImage arrays = Gl.Render(scene, Size, DrawFacesArrays);
    const std::optional<TCornerIndex> index = BuildCornerIndex(torus, {}, 0, 7, own->Model.Colours);
    QVERIFY(index);
    scene.Models[0].Index = &*index;
    const QImage indexed = Gl.Render(scene, Size);
    TModelBuffers buffers;
    Gl.MakeCurrent();
    QVERIFY(buffers.Upload(torus, *index));
    scene.Models[0].Buffers = &buffers;
    const QImage fromBuffers = Gl.Render(scene, Size);
    Gl.MakeCurrent();
    buffers.Free();
    DeleteTexture(texture);
    DeleteTexture(picture);
    QVERIFY(CountPixels(perVertex, isClear) < Size.width() * Size.height() * 9 / 10);
    // Colours from an array may be lit a step apart from colours given one
    // by one (the software renderer's rounding); every array drawing alike.
    QVERIFY(sameWithin(arrays, perVertex, look == ColoursAndMaterials ? 1 : 0));
    QCOMPARE(indexed, arrays);
    QCOMPARE(fromBuffers, arrays);
    if (look != NoLook) { // the look shows: some pixel is red or green
        QVERIFY(CountPixels(perVertex, [](QColor c) {
                    return c.red() > 2 * c.blue() + 20 || c.green() > 2 * c.blue() + 20;
                }) > 100);
        // and the next frame without it is as it would be
        scene.Models[0].Look = nullptr;
        scene.Models[0].Buffers = nullptr;
        QCOMPARE(Gl.Render(scene, Size), Gl.Render(scene, Size, DrawFacesPerVertex));
    }
}

void TestRenderer::splitFramesMatchFramesInOrder_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<bool>("tie"); // the model: a torus, or one square twice
    QTest::addColumn<float>("distance");
    QTest::addColumn<TLookKind>("look");
    // Two models: the torus's first 40 % with the texture, the rest with
    // the look (each its own index), cut into shares as one.
    QTest::addColumn<bool>("twoModels");
    for (const bool textured : {false, true}) {
        const char* suffix = textured ? ", textured" : "";
        QTest::addRow("solid lit%s", suffix)
            << int(dmSolidLit) << textured << false << 3.0f << NoLook << false;
        QTest::addRow("solid unlit%s", suffix)
            << int(dmSolidUnlit) << textured << false << 3.0f << NoLook << false;
        QTest::addRow("wireframe%s", suffix)
            << int(dmWireframe) << textured << false << 3.0f << NoLook << false;
        QTest::addRow("overlay%s", suffix)
            << int(dmWireframeOverlay) << textured << false << 3.0f << NoLook << false;
    }
    QTest::addRow("solid lit, colours and materials")
        << int(dmSolidLit) << false << false << 3.0f << ColoursAndMaterials << false;
    QTest::addRow("overlay, materials")
        << int(dmWireframeOverlay) << false << false << 3.0f << Materials << false;
    // Seen from close by, much of the torus lies outside the picture, and
    // the line shares leave those faces out, as they leave out the faces
    // behind the solid picture.
    for (const float distance : {1.6f, 1.2f}) {
        QTest::addRow("wireframe at %g", double(distance))
            << int(dmWireframe) << false << false << distance << NoLook << false;
        QTest::addRow("overlay at %g", double(distance))
            << int(dmWireframeOverlay) << false << false << distance << NoLook << false;
    }
    // In large units, where the depth planes widen.
    for (const float distance : {800 * 1.6f, 800 * 1.2f})
        QTest::addRow("overlay at %g, in large units", double(distance))
            << int(dmWireframeOverlay) << false << false << distance << NoLook << false;
    // The square facing the viewer, then the same square with its normal
    // turned away (dark when lit), in the second share: at equal depth the
    // earlier face stays, as drawing in order keeps it; its edges, drawn
    // at the depth of the fill, stay hidden or shown as in order.
    QTest::newRow("equal depth across shares")
        << int(dmSolidLit) << false << true << 3.0f << NoLook << false;
    QTest::newRow("equal depth across shares, overlay")
        << int(dmWireframeOverlay) << false << true << 3.0f << NoLook << false;
    QTest::newRow("equal depth across shares, wireframe")
        << int(dmWireframe) << false << true << 3.0f << NoLook << false;
    for (const int mode : {dmSolidLit, dmSolidUnlit, dmWireframe, dmWireframeOverlay})
        QTest::addRow("two models, mode %d", mode)
            << mode << true << false << 3.0f << ColoursAndMaterials << true;
    QTest::newRow("two models, overlay from close by")
        << int(dmWireframeOverlay) << false << false << 1.6f << Materials << true;
    // At equal depth across shares and models, the first model stays.
    for (const int mode : {dmSolidLit, dmWireframeOverlay})
        QTest::addRow("equal depth across models, mode %d", mode)
            << mode << false << true << 3.0f << NoLook << true;
}

// A frame drawn in three shares on three contexts at once is the frame
// drawn in order, pixel for pixel, in every mode.
void TestRenderer::splitFramesMatchFramesInOrder() {
    QFETCH(int, mode);
    QFETCH(bool, textured);
    QFETCH(bool, tie);
    QFETCH(float, distance);
    QFETCH(TLookKind, look);
    QFETCH(bool, twoModels);
    std::vector<TFace> faces = MakeTorus(60, 30);
    if (distance > 100) // in large units
        faces = Scaled(faces, 800);
    if (tie) {
        faces = Square();
        std::vector<TFace> away = Square(2.0f, -1.0f);
        // As a second model, the square's halves the other way round: each
        // lies in the other share than the first model's half it covers.
        if (twoModels)
            std::reverse(away.begin(), away.end());
        faces.insert(faces.end(), away.begin(), away.end());
    }
    const int parts = tie ? 2 : 3;
    // The models' faces: all in the first, or the first 40 % (with the tie,
    // the first square) and the rest.
    const std::size_t firstFaces = !twoModels ? faces.size()
                                   : tie      ? faces.size() / 2
                                              : faces.size() * 2 / 5;
    const std::span<const TFace> all = faces;
    const std::span<const TFace> firstModel = all.first(firstFaces),
                                 secondModel = all.subspan(firstFaces);
    TScene scene = sceneOf(faces, TDisplayMode(mode), distance);
    scene.Models[0].Faces = firstModel;
    scene.RotX = tie ? 0 : -50;
    scene.RotY = tie ? 0 : 20;
    Gl.MakeCurrent();
    std::uint32_t picture = look != NoLook ? fourColourTexture() : 0;
    const std::unique_ptr<TTestLook> own =
        lookOf(twoModels ? secondModel.size() : faces.size(), look, picture);
    const auto indexOf = [&](std::span<const TFace> model, const TModelLook& modelLook) {
        return BuildCornerIndex(model, {}, 0, TSplitRenderer::BatchFacesFor(model.size(), parts),
                                modelLook.Colours);
    };
    const TModelLook none;
    const std::optional<TCornerIndex> index = indexOf(firstModel, twoModels ? none : own->Model);
    QVERIFY(index);
    scene.Models[0].Index = &*index;
    std::uint32_t texture = textured ? fourColourTexture() : 0;
    scene.Models[0].Texture = texture;
    std::optional<TCornerIndex> secondIndex;
    if (twoModels) {
        secondIndex = indexOf(secondModel, own->Model);
        QVERIFY(secondIndex);
        TSceneModel& other = scene.Models.emplace_back();
        other.Faces = secondModel;
        other.Index = &*secondIndex;
        if (look != NoLook)
            other.Look = &own->Scene;
    } else if (look != NoLook) {
        scene.Models[0].Look = &own->Scene;
    }
    TSplitRenderer split(Gl.Context(), parts);
    QVERIFY(split.Valid());
    QVERIFY(split.Takes(scene));
    // Every share draws some of the faces, together all of them once.
    std::size_t drawn = 0;
    for (const TScene& share : TSplitRenderer::CutScene(scene, parts)) {
        std::size_t count = 0;
        for (const TSceneModel& model : share.Models)
            count += model.Faces.size();
        QVERIFY(count > 0);
        drawn += count;
    }
    QCOMPARE(drawn, faces.size());
    const QImage inOrder = Gl.Render(scene, Size, DrawFacesPerVertex);
    const QImage shared = Gl.RenderWith(scene, Size, [&] { split.Render(scene); });
    // Twice: the second frame starts from what the first left everywhere.
    const QImage again = Gl.RenderWith(scene, Size, [&] { split.Render(scene); });
    const QImage arrays = Gl.Render(scene, Size, DrawFacesArrays);
    // Drawn in runs of a few faces with a flush between (as a large model's
    // first picture is), in shares and as arrays: the same pictures.
    TScene inRuns = scene;
    for (TSceneModel& model : inRuns.Models)
        model.FlushFaces = 7;
    const QImage sharedInRuns = Gl.RenderWith(inRuns, Size, [&] { split.Render(inRuns); });
    const QImage arraysInRuns = Gl.Render(inRuns, Size, DrawFacesArrays);
    Gl.MakeCurrent();
    DeleteTexture(texture);
    DeleteTexture(picture);
    QVERIFY(CountPixels(inOrder, isClear) < Size.width() * Size.height() - 200);
    QCOMPARE(sharedInRuns, shared);
    QCOMPARE(arraysInRuns, arrays);
    if (look == ColoursAndMaterials) {
        // Colours from an array may be lit a step apart from colours given
        // one by one (the software renderer's rounding): shares as arrays.
        QVERIFY(sameWithin(shared, inOrder, 1));
        QCOMPARE(shared, arrays);
        QCOMPARE(again, shared);
        return;
    }
    QCOMPARE(shared, inOrder);
    QCOMPARE(again, inOrder);
    if (tie && mode == dmSolidLit)
        QVERIFY(NearGrey(centre(shared), 214));
}

void TestRenderer::splitSectionsMatchFramesInOrder_data() {
    QTest::addColumn<int>("mode");
    for (const int mode : {dmSolidLit, dmSolidUnlit, dmWireframe, dmWireframeOverlay})
        QTest::addRow("mode %d", mode) << mode;
}

// A section of a closed torus, its cut filled, its outline and the axes
// drawn over, in three shares: the frame drawn in order, pixel for pixel;
// the cap's colour shows in the solid modes.
void TestRenderer::splitSectionsMatchFramesInOrder() {
    QFETCH(int, mode);
    const std::vector<TFace> faces = MakeTorus(60, 30);
    TScene scene = sceneOf(faces, TDisplayMode(mode));
    scene.RotX = -50;
    scene.RotY = 20;
    scene.Axes = true;
    scene.Box = BoxOf(faces);
    TSectionPlane plane;
    plane.Normal = {0.6, 0, 0.8};
    plane.Offset = 0.1;
    scene.Section.On = true;
    scene.Section.Plane = plane;
    scene.Section.Outline = std::make_shared<TSection>(SectionOf(faces, plane));
    scene.Models[0].Closed = true;
    scene.Models[0].CapColour = {0.9f, 0.2f, 0.1f};
    Gl.MakeCurrent();
    const std::optional<TCornerIndex> index =
        BuildCornerIndex(faces, {}, 0, TSplitRenderer::BatchFacesFor(faces.size(), 3));
    QVERIFY(index);
    scene.Models[0].Index = &*index;
    TSplitRenderer split(Gl.Context(), 3);
    QVERIFY(split.Valid() && split.Takes(scene));
    const QImage inOrder = Gl.Render(scene, Size, DrawFacesPerVertex);
    const QImage shared = Gl.RenderWith(scene, Size, [&] { split.Render(scene); });
    QCOMPARE(shared, inOrder);
    const int cap = CountPixels(inOrder, [](QColor c) { return Near(c, 230, 51, 26, 2); });
    QVERIFY2(mode == dmWireframe ? cap == 0 : cap > 200, qPrintable(QString::number(cap)));
}

void TestRenderer::splitCloudsMatchFramesInOrder_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("beside"); // the cloud after a model of faces, or alone
    for (const int mode : {dmSolidLit, dmSolidUnlit, dmWireframe, dmWireframeOverlay})
        for (const bool beside : {false, true})
            QTest::addRow("mode %d, %s", mode, beside ? "beside a model" : "alone")
                << mode << beside;
}

// A point cloud drawn in shares, each a run of its points, alone or after
// a model whose corners its points lie on (at equal depth the model's
// faces stay, as in order), is the frame drawn in order.
void TestRenderer::splitCloudsMatchFramesInOrder() {
    QFETCH(int, mode);
    QFETCH(bool, beside);
    const std::vector<TFace> faces = MakeTorus(40, 20);
    TPointCloud cloud;
    for (const TFace& face : faces)
        for (const TFaceVertex& v : face.Vertices) {
            cloud.Positions.push_back({v.Position.x, v.Position.y, v.Position.z});
            cloud.Normals.push_back({v.Normal.x, v.Normal.y, v.Normal.z});
            const std::size_t k = cloud.Colours.size();
            cloud.Colours.push_back({std::uint8_t(k * 37 % 256), std::uint8_t(k * 91 % 256),
                                     std::uint8_t(k * 13 % 256), 255});
        }
    TScene scene = sceneOf(faces, TDisplayMode(mode), 3.0f);
    scene.RotX = -50;
    scene.RotY = 20;
    scene.BothSides = true;
    const std::optional<TCornerIndex> index =
        BuildCornerIndex(faces, {}, 0, TSplitRenderer::BatchFacesFor(faces.size(), 3));
    QVERIFY(index);
    TSceneModel* points = &scene.Models[0];
    if (beside) {
        scene.Models[0].Index = &*index;
        points = &scene.Models.emplace_back();
    } else {
        scene.Models[0].Faces = {};
    }
    points->Cloud = &cloud;
    scene.PointSize = 3;
    Gl.MakeCurrent();
    TSplitRenderer split(Gl.Context(), 3);
    QVERIFY(split.Valid());
    QVERIFY(split.Takes(scene));
    const QImage inOrder = Gl.Render(scene, Size);
    const QImage shared = Gl.RenderWith(scene, Size, [&] { split.Render(scene); });
    QVERIFY(CountPixels(inOrder, isClear) < Size.width() * Size.height() - 200);
    QCOMPARE(shared, inOrder);
}

void TestRenderer::hiddenPointsLeftOut_data() {
    QTest::addColumn<float>("size");
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("rotX");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("part"); // of the points at most sent, a part of: 0, any
    QTest::newRow("2 px, front") << 2.0f << int(dmSolidUnlit) << 0.0f << 2.5f << false << 1 << 2;
    QTest::newRow("2 px, turned, lit")
        << 2.0f << int(dmSolidLit) << -55.0f << 2.5f << false << 1 << 4;
    QTest::newRow("1 px, turned") << 1.0f << int(dmSolidUnlit) << -30.0f << 2.5f << false << 1 << 4;
    QTest::newRow("3 px, overlay")
        << 3.0f << int(dmWireframeOverlay) << -70.0f << 2.5f << false << 1 << 4;
    QTest::newRow("2 px, thinned") << 2.0f << int(dmSolidLit) << -40.0f << 2.5f << false << 2 << 4;
    QTest::newRow("4 px, turned") << 4.0f << int(dmSolidLit) << -40.0f << 2.5f << false << 1 << 2;
    QTest::newRow("7 px, turned") << 7.0f << int(dmSolidUnlit) << -40.0f << 2.5f << false << 1 << 0;
    QTest::newRow("16 px, parallel")
        << 16.0f << int(dmSolidLit) << -20.0f << 2.5f << true << 1 << 0;
    QTest::newRow("2 px, near plane and edges cut")
        << 2.0f << int(dmSolidUnlit) << -80.0f << 0.3f << false << 1 << 2;
}

// A dense cloud (a wavy sheet of some 50 points a pixel, its first rows
// twice over in other colours, at equal depth) looks the same with the
// points that certainly show nowhere left out, in any view, size and mode,
// and far fewer points are drawn (points of up to 4 pixels).
void TestRenderer::hiddenPointsLeftOut() {
    QFETCH(float, size);
    QFETCH(int, mode);
    QFETCH(float, rotX);
    QFETCH(float, distance);
    QFETCH(bool, orthographic);
    QFETCH(int, step);
    QFETCH(int, part);
    TPointCloud cloud;
    constexpr int side = 400;
    const auto add = [&](int i, int j, std::uint8_t shade) {
        const float u = float(i) / side - 0.5f, v = float(j) / side - 0.5f;
        const float w = 0.08f * std::sin(11 * u) * std::cos(7 * v);
        cloud.Positions.push_back({u, v, w});
        const float nx = -0.88f * std::cos(11 * u) * std::cos(7 * v),
                    ny = 0.56f * std::sin(11 * u) * std::sin(7 * v);
        const float length = std::sqrt(nx * nx + ny * ny + 1);
        cloud.Normals.push_back({nx / length, ny / length, 1 / length});
        cloud.Colours.push_back(
            {std::uint8_t(i * 255 / side), std::uint8_t(j * 255 / side), shade, 255});
    };
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            add(i, j, 40);
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < side; ++i)
            add(i, j, 220);
    TScene scene = sceneOf({}, TDisplayMode(mode), distance);
    scene.RotX = rotX;
    scene.RotY = 25;
    scene.Orthographic = orthographic;
    scene.Models[0].Cloud = &cloud;
    scene.PointSize = size;
    scene.Models[0].CloudStep = std::size_t(step);
    Gl.MakeCurrent();
    const auto cleanup = qScopeGuard([] { CullHiddenPoints(true); });
    CullHiddenPoints(false);
    const QImage every = Gl.Render(scene, Size);
    QCOMPARE(PointsSentLastOnThisThread(),
             (cloud.Size() + std::size_t(step) - 1) / std::size_t(step));
    CullHiddenPoints(true);
    const QImage culled = Gl.Render(scene, Size);
    if (part != 0)
        QVERIFY2(PointsSentLastOnThisThread() < cloud.Size() / std::size_t(part * step),
                 qPrintable(QString("%1 points sent").arg(PointsSentLastOnThisThread())));
    QVERIFY(CountPixels(every, isClear) < Size.width() * Size.height() - 1000);
    QCOMPARE(culled, every);
}

void TestRenderer::facesCoveringNoPixelLeftOut_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("rotX");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<float>("offset"); // the model moved this far along x, and the view with it
    QTest::addColumn<bool>("textured");
    QTest::addColumn<int>("part");        // of the faces at most sent, a part of: 0, any
    QTest::addColumn<bool>("asideFirst"); // the first batch's faces all outside the picture
    QTest::newRow("lit") << int(dmSolidLit) << -40.0f << 3.0f << false << 0.0f << false << 2
                         << false;
    QTest::newRow("a batch outside the picture")
        << int(dmSolidLit) << -40.0f << 3.0f << false << 0.0f << false << 2 << true;
    QTest::newRow("unlit, textured")
        << int(dmSolidUnlit) << -70.0f << 3.0f << false << 0.0f << true << 2 << false;
    QTest::newRow("far") << int(dmSolidLit) << -20.0f << 8.0f << false << 0.0f << false << 4
                         << false;
    QTest::newRow("parallel") << int(dmSolidLit) << -60.0f << 3.0f << true << 0.0f << false << 2
                              << false;
    // Much of it outside the picture, and behind the eye.
    QTest::newRow("close by") << int(dmSolidLit) << -30.0f << 1.2f << false << 0.0f << false << 0
                              << false;
    QTest::newRow("eye inside") << int(dmSolidUnlit) << -80.0f << 0.3f << false << 0.0f << false
                                << 0 << false;
    // Far from the origin, where single precision rounds the corners in
    // steps of a thousandth of the model, and of a hundredth.
    for (const float offset : {2000.0f, 30000.0f})
        QTest::addRow("%g from the origin", double(offset))
            << int(dmSolidLit) << -40.0f << 3.0f << false << offset << false << 0 << false;
}

// A dense torus (its faces far smaller than a pixel, its first faces twice
// over with their normals turned round, at equal depth) looks the same
// with the faces that cover no pixel centre left out, in any view and
// mode, and far fewer faces are drawn where they are small.
// Far from the origin, where single precision places a corner most of a
// pixel away from where it lies, the culling still keeps every face whose
// exact projection covers a pixel's centre: it allows for the renderer's
// rounding as well as for its own. A view 1.6 units wide about (1e5, 1e5)
// on a picture of 160 x 160 pixels, and 4,000 faces of a few of single
// precision's steps there (under a pixel), no context needed.
void TestRenderer::facesCoveringACentreKeptFarOut() {
    constexpr double at = 1e5, half = 0.8;
    constexpr int side = 160;
    TFaceView view{};
    const double scale = 1 / half;
    view.Matrix[0] = view.Matrix[5] = scale;
    view.Matrix[12] = view.Matrix[13] = -at * scale;
    view.Matrix[15] = 1;
    for (int k = 0; k < 16; ++k)
        view.Magnitude[k] = std::abs(view.Matrix[k]);
    view.Viewport[2] = view.Viewport[3] = side;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(float(at - half), float(at + half));
    std::uniform_int_distribution<int> steps(-3, 3);
    std::vector<TFace> faces;
    while (faces.size() < 4000) {
        TFace face{};
        const float x = place(random), y = place(random);
        for (TFaceVertex& corner : face.Vertices) {
            float cx = x, cy = y;
            for (int k = steps(random); k != 0; k += k > 0 ? -1 : 1)
                cx = std::nextafter(cx, k > 0 ? INFINITY : -INFINITY);
            for (int k = steps(random); k != 0; k += k > 0 ? -1 : 1)
                cy = std::nextafter(cy, k > 0 ? INFINITY : -INFINITY);
            corner.Position = {cx, cy, 0};
        }
        faces.push_back(face);
    }
    // Where a corner projects, exactly: in pixels from the bottom left.
    const auto pixel = [&](const TFaceVertex& v) {
        return std::array<double, 2>{(double(v.Position.x) * scale + view.Matrix[12] + 1) * side / 2,
                                     (double(v.Position.y) * scale + view.Matrix[13] + 1) * side / 2};
    };
    const auto coversACentre = [&](const TFace& face) {
        const std::array<double, 2> a = pixel(face.Vertices[0]), b = pixel(face.Vertices[1]),
                                    c = pixel(face.Vertices[2]);
        const double area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        if (std::abs(area) < 1e-9)
            return false;
        const auto edge = [&](const std::array<double, 2>& p, const std::array<double, 2>& q,
                              double x, double y) {
            return ((q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])) * (area > 0 ? 1 : -1);
        };
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column) {
                const double x = column + 0.5, y = row + 0.5;
                if (edge(a, b, x, y) > 1e-3 && edge(b, c, x, y) > 1e-3 && edge(c, a, x, y) > 1e-3)
                    return true;
            }
        return false;
    };
    const std::optional<TCornerIndex> index = BuildCornerIndex(faces);
    QVERIFY(index);
    TSceneModel model = ModelOf(faces);
    model.Index = &*index;
    TEdgeFaces kept;
    FindFacesThatMayCoverPixels(model, view, kept);
    std::set<std::array<std::uint32_t, 3>> keptFaces;
    for (std::size_t i = 0; i + 2 < kept.Entries.size(); i += 3)
        keptFaces.insert({kept.Entries[i], kept.Entries[i + 1], kept.Entries[i + 2]});
    int covering = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!coversACentre(faces[f]))
            continue;
        ++covering;
        const std::uint32_t* entries = index->Entries(f);
        QVERIFY2(keptFaces.count({entries[0], entries[1], entries[2]}) == 1,
                 qPrintable(QString("face %1 covers a centre and was left out").arg(f)));
    }
    // Both kinds are there: faces that cover a centre and faces that do not.
    QVERIFY2(covering > 100 && covering < int(faces.size()) - 100,
             qPrintable(QString::number(covering)));
}

void TestRenderer::facesCoveringNoPixelLeftOut() {
    QFETCH(int, mode);
    QFETCH(float, rotX);
    QFETCH(float, distance);
    QFETCH(bool, orthographic);
    QFETCH(float, offset);
    QFETCH(bool, textured);
    QFETCH(int, part);
    QFETCH(bool, asideFirst);
    std::vector<TFace> faces = Scaled(MakeTorus(300, 150), 1, offset);
    if (asideFirst) {
        std::vector<TFace> aside = Scaled(faces, 1, 100);
        aside.resize(50'000); // the first batch
        faces.insert(faces.begin(), aside.begin(), aside.end());
    }
    for (std::size_t f = 0; f < 3000; ++f) {
        TFace again = faces[f];
        for (TFaceVertex& v : again.Vertices)
            v.Normal = {-v.Normal.x, -v.Normal.y, -v.Normal.z};
        faces.push_back(again);
    }
    if (!IsSoftwareRenderer())
        QSKIP("faces are left out on a software renderer only");
    TScene scene = FramedScene(faces, Size.width(), Size.height());
    scene.DisplayMode = TDisplayMode(mode);
    scene.Distance = distance;
    scene.RotX = rotX;
    scene.RotY = 25;
    scene.Orthographic = orthographic;
    if (offset != 0) // the eye on the model, wherever it lies
        FitScene(scene, BoundingSphereOf(faces, scene.Box));
    if (asideFirst) // the eye on the torus at the origin
        scene.CenterX = scene.CenterY = 0;
    // Batches that the runs of faces looked through at once cut across.
    const std::optional<TCornerIndex> index = BuildCornerIndex(faces, {}, 0, 50'000);
    QVERIFY(index);
    scene.Models[0].Index = &*index;
    Gl.MakeCurrent();
    std::uint32_t texture = textured ? fourColourTexture() : 0;
    scene.Models[0].Texture = texture;
    const QImage every = Gl.Render(scene, Size, DrawFacesArrays);
    const QImage culled = Gl.Render(scene, Size, DrawFacesThatMayCoverPixels);
    const std::size_t sent = FacesSentLastOnThisThread();
    Gl.MakeCurrent();
    DeleteTexture(texture);
    QVERIFY(CountPixels(every, isClear) < Size.width() * Size.height() - 1000);
    QCOMPARE(culled, every);
    QVERIFY(sent <= faces.size());
    if (part != 0)
        QVERIFY2(sent < faces.size() / std::size_t(part),
                 qPrintable(QString("%1 faces sent").arg(sent)));
}

// The shares differ by one batch at most, whatever the face count, and no
// batch is larger than a draw may be.
void TestRenderer::sharesDifferByOneBatchAtMost_data() {
    QTest::addColumn<qulonglong>("faces");
    QTest::addColumn<int>("parts");
    for (const qulonglong faces :
         {7ull, 1'000ull, 1'000'000ull, 2'100'000ull, 3'000'000ull, 4'000'000ull, 4'200'000ull,
          4'194'305ull, 6'300'000ull, 100'000'000ull})
        for (const int parts : {2, 3, 4})
            QTest::addRow("%llu faces, %d parts", faces, parts) << faces << parts;
}

void TestRenderer::sharesDifferByOneBatchAtMost() {
    QFETCH(qulonglong, faces);
    QFETCH(int, parts);
    const std::size_t batch = TSplitRenderer::BatchFacesFor(faces, parts);
    QVERIFY(batch >= 1 && batch <= DrawBatchFaces);
    // The cut a frame is drawn in.
    const std::vector<std::size_t> starts = TSplitRenderer::ShareStarts(faces, batch, parts);
    QCOMPARE(starts.size(), std::size_t(parts) + 1);
    QCOMPARE(starts.front(), std::size_t(0));
    QCOMPARE(starts.back(), std::size_t(faces));
    std::size_t smallest = SIZE_MAX, largest = 0;
    for (int k = 0; k < parts; ++k) {
        const std::size_t share = starts[std::size_t(k) + 1] - starts[std::size_t(k)];
        QVERIFY(starts[std::size_t(k)] % batch == 0); // whole batches
        smallest = std::min(smallest, share);
        largest = std::max(largest, share);
    }
    QVERIFY2(largest - smallest <= batch,
             qPrintable(QString("%1 to %2 faces a share, batches of %3")
                            .arg(smallest)
                            .arg(largest)
                            .arg(batch)));
}

KRV_TEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
