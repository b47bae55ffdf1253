// The commands people ask every viewer for, driven through the real menus
// and keys: fitting and the standard views, Z up, the parallel projection,
// reading the file again, saving the picture, the next file of the folder,
// the model's information and measuring.
#include "MeshText.h"
#include "ModelFiles.h"
#include "TestSupport.h"

#include "samples/SampleModels.h"

#include <QListWidget>
#include <QInputDialog>
#include <QMessageBox>
#include <QSpinBox>
#include <QCheckBox>
#include <QProcess>
#include <QRegularExpression>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>

namespace {

// A box of 4 x 2 x 1 (x, y, z) with a cube of 1 sticking out at its +x +y
// +z corner, all moved by (10, 5, 3): each standard view shows it in its
// own shape, the cube in its own corner.
std::vector<TFace> MarkedBox() {
    const auto box = [](float x0, float y0, float z0, float x1, float y1, float z1) {
        std::vector<TFace> faces = MakeCube(); // side 1.6 about the origin
        for (TFace& f : faces)
            for (TFaceVertex& v : f.Vertices)
                v.Position = {v.Position.x > 0 ? x1 : x0, v.Position.y > 0 ? y1 : y0,
                              v.Position.z > 0 ? z1 : z0};
        return faces;
    };
    std::vector<TFace> faces = box(-2, -1, -0.5f, 2, 1, 0.5f);
    const std::vector<TFace> marker = box(1.5f, 0.5f, 0, 2.5f, 1.5f, 1);
    faces.insert(faces.end(), marker.begin(), marker.end());
    return Scaled(faces, 1, 10, 5, 3);
}

bool isModel(QColor c) {
    return !Near(c, 26, 51, 76, 2);
}

// The rectangle the model's pixels take in the frame.
QRect modelRect(const QImage& frame) {
    QRect r;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (isModel(frame.pixelColor(x, y)))
                r |= QRect(x, y, 1, 1);
    return r;
}

// Which corners of the model's rectangle the model fills, "tl tr bl br".
QString filledCorners(const QImage& frame, QRect r) {
    QStringList corners;
    const int in = 2;
    if (isModel(frame.pixelColor(r.left() + in, r.top() + in)))
        corners << "tl";
    if (isModel(frame.pixelColor(r.right() - in, r.top() + in)))
        corners << "tr";
    if (isModel(frame.pixelColor(r.left() + in, r.bottom() - in)))
        corners << "bl";
    if (isModel(frame.pixelColor(r.right() - in, r.bottom() - in)))
        corners << "br";
    return corners.join(' ');
}

QImage frameOf(TMain& w) {
    QTest::qWait(40);
    return Viewport(w)->grabFramebuffer();
}

bool activate(TMain& w) {
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

// Shortcuts reach only the active window; with no window manager on the
// virtual display, closing a dialog does not always make the main window
// active again, so it is made active first, as the user's click would.
void press(TMain& w, const char* keys) {
    if (!w.isActiveWindow())
        activate(w);
    QTest::keySequence(&w, QKeySequence(QString::fromLatin1(keys)));
}

// A left click on the viewport that does not move.
void click(TMain& w, QPoint at, Qt::KeyboardModifiers keys = {}) {
    QTest::mouseClick(Viewport(w), Qt::LeftButton, keys, at);
    QTest::qWait(20);
}

// The numbers of a status text, in order.
QList<double> numbersIn(const QString& text) {
    QList<double> numbers;
    static const QRegularExpression number(R"(-?\d+(\.\d+)?(e-?\d+)?)");
    for (auto it = number.globalMatch(text); it.hasNext();)
        numbers << it.next().captured().toDouble();
    return numbers;
}

// Writes `faces` as the KRV file `path` the way editors save: a new file
// beside it, renamed over it.
void replaceByRename(const QString& path, std::span<const TFace> faces) {
    const QString temporary = path + ".new";
    WriteKrvFile(QFile::encodeName(temporary).toStdString(), faces);
    QVERIFY(std::rename(QFile::encodeName(temporary).constData(),
                        QFile::encodeName(path).constData()) == 0);
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void standardViews_data();
    void standardViews();
    void fitKeepsTheTurn();
    void orthographicKeepsTheSize();
    void reloadKeepsTheView();
    void reloadWaitsForAWholeFile();
    void otherFormatsOpenInView();
    void savePicture();
    void nextAndPreviousFile();
    void information_data();
    void information();
    void measure();
    void measureSnapsToCorners();
    void cloudsMeasuredAndTold();
    void pointsAndLinesBesideFaces();
    void reloadOneOfSeveral();
    void renderToolViews_data();
    void renderToolViews();
    void sectionInTheViewer();
    void keysAndMouseFromTheMenus();
    void picturesAtAnySize();
    void cadModelInViewer();
};

void TestCommands::standardViews_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<double>("aspect");   // of the model's rectangle, width / height
    QTest::addColumn<QString>("corners"); // of the model's rectangle that it fills
    // Parallel projection, so each view's outline is exact.
    // The cube's corner and, opposite, the big box's own.
    QTest::newRow("front") << "1" << 4.5 / 2.5 << "tr bl";
    QTest::newRow("back") << "Ctrl+1" << 4.5 / 2.5 << "tl br";
    QTest::newRow("right") << "3" << 1.5 / 2.5 << "tl br";
    QTest::newRow("left") << "Ctrl+3" << 1.5 / 2.5 << "tr bl";
    QTest::newRow("top") << "7" << 4.5 / 1.5 << "tl br";
    QTest::newRow("bottom") << "Ctrl+7" << 4.5 / 1.5 << "tr bl";
    // Z up: the front looks along +y, z up the screen.
    QTest::newRow("z up front") << "U 1" << 4.5 / 1.5 << "tr bl";
    QTest::newRow("z up right") << "U 3" << 2.5 / 1.5 << "tr bl"; // +y to the right
    QTest::newRow("z up top") << "U 7" << 4.5 / 2.5 << "tr bl";
    QTest::newRow("z up reset") << "U Home" << 4.5 / 1.5 << "tr bl";
}

// Each view by its key shows the whole model from its side, framed.
void TestCommands::standardViews() {
    QFETCH(QString, keys);
    QFETCH(double, aspect);
    QFETCH(QString, corners);
    QTemporaryDir dir;
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(WriteModel(dir, "box.krv", MarkedBox()));
    Action(w, "mViewSolidUnlit")->trigger();
    press(w, "5");
    QVERIFY(Action(w, "mViewOrthographic")->isChecked());
    for (const QString& key : keys.split(' '))
        press(w, key.toLatin1());
    const QImage frame = frameOf(w);
    const QRect r = modelRect(frame);
    QVERIFY(BackgroundAllRound(frame));
    if (!keys.endsWith("Home")) // Reset frames as ever, from the origin
        QVERIFY(std::abs(r.center().x() - frame.width() / 2) <= 2 &&
                std::abs(r.center().y() - frame.height() / 2) <= 2);
    QVERIFY2(std::abs(r.width() - aspect * r.height()) < 0.03 * r.width() + 2,
             qPrintable(QString("%1 x %2").arg(r.width()).arg(r.height())));
    QCOMPARE(filledCorners(frame, r), corners);
}

// F keeps the direction of view and frames the whole model; Home frames
// it as ever (the torus's hole alone fills the view).
void TestCommands::fitKeepsTheTurn() {
    QTemporaryDir dir;
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(WriteModel(dir, "torus.krv", MakeTorus(48, 24)));
    QVERIFY(!BackgroundAllRound(frameOf(w))); // framed as loaded: larger than the view
    TMainInspector::RotX(w) = 30;
    TMainInspector::RotY(w) = -20;
    press(w, "F");
    QCOMPARE(TMainInspector::RotX(w), 30.0f);
    QCOMPARE(TMainInspector::RotY(w), -20.0f);
    const QImage fitted = frameOf(w);
    QVERIFY(BackgroundAllRound(fitted));
    QVERIFY(modelRect(fitted).width() > fitted.width() / 2);
    // The same frame krv-render --fit draws of it at that turn.
    const TScene scene = TMainInspector::Scene(w);
    const TScene expected = FittedScene(scene.Models[0].Faces, scene.Width, scene.Height, -20, 30);
    QCOMPARE(float(scene.Distance), float(expected.Distance));
    QCOMPARE(float(scene.CenterX), float(expected.CenterX));
    QCOMPARE(float(scene.CenterY), float(expected.CenterY));
}

// The parallel projection shows a square facing the eye at the size the
// perspective shows it, and the wheel zooms it.
void TestCommands::orthographicKeepsTheSize() {
    QTemporaryDir dir;
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(WriteModel(dir, "square.krv", Square(1.0f)));
    const QRect perspective = modelRect(frameOf(w));
    press(w, "5");
    const QRect parallel = modelRect(frameOf(w));
    QVERIFY2(std::abs(parallel.width() - perspective.width()) <= 2 &&
                 std::abs(parallel.height() - perspective.height()) <= 2,
             qPrintable(QString("%1 x %2 against %3 x %4")
                            .arg(parallel.width())
                            .arg(parallel.height())
                            .arg(perspective.width())
                            .arg(perspective.height())));
    const QPointF at(100, 100);
    QWheelEvent wheel(at, Viewport(w)->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewport(w), &wheel);
    const QRect nearer = modelRect(frameOf(w));
    QVERIFY(nearer.width() > parallel.width() + 4);
    press(w, "5");
    QVERIFY(!Action(w, "mViewOrthographic")->isChecked());
    QVERIFY(std::abs(modelRect(frameOf(w)).width() - nearer.width()) <= 2);
}

// A file replaced by rename is read again once it stops changing, the view
// kept; a broken one leaves the model and says why on the status bar alone;
// Ctrl+R reads again on demand; with Reload When Changed off, changes wait.
void TestCommands::reloadKeepsTheView() {
    QTemporaryDir dir;
    const QString path = WriteModel(dir, "model.krv", Square());
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    TMessageBoxRecorder boxes;
    w.LoadFile(path);
    QVERIFY(Action(w, "mFileReloadWhenChanged")->isChecked());
    TMainInspector::RotY(w) = 40;
    TMainInspector::Distance(w) = 7;

    replaceByRename(path, MakeCube());
    QVERIFY(QTest::qWaitFor([&] { return TMainInspector::Faces(w).Length() == 12; }, 5000));
    QCOMPARE(TMainInspector::RotY(w), 40.0f);
    QCOMPARE(TMainInspector::Distance(w), 7.0f);
    QCOMPARE(StatusText(w), "Loaded 12 triangles from " + path);

    {
        QFile broken(path + ".new");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("KRV!"); // cut short
    }
    QVERIFY(std::rename(QFile::encodeName(path + ".new").constData(),
                        QFile::encodeName(path).constData()) == 0);
    QVERIFY(QTest::qWaitFor([&] { return StatusText(w).startsWith("Failed to reload"); }, 5000));
    QVERIFY2(StatusText(w).startsWith("Failed to reload " + path + ": "),
             qPrintable(StatusText(w)));
    QCOMPARE(TMainInspector::Faces(w).Length(), 12);
    QCOMPARE(TMainInspector::RotY(w), 40.0f);
    QCOMPARE(boxes.Texts(), QStringList());

    Action(w, "mFileReloadWhenChanged")->trigger();
    QVERIFY(!Action(w, "mFileReloadWhenChanged")->isChecked());
    replaceByRename(path, MakeTorus(8, 4));
    QTest::qWait(1200);
    QCOMPARE(TMainInspector::Faces(w).Length(), 12);
    press(w, "Ctrl+R");
    QCOMPARE(TMainInspector::Faces(w).Length(), 64);
    QCOMPARE(TMainInspector::RotY(w), 40.0f);
    QCOMPARE(StatusText(w), "Loaded 64 triangles from " + path);
}

// A text STL written with a pause at a facet's end lacks only its
// endsolid: it is not shown half, but once whole (or once it has stayed
// the same for two seconds, said on the status bar). Another file changing
// in the folder every 0.2 s holds no reload back.
void TestCommands::reloadWaitsForAWholeFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("part.stl");
    const auto facets = [](int n) {
        QByteArray text;
        for (int f = 0; f < n; ++f)
            text += QByteArray("facet normal 0 0 1\nouter loop\nvertex ") + QByteArray::number(f) +
                    " 0 0\nvertex " + QByteArray::number(f + 1) + " 0 0\nvertex " +
                    QByteArray::number(f) + " 1 0\nendloop\nendfacet\n";
        return text;
    };
    const auto writeAll = [](const QString& name, const QByteArray& text, bool append) {
        QFile file(name);
        return file.open(append ? QIODevice::Append : QIODevice::WriteOnly) &&
               file.write(text) == text.size();
    };
    QVERIFY(writeAll(path, "solid part\n" + facets(2) + "endsolid part\n", false));
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(path);
    QCOMPARE(TMainInspector::Faces(w).Length(), 2);
    QTimer busy; // another file of the folder, changing all the time
    int writes = 0;
    QObject::connect(&busy, &QTimer::timeout, [&] {
        writeAll(dir.filePath("log.txt"), QByteArray::number(++writes), false);
    });
    busy.start(200);

