// Opening KRV files through the main window: the texts, the boxes, the model
// and the view after every outcome, and the open-file dialog.
#include "MeshText.h"
#include "ModelFiles.h"
#include "TestSupport.h"
#include "app/Viewer.h"
#include "model/ViewFraming.h"
#include "samples/ModelFolder.h"
#include "samples/SampleModels.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <charconv>
#include <cstdio>
#include <cstring>

#include <GL/gl.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string header(std::uint32_t count, const char* magic = "KRV!") {
    std::string s(magic, 4);
    const std::uint32_t format = 0;
    s.append(reinterpret_cast<const char*>(&format), 4);
    s.append(reinterpret_cast<const char*>(&count), 4);
    return s;
}

std::string faceBytes(const std::vector<TFace>& faces) {
    return {reinterpret_cast<const char*>(faces.data()), faces.size() * sizeof(TFace)};
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const std::string& bytes) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) < 0)
        return {};
    return f.fileName();
}

} // namespace

class TestLoading : public QObject {
    Q_OBJECT

private slots:
    void severalModels();
    void modelsPanelIsWhatIsDrawn_data();
    void modelsPanelIsWhatIsDrawn();
    void heldUpOverTime();
    void indexFollowsTheModel();
    void solidFramesOnAllProcessors();
    void outcomes_data();
    void outcomes();
    void sameFileTwiceAndClosedAfter();
    void lockedFileFailsToOpen();
    void drawnInEveryMode();
    void openDialog();
    void dialogsStartWhereTheFilesAre();
    void cancelChangesNothing();
    void droppedFiles_data();
    void droppedFiles();
    void commandLine_data();
    void commandLine();
    void importsEveryFormat_data();
    void importsEveryFormat();
    void importFailures_data();
    void importFailures();
    void importCancelled();
    void cancelLeavesTheProcessIdle();
    void newerRequestWins();
};

void TestLoading::outcomes_data() {
    QTest::addColumn<QString>("kind");   // what the chosen name holds
    QTest::addColumn<QString>("status"); // %1 is the path
    QTest::addColumn<QString>("box");    // empty: no box
    QTest::addColumn<int>("faces");      // -1: the previous model stays
    QTest::addColumn<bool>("keepsRotation");

    QTest::newRow("one face") << "one"
                              << "Loaded 1 triangles from %1"
                              << "" << 1 << false;
    QTest::newRow("empty model") << "empty"
                                 << "Loaded 0 triangles from %1"
                                 << "" << 0 << false;
    QTest::newRow("trailing bytes") << "trailing"
                                    << "Loaded 1 triangles from %1"
                                    << "" << 1 << false;
    QTest::newRow("missing file") << "missing"
                                  << "Failed to load %1"
                                  << "Failed to open %1" << -1 << true;
    QTest::newRow("a folder") << "folder"
                              << "Failed to load %1"
                              << "Failed to open %1" << -1 << true;
    // Opening it would wait for a writer for good.
    QTest::newRow("a FIFO") << "fifo"
                            << "Failed to load %1"
                            << "Failed to open %1" << -1 << true;
    QTest::newRow("wrong magic") << "magic"
                                 << "Failed to load %1"
                                 << "Error loading %1" << -1 << false;
    QTest::newRow("count 4294967295") << "huge"
                                      << "Failed to load %1"
                                      << "Error loading %1" << -1 << false;
    QTest::newRow("cut inside the faces") << "cut"
                                          << "Failed to load %1"
                                          << "Error loading %1" << -1 << false;
}

void TestLoading::outcomes() {
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(QString, box);
    QFETCH(int, faces);
    QFETCH(bool, keepsRotation);

    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const std::vector<TFace> cube = MakeCube();
    {
        TMessageBoxRecorder none;
        w.LoadFile(WriteModel(dir, "cube.krv", cube));
        QCOMPARE(none.Boxes.size(), 0);
    }
    // The user has turned and moved the cube.
    TMainInspector::RotX(w) = 30;
    TMainInspector::RotY(w) = 40;
    TMainInspector::Distance(w) = 9;

    const std::vector<TFace> one = {cube[3]};
    QString path = dir.filePath("model.krv");
    if (kind == "one")
        path = writeFile(dir, "model.krv", header(1) + faceBytes(one));
    else if (kind == "empty")
        path = writeFile(dir, "model.krv", header(0));
    else if (kind == "trailing")
        path = writeFile(dir, "model.krv", header(1) + faceBytes(one) + "more bytes");
    else if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir("model.krv"));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "magic")
        path = writeFile(dir, "model.krv", header(1, "KRX!") + faceBytes(one));
    else if (kind == "huge")
        path = writeFile(dir, "model.krv", header(4294967295u) + faceBytes(one));
    else if (kind == "cut")
        path = writeFile(dir, "model.krv", header(2) + faceBytes(cube).substr(0, 150));
    QVERIFY(!path.isEmpty());

    TMessageBoxRecorder boxes;
    w.LoadFile(path);
    QCOMPARE(StatusText(w), status.arg(path));
    QCOMPARE(boxes.Texts(), box.isEmpty() ? QStringList() : QStringList{box.arg(path)});
    for (const TBoxSeen& b : boxes.Boxes) {
        QCOMPARE(b.Title, QStringLiteral("KRV Viewer"));
        QCOMPARE(b.Icon, QMessageBox::NoIcon);
    }

    const TFaceArray& model = TMainInspector::Faces(w);
    if (faces >= 0) {
        QCOMPARE(model.Length(), faces);
        if (faces == 1)
            QCOMPARE(std::memcmp(model.data(), one.data(), sizeof(TFace)), 0);
    } else {
        QCOMPARE(model.Length(), 12);
        QCOMPARE(std::memcmp(model.data(), cube.data(), 12 * sizeof(TFace)), 0);
    }
    if (keepsRotation) {
        QCOMPARE(TMainInspector::RotX(w), 30.0f);
        QCOMPARE(TMainInspector::RotY(w), 40.0f);
        QCOMPARE(TMainInspector::Distance(w), 9.0f);
    } else { // framed anew for whatever model is held now
        QCOMPARE(TMainInspector::RotX(w), 0.0f);
        QCOMPARE(TMainInspector::RotY(w), 0.0f);
        QCOMPARE(TMainInspector::Distance(w),
                 FrameView({model.data(), std::size_t(model.Length())}).Distance);
    }
}