    // Half written: shown only once the rest is there.
    QVERIFY(writeAll(path, "solid part\n" + facets(5), false));
    QTest::qWait(1200);
    QCOMPARE(TMainInspector::Faces(w).Length(), 2);
    QVERIFY(writeAll(path, facets(0) + "endsolid part\n", true));
    QVERIFY(QTest::qWaitFor([&] { return TMainInspector::Faces(w).Length() == 5; }, 3000));
    QCOMPARE(StatusText(w), "Loaded 5 triangles from " + path);

    // Never finished: shown once it has stayed the same for two seconds.
    QVERIFY(writeAll(path, "solid part\n" + facets(7), false));
    QVERIFY(QTest::qWaitFor([&] { return TMainInspector::Faces(w).Length() == 7; }, 5000));
    QCOMPARE(StatusText(w), "Loaded 7 triangles from " + path + "; it ends without endsolid");
    QVERIFY(writes > 10);
}

// A model of another format than KRV opens fitted and lit on both sides: a
// box whose faces wind inward, 100 units from the origin, fills the view
// lit; with Light Both Sides off it draws dark. Read again after a small
// change, it keeps the view; moved far away, it is fitted anew. A KRV file
// opens with Light Both Sides off, framed as ever.
void TestCommands::otherFormatsOpenInView() {
    QTemporaryDir dir;
    const auto inwardBox = [](float x) {
        std::vector<TFace> faces = Scaled(MakeCube(), 1, x);
        for (TFace& face : faces) {
            std::swap(face.Vertices[1], face.Vertices[2]);
            for (TFaceVertex& v : face.Vertices)
                v.Normal = {-v.Normal.x, -v.Normal.y, -v.Normal.z};
        }
        return faces;
    };
    const QString path = dir.filePath("box.stl");
    const auto save = [&](float x) {
        QFile file(path + ".new");
        const std::string text = TextStl(inwardBox(x));
        return file.open(QIODevice::WriteOnly) &&
               file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
               (file.close(), std::rename(QFile::encodeName(path + ".new").constData(),
                                          QFile::encodeName(path).constData()) == 0);
    };
    QVERIFY(save(100));
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(path);
    QVERIFY(Action(w, "mViewLightBothSides")->isChecked());
    TMainInspector::RotX(w) = 20;
    TMainInspector::RotY(w) = 30;
    press(w, "F");
    const auto lit = [](const QImage& frame) {
        return CountPixels(frame, [](QColor c) { return !IsBackground(c) && c.red() > 100; });
    };
    QImage frame = frameOf(w);
    QVERIFY(BackgroundAllRound(frame));
    const int shown = CountPixels(frame, [](QColor c) { return !IsBackground(c); });
    QVERIFY(shown > 5000);
    QVERIFY2(lit(frame) > shown * 9 / 10, qPrintable(QString::number(lit(frame))));
    Action(w, "mViewLightBothSides")->trigger();
    QVERIFY2(lit(frameOf(w)) < shown / 10, qPrintable(QString::number(lit(frameOf(w)))));
    Action(w, "mViewLightBothSides")->trigger();

    const float distance = TMainInspector::Distance(w);
    const float x = TMainInspector::Faces(w)[0].Vertices[0].Position.x;
    QVERIFY(save(100.25f));
    QVERIFY(QTest::qWaitFor(
        [&] { return TMainInspector::Faces(w)[0].Vertices[0].Position.x > x + 0.1f; }, 5000));
    QCOMPARE(TMainInspector::Distance(w), distance);
    QCOMPARE(TMainInspector::RotY(w), 30.0f);
    QVERIFY(save(5000));
    QVERIFY(QTest::qWaitFor(
        [&] { return TMainInspector::Faces(w)[0].Vertices[0].Position.x > 4000; }, 5000));
    frame = frameOf(w);
    QVERIFY(BackgroundAllRound(frame));
    QVERIFY(CountPixels(frame, [](QColor c) { return !IsBackground(c); }) > 5000);

    w.LoadFile(WriteModel(dir, "cube.krv", MakeCube()));
    QVERIFY(!Action(w, "mViewLightBothSides")->isChecked());
    QCOMPARE(TMainInspector::Distance(w), FrameView(TMainInspector::Faces(w)).Distance);
}

// Ctrl+S writes the frame shown, pixel for pixel as PNG, close as JPEG,
// offered in the model's folder; it never writes over the model's own file.
void TestCommands::savePicture() {
    QTemporaryDir dir;
    // A KRV file known by its first bytes, whatever its name.
    const QString model = WriteModel(dir, "cube.png", MakeCube());
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(model);
    TMainInspector::RotX(w) = 20;
    TMainInspector::RotY(w) = 30;
    const QImage shown = frameOf(w).convertToFormat(QImage::Format_RGB888);

    // The dialog opens in the model's folder, not the program's.
    const QString png = dir.filePath("shot.png");
    QString openedIn;
    ChooseInNextDialog(png, [&](QFileDialog* d) { openedIn = d->directory().absolutePath(); });
    press(w, "Ctrl+S");
    QCOMPARE(openedIn, QDir(dir.path()).absolutePath());
    QImage saved(png);
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB888), shown);
    QCOMPARE(StatusText(w), QString("Saved 518 x 339 picture to %1").arg(png));

    const QString jpeg = dir.filePath("shot.jpg");
    ChooseInNextDialog(jpeg);
    press(w, "Ctrl+S");
    QImage lossy(jpeg);
    QCOMPARE(lossy.size(), shown.size());
    const QPoint centre(shown.width() / 2, shown.height() / 2);
    QVERIFY(Near(lossy.pixelColor(centre), shown.pixelColor(centre).red(),
                 shown.pixelColor(centre).green(), shown.pixelColor(centre).blue(), 8));

    const QByteArray before = [&] {
        QFile f(model);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The dialog asks whether to replace it: yes; the boxes after, closed.
    QStringList boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        boxes << box->text();
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            yes->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    answer.start(5);
    ChooseInNextDialog(model);
    press(w, "Ctrl+S");
    QVERIFY(QTest::qWaitFor([&] { return boxes.size() == 2; }, 3000));
    QCOMPARE(boxes, (QStringList{"cube.png already exists.\nDo you want to replace it?",
                                 "Failed to save picture " + model}));
    QFile again(model);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), before);
    QCOMPARE(StatusText(w), "Failed to save " + model);
}