// Several models in one window: added by File > Add Model and by a drop
// with Ctrl held, each drawn, all framed together, and measured across;
// File > Open replaces them all with the one file.
void TestLoading::severalModels() {
    QTemporaryDir dir;
    const QString left = WriteModel(dir, "left.krv", Scaled(Square(), 1, -2)),
                  right = WriteModel(dir, "right.krv", Scaled(Square(), 1, 2)),
                  above = WriteModel(dir, "above.krv", Scaled(Square(), 1, 0, 3));
    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(left);
    Action(w, "mViewSolidUnlit")->trigger();
    // White where each square's middle is drawn, and nothing cut off.
    const auto drawn = [&](std::initializer_list<std::array<double, 3>> middles) {
        QTest::qWait(60);
        const QImage frame = Viewport(w)->grabFramebuffer();
        const TScene scene = TMainInspector::Scene(w);
        for (const auto& middle : middles) {
            const auto at = PixelOf(scene, middle.data());
            if (!at || !Near(frame.pixelColor(int((*at)[0]), int((*at)[1])), 255, 255, 255, 0))
                return false;
        }
        return BackgroundAllRound(frame);
    };
    ChooseInNextDialog(right);
    Action(w, "mFileAddModel")->trigger();
    QTRY_COMPARE(StatusText(w), "Loaded 2 triangles from " + right);
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(2));
    QVERIFY(drawn({{-2, 0, 0}, {2, 0, 0}}));

    // A pick finds either model; near a corner, the corner.
    Action(w, "mViewMeasure")->trigger();
    const auto near = [&](double x, double y, QPoint inward) {
        const double corner[3] = {x, y, 0};
        const auto at = PixelOf(TMainInspector::Scene(w), corner);
        return at ? QPoint(int((*at)[0]), int((*at)[1])) + inward : QPoint();
    };
    QTest::mouseClick(Viewport(w), Qt::LeftButton, {}, near(-1, 1, {-3, 3}));
    QTest::mouseClick(Viewport(w), Qt::LeftButton, {}, near(1, 1, {3, 3}));
    QCOMPARE(StatusText(w), QStringLiteral("Distance 2 between (-1, 1, 0) in left.krv and "
                                           "(1, 1, 0) in right.krv"));
    Action(w, "mViewMeasure")->trigger();

    // The Models panel shows itself for the second model, a row each; a
    // model unchecked there is not drawn, and checked again, it is.
    auto* list = w.findChild<QListWidget*>("ModelsList");
    QTRY_VERIFY(w.findChild<QDockWidget*>("ModelsDock")->isVisible());
    QVERIFY(Action(w, "mViewModels")->isChecked());
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("left.krv (2 triangles)"));
    QCOMPARE(list->item(1)->checkState(), Qt::Checked);
    list->item(0)->setCheckState(Qt::Unchecked);
    QVERIFY(!drawn({{-2, 0, 0}}) && drawn({{2, 0, 0}}));
    list->item(0)->setCheckState(Qt::Checked);
    QVERIFY(drawn({{-2, 0, 0}, {2, 0, 0}}));

    // A drop with Ctrl adds; the frame takes in all three.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(above)});
    const QPoint at = Viewport(w)->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(&w, &drop);
    QTRY_COMPARE(StatusText(w), "Loaded 2 triangles from " + above);
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(3));
    QVERIFY(drawn({{-2, 0, 0}, {2, 0, 0}, {0, 3, 0}}));

    // Delete in the panel removes the model chosen there.
    QCOMPARE(list->count(), 3);
    list->setCurrentRow(2);
    Action(w, "mModelsRemove")->trigger();
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(2));
    QCOMPARE(list->count(), 2);
    QVERIFY(!drawn({{0, 3, 0}}) && drawn({{-2, 0, 0}, {2, 0, 0}}));

    // Open: the one file alone.
    w.LoadFile(right);
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(1));
    QTest::qWait(60);
    const QImage frame = Viewport(w)->grabFramebuffer();
    QVERIFY(Near(frame.pixelColor(frame.width() / 2, frame.height() / 2), 255, 255, 255, 0));
    const double leftMiddle[3] = {-2, 0, 0};
    const auto leftAt = PixelOf(TMainInspector::Scene(w), leftMiddle);
    QVERIFY(!leftAt || (*leftAt)[0] < 0 ||
            IsBackground(frame.pixelColor(int((*leftAt)[0]), int((*leftAt)[1]))));
}

void TestLoading::modelsPanelIsWhatIsDrawn_data() {
    QTest::addColumn<QString>("act");
    QTest::newRow("a lone model unchecked") << "lone";
    QTest::newRow("the shown one of two deleted") << "delete";
    QTest::newRow("the hidden one of two reloaded") << "reload";
}