// Page Down and Page Up go through the folder's models in name order
// (letter case aside, numbers by value), passing over other files and
// wrapping round.
void TestCommands::nextAndPreviousFile() {
    QTemporaryDir dir;
    const QString a = WriteModel(dir, "a.krv", Square());
    const QString b = WriteModel(dir, "B.krv", MakeCube());
    const QString d9 = WriteModel(dir, "d9.krv", MakeTorus(4, 3));
    const QString d10 = WriteModel(dir, "d10.krv", MakeTorus(5, 3));
    WriteModel(dir, "c.txt", MakeCube());
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(a);
    const QStringList forward{b, d9, d10, a};
    for (const QString& file : forward) {
        press(w, "PgDown");
        QVERIFY2(StatusText(w).endsWith(" from " + file), qPrintable(StatusText(w)));
    }
    press(w, "PgUp");
    QVERIFY2(StatusText(w).endsWith(" from " + d10), qPrintable(StatusText(w)));
    QCOMPARE(TMainInspector::Faces(w).Length(), 30);
}

void TestCommands::information_data() {
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("turned"); // one side's two faces turned over
    QTest::newRow("closed cube") << true << false;
    QTest::newRow("open square") << false << false;
    QTest::newRow("cube with a side turned over") << true << true;
}

// Ctrl+I tells the file, its format and size, the counts, the box, the
// area and the volume where the surface is closed.
void TestCommands::information() {
    QFETCH(bool, closed);
    QFETCH(bool, turned);
    QTemporaryDir dir;
    std::vector<TFace> cube = Scaled(MakeCube(), 1.25f, 1, 0, 0);
    if (turned)
        for (int f = 0; f < 2; ++f)
            std::swap(cube[std::size_t(f)].Vertices[1], cube[std::size_t(f)].Vertices[2]);
    const QString path =
        closed ? WriteModel(dir, "cube.krv", cube) : WriteModel(dir, "square.krv", Square());
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(path);
    TMessageBoxRecorder boxes;
    press(w, "Ctrl+I");
    QVERIFY(QTest::qWaitFor([&] { return !boxes.Boxes.isEmpty(); }, 3000));
    QCOMPARE(boxes.Boxes[0].Text, QStringLiteral("Model Information"));
    const QStringList lines = boxes.Boxes[0].Detail.split('\n');
    const qint64 bytes = QFileInfo(path).size();
    QCOMPARE(lines.value(0), "File: " + path);
    const QString size =
        bytes < 1000 ? QString::number(bytes)
                     : QString("%1,%2").arg(bytes / 1000).arg(bytes % 1000, 3, 10, QChar('0'));
    QCOMPARE(lines.value(1), QString("Format: KRV, %1 bytes").arg(size));
    if (closed) {
        // A cube of side 2 from x 0 to 2.
        QCOMPARE(lines.mid(2, 6),
                 (QStringList{"Triangles: 12", "Distinct vertices: 8",
                              "Bounds: x 0 to 2, y -1 to 1, z -1 to 1", "Size: 2 x 2 x 2",
                              "Surface area: 24",
                              turned ? "Volume: 8 (closed; 2 faces face inward)" : "Volume: 8"}));
    } else {
        QCOMPARE(lines.mid(2, 6),
                 (QStringList{"Triangles: 2", "Distinct vertices: 4",
                              "Bounds: x -1 to 1, y -1 to 1, z 0 to 0", "Size: 2 x 2 x 0",
                              "Surface area: 4", "Volume: not closed"}));
    }
    QVERIFY2(lines.value(8).contains(QRegularExpression(R"(^Read in \d+\.\d{3} s$)")),
             qPrintable(lines.value(8)));
}

// M, then clicks that do not move pick points on the cube's faces: the
// distance and both points on the status bar, the points marked in the
// frame until Escape. A drag still turns; wireframe picks the same.
void TestCommands::measure() {
    QTemporaryDir dir;
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(WriteModel(dir, "cube.krv", MakeCube())); // side 1.6 about the origin
    press(w, "1");
    press(w, "M");
    QVERIFY(Action(w, "mViewMeasure")->isChecked());
    const QSize size = Viewport(w)->size();
    const QPoint centre(size.width() / 2, size.height() / 2);

    click(w, centre);
    QVERIFY2(StatusText(w).startsWith("Point 1 at ("), qPrintable(StatusText(w)));
    const QList<double> first = numbersIn(StatusText(w));
    QCOMPARE(first.size(), 4); // "Point 1", then the point
    QCOMPARE(first[3], 0.8);   // on the front face, z = 0.8
    QVERIFY(std::abs(first[1]) < 0.02 && std::abs(first[2]) < 0.02);
    QImage frame = frameOf(w);
    QVERIFY(Near(frame.pixelColor(centre), 255, 217, 0, 2)); // marked

    // A drag turns, picking nothing.
    QTest::mousePress(Viewport(w), Qt::LeftButton, {}, centre);
    QTest::mouseMove(Viewport(w), centre + QPoint(10, 0));
    QTest::mouseRelease(Viewport(w), Qt::LeftButton, {}, centre + QPoint(10, 0));
    QCOMPARE(TMainInspector::RotY(w), 10.0f);
    QVERIFY(StatusText(w).startsWith("Point 1 at ("));

    press(w, "3"); // the right side, x = 0.8, in wireframe
    Action(w, "mViewWireframeOnly")->trigger();
    click(w, centre + QPoint(20, -10));
    QVERIFY2(StatusText(w).startsWith("Distance "), qPrintable(StatusText(w)));
    const QList<double> measured = numbersIn(StatusText(w));
    QCOMPARE(measured.size(), 7);
    QCOMPARE(measured[4], 0.8);
    const double dx = measured[4] - measured[1], dy = measured[5] - measured[2],
                 dz = measured[6] - measured[3];
    QVERIFY(std::abs(measured[0] - std::sqrt(dx * dx + dy * dy + dz * dz)) < 1e-5);
    frame = frameOf(w);
    QVERIFY(Near(frame.pixelColor(centre + QPoint(20, -10)), 255, 217, 0, 2));

    press(w, "Esc");
    frame = frameOf(w);
    QVERIFY(!Near(frame.pixelColor(centre + QPoint(20, -10)), 255, 217, 0, 40));
    QCOMPARE(StatusText(w), QStringLiteral("Measure: click a point of the model"));

    // Off the model, nothing is picked; with Measure off, a click picks nothing.
    click(w, QPoint(3, 3));
    QCOMPARE(StatusText(w), QStringLiteral("No point of the model there"));
    press(w, "M");
    click(w, centre);
    QCOMPARE(StatusText(w), QString());
}

// A click within 8 pixels of a corner of the face under the pointer
// picks the corner: two corners of a 30 x 20 x 10 box measure the
// diagonal of its front, to 7 digits, in the file's unit where it names
// one (a 3MF file's millimetres). With Shift, the point under the pointer.
void TestCommands::measureSnapsToCorners() {
    QTemporaryDir dir;
    std::vector<TFace> box = MakeCube(); // side 1.6 about the origin
    std::string object = "<object id=\"1\" type=\"model\"><mesh><vertices>", triangles;
    for (std::size_t f = 0; f < box.size(); ++f) {
        for (TFaceVertex& v : box[f].Vertices) {
            v.Position = {v.Position.x / 1.6f * 30, v.Position.y / 1.6f * 20,
                          v.Position.z / 1.6f * 10};
            object += "<vertex x=\"" + std::to_string(v.Position.x) + "\" y=\"" +
                      std::to_string(v.Position.y) + "\" z=\"" + std::to_string(v.Position.z) +
                      "\"/>";
        }
        triangles += "<triangle v1=\"" + std::to_string(3 * f) + "\" v2=\"" +
                     std::to_string(3 * f + 1) + "\" v3=\"" + std::to_string(3 * f + 2) + "\"/>";
    }
    object += "</vertices><triangles>" + triangles + "</triangles></mesh></object>";
    {
        QFile file(dir.filePath("box.3mf"));
        const std::string bytes = ThreeMf(ModelXml(object, "<item objectid=\"1\"/>"));
        QVERIFY(file.open(QIODevice::WriteOnly) &&
                file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
    }
    for (const QString& name : {QStringLiteral("box.krv"), QStringLiteral("box.3mf")}) {
        TMain w;
        QVERIFY(ShowAndWait(w) && activate(w));
        w.LoadFile(name.endsWith(".krv") ? WriteModel(dir, name, box) : dir.filePath(name));
        QTRY_VERIFY(StatusText(w).startsWith("Loaded 12 triangles"));
        // The face at z = 5, face on: the front, or a 3MF part's top (it
        // opens standing on z).
        press(w, name.endsWith(".3mf") ? "7" : "1");
        press(w, "M");
        // Near the face's top right and bottom left corners, on the face.
        const auto near = [&](double x, double y, QPoint inward) {
            const double corner[3] = {x, y, 5};
            const std::optional<std::array<double, 2>> at =
                PixelOf(TMainInspector::Scene(w), corner);
            return at ? QPoint(int((*at)[0]), int((*at)[1])) + inward : QPoint();
        };
        click(w, near(15, 10, {-4, 4}));
        QCOMPARE(StatusText(w), QStringLiteral("Point 1 at (15, 10, 5); click a second point"));
        click(w, near(-15, -10, {4, -4}));
        QCOMPARE(StatusText(w), QStringLiteral("Distance 36.05551%1 between (15, 10, 5) and "
                                               "(-15, -10, 5)")
                                    .arg(name.endsWith(".3mf") ? " mm" : ""));

        click(w, near(15, 10, {-4, 4}), Qt::ShiftModifier);
        click(w, near(-15, -10, {4, -4}), Qt::ShiftModifier);
        const QList<double> measured = numbersIn(StatusText(w));
        QCOMPARE(measured.size(), 7);
        QVERIFY2(measured[0] < 35.9 && measured[1] < 15 && measured[4] > -15,
                 qPrintable(StatusText(w)));
    }
}

// On a cloud a click takes the point within 6 pixels of the pointer, and
// Ctrl+I tells the points, what they have and their box.
void TestCommands::cloudsMeasuredAndTold() {
    QTemporaryDir dir;
    const QString path = dir.filePath("three.xyz");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) &&
                file.write("-3 -2 0 255 0 0\n3 2 0 0 255 0\n0 2 1 0 0 255\n") > 0);
    }
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(path);
    QCOMPARE(StatusText(w), "Loaded 3 points from " + path);
    press(w, "1");
    press(w, "M");
    const auto pixelOf = [&](double x, double y, double z) {
        const double p[3] = {x, y, z};
        const std::optional<std::array<double, 2>> at = PixelOf(TMainInspector::Scene(w), p);
        return at ? QPoint(int((*at)[0]), int((*at)[1])) : QPoint();
    };
    click(w, pixelOf(-3, -2, 0) + QPoint(4, -3));
    QCOMPARE(StatusText(w), QStringLiteral("Point 1 at (-3, -2, 0); click a second point"));
    click(w, pixelOf(3, 2, 0) + QPoint(-5, 0));
    QCOMPARE(StatusText(w), QStringLiteral("Distance 7.211103 between (-3, -2, 0) and (3, 2, 0)"));
    click(w, pixelOf(3, 2, 0) + QPoint(-9, 0)); // too far from any point
    QCOMPARE(StatusText(w), QStringLiteral("No point of the model there"));

    TMessageBoxRecorder boxes;
    press(w, "Ctrl+I");
    QVERIFY(QTest::qWaitFor([&] { return !boxes.Boxes.isEmpty(); }, 3000));
    const QStringList lines = boxes.Boxes[0].Detail.split('\n');
    QCOMPARE(lines.mid(1, 5),
             (QStringList{"Format: XYZ, 44 bytes", "Points: 3", "Colours: yes, normals: no",
                          "Bounds: x -3 to 3, y -2 to 2, z 0 to 1", "Size: 6 x 4 x 1"}));
    boxes.Boxes.clear();

    // A survey opens Z Up, and tells and measures its points as the file
    // has them, far from zero, though it is drawn about its centre.
    TPointCloud survey;
    const TPoint3 points[] = {{0, 0, 0}, {3, 0, 4}, {1.5f, 1, 2}};
    const TCornerColour colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    survey.Positions.append(points, 3);
    survey.Colours.append(colours, 3);
    const QString las = dir.filePath("survey.las");
    {
        QFile file(las);
        const std::string bytes = LasBytes(survey, 2, 2, 0.001, {512345.678, 4123456.5, 250});
        QVERIFY(file.open(QIODevice::WriteOnly) &&
                file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
    }
    QVERIFY(!Action(w, "mViewZUp")->isChecked());
    QVERIFY(activate(w)); // again, after the box: its shortcuts need it
    w.LoadFile(las);
    QCOMPARE(StatusText(w), "Loaded 3 points from " + las);
    QVERIFY(Action(w, "mViewZUp")->isChecked());
    press(w, "1"); // Measure is still on
    // Held about the centre of the box, (1.5, 0.5, 2) from the offset.
    click(w, pixelOf(-1.5, -0.5, -2) + QPoint(2, 2));
    click(w, pixelOf(1.5, -0.5, 2) + QPoint(-2, 1));
    QCOMPARE(StatusText(w), QStringLiteral("Distance 5 between (512345.678, 4123456.5, 250) and "
                                           "(512348.678, 4123456.5, 254)"));
    press(w, "Ctrl+I");
    QVERIFY(QTest::qWaitFor([&] { return !boxes.Boxes.isEmpty(); }, 3000));
    QCOMPARE(boxes.Boxes[0].Detail.split('\n').mid(1, 9),
             (QStringList{"Format: LAS, 305 bytes", "Points: 3", "Colours: yes, normals: no",
                          "Bounds: x 512345.678 to 512348.678, y 4123456.5 to 4123457.5, "
                          "z 250 to 254",
                          "Size: 3 x 1 x 4", "LAS 1.2, point format 2", "Points in the header: 3",
                          "Scale: 0.001, 0.001, 0.001", "Offset: 512345.678, 4123456.5, 250"}));
}