// What is checked in the Models panel is what is drawn: a lone model
// unchecked is not drawn; deleting the shown model of two does not bring
// the hidden one back (nor leaves the deleted file named on the status
// bar); a hidden model read again stays hidden.
void TestLoading::modelsPanelIsWhatIsDrawn() {
    QFETCH(QString, act);
    QTemporaryDir dir;
    const QString left = WriteModel(dir, "left.krv", Scaled(Square(), 1, -2)),
                  right = WriteModel(dir, "right.krv", Scaled(Square(), 1, 2));
    TMain w;
    QVERIFY(ShowAndWait(w));
    Action(w, "mViewSolidUnlit")->trigger();
    auto* list = w.findChild<QListWidget*>("ModelsList");
    // Whether the window's own last frame shows the square about (x, 0, 0).
    const auto shows = [&](double x) {
        QTest::qWait(100);
        const QImage frame = ShownFrame(Viewport(w));
        const double middle[3] = {x, 0, 0};
        const auto at = PixelOf(TMainInspector::Scene(w), middle);
        return at && Near(frame.pixelColor(int((*at)[0]), int((*at)[1])), 255, 255, 255, 0);
    };
    w.LoadFile(left);
    if (act == "lone") {
        Action(w, "mViewModels")->setChecked(true);
        QCOMPARE(list->count(), 1);
        QVERIFY(shows(-2));
        list->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(!shows(-2));
        QVERIFY(BackgroundAllRound(ShownFrame(Viewport(w))));
        list->item(0)->setCheckState(Qt::Checked);
        QVERIFY(shows(-2));
        return;
    }
    w.AddFile(right);
    QCOMPARE(list->count(), 2);
    QVERIFY(shows(-2) && shows(2));
    if (act == "delete") {
        list->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(!shows(-2) && shows(2));
        list->setCurrentRow(1);
        Action(w, "mModelsRemove")->trigger();
        QCOMPARE(TMainInspector::ModelCount(w), std::size_t(1));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);
        QVERIFY(!shows(-2) && !shows(2));
        QVERIFY2(!StatusText(w).contains("right.krv"), qPrintable(StatusText(w)));
        return;
    }
    list->setCurrentRow(1);
    list->item(1)->setCheckState(Qt::Unchecked);
    QVERIFY(shows(-2) && !shows(2));
    Action(w, "mFileReload")->trigger();
    QCOMPARE(StatusText(w), "Loaded 2 triangles from " + right);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QVERIFY(shows(-2) && !shows(2));
}

// The short form of bench/krv-soak: a folder of every format opened one
// after another with Next File and added with Add Model, twice each, and a
// model rewritten in bursts under Reload When Changed. Every model opens,
// and the OpenGL objects alive in the viewport's context after each round
// are those after the first: nothing a model made is left behind.
void TestLoading::heldUpOverTime() {
    QTemporaryDir dir;
    const QStringList files = MakeModelFolder(dir.path(), 10);
    TMain w;
    QVERIFY(ShowAndWait(w));
    const auto loaded = [&](const QString& file) {
        return QTest::qWaitFor(
            [&] {
                return StatusText(w).startsWith("Loaded ") &&
                       StatusText(w).endsWith(QFileInfo(file).fileName());
            },
            30'000);
    };
    const auto objects = [&] {
        QTest::qWait(100); // the last index build
        return Viewport(w)->MakeCurrent() ? LiveGlObjects(4096) : 0;
    };
    w.LoadFile(files.first());
    QVERIFY(loaded(files.first()));
    std::vector<std::size_t> rounds;
    for (int round = 0; round < 4; ++round) {
        if (round < 2) {
            for (qsizetype k = 1; k <= files.size(); ++k) {
                Action(w, "mFileNext")->trigger();
                QVERIFY2(loaded(files[k % files.size()]), qPrintable(StatusText(w)));
            }
        } else {
            for (qsizetype k = 1; k < files.size(); ++k) {
                w.AddFile(files[k]);
                QVERIFY2(loaded(files[k]), qPrintable(StatusText(w)));
            }
            QCOMPARE(TMainInspector::ModelCount(w), std::size_t(files.size()));
            w.LoadFile(files.first());
            QVERIFY(loaded(files.first()));
            QCOMPARE(TMainInspector::ModelCount(w), std::size_t(1));
        }
        rounds.push_back(objects());
    }
    QCOMPARE(rounds, std::vector<std::size_t>(4, rounds.front()));

    // Rewritten in bursts of four writes, 0.1 s apart, a pause after each:
    // each burst is read once it stops, and what the model held goes.
    const QString changing = dir.filePath("changing.krv");
    WriteKrvFile(QFile::encodeName(changing).toStdString(), MakeTorus(30, 15));
    w.LoadFile(changing);
    QVERIFY(loaded(changing));
    const std::size_t before = objects();
    int reads = 0;
    connect(w.findChild<QStatusBar*>("StatusBar1"), &QStatusBar::messageChanged, &w,
            [&](const QString& text) { reads += text.startsWith("Loaded "); });
    for (int burst = 0; burst < 4; ++burst) {
        for (int write = 0; write < 4; ++write) {
            WriteKrvFile(QFile::encodeName(changing).toStdString(),
                         MakeTorus(20 + 10 * write + burst, 10 + burst));
            QTest::qWait(100);
        }
        QTest::qWait(700);
    }
    QVERIFY2(reads >= 3, qPrintable(QString::number(reads)));
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(1));
    QCOMPARE(objects(), before);
}

// The index over the corners is built after each load, off the window's
// thread, and belongs to its model: a newer load drops it (and a build
// still running), a failed load keeps it, and frames look the same before
// and after it is there. Buffer objects, forced here as on a hardware
// renderer, go and come with it.
void TestLoading::indexFollowsTheModel() {
    TMainInspector::AlwaysUseBuffers(true);
    const auto restore = qScopeGuard([] { TMainInspector::AlwaysUseBuffers(false); });
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString big = WriteModel(dir, "big.krv", MakeTorus(1000, 1000));
    const QString cube = WriteModel(dir, "cube.krv", MakeCube());
    const QString bad = writeFile(dir, "bad.krv", header(1, "KRX!"));
    const auto indexed = [&w](std::size_t faces) {
        return QTest::qWaitFor(
            [&] {
                const TCornerIndex* index = TMainInspector::Index(w);
                return index != nullptr && index->Faces() == faces;
            },
            20000);
    };

    // A second load while the first one's index is being built (it starts
    // once the first frame of the model is out).
    w.LoadFile(big);
    QVERIFY(QTest::qWaitFor([&w] { return TMainInspector::IndexBuilding(w); }, 20000));
    w.LoadFile(cube);
    QVERIFY(indexed(12));
    QTest::qWait(300); // a late result for the big model would land by now
    QCOMPARE(TMainInspector::Index(w)->Faces(), std::size_t(12));
    QCOMPARE(TMainInspector::Index(w)->Distinct(), std::size_t(24)); // four corners a side
    QVERIFY(!TMainInspector::Buffers(w).Empty());
    const std::uint32_t oldBuffer = TMainInspector::Buffers(w).Vertices(0);

    TMessageBoxRecorder boxes;
    w.LoadFile(bad);
    QCOMPARE(TMainInspector::Index(w)->Faces(), std::size_t(12));
    QVERIFY(!TMainInspector::Buffers(w).Empty());

    w.LoadFile(big);
    QCOMPARE(TMainInspector::Index(w), nullptr);
    QVERIFY(TMainInspector::Buffers(w).Empty());
    QVERIFY(Viewport(w)->MakeCurrent());
    QVERIFY(!glIsBuffer(oldBuffer));
    TMainInspector::RotX(w) = -40;
    const QImage before = Viewport(w)->grabFramebuffer();
    QVERIFY(indexed(2'000'000));
    QCOMPARE(Viewport(w)->grabFramebuffer(), before);

    // Closing while a build runs stops it.
    w.LoadFile(big);
    QVERIFY(QTest::qWaitFor([&w] { return TMainInspector::IndexBuilding(w); }, 20000));
    QElapsedTimer clock;
    clock.start();
    w.close();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

// A large model's frames, drawn in shares on all processors once the index
// is there, are the frames drawn in order, in every mode, textured or not.
// An index that arrives once the window has closed starts nothing.
void TestLoading::solidFramesOnAllProcessors() {
    if (QThread::idealThreadCount() < 2)
        QSKIP("one processor: frames are drawn in order");
    TMainInspector::SplitFromFaces(1000);
    const auto restore = qScopeGuard([] { TMainInspector::SplitFromFaces(200'000); });
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    // Read ahead, as the command line's file is; its first frame already in shares.
    const QString torus = WriteModel(dir, "torus.krv", MakeTorus(60, 30));
    w.PreloadFile(torus);
    w.LoadFile(torus);
    QCOMPARE(StatusText(w), "Loaded 3600 triangles from " + torus);
    QVERIFY(TMainInspector::Index(w) != nullptr);
    QVERIFY(TMainInspector::Splitting(w));
    TMainInspector::RotX(w) = -50;
    TMainInspector::RotY(w) = 20;
    QList<QImage> inOrder;
    const QString picture = dir.filePath("checker.ppm");
    {
        QFile file(picture);
        const std::string ppm = MakeCheckerPpm(64);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ppm.data(), qint64(ppm.size())) > 0);
    }
    const auto frames = [&] {
        QList<QImage> shown;
        for (const bool textured : {false, true}) {
            if (textured) {
                ChooseInNextDialog(picture);
                Action(w, "mFileOpenTexture")->trigger();
            } else {
                Action(w, "mFileRemoveTexture")->trigger();
            }
            for (const char* item : {"mViewSolidLit", "mViewSolidUnlit", "mViewWireframeOnly",
                                     "mViewWireframeOverlay"}) {
                Action(w, item)->trigger();
                shown << Viewport(w)->grabFramebuffer();
            }
        }
        return shown;
    };
    QVERIFY(QTest::qWaitFor([&w] { return TMainInspector::Index(w) != nullptr; }, 20000));
    QVERIFY(TMainInspector::Splitting(w));
    const QList<QImage> split = frames();
    const float distance = TMainInspector::Distance(w), centerX = TMainInspector::CenterX(w),
                centerY = TMainInspector::CenterY(w);

    // A second model through the first: both in shares, each share a part
    // of each, as drawn in order.
    std::vector<TFace> moved = MakeTorus(40, 20);
    for (TFace& face : moved)
        for (TFaceVertex& v : face.Vertices)
            v.Position.x += 0.5f;
    w.AddFile(WriteModel(dir, "moved.krv", moved));
    QVERIFY(QTest::qWaitFor([&w] { return TMainInspector::Splitting(w); }, 20000));
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(2));
    const QList<QImage> splitTwo = frames();
    TMainInspector::DrawInOrder(w);
    QVERIFY(!TMainInspector::Splitting(w));
    QCOMPARE(splitTwo, frames());

    // The first model alone again, in its view, in order.
    Action(w, "mModelsRemove")->trigger();
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(1));
    Action(w, "mViewModels")->trigger(); // the panel hidden: the viewport as it was
    QTRY_COMPARE(Viewport(w)->width(), split.first().width());
    TMainInspector::Distance(w) = distance;
    TMainInspector::CenterX(w) = centerX;
    TMainInspector::CenterY(w) = centerY;
    inOrder = frames();
    QCOMPARE(split, inOrder);

    w.close();
    TMainInspector::DeliverIndex(w);
    QVERIFY(!TMainInspector::Helpers(w));
}

void TestLoading::sameFileTwiceAndClosedAfter() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString path = WriteModel(dir, "torus.krv", MakeTorus(8, 4));
    TMessageBoxRecorder boxes;
    for (int i = 0; i < 2; ++i) {
        w.LoadFile(path);
        QCOMPARE(StatusText(w), QStringLiteral("Loaded 64 triangles from ") + path);
        // Closed again: another program can take the file at once.
        const int other = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QCOMPARE(flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
    QCOMPARE(boxes.Boxes.size(), 0);
}

void TestLoading::lockedFileFailsToOpen() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString path = WriteModel(dir, "cube.krv", MakeCube());
    // Another program is writing the file and holds a lock on it.
    const int writer = ::open(QFile::encodeName(path).constData(), O_RDWR);
    QCOMPARE(flock(writer, LOCK_EX), 0);
    TMessageBoxRecorder boxes;
    w.LoadFile(path);
    ::close(writer);
    QCOMPARE(StatusText(w), QStringLiteral("Failed to load ") + path);
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("Failed to open ") + path});
    QCOMPARE(TMainInspector::Faces(w).Length(), 0);
}

void TestLoading::drawnInEveryMode() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    w.LoadFile(WriteModel(dir, "torus.krv", MakeTorus(24, 12)));
    TMainInspector::RotX(w) = -60;
    for (const char* item :
         {"mViewSolidLit", "mViewSolidUnlit", "mViewWireframeOnly", "mViewWireframeOverlay"}) {
        Action(w, item)->trigger();
        const QImage frame = Viewport(w)->grabFramebuffer();
        const int model = CountPixels(frame, [](QColor c) { return !Near(c, 26, 51, 76, 2); });
        QVERIFY2(model > 5000, item); // the framed torus fills a good part of the viewport
    }
}