// With several models, each model's file is watched: a change reloads that
// model alone, and the selected model stays selected.
void TestCommands::reloadOneOfSeveral() {
    QTemporaryDir dir;
    const QString first = WriteModel(dir, "first.krv", Square()),
                  second = WriteModel(dir, "second.krv", Scaled(Square(), 1, 3));
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(first);
    w.AddFile(second);
    auto* list = w.findChild<QListWidget*>("ModelsList");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 1);
    replaceByRename(first, MakeCube());
    QTRY_COMPARE_WITH_TIMEOUT(list->item(0)->text(), QStringLiteral("first.krv (12 triangles)"),
                              5000);
    QCOMPARE(list->item(1)->text(), QStringLiteral("second.krv (2 triangles)"));
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(TMainInspector::Faces(w).Length(), 2); // the selected model's
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(2));
}

void TestCommands::renderToolViews_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("iso") << "9" << QStringList{"--view", "iso"};
    QTest::newRow("top, parallel") << "5 7" << QStringList{"--view", "top", "--ortho"};
    QTest::newRow("z up left") << "U Ctrl+3" << QStringList{"--view", "left", "--z-up"};
}

// krv-render's views draw what the viewer's do.
void TestCommands::renderToolViews() {
    QFETCH(QString, keys);
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString model = WriteModel(dir, "box.krv", MarkedBox());
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(model);
    for (const QString& key : keys.split(' '))
        press(w, key.toLatin1());
    const QImage shown = frameOf(w).convertToFormat(QImage::Format_RGB888);

    const QString out = dir.filePath("out.png");
    QProcess render;
    render.start(KRV_RENDER_PATH, QStringList{model, out} + options);
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    const QImage drawn = QImage(out).convertToFormat(QImage::Format_RGB888);
    QCOMPARE(drawn.size(), shown.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            differing += !Near(drawn.pixelColor(x, y), shown.pixelColor(x, y).red(),
                               shown.pixelColor(x, y).green(), shown.pixelColor(x, y).blue(), 2);
    QVERIFY2(differing < 20, qPrintable(QString::number(differing)));
}

KRV_TEST_MAIN(TestCommands)
// A glTF file's points and lines beside its triangles: the status bar and
// Model Information tell all three, and the frame holds the lines too.
void TestCommands::pointsAndLinesBesideFaces() {
    QTemporaryDir dir;
    const QString path = dir.filePath("mixed.gltf");
    {
        QFile file(path);
        const std::string bytes = MixedGltf();
        QVERIFY(file.open(QIODevice::WriteOnly) &&
                file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
    }
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(path);
    QCOMPARE(StatusText(w), "Loaded 2 triangles, 3 points and 2 lines from " + path);
    const TScene scene = TMainInspector::Scene(w);
    QCOMPARE(scene.Box.Min[0], -1.0f); // the strip's start
    QCOMPARE(scene.Box.Max[0], 3.0f);  // the points
    QCOMPARE(scene.Box.Max[1], 1.5f);  // the strip's end
    TMessageBoxRecorder boxes;
    press(w, "Ctrl+I");
    QVERIFY(QTest::qWaitFor([&] { return !boxes.Boxes.isEmpty(); }, 3000));
    const QStringList lines = boxes.Boxes[0].Detail.split('\n');
    QVERIFY2(lines.contains("Triangles: 2") && lines.contains("Points beside: 3") &&
                 lines.contains("Lines beside: 2"),
             qPrintable(lines.join(" | ")));
}

namespace {

QString writeCube(const QTemporaryDir& dir, bool open = false) {
    const QString path = dir.filePath(open ? "box.3mf" : "cube.3mf");
    const std::string bytes = HundredMillimetreCube(open);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return {};
    return path;
}

void wheel(TMain& w, int delta, Qt::KeyboardModifiers keys) {
    const QPointF at(100, 100);
    QWheelEvent turn(at, Viewport(w)->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                     keys, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewport(w), &turn);
}

} // namespace

// View > Section in the viewer: placed by its items, moved by its keys and
// Ctrl with the wheel, its measures on the status bar, its cap drawn and
// picked, flipped, saved, and gone with Off; axes and grid off at first.
void TestCommands::sectionInTheViewer() {
    QTemporaryDir dir;
    const QString cube = writeCube(dir);
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(cube);
    QTRY_VERIFY(StatusText(w).startsWith("Loaded 12 triangles"));
    const TScene first = TMainInspector::Scene(w);
    QVERIFY(!first.Section.On && !first.Axes && !first.Grid);
    press(w, "7"); // from above
    press(w, "Shift+Z");
    QCOMPARE(StatusText(w), QStringLiteral("Section at z = 0 mm: 1 loop, perimeter 400 mm, "
                                           "area 10,000 mm\u00b2"));
    QVERIFY(Action(w, "mViewSectionZ")->isChecked());
    const QImage capped = frameOf(w);
    const QPoint middle = capped.rect().center();
    QVERIFY(NearGrey(capped.pixelColor(middle), 112, 2));
    press(w, "]");
    QVERIFY(StatusText(w).startsWith("Section at z = 1 mm: 1 loop"));
    wheel(w, 240, Qt::ControlModifier); // two notches
    QVERIFY(StatusText(w).startsWith("Section at z = 3 mm: 1 loop"));
    const float distance = TMainInspector::Scene(w).Distance;
    wheel(w, -120, Qt::ControlModifier);
    QVERIFY(StatusText(w).startsWith("Section at z = 2 mm: 1 loop"));
    QCOMPARE(float(TMainInspector::Scene(w).Distance), distance); // the view stays

    // Placed by a typed offset, and back.
    const auto typeOffset = [&](double offset) {
        OnNextModal([offset](QWidget* modal) {
            if (auto* typed = qobject_cast<QInputDialog*>(modal)) {
                typed->setDoubleValue(offset);
                typed->accept();
            }
        });
        Action(w, "mViewSectionOffset")->trigger();
    };
    typeOffset(12.5);
    QVERIFY(StatusText(w).startsWith("Section at z = 12.5 mm: 1 loop"));
    typeOffset(2);
    QVERIFY(StatusText(w).startsWith("Section at z = 2 mm: 1 loop"));

    // Measure picks the cap, not the top face above it, and snaps to the
    // outline's corners.
    press(w, "M");
    click(w, middle);
    const QList<double> picked = numbersIn(StatusText(w));
    QVERIFY2(picked.size() >= 4 && std::abs(picked[3] - 2) < 1e-6, qPrintable(StatusText(w)));
    const double corner[3] = {50, 50, 2};
    const std::optional<std::array<double, 2>> at = PixelOf(TMainInspector::Scene(w), corner);
    QVERIFY(at);
    click(w, QPoint(int((*at)[0]) - 3, int((*at)[1]) + 3));
    QVERIFY2(StatusText(w).contains("and (50, 50, 2)"), qPrintable(StatusText(w)));
    press(w, "M");

    // Flipped: the part below goes, and from above the top face shows.
    press(w, "Shift+F");
    QVERIFY(StatusText(w).startsWith("Section at z = 2 mm: 1 loop"));
    QVERIFY(!NearGrey(frameOf(w).pixelColor(middle), 112, 6));

    // Saved as SVG, whole.
    const QString svg = dir.filePath("cut.svg");
    ChooseInNextDialog(svg);
    press(w, "Ctrl+Shift+S");
    QCOMPARE(StatusText(w), "Saved the section to " + svg);
    QFile saved(svg);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().contains("viewBox=\"-50 -50 100 100\""));

    // Across x from the front, its outline dragged to the right: the
    // plane follows the pointer.
    press(w, "1");
    press(w, "Shift+X");
    QVERIFY(StatusText(w).startsWith("Section at x = 0 mm: 1 loop"));
    const double rim[3] = {0, -50, 30};
    const std::optional<std::array<double, 2>> grip = PixelOf(TMainInspector::Scene(w), rim);
    QVERIFY(grip);
    const QPoint from{int((*grip)[0]), int((*grip)[1])};
    QTest::mousePress(Viewport(w), Qt::LeftButton, {}, from);
    QTest::mouseMove(Viewport(w), from + QPoint(20, 0));
    QTest::mouseRelease(Viewport(w), Qt::LeftButton, {}, from + QPoint(20, 0));
    const QList<double> dragged = numbersIn(StatusText(w));
    QVERIFY2(!dragged.isEmpty() && dragged[0] > 5 && dragged[0] < 30, qPrintable(StatusText(w)));
    QCOMPARE(float(TMainInspector::Scene(w).RotY), 0.0f); // not turned

    press(w, "Shift+C");
    QCOMPARE(StatusText(w), QStringLiteral("Section off"));
    QVERIFY(!TMainInspector::Scene(w).Section.On);
    QVERIFY(Action(w, "mViewSectionOff")->isChecked());

    // An open box shows its inside, and says so in its loops.
    w.LoadFile(writeCube(dir, true));
    QTRY_VERIFY(StatusText(w).startsWith("Loaded 10 triangles"));
    press(w, "Shift+X");
    QCOMPARE(StatusText(w), QStringLiteral("Section at x = 0 mm: 1 loop (1 open), perimeter "
                                           "300 mm, area 0 mm\u00b2"));

    // Axes and grid on; a KRV file opens without them, and without the section.
    press(w, "X");
    press(w, "G");
    QCOMPARE(StatusText(w), QStringLiteral("Grid: squares of 10 mm"));
    QVERIFY(TMainInspector::Scene(w).Axes && TMainInspector::Scene(w).Grid);
    w.LoadFile(WriteModel(dir, "cube.krv", MakeCube()));
    QTRY_VERIFY(StatusText(w).startsWith("Loaded 12 triangles"));
    const TScene krv = TMainInspector::Scene(w);
    QVERIFY(!krv.Axes && !krv.Grid && !krv.Section.On);
    QVERIFY(!Action(w, "mViewAxes")->isChecked() && Action(w, "mViewSectionOff")->isChecked());
}

// Help > Keys and Mouse lists every shortcut the window's actions have, as
// they have them, and the mouse's gestures.
void TestCommands::keysAndMouseFromTheMenus() {
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    QString shown;
    OnNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->informativeText();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    press(w, "F1");
    QVERIFY(!shown.isEmpty());
    int actions = 0;
    for (const QAction* action : w.findChildren<QAction*>()) {
        if (action->shortcut().isEmpty())
            continue;
        ++actions;
        const QString keys = action->shortcut().toString(QKeySequence::NativeText).toHtmlEscaped();
        const QString name = action->text().remove('&').toHtmlEscaped();
        QVERIFY2(shown.contains("<td>" + keys + "</td><td>") && shown.contains(name),
                 qPrintable(action->objectName()));
    }
    QVERIFY(actions > 40);
    for (const char* gesture : {"Left drag", "Wheel", "Ctrl + wheel", "Left drag on the section"})
        QVERIFY2(shown.contains(gesture), gesture);
}

// Save Picture asks for a size (the viewport's at first) and a transparent
// background: the same view drawn at that size.
void TestCommands::picturesAtAnySize() {
    QTemporaryDir dir;
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    w.LoadFile(writeCube(dir));
    QTRY_VERIFY(StatusText(w).startsWith("Loaded 12 triangles"));
    const QImage shown = frameOf(w).convertToFormat(QImage::Format_RGB888);
    const auto save = [&](const QString& name, QSize size, bool transparent) {
        const QString path = dir.filePath(name);
        QSize offered;
        ChooseInNextDialog(path, [&](QFileDialog* d) {
            auto* width = d->findChild<QSpinBox*>("PictureWidth");
            auto* height = d->findChild<QSpinBox*>("PictureHeight");
            offered = QSize(width->value(), height->value());
            width->setValue(size.width());
            height->setValue(size.height());
            d->findChild<QCheckBox*>("PictureTransparent")->setChecked(transparent);
        });
        press(w, "Ctrl+S");
        return std::pair{QImage(path), offered};
    };
    const auto [large, offered] = save("large.png", {2000, 1500}, false);
    QCOMPARE(offered, shown.size());
    QCOMPARE(large.size(), QSize(2000, 1500));
    QVERIFY(StatusText(w).startsWith("Saved 2000 x 1500 picture to "));
    // Twice the viewport, halved: the view as shown, but for its edges.
    const QImage twice = save("twice.png", shown.size() * 2, false).first;
    const QImage halved = twice.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB888);
    int differ = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor a = shown.pixelColor(x, y), b = halved.pixelColor(x, y);
            differ += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) > 24;
        }
    QVERIFY2(differ < shown.width() * shown.height() / 100, qPrintable(QString::number(differ)));
    const QImage clear = save("clear.png", shown.size(), true).first;
    QVERIFY(clear.hasAlphaChannel());
    QCOMPARE(clear.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(clear.pixelColor(clear.rect().center()).alpha(), 255);
}