void TestLoading::openDialog() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString path = WriteModel(dir, "cube.krv", MakeCube());
    QStringList seen;
    ChooseInNextDialog(path, [&](QFileDialog* dialog) {
        seen << dialog->objectName() << dialog->windowTitle() << dialog->defaultSuffix()
             << dialog->nameFilters() << dialog->selectedNameFilter();
        seen << (dialog->fileMode() == QFileDialog::ExistingFile ? "must exist" : "any");
    });
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keySequence(&w, QKeySequence("Ctrl+O"));
    QCOMPARE(seen,
             (QStringList{"OpenDialog1", "Open KRV File", "krv", "Keyed Raw Vertex Files (*.krv)",
                          "Mesh Files (*.krv *.ply *.stl *.obj *.gltf *.glb *.dae *.3ds *.x3d "
                          "*.3mf *.off *.wrl *.wrz *.xyz *.pts *.txt *.csv *.pcd *.las *.laz "
                          "*.step *.stp *.iges *.igs *.brep)",
                          "All Files (*.*)", "Keyed Raw Vertex Files (*.krv)", "must exist"}));
    QCOMPARE(StatusText(w), QStringLiteral("Loaded 12 triangles from ") + path);
    QCOMPARE(TMainInspector::Faces(w).Length(), 12);
}

// Open, Add Model, Open Texture and Save Picture start in the selected
// model's folder (where the program started, before any model); Open and
// Add Model with the filter of every format read for a model of another
// format than KRV, with the KRV filter for a KRV file.
void TestLoading::dialogsStartWhereTheFilesAre() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir stlDir, krvDir;
    const QString stl = stlDir.filePath("cube.stl");
    {
        QFile file(stl);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(TextStl(MakeCube())));
    }
    const QString krv = WriteModel(krvDir, "cube.krv", MakeCube());
    // Where the dialog of `item` starts, and with which filter.
    const auto start = [&](const char* item) {
        QString seen;
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            seen = dialog == nullptr ? QStringLiteral("no dialog")
                                     : dialog->directory().absolutePath() + " | " +
                                           dialog->selectedNameFilter().section(' ', 0, 1);
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        });
        Action(w, item)->trigger();
        return seen;
    };
    const QString here = QDir::currentPath();
    QCOMPARE(start("mFileOpen"), here + " | Keyed Raw");
    QVERIFY(start("mFileOpenTexture").startsWith(here + " | Graphic"));
    w.LoadFile(stl);
    QTRY_COMPARE(StatusText(w), "Loaded 12 triangles from " + stl);
    const QString stlFolder = QFileInfo(stl).absolutePath();
    QCOMPARE(start("mFileOpen"), stlFolder + " | Mesh Files");
    QCOMPARE(start("mFileAddModel"), stlFolder + " | Mesh Files");
    QVERIFY(start("mFileOpenTexture").startsWith(stlFolder + " | Graphic"));
    QVERIFY(start("mFileSavePicture").startsWith(stlFolder + " | PNG"));
    w.LoadFile(krv);
    QCOMPARE(start("mFileOpen"), QFileInfo(krv).absolutePath() + " | Keyed Raw");
}

void TestLoading::cancelChangesNothing() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString path = WriteModel(dir, "cube.krv", MakeCube());
    w.LoadFile(path);
    TMainInspector::RotX(w) = 12;
    const TScene before = TMainInspector::Scene(w);
    OnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    Action(w, "mFileOpen")->trigger();
    QVERIFY(TMainInspector::Scene(w) == before);
    QCOMPARE(StatusText(w), QStringLiteral("Loaded 12 triangles from ") + path);
}

void TestLoading::droppedFiles_data() {
    QTest::addColumn<QStringList>("urls"); // %1: a cube, %2: a bad file, %3: a torus
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("status"); // as File > Open leaves it
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("a model") << QStringList{"file://%1"} << true << "Loaded 12 triangles from %1"
                             << QStringList();
    QTest::newRow("several: the first") << QStringList{"file://%3", "file://%1"} << true
                                        << "Loaded 64 triangles from %3" << QStringList();
    QTest::newRow("a bad file") << QStringList{"file://%2"} << true << "Failed to load %2"
                                << QStringList{"Error loading %2"};
    QTest::newRow("not a local file")
        << QStringList{"https://example.com/cube.krv"} << false << "" << QStringList();
    QTest::newRow("no file at all") << QStringList() << false << "" << QStringList();
}

void TestLoading::droppedFiles() {
    QFETCH(QStringList, urls);
    QFETCH(bool, accepted);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);

    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString square = WriteModel(dir, "square.krv", Square()),
                  cube = WriteModel(dir, "cube.krv", MakeCube()),
                  torus = WriteModel(dir, "torus.krv", MakeTorus(8, 4)),
                  bad = writeFile(dir, "bad.krv", header(1, "KRX!"));
    const auto fill = [&](QString s) {
        return s.replace("%1", cube).replace("%2", bad).replace("%3", torus);
    };
    QMimeData data;
    QList<QUrl> list;
    for (const QString& url : urls)
        list << QUrl(fill(url));
    if (list.isEmpty())
        data.setText("some text");
    else
        data.setUrls(list);

    const QPoint at = Viewport(w)->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    if (!accepted)
        return;
    TMessageBoxRecorder recorder;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QVERIFY(drop.isAccepted());
    QTRY_COMPARE(StatusText(w), fill(status));
    for (QString& box : boxes)
        box = fill(box);
    QTRY_COMPARE(recorder.Texts(), boxes);
}

void TestLoading::commandLine_data() {
    QTest::addColumn<QStringList>("args"); // %1: a cube, %2: a missing file, %3: not a model
    QTest::addColumn<QString>("shown");
    QTest::newRow("a file") << QStringList{"%1"}
                            << "status: Loaded 12 triangles from %1\nfaces: 12\nboxes: \n";
    // The files after the first added beside it; the last one read is
    // selected.
    QTest::newRow("several files")
        << QStringList{"%1", "%4", "%1"}
        << "status: Loaded 12 triangles from %1\nfaces: 12\nboxes: \nmodels: 3\n";
    // As a file manager starts it for two files: the desktop entry's Exec
    // line with its field code for several files.
    QTest::newRow("the desktop entry's Exec line, two files")
        << QStringList{"%exec"} << "status: Loaded 2 triangles from %4\nfaces: 2\nboxes: \nmodels: 2\n";
    QTest::newRow("-- before the files") << QStringList{"--", "%1"}
                                         << "status: Loaded 12 triangles from %1\nfaces: 12\nboxes: \n";
    QTest::newRow("no file") << QStringList() << "status: \nfaces: 0\nboxes: \n";
    QTest::newRow("a missing file")
        << QStringList{"%2"} << "status: Failed to load %2\nfaces: 0\nboxes: Failed to open %2\n";
    QTest::newRow("a file that is no model")
        << QStringList{"%3"} << "status: Failed to load %3\nfaces: 0\nboxes: Error loading %3\n";
    QTest::newRow("Qt's own arguments first")
        << QStringList{"-platform", "xcb", "-style", "fusion", "%1"}
        << "status: Loaded 12 triangles from %1\nfaces: 12\nboxes: \n";
}

// The viewer started with a command line, in a child process.
void TestLoading::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString square = WriteModel(dir, "square.krv", Square()),
                  cube = WriteModel(dir, "cube.krv", MakeCube()),
                  missing = dir.filePath("none.krv"), notModel = dir.filePath("notes.krv");
    QFile notes(notModel);
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("just some notes\n") > 0);
    notes.close();
    const auto fill = [&](QString s) {
        return s.replace("%1", cube)
            .replace("%2", missing)
            .replace("%3", notModel)
            .replace("%4", square);
    };
    if (args == QStringList{"%exec"}) {
        QFile entry(KRV_DESKTOP_DIR "/krv-viewer.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        args.clear();
        for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n'))
            if (line.startsWith("Exec="))
                args = line.mid(5).split(' ', Qt::SkipEmptyParts).mid(1);
        QCOMPARE(args, QStringList{"%F"});
        args = QStringList{"%1", "%4"};
    }
    for (QString& arg : args)
        arg = fill(arg);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--viewer"} + args);
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), fill(shown) + "icon sizes: 4\n");
}

// The child of commandLine: the viewer's own start-up with the arguments
// after "--viewer". Once the start-up has settled it prints what the window
// shows, closes any box it opened, and closes the window.
static int viewerChild(int argc, char** argv) {
    TApplication app(argc, argv);
    TMessageBoxRecorder boxes;
    QElapsedTimer started;
    started.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        TMain* w = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<TMain*>(top); m && m->isVisible())
                w = m;
        if (w == nullptr || QApplication::activeModalWidget() != nullptr ||
            (StatusText(*w).isEmpty() && started.elapsed() < 1000))
            return;
        look.stop();
        std::printf("status: %s\nfaces: %d\nboxes: %s\n", qPrintable(StatusText(*w)),
                    TMainInspector::Faces(*w).Length(), qPrintable(boxes.Texts().join('|')));
        if (TMainInspector::ModelCount(*w) > 1)
            std::printf("models: %d\n", int(TMainInspector::ModelCount(*w)));
        std::printf("icon sizes: %d\n", int(w->windowIcon().availableSizes().size()));
        w->close();
    });
    look.start(20);
    return RunViewer();
}

namespace {

const QString converter = QStringLiteral(KRV_CONVERT_PATH);

// The converter run on `args`; its exit code.
int convert(const QStringList& args) {
    QProcess process;
    process.start(converter, args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
               ? process.exitCode()
               : -1;
}

std::string off(const std::vector<TFace>& faces) {
    std::string text =
        "OFF\n" + std::to_string(3 * faces.size()) + " " + std::to_string(faces.size()) + " 0\n";
    for (const TFace& f : faces)
        for (const TFaceVertex& v : f.Vertices)
            text += ShortestText(v.Position.x) + " " + ShortestText(v.Position.y) + " " +
                    ShortestText(v.Position.z) + "\n";
    for (std::size_t i = 0; i < faces.size(); ++i)
        text += "3 " + std::to_string(3 * i) + " " + std::to_string(3 * i + 1) + " " +
                std::to_string(3 * i + 2) + "\n";
    return text;
}

// `model` written as `extension`, by krv-convert or by hand.
QString modelAs(const QTemporaryDir& dir, const std::vector<TFace>& model, const QString& name,
                const QString& extension) {
    const QString path = dir.filePath(name + "." + extension);
    if (extension == "txt.stl")
        return writeFile(dir, name + ".stl", TextStl(model));
    if (extension == "off")
        return writeFile(dir, name + ".off", off(model));
    const QString krv = WriteModel(dir, name + "-source.krv", model);
    return convert({krv, path}) == 0 ? path : QString();
}

std::string bytesOf(const TFaceArray& faces) {
    return {reinterpret_cast<const char*>(faces.data()), faces.ByteSize()};
}

} // namespace

// Files of the formats people have open through File > Open's dialog as
// KRV files do: the same faces, to the bit, as krv-convert of the file
// followed by opening its KRV file, and the same picture.
void TestLoading::importsEveryFormat_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("model");
    for (const char* extension : {"stl", "txt.stl", "obj", "ply", "gltf", "glb", "off", "3mf"})
        for (const char* model : {"cube", "torus"})
            QTest::newRow((QString(extension) + ", " + model).toLatin1()) << extension << model;
}