// A STEP part in the viewer: opened standing on z, fitted and lit on both
// sides, its lengths in millimetres, Model Information telling its B-rep
// beside its mesh: one closed solid, its exact volume (a 100 x 60 x 20 mm
// plate less a hole of 20 mm across: 120,000 - 2,000 pi) and its name.
void TestCommands::cadModelInViewer() {
    QTemporaryDir dir;
    QProcess make;
    make.start(KRV_MAKE_CAD_FILES, {dir.path()});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
    TMain w;
    QVERIFY(ShowAndWait(w) && activate(w));
    const QString plate = dir.filePath("plate.step");
    w.LoadFile(plate);
    QTRY_VERIFY2(StatusText(w).startsWith("Loaded ") && StatusText(w).endsWith(" from " + plate),
                 qPrintable(StatusText(w)));
    QVERIFY(Action(w, "mViewZUp")->isChecked() && Action(w, "mViewLightBothSides")->isChecked());
    QString info;
    OnNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            info = box->informativeText();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    press(w, "Ctrl+I");
    QVERIFY2(info.contains("\nB-rep: 1 solid (1 closed), 7 faces, 15 edges, 1 part placed\n"),
             qPrintable(info));
    const QRegularExpressionMatch volume =
        QRegularExpression("\nB-rep volume: ([0-9.e+]+) \\(exact").match(info);
    QVERIFY2(volume.hasMatch(), qPrintable(info));
    QVERIFY2(std::abs(volume.captured(1).toDouble() / (120000 - 2000 * M_PI) - 1) < 1e-9,
             qPrintable(volume.captured(1)));
    QVERIFY(info.contains("\nParts: Plate"));
    // Its mesh's own volume differs from the exact one by the tessellation.
    const QRegularExpressionMatch mesh = QRegularExpression("\nVolume: ([0-9.e+]+)").match(info);
    QVERIFY(mesh.hasMatch());
    QVERIFY(std::abs(mesh.captured(1).toDouble() / volume.captured(1).toDouble() - 1) < 1e-3);
    // Measured in millimetres: the plate's top corners, 100 mm apart.
    press(w, "7");
    press(w, "M");
    const auto pixel = [&](double x, double y) {
        const double corner[3] = {x, y, 20};
        const std::optional<std::array<double, 2>> at = PixelOf(TMainInspector::Scene(w), corner);
        return at ? QPoint(int((*at)[0]), int((*at)[1])) : QPoint();
    };
    click(w, pixel(0, 60) + QPoint(3, 3));
    click(w, pixel(100, 60) + QPoint(-3, 3));
    QVERIFY2(StatusText(w).startsWith("Distance 100 mm between "), qPrintable(StatusText(w)));

    // A damaged STEP file: the box says why in one line, the plate stays.
    const QString damaged = dir.filePath("damaged.step");
    {
        QFile whole(plate), cut(damaged);
        QVERIFY(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(whole.size() / 3).replace("#1", "#*"));
    }
    QString said, why;
    OnNextModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            said = box->text(), why = box->informativeText();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    w.LoadFile(damaged);
    QTRY_COMPARE(said, "Error loading " + damaged);
    QCOMPARE(why, QStringLiteral("it is not a STEP file Open CASCADE reads"));
    QVERIFY(TMainInspector::Faces(w).Length() > 100); // the plate's
}

#include "tst_commands.moc"