void TestLoading::importsEveryFormat() {
    QFETCH(QString, extension);
    QFETCH(QString, model);
    QTemporaryDir dir;
    const std::vector<TFace> faces = model == "cube" ? MakeCube() : MakeTorus(24, 12);
    const QString file = modelAs(dir, faces, model, extension);
    QVERIFY(!file.isEmpty());
    const QString converted = dir.filePath("converted.krv");
    QCOMPARE(convert({file, converted}), 0);

    TMain w;
    QVERIFY(ShowAndWait(w));
    TMessageBoxRecorder boxes;
    ChooseInNextDialog(file);
    Action(w, "mFileOpen")->trigger();
    QCOMPARE(boxes.Texts(), QStringList());
    const int count = TMainInspector::Faces(w).Length();
    QCOMPARE(StatusText(w), QString("Loaded %1 triangles from %2").arg(count).arg(file));
    const std::string imported = bytesOf(TMainInspector::Faces(w));
    // Opened fitted and lit on both sides, as other formats than KRV are.
    QVERIFY(Action(w, "mViewLightBothSides")->isChecked());
    const float distance = TMainInspector::Distance(w), centreX = TMainInspector::CenterX(w),
                centreY = TMainInspector::CenterY(w);
    TMainInspector::RotX(w) = 25; // a turn, so the picture shows depth
    TMainInspector::RotY(w) = -30;
    QTest::qWait(100);
    const QImage importedFrame = Viewport(w)->grabFramebuffer();

    // The same faces as KRV, framed and lit as KRV files are, then seen as
    // the imported ones were: the same picture.
    w.LoadFile(converted);
    QCOMPARE(StatusText(w), QString("Loaded %1 triangles from %2").arg(count).arg(converted));
    QVERIFY(imported == bytesOf(TMainInspector::Faces(w)));
    QVERIFY(!Action(w, "mViewLightBothSides")->isChecked());
    QCOMPARE(TMainInspector::Distance(w), FrameView(TMainInspector::Faces(w)).Distance);
    Action(w, "mViewLightBothSides")->trigger();
    TMainInspector::Distance(w) = distance;
    TMainInspector::CenterX(w) = centreX;
    TMainInspector::CenterY(w) = centreY;
    TMainInspector::RotX(w) = 25;
    TMainInspector::RotY(w) = -30;
    QTest::qWait(100);
    // The depth planes are drawn in closer round a model of another format:
    // where two faces meet at an edge, a pixel or two may show the other.
    const QImage krvFrame = Viewport(w)->grabFramebuffer();
    QCOMPARE(krvFrame.size(), importedFrame.size());
    int differ = 0;
    for (int y = 0; y < krvFrame.height(); ++y)
        for (int x = 0; x < krvFrame.width(); ++x)
            differ += krvFrame.pixel(x, y) != importedFrame.pixel(x, y);
    QVERIFY2(differ <= 20, qPrintable(QString("%1 pixels differ").arg(differ)));
}

// A file that cannot be imported: "Error loading FILE" with the reason on
// the line below, as krv-convert gives it; the previous model stays, framed
// anew.
void TestLoading::importFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("STL cut short") << "cut.stl" << QByteArray("solid x\nfacet normal 0 0 1\n")
                                   << "line 3: cut short inside a facet";
    QTest::newRow("PLY cut short")
        << "cut.ply"
        << QByteArray("ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 1\n"
                      "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1")
        << "cut short: 2 of 8 vertices present";
    QTest::newRow("PLY header of 41 bytes")
        << "header.ply" << QByteArray("ply\nformat ascii 1.0\nelement vertex 3\n")
        << "cut short: the header does not end (no end_header line)";
    QTest::newRow("OBJ face past its vertices")
        << "bad.obj" << QByteArray("v 0 0 0\nv 1 0 0\nf 1 2 3\n")
        << "line 3: face refers to vertex 3 of 2";
    QTest::newRow("glTF cut short")
        << "cut.gltf" << QByteArray("{\"asset\": {\"version\": \"2.0\"}, \"scenes\": [")
        << "not a glTF file: its JSON does not parse";
    QTest::newRow("Collada cut short, through the library")
        << "cut.dae"
        << QByteArray("<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
                      "COLLADASchema\" version=\"1.4.1\"><library_geometries>")
        << "Unable to read file, malformed XML";
    // 17 levels of nodes, each naming the next twice: 2^17 placements of a
    // 100-triangle mesh, refused by the count before anything is made.
    QTest::newRow("glTF placing 13 million triangles")
        << "nested.gltf" << QByteArray::fromStdString(NestedGltf())
        << "the scene places 13,107,200 triangles, more than 1,542 MB can hold";
}

void TestLoading::importFailures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    w.LoadFile(WriteModel(dir, "cube.krv", MakeCube()));
    TMainInspector::RotX(w) = 30;
    const QString path = writeFile(dir, name, bytes.toStdString());
    TMessageBoxRecorder boxes;
    QElapsedTimer clock;
    clock.start();
    w.LoadFile(path);
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(StatusText(w), "Failed to load " + path);
    QCOMPARE(boxes.Texts(), QStringList{"Error loading " + path});
    QVERIFY2(boxes.Boxes[0].Detail.startsWith(reason) && !boxes.Boxes[0].Detail.contains('\n') &&
                 boxes.Boxes[0].Detail.size() <= 203,
             qPrintable(boxes.Boxes[0].Detail));
    QCOMPARE(TMainInspector::Faces(w).Length(), 12);
    QCOMPARE(TMainInspector::RotX(w), 0.0f);
}

// While it lives, opening a file whose path holds `match` takes `ms` longer,
// as on a slow disk: on every thread of this process but this one (the
// fault library is linked in) and in the programs it starts (preloaded).
class TSlowOpens {
public:
    TSlowOpens(const QByteArray& match, int ms) {
        qputenv("FAULT_OPEN_MATCH", match);
        qputenv("FAULT_OPEN_DELAY_MS", QByteArray::number(ms));
        qputenv("FAULT_OPEN_SPARE_THREAD", QByteArray::number(gettid()));
        qputenv("LD_PRELOAD", KRV_FAULT_LIBRARY);
    }
    ~TSlowOpens() {
        for (const char* name :
             {"FAULT_OPEN_MATCH", "FAULT_OPEN_DELAY_MS", "FAULT_OPEN_SPARE_THREAD", "LD_PRELOAD"})
            qunsetenv(name);
    }
    TSlowOpens(const TSlowOpens&) = delete;
    TSlowOpens& operator=(const TSlowOpens&) = delete;
};

// A slow import shows its progress box after half a second; frames go on
// being drawn meanwhile; Cancel ends it, and everything is as it was. A
// window closed during an import ends it with nothing shown.
void TestLoading::importCancelled() {
    QTemporaryDir dir;
    const TSlowOpens slow("slow.", 20000);
    for (const QString extension : {"stl", "dae"}) { // read here, and by the converter's child
        TMain w;
        QVERIFY(ShowAndWait(w));
        w.LoadFile(WriteModel(dir, "cube.krv", MakeCube()));
        TMainInspector::RotY(w) = 40;
        const QString status = StatusText(w);
        const QString path = modelAs(dir, MakeTorus(8, 4), "slow", extension);
        QVERIFY(!path.isEmpty());

        int framesWhileOpen = 0;
        bool sawBox = false;
        OnNextModal([&](QWidget* modal) {
            sawBox = modal->objectName() == "ImportProgress";
            connect(Viewport(w), &QOpenGLWidget::frameSwapped, modal, [&] { ++framesWhileOpen; });
            TMainInspector::RotY(w) = 41; // a change, drawn while the box is open
            QTimer::singleShot(300, modal, [modal] {
                if (auto* cancel = modal->findChild<QPushButton*>())
                    cancel->click();
            });
        });
        QElapsedTimer clock;
        clock.start();
        w.LoadFile(path);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(sawBox);
        QVERIFY(framesWhileOpen > 0);
        QCOMPARE(TMainInspector::Faces(w).Length(), 12);
        QCOMPARE(TMainInspector::RotY(w), 41.0f);
        QCOMPARE(StatusText(w), status);
        // The converter's process is gone with the import.
        QVERIFY(QTest::qWaitFor(
            [] {
                QFile children(
                    QString("/proc/%1/task/%1/children").arg(QCoreApplication::applicationPid()));
                return children.open(QIODevice::ReadOnly) && children.readAll().trimmed().isEmpty();
            },
            5000));

        TMessageBoxRecorder boxes;
        QTimer::singleShot(200, &w, [&w] { w.close(); });
        w.LoadFile(path);
        QCOMPARE(boxes.Boxes.size(), 0);
        QCOMPARE(TMainInspector::Faces(w).Length(), 12);
    }
}

// Cancelled while it cuts a face of two million corners into triangles
// (some seconds of work), the read stops: once what it made is let go (a
// fifth of a second), the process uses next to no processor time over the
// next half second, but for the frames.
void TestLoading::cancelLeavesTheProcessIdle() {
    QTemporaryDir dir;
    const QString path = dir.filePath("star.obj");
    {
        constexpr int corners = 2'000'000;
        QByteArray text;
        text.reserve(80 << 20);
        for (int i = 0; i < corners; ++i) {
            const double a = 2 * M_PI * i / corners, r = i % 2 == 0 ? 10 : 1;
            text += "v " + QByteArray::number(r * std::cos(a), 'f', 6) + ' ' +
                    QByteArray::number(r * std::sin(a), 'f', 6) + " 0\n";
        }
        text += 'f';
        for (int i = 1; i <= corners; ++i)
            text += ' ' + QByteArray::number(i);
        text += '\n';
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    const auto processorSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    };
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTest::qWait(200);
    // The frames' own share: half a second of them with nothing read.
    double frames = processorSeconds();
    QTest::qWait(500);
    frames = processorSeconds() - frames;
    double after = -1;
    OnNextModal([&](QWidget* modal) {
        QTimer::singleShot(800, modal, [modal] {
            if (auto* cancel = modal->findChild<QPushButton*>())
                cancel->click();
        });
    });
    w.LoadFile(path);
    // Once the cancelled read has let go of what it made (under a second
    // task on two processors, up to some 0.3 s for a face of two million
    // corners).
    QTest::qWait(500);
    const double start = processorSeconds();
    QTest::qWait(500);
    after = processorSeconds() - start;
    QCOMPARE(TMainInspector::Faces(w).Length(), 0);
    QVERIFY2(after < frames + 0.2, qPrintable(QString("%1 s of processor time after Cancel, %2 s "
                                                      "for the frames alone")
                                                  .arg(after)
                                                  .arg(frames)));
}

// A file asked for while another is read wins: the read is given up and
// the newer file read, whether it comes from the File menu's dialog, a drop
// or a call, and whether the read it interrupts is done meanwhile or not.
void TestLoading::newerRequestWins() {
    QTemporaryDir dir;
    const TSlowOpens slow("slow.", 3000);
    const QString slowFile = modelAs(dir, MakeTorus(8, 4), "slow", "stl");
    const QString cube = WriteModel(dir, "cube.krv", MakeCube());
    const QString torus = WriteModel(dir, "torus.krv", MakeTorus(6, 3));
    QVERIFY(!slowFile.isEmpty());

    // Through File > Open, before the progress box shows.
    {
        TMain w;
        QVERIFY(ShowAndWait(w));
        QTimer::singleShot(100, &w, [&] {
            ChooseInNextDialog(cube);
            Action(w, "mFileOpen")->trigger();
        });
        w.LoadFile(slowFile);
        QVERIFY(QTest::qWaitFor([&] { return StatusText(w) == "Loaded 12 triangles from " + cube; },
                                10000));
        QCOMPARE(TMainInspector::Faces(w).Length(), 12);
        QTest::qWait(3500); // the slow read would have ended by now: it changed nothing
        QCOMPARE(StatusText(w), "Loaded 12 triangles from " + cube);
    }
    // Dropped while the progress box shows.
    {
        TMain w;
        QVERIFY(ShowAndWait(w));
        OnNextModal([&](QWidget* modal) {
            QCOMPARE(modal->objectName(), QString("ImportProgress"));
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(torus)});
            const QPoint at = Viewport(w)->geometry().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &enter);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &drop);
        });
        w.LoadFile(slowFile);
        QVERIFY2(QTest::qWaitFor(
                     [&] { return StatusText(w) == "Loaded 36 triangles from " + torus; }, 10000),
                 qPrintable(StatusText(w)));
        QCOMPARE(TMainInspector::Faces(w).Length(), 36);
    }
}

int main(int argc, char** argv) {
    TApplication::RequestSurfaceFormat();
    if (argc >= 2 && std::strcmp(argv[1], "--viewer") == 0) {
        argv[1] = argv[0]; // the program's name, then the viewer's arguments
        int childArgc = argc - 1;
        return viewerChild(childArgc, argv + 1);
    }
    TApplication app(argc, argv);
    TestLoading test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_loading.moc"
