// krv-render: the same picture as the viewer's viewport, its sizes, the
// fitted framing of thumbnails, its errors on standard error, and where it
// writes.
#include "MeshText.h"
#include "ModelFiles.h"
#include "OutputKinds.h"
#include "TestSupport.h"
#include "samples/SampleModels.h"

#include "app/HeadlessContext.h"
#include "formats/Formats.h"
#include "formats/ReadLimits.h"
#include "formats/krv/KrvFile.h"
#include "render/Texture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#ifdef KRV_HAVE_QT_SVG
#include <QPainter>
#include <QSvgRenderer>
#endif
#include <QStandardPaths>

#include <limits>

#include <sys/stat.h>

namespace {

const QString tool = QStringLiteral(KRV_RENDER_PATH);
const QString samples = QStringLiteral(KRV_SAMPLES_DIR);

struct TRun {
    int ExitCode = -1;
    QString Errors;
    QString Output; // standard output
};

TRun run(const QStringList& args,
         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
         const QString& shell = {}) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (shell.isEmpty())
        process.start(tool, args);
    else // a sh script that ends by running "$@"
        process.start("sh", QStringList{"-c", shell, "sh", tool} + args);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError()),
            QString::fromUtf8(process.readAllStandardOutput())};
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A PNG file whose header says width x height, followed by a few pixels'
// worth of data: the header is all a reader that checks sizes first sees.
QByteArray pngClaiming(quint32 width, quint32 height) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
    // IHDR's data starts at byte 16: width, height, then 5 bytes; its CRC
    // (over the type and the data) at byte 29.
    const auto put = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char(value >> (24 - 8 * i));
    };
    put(16, width);
    put(20, height);
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    return png;
}

// The environment of a process that has no display at all, as a file
// manager's thumbnailer sandbox or a server gives it.
// The box of a picture's pixels that are not the background: what a model
// covers.
QRect shownRect(const QImage& image) {
    QRect shown;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!IsBackground(image.pixelColor(x, y)))
                shown |= QRect(x, y, 1, 1);
    return shown;
}

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    return env;
}

} // namespace

class TestRenderTool : public QObject {
    Q_OBJECT

private slots:
    void severalModels();
    void pointClouds();
    void firstSight();
    void sameAsViewport_data();
    void sameAsViewport();
    void sizes_data();
    void sizes();
    void errors_data();
    void errors();
    void help();
    void outputKinds_data();
    void outputKinds();
    void failedWrite();
    void drawnInBands();
    void everyScaleShows_data();
    void everyScaleShows();
    void drawsOnTheDisplay();
    void fitsTheWholeModel_data();
    void fitsTheWholeModel();
    void drawsWithoutDisplay();
    void modelPastTwoGigabytes();
    void thumbnailerEntry();
    void startedAgainUnderItsName();
    void desktopTypes();
    void desktopTypesByContent();
    void otherFormats();
    void gltfOneThroughTheLibrary();
    void otherFormatsDrawnRight();
    void threeDsBrightInF3d();
    void boundedOnEveryFile_data();
    void boundedOnEveryFile();
    void filesWithoutNormalsDrawnLit();
    void vrmlDrawn();
    void debianModelsDrawnLit();
    void translucentLooks();
    void threeMfLayeredPicture();
    void gltfLinesAndPoints();
    void sectionDrawnMeasuredAndSaved();
    void axesGridAndTransparency();
    void cadFilesDrawnAndConverted();
};

void TestRenderTool::sameAsViewport_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<float>("distance"); // 0: as framed
    QTest::newRow("solid lit, textured") << "mViewSolidLit"
                                         << "solid-lit" << true << 0.0f;
    QTest::newRow("solid unlit") << "mViewSolidUnlit"
                                 << "solid-unlit" << false << 0.0f;
    QTest::newRow("wireframe, textured") << "mViewWireframeOnly"
                                         << "wireframe" << true << 0.0f;
    QTest::newRow("overlay, textured") << "mViewWireframeOverlay"
                                       << "wireframe-overlay" << true << 0.0f;
    QTest::newRow("solid lit, farther") << "mViewSolidLit"
                                        << "solid-lit" << true << 3.3f;
}

// The sample ./dev run opens (and the package ships) is what krv-sample
// makes of it, and shows whole as it opens, framed as every KRV file is,
// without a key pressed: the background all round it, and through its hole.
void TestRenderTool::firstSight() {
    QTemporaryDir dir;
    const QString made = dir.filePath("ring.krv");
    WriteKrvFile(QFile::encodeName(made).toStdString(), MakeRing());
    QFile shipped(samples + "/ring.krv"), fresh(made);
    QVERIFY(shipped.open(QIODevice::ReadOnly) && fresh.open(QIODevice::ReadOnly));
    QVERIFY(shipped.readAll() == fresh.readAll());
    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(samples + "/ring.krv");
    const QImage frame = Viewport(w)->grabFramebuffer();
    QVERIFY(BackgroundAllRound(frame));
    QVERIFY(IsBackground(frame.pixelColor(frame.width() / 2, frame.height() / 2)));
    const int model = CountPixels(frame, [](QColor c) { return !IsBackground(c); });
    QVERIFY2(model > frame.width() * frame.height() / 4, qPrintable(QString::number(model)));
}

// The sample torus turned 30 degrees about y and -40 about x, as the viewer
// shows it after the load and a drag.
void TestRenderTool::sameAsViewport() {
    QFETCH(QString, item);
    QFETCH(QString, mode);
    QFETCH(bool, textured);
    QFETCH(float, distance);
    const QString model = samples + "/torus.krv", picture = samples + "/checker.ppm";

    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(model);
    QCOMPARE(TMainInspector::Faces(w).Length(), 1024);
    if (textured) {
        ChooseInNextDialog(picture);
        Action(w, "mFileOpenTexture")->trigger();
        QVERIFY(TMainInspector::Texture(w) != 0);
    }
    Action(w, item.toLatin1())->trigger();
    TMainInspector::RotX(w) = -40;
    TMainInspector::RotY(w) = 30;
    if (distance > 0)
        TMainInspector::Distance(w) = distance;
    const QImage shown = Viewport(w)->grabFramebuffer().convertToFormat(QImage::Format_RGB32);

    QTemporaryDir dir;
    const QString out = dir.filePath("torus.png");
    QStringList args{model, out, "--mode", mode, "--yaw", "30", "--pitch", "-40"};
    if (textured)
        args << "--texture" << picture;
    if (distance > 0)
        args << "--distance" << QString::number(distance);
    const TRun result = run(args);
    QVERIFY2(!result.Errors.contains("krv-render: "), qPrintable(result.Errors));
    QCOMPARE(result.ExitCode, 0);
    const QImage rendered = QImage(out).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(rendered.size(), QSize(518, 339));
    QVERIFY(CountPixels(rendered, [](QColor c) { return !Near(c, 26, 51, 76, 1); }) > 10000);
    QCOMPARE(rendered, shown);
}

void TestRenderTool::sizes_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("W x H") << "64x48" << QSize(64, 48);
    QTest::newRow("N: the viewport's shape fitted") << "256" << QSize(256, 168);
    QTest::newRow("one pixel") << "1x1" << QSize(1, 1);
}

void TestRenderTool::sizes() {
    QFETCH(QString, size);
    QFETCH(QSize, expected);
    QTemporaryDir dir;
    const QString out = dir.filePath("thumbnail.png");
    const TRun result = run({samples + "/cube.krv", out, "--size", size});
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(QImage(out).size(), expected);
}

void TestRenderTool::errors_data() {
    QTest::addColumn<QStringList>("args"); // %S: the samples, %T: a scratch folder
    QTest::addColumn<QString>("message");  // all of standard error
    QTest::addColumn<bool>("opengl");      // false: neither EGL nor a display gives a context

    QTest::newRow("missing model") << QStringList{"%T/none.krv", "%T/out.png"}
                                   << "cannot read %T/none.krv: No such file or directory" << true;
    QTest::newRow("not a model") << QStringList{"%S/checker.ppm", "%T/out.png"}
                                 << "cannot read %S/checker.ppm: No suitable reader found for the "
                                    "file format of file \"%S/checker.ppm\"."
                                 << true;
    QTest::newRow("an empty file") << QStringList{"%T/empty.krv", "%T/out.png"}
                                   << "cannot read %T/empty.krv: not a KRV file: it ends inside "
                                      "the 12-byte header"
                                   << true;
    QTest::newRow("cut short") << QStringList{"%T/cut.krv", "%T/out.png"}
                               << "cannot read %T/cut.krv: cut short: 12 faces announced, 11 "
                                  "present"
                               << true;
    QTest::newRow("a count no KRV file holds")
        << QStringList{"%T/count.krv", "%T/out.png"}
        << "cannot read %T/count.krv: its face count 4294967295 is above the most a KRV file "
           "holds (2147483647)"
        << true;
    QTest::newRow("a name with a newline") << QStringList{"%T/new\nline.krv", "%T/out.png"}
                                           << "cannot read %T/new\\nline.krv: No such file or "
                                              "directory"
                                           << true;
    QTest::newRow("bad picture")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%S/cube.krv"}
        << "cannot read picture %S/cube.krv: no picture format has the extension \".krv\"" << true;
    QTest::newRow("unknown mode") << QStringList{"%S/cube.krv", "%T/out.png", "--mode", "shaded"}
                                  << "unknown --mode \"shaded\"" << true;
    QTest::newRow("bad size") << QStringList{"%S/cube.krv", "%T/out.png", "--size", "0x10"}
                              << "--size takes WxH or N, each from 1 to 16384, not \"0x10\""
                              << true;
    QTest::newRow("bad angle") << QStringList{"%S/cube.krv", "%T/out.png", "--yaw", "left"}
                               << "--yaw takes a number from -360000 to 360000, not \"left\""
                               << true;
    QTest::newRow("an angle past float")
        << QStringList{"%S/cube.krv", "%T/out.png", "--yaw", "1e39"}
        << "--yaw takes a number from -360000 to 360000, not "
           "\"1e39\""
        << true;
    QTest::newRow("an absurd angle") << QStringList{"%S/cube.krv", "%T/out.png", "--pitch", "1e7"}
                                     << "--pitch takes a number from -360000 to 360000, not "
                                        "\"1e7\""
                                     << true;
    QTest::newRow("no angle at all")
        << QStringList{"%S/cube.krv", "%T/out.png", "--yaw", "nan"}
        << "--yaw takes a number from -360000 to 360000, not \"nan\"" << true;
    QTest::newRow("an absurd distance")
        << QStringList{"%S/cube.krv", "%T/out.png", "--distance", "-inf"}
        << "--distance takes a number from -1e+30 to 1e+30, not \"-inf\"" << true;
    QTest::newRow("fitted and at a distance")
        << QStringList{"%S/cube.krv", "%T/out.png", "--fit", "--distance", "3"}
        << "--fit chooses the distance itself; give one of --fit and --distance" << true;
    QTest::newRow("one file") << QStringList{"%S/cube.krv"} << "give one model and one output file"
                              << true;
    QTest::newRow("unwritable output")
        << QStringList{"%S/cube.krv", "%T/no/such/folder/out.png"}
        << "cannot write %T/no/such/folder/out.png: No such file or directory" << true;
    QTest::newRow("an STL cut short")
        << QStringList{"%T/cut.stl", "%T/out.png"}
        << "cannot read %T/cut.stl: line 3: cut short inside a facet" << true;
    QTest::newRow("the model as output") << QStringList{"%T/cut.krv", "%T/cut.krv"}
                                         << "cannot write %T/cut.krv: it is the input file" << true;
    QTest::newRow("the model as output, through a link")
        << QStringList{"%T/cut.krv", "%T/link.png"}
        << "cannot write %T/link.png: it is the input file" << true;
    QTest::newRow("a FIFO as model")
        << QStringList{"%T/fifo.krv", "%T/out.png"}
        << "cannot read %T/fifo.krv: it is a FIFO, not a regular file" << true;
    QTest::newRow("a FIFO as picture")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%T/fifo.png"}
        << "cannot read picture %T/fifo.png: it is a FIFO, not a regular file" << true;
    QTest::newRow("PNG header of 30000 x 30000")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%T/huge.png"}
        << "cannot read picture %T/huge.png: its 30000 x 30000 pixels need a texture larger "
           "than the renderer's largest (16384 a side)"
        << true;
    // The decoder knows no size before it reads; the reader's memory limit stops it.
    QTest::newRow("PPM header of 100000 x 100000")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%T/huge.ppm"}
        << "cannot read picture %T/huge.ppm: it cannot be decoded: Unable to read image data"
        << true;
    QTest::newRow("the time limit")
        << QStringList{"%S/torus.krv", "%T/out.png", "--size", "16384", "--timeout", "1"}
        << "cannot draw %S/torus.krv: it took longer than the time limit (1 s; --timeout sets "
           "another)"
        << true;
    QTest::newRow("a time limit of none")
        << QStringList{"%S/cube.krv", "%T/out.png", "--timeout", "0"}
        << "--timeout takes a whole number of seconds from 1 to 999999, not \"0\"" << true;
    QTest::newRow("no OpenGL") << QStringList{"%S/cube.krv", "%T/out.png"}
                               << "cannot draw: no OpenGL context, neither through EGL nor on "
                                  "a display"
                               << false;
}

void TestRenderTool::errors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(bool, opengl);
    QTemporaryDir dir;
    // What the rows name: FIFOs that nobody writes to, pictures whose
    // headers claim far more pixels than they hold, and broken models.
    for (const char* fifo : {"fifo.krv", "fifo.png"})
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(fifo)).constData(), 0600), 0);
    QVERIFY(writeBytes(dir.filePath("huge.png"), pngClaiming(30000, 30000)));
    QVERIFY(
        writeBytes(dir.filePath("huge.ppm"), "P6\n100000 100000\n255\n" + QByteArray(64, '\x7f')));
    QVERIFY(writeBytes(dir.filePath("empty.krv"), {}));
    QVERIFY(writeBytes(dir.filePath("cut.stl"), "solid x\nfacet normal 0 0 1\n"));
    const std::string cube = KrvBytes(MakeCube());
    QVERIFY(writeBytes(dir.filePath("cut.krv"), QByteArray::fromStdString(cube).chopped(50)));
    QVERIFY(writeBytes(dir.filePath("count.krv"),
                       QByteArray::fromStdString(cube).replace(8, 4, QByteArray(4, '\xff'))));
    QCOMPARE(::symlink("cut.krv", QFile::encodeName(dir.filePath("link.png")).constData()), 0);
    const QByteArray cutBefore = QByteArray::fromStdString(cube).chopped(50);
    const auto fill = [&](QString s) { return s.replace("%S", samples).replace("%T", dir.path()); };
    for (QString& arg : args)
        arg = fill(arg);
    QProcessEnvironment env = opengl ? QProcessEnvironment::systemEnvironment() : withoutDisplay();
    if (!opengl) // EGL finds no driver
        env.insert("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json");
    QElapsedTimer clock;
    clock.start();
    const TRun result = run(args, env);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.ExitCode, 1);
    // One line, but for a usage error, which the usage follows.
    QString errors = result.Errors;
    if (const qsizetype usage = errors.indexOf("\nusage: krv-render "); usage >= 0)
        errors.truncate(usage + 1);
    QCOMPARE(errors, "krv-render: " + fill(message) + "\n");
    QVERIFY(!QFile::exists(dir.filePath("out.png")));
    QFile cut(dir.filePath("cut.krv"));
    QVERIFY(cut.open(QIODevice::ReadOnly));
    QCOMPARE(cut.readAll(), cutBefore);
}

// Help is asked for, not an error.
// Each program prints its usage and its version without a display (the
// viewer too: it opens no window for them).
void TestRenderTool::help() {
    const std::pair<QString, QByteArray> programs[] = {
        {KRV_RENDER_PATH, "krv-render"},
        {KRV_CONVERT_PATH, "krv-convert"},
        {KRV_VIEWER_PATH, "krv-viewer"}};
    for (const auto& [path, name] : programs)
        for (const char* option : {"--help", "-h", "--version"}) {
            QProcess process;
            process.setProcessEnvironment(withoutDisplay());
            process.start(path, {option});
            QVERIFY(process.waitForFinished(20000));
            QCOMPARE(process.exitCode(), 0);
            const QByteArray out = process.readAllStandardOutput();
            if (QByteArray(option) == "--version")
                QCOMPARE(out, name + " " KRV_VERSION "\n");
            else
                QVERIFY2(out.startsWith("usage: " + name + " "), out.constData());
            QCOMPARE(process.readAllStandardError(), QByteArray());
        }
    QProcess process;
    process.start(tool, {"--help"});
    QVERIFY(process.waitForFinished(20000));
    QVERIFY(process.readAllStandardOutput().startsWith("usage: krv-render MODEL OUT.png"));
}

// Outputs go only where a file may go: a file is replaced, a link to one is
// written through; anything else is refused before anything is drawn, left
// as it is, and nothing is made beside it. A write that fails says why, and
// nothing of the picture library's is printed.
void TestRenderTool::outputKinds_data() {
    AddOutputKindRows();
}

void TestRenderTool::outputKinds() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString output = dir.filePath("out.png");
    std::shared_ptr<int> holder;
    if (!MakeOutputKind(kind, output, holder))
        QSKIP("this system makes no such thing here");
    const mode_t before = KindAt(output);
    const QStringList files =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const TRun result = run({samples + "/cube.krv", output, "--size", "32"});
    QCOMPARE(KindAt(output), before);
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             files);
    if (!reason.isEmpty()) {
        QCOMPARE(result.ExitCode, 1);
        QCOMPARE(result.Errors, "krv-render: cannot write " + output + ": " + reason + "\n");
        return;
    }
    QCOMPARE(result.Errors, QString());
    QCOMPARE(QImage(output).size(), QSize(32, 21)); // through the link, into its file
}

void TestRenderTool::failedWrite() {
    QTemporaryDir dir;
    const QString output = dir.filePath("out.png");
    const TRun result = run({samples + "/torus.krv", output},
                            QProcessEnvironment::systemEnvironment(), "ulimit -f 1; exec \"$@\"");
    QCOMPARE(result.ExitCode, 1);
    QCOMPARE(result.Errors, "krv-render: cannot write " + output + ": File too large\n");
    QVERIFY(QDir(dir.path()).isEmpty());
}

// A picture larger than a band (past 8 megapixels, more than a 4K screen
// shows) is drawn a band at a time: the whole frame's picture, but for a
// few pixels along edges that the moved viewport rounds the other way.
void TestRenderTool::drawnInBands() {
    QTemporaryDir dir;
    const QString out = dir.filePath("large.png");
    const QString model = samples + "/torus.krv", picture = samples + "/checker.ppm";
    const TRun result = run({model, out, "--size", "4096", "--texture", picture, "--mode",
                             "wireframe-overlay", "--yaw", "20", "--pitch", "-30"});
    QCOMPARE(result.Errors, QString());
    const QImage drawn = QImage(out).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(drawn.size(), QSize(4096, 2681));
    QVERIFY(TOffscreenTarget::BandRows(4096) < 2681); // so it was drawn in bands

    TKrvFile file(QFile::encodeName(model).toStdString());
    const TFaceArray faces = ReadKrv(file);
    TOffscreenGL gl;
    QVERIFY(gl.Valid());
    TScene scene = FramedScene({faces.data(), std::size_t(faces.Length())}, 4096, 2681);
    scene.RotY = 20;
    scene.RotX = -30;
    scene.DisplayMode = dmWireframeOverlay;
    std::uint32_t texture = 0;
    UploadTexture(TexturePixels(PicturePixels(LoadPicture(picture, LargestTexture()))), texture);
    scene.Models[0].Texture = texture;
    const QImage whole = gl.Render(scene, QSize(4096, 2681));
    DeleteTexture(texture);
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
        for (int x = 0; x < whole.width(); ++x)
            differing += a[x] != b[x];
    }
    QVERIFY2(differing < whole.width() * whole.height() / 10000,
             qPrintable(QString::number(differing)));
    QVERIFY(CountPixels(drawn.scaled(512, 335), [](QColor c) { return !Near(c, 26, 51, 76, 1); }) >
            20000);
}

// A model shows whole whatever its units, in the viewer and in krv-render:
// the torus scaled up and down draws as the torus does.
void TestRenderTool::everyScaleShows_data() {
    QTest::addColumn<float>("scale");
    QTest::newRow("x800: past the far plane as framed") << 800.0f;
    QTest::newRow("x100000") << 100000.0f;
    QTest::newRow("x0.001: nearer than the near plane as framed") << 0.001f;
}

void TestRenderTool::everyScaleShows() {
    QFETCH(float, scale);
    QTemporaryDir dir;
    const std::vector<TFace> faces = MakeTorus(32, 16), scaled = Scaled(faces, scale);
    const QString plain = WriteModel(dir, "plain.krv", faces);
    const QString model = WriteModel(dir, "scaled.krv", scaled);
    const auto modelPixels = [](const QImage& image) {
        return CountPixels(image, [](QColor c) { return !Near(c, 26, 51, 76, 1); });
    };

    TMain w;
    QVERIFY(ShowAndWait(w));
    Action(w, "mViewSolidUnlit")->trigger();
    w.LoadFile(plain);
    const int expected = modelPixels(Viewport(w)->grabFramebuffer());
    QVERIFY(expected > 10000);
    w.LoadFile(model);
    const int shown = modelPixels(Viewport(w)->grabFramebuffer());
    QVERIFY2(std::abs(shown - expected) < expected / 50,
             qPrintable(QString("%1 against %2").arg(shown).arg(expected)));

    const QString out = dir.filePath("scaled.png");
    QCOMPARE(run({model, out, "--mode", "solid-unlit"}).ExitCode, 0);
    const int drawn = modelPixels(QImage(out));
    QVERIFY2(std::abs(drawn - expected) < expected / 50,
             qPrintable(QString("%1 against %2").arg(drawn).arg(expected)));
}

// Where EGL gives no context, the display's serves, and the program ends
// cleanly with the same picture.
void TestRenderTool::drawsOnTheDisplay() {
    QTemporaryDir dir;
    const QString egl = dir.filePath("egl.png"), display = dir.filePath("display.png");
    const QStringList args{samples + "/torus.krv", "--size", "300", "--yaw", "10"};
    QCOMPARE(run(QStringList{args[0], egl} + args.mid(1)).ExitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json");
    const TRun result = run(QStringList{args[0], display} + args.mid(1), env);
    QCOMPARE(result.Errors, QString());
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(QImage(display), QImage(egl));
}

// --fit shows the whole model, whatever its place, shape or units: the
// background all round the picture's edge, and the model a good part of it.
void TestRenderTool::fitsTheWholeModel_data() {
    QTest::addColumn<std::vector<TFace>>("faces");
    QTest::newRow("the cube") << MakeCube();
    QTest::newRow("the torus") << MakeTorus(32, 16);
    QTest::newRow("far from the origin") << Scaled(MakeCube(), 1, 1000, -500, 300);
    QTest::newRow("flat, facing the viewer") << Square();
    QTest::newRow("in large units") << Scaled(MakeTorus(32, 16), 100000);
    QTest::newRow("tiny") << Scaled(MakeCube(), 0.001f, 0.5f);
    std::vector<TFace> nan = MakeCube();
    nan[0].Vertices[0].Position.x = std::numeric_limits<float>::quiet_NaN();
    nan[1].Vertices[1].Position.y = std::numeric_limits<float>::infinity();
    QTest::newRow("with NaN and infinities") << nan;
}

void TestRenderTool::fitsTheWholeModel() {
    QFETCH(std::vector<TFace>, faces);
    QTemporaryDir dir;
    const QString model = WriteModel(dir, "model.krv", faces), out = dir.filePath("fit.png");
    const TRun result = run({model, out, "--fit", "--size", "128", "--mode", "solid-unlit"});
    QCOMPARE(result.Errors, QString());
    const QImage picture = QImage(out).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(128, 84));
    QVERIFY(BackgroundAllRound(picture));
    const int shown = CountPixels(picture, [](QColor c) { return !IsBackground(c); });
    QVERIFY2(shown > picture.width() * picture.height() / 8, qPrintable(QString::number(shown)));
}

// Nothing but PATH in the environment: no display, no X server, no
// runtime folder, no fonts. The picture is the one drawn where there is a
// display, and nothing else is said.
void TestRenderTool::drawsWithoutDisplay() {
    QTemporaryDir dir;
    const QString there = dir.filePath("display.png"), here = dir.filePath("none.png");
    const QStringList args{samples + "/torus.krv",
                           "--texture",
                           samples + "/checker.ppm",
                           "--mode",
                           "wireframe-overlay",
                           "--yaw",
                           "20"};
    QCOMPARE(run(QStringList{args[0], there} + args.mid(1)).ExitCode, 0);
    QProcessEnvironment sandbox = withoutDisplay();
    sandbox.insert("FONTCONFIG_FILE", "/nonexistent/fonts.conf");
    const TRun result = run(QStringList{args[0], here} + args.mid(1), sandbox);
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(result.Errors, QString());
    const QImage picture(here);
    QCOMPARE(picture.size(), QSize(518, 339));
    QVERIFY(CountPixels(picture, [](QColor c) { return !Near(c, 26, 51, 76, 1); }) > 10000);
    QCOMPARE(picture, QImage(there));
}

// 22,369,622 faces: just over 2 GiB of face records, which no single draw
// may address. All are zero but the last two, a square facing the viewer,
// which must show. The file is sparse, so it takes no room on the disk.
void TestRenderTool::modelPastTwoGigabytes() {
    QTemporaryDir dir;
    const QString model = dir.filePath("sparse.krv"), out = dir.filePath("sparse.png");
    const std::int64_t faces = 22'369'622;
    QFile file(model);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray head("KRV!");
    const quint32 header[2] = {0, quint32(faces)};
    head.append(reinterpret_cast<const char*>(header), sizeof header);
    QVERIFY(file.write(head) == 12);
    QVERIFY(file.seek(12 + (faces - 2) * std::int64_t(sizeof(TFace))));
    const std::vector<TFace> square = Square();
    QVERIFY(file.write(reinterpret_cast<const char*>(square.data()), 2 * sizeof(TFace)) ==
            qint64(2 * sizeof(TFace)));
    file.close();
    QVERIFY(QFileInfo(model).size() > (std::int64_t(1) << 31));

    const TRun result = run({model, out, "--mode", "solid-unlit", "--distance", "3"});
    QCOMPARE(result.Errors, QString());
    QCOMPARE(result.ExitCode, 0);
    const QImage picture(out);
    QVERIFY(NearGrey(picture.pixelColor(259, 169), 255)); // the square
    QVERIFY(Near(picture.pixelColor(5, 5), 26, 51, 76));  // the clear colour around it
}

// The file manager's thumbnailer runs the entry's command with the file, the
// thumbnail to write and its largest side, in a sandbox without a display.
// krv-render starts itself again with its heap on large pages, and is still
// known by its name (to ps, top and pkill), not as "exe"; the viewer, whose
// first picture such pages made slower, runs as it was started.
void TestRenderTool::startedAgainUnderItsName() {
    QTemporaryDir dir;
    QProcess viewer, render;
    viewer.start(KRV_VIEWER_PATH, {});
    // A picture too large to draw within its time limit: it runs that long.
    render.start(KRV_RENDER_PATH, {samples + "/torus.krv", dir.filePath("out.png"), "--size",
                                   "16384", "--timeout", "5"});
    QVERIFY(viewer.waitForStarted() && render.waitForStarted());
    // Its second thread is Qt's: it would have started again before.
    const QString viewerProc = QStringLiteral("/proc/%1/").arg(viewer.processId());
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(viewerProc + "task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1, 10000);
    QFile viewerEnvironment(viewerProc + "environ");
    QVERIFY(viewerEnvironment.open(QIODevice::ReadOnly));
    QVERIFY(!viewerEnvironment.readAll().contains("glibc.malloc.hugetlb"));
    viewer.kill();
    viewer.waitForFinished();
    const QString proc = QStringLiteral("/proc/%1/").arg(render.processId());
    const auto read = [&](const char* name) {
        QFile file(proc + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(read("environ").contains("GLIBC_TUNABLES=glibc.malloc.hugetlb=1"),
                             10000);
    const QByteArray name = read("comm").trimmed();
    render.kill();
    render.waitForFinished();
    QCOMPARE(name, QByteArray("krv-render"));
}

void TestRenderTool::thumbnailerEntry() {
    QFile entry(QStringLiteral(KRV_DESKTOP_DIR "/krv-viewer.thumbnailer"));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QString exec;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n'))
        if (line.startsWith("Exec="))
            exec = line.mid(5);
    QStringList words = exec.split(' ', Qt::SkipEmptyParts);
    QVERIFY(!words.isEmpty());
    QCOMPARE(words.takeFirst(), QStringLiteral("krv-render"));
    QTemporaryDir dir;
    // The entry's command on `model`, with the thumbnail's largest side 128.
    const auto thumbnailOf = [&](const QString& model, const QString& out) {
        QStringList args = words;
        for (QString& word : args)
            word.replace("%i", model).replace("%o", out).replace("%s", "128");
        return run(args, withoutDisplay());
    };
    // The KRV sample, and the same torus as an STL file.
    QProcess convert;
    convert.start(QStringLiteral(KRV_CONVERT_PATH),
                  {samples + "/torus.krv", dir.filePath("t.stl")});
    QVERIFY(convert.waitForFinished(20000) && convert.exitCode() == 0);
    for (const QString& model : {samples + "/torus.krv", dir.filePath("t.stl")}) {
        const QString out = dir.filePath("thumbnail.png");
        QCOMPARE(thumbnailOf(model, out).ExitCode, 0);
        const QImage thumbnail(out);
        QCOMPARE(thumbnail.size(), QSize(128, 84));
        // The whole torus, with background on every side of it.
        QVERIFY(CountPixels(thumbnail, [](QColor c) { return !IsBackground(c); }) > 1500);
        QVERIFY(BackgroundAllRound(thumbnail));
    }
    // A point cloud: its red and its green point.
    const QString cloud = dir.filePath("two.xyz"), out = dir.filePath("cloud.png");
    QVERIFY(writeBytes(cloud, "-1 0 0 255 0 0\n1 0 0 0 255 0\n"));
    QCOMPARE(thumbnailOf(cloud, out).ExitCode, 0);
    const QImage thumbnail(out);
    QVERIFY(BackgroundAllRound(thumbnail));
    QVERIFY(CountPixels(thumbnail, [](QColor c) { return Near(c, 255, 0, 0, 2); }) > 0);
    QVERIFY(CountPixels(thumbnail, [](QColor c) { return Near(c, 0, 255, 0, 2); }) > 0);
}

// The desktop knows the formats the viewer opens, as the table of formats
// has them: the entry lists each one's type, each type it lists is
// shared-mime-info's or ours, and thumbnails cover those our own readers read.
void TestRenderTool::desktopTypes() {
    const auto readAll = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const auto typesOf = [&](const QString& path) {
        for (const QString& line : readAll(path).split('\n'))
            if (line.startsWith("MimeType="))
                return line.mid(9).split(';', Qt::SkipEmptyParts);
        return QStringList();
    };
    const QString known = readAll("/usr/share/mime/packages/freedesktop.org.xml") +
                          readAll(KRV_DESKTOP_DIR "/krv-viewer.xml");
    const QStringList opened = typesOf(KRV_DESKTOP_DIR "/krv-viewer.desktop");
    const QStringList thumbnails = typesOf(KRV_DESKTOP_DIR "/krv-viewer.thumbnailer");
    QVERIFY(opened.size() >= 10);
    for (const TFormatInfo& format : MeshFormats()) {
        const QString type = QString::fromUtf8(format.MimeType.data(), format.MimeType.size());
        if (type.isEmpty())
            continue;
        QVERIFY2(opened.contains(type), qPrintable(type));
        if (format.Reader == TCodec::Ours || format.Reader == TCodec::Cad)
            QVERIFY2(thumbnails.contains(type), qPrintable(type));
    }
    for (const QString& type : opened)
        QVERIFY2(known.contains("<mime-type type=\"" + type + "\""), qPrintable(type));
}

// With our types beside shared-mime-info's, files are typed by their
// content as a file manager types them (through GIO): an OBJ file that
// begins with comments (MeshLab's "####") is model/obj, a TGIF drawing of
// the same extension stays application/x-tgif; an OFF file is a type the
// viewer claims; a LAZ file is its own type, which neither the viewer nor
// the thumbnailer claims, and a LAS file stays LAS.
void TestRenderTool::desktopTypesByContent() {
    if (QStandardPaths::findExecutable("gio").isEmpty())
        QSKIP("no gio (libglib2.0-bin)");
    QTemporaryDir data, home;
    QVERIFY(QDir().mkpath(data.filePath("mime/packages")));
    QVERIFY(QFile::copy("/usr/share/mime/packages/freedesktop.org.xml",
                        data.filePath("mime/packages/freedesktop.org.xml")));
    QVERIFY(QFile::copy(KRV_DESKTOP_DIR "/krv-viewer.xml",
                        data.filePath("mime/packages/krv-viewer.xml")));
    QProcess update;
    update.start("update-mime-database", {data.filePath("mime")});
    QVERIFY(update.waitForFinished(30000) && update.exitCode() == 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_DIRS", data.path());
    environment.insert("XDG_DATA_HOME", home.path());
    const auto typeOf = [&](const QString& name, const QByteArray& bytes) {
        const QString path = data.filePath(name);
        if (!writeBytes(path, bytes))
            return QString();
        QProcess gio;
        gio.setProcessEnvironment(environment);
        gio.start("gio", {"info", "-a", "standard::content-type", path});
        gio.waitForFinished(20000);
        const QString out = QString::fromUtf8(gio.readAllStandardOutput());
        const qsizetype at = out.indexOf("standard::content-type: ");
        return at < 0 ? out : out.mid(at + 24).trimmed();
    };
    const auto claims = [](const char* file) {
        QFile entry(QString(KRV_DESKTOP_DIR "/") + file);
        entry.open(QIODevice::ReadOnly);
        for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n'))
            if (line.startsWith("MimeType="))
                return line.mid(9).split(';', Qt::SkipEmptyParts);
        return QStringList();
    };
    const QStringList viewer = claims("krv-viewer.desktop"),
                      thumbnailer = claims("krv-viewer.thumbnailer");
    const QString meshlab = typeOf("meshlab.obj", "####\n#\n# OBJ File Generated by Meshlab\n#\n"
                                                  "####\n# Vertices: 3\n####\nv 0 0 0\nv 1 0 0\n"
                                                  "v 0 1 0\nf 1 2 3\n");
    QCOMPARE(meshlab, QStringLiteral("model/obj"));
    QVERIFY(viewer.contains(meshlab) && thumbnailer.contains(meshlab));
    const QString tgif = typeOf("drawing.obj", "%TGIF 4.2.5\nstate(0,37,100.000,0,0,0,16,1,9,1,1,"
                                               "0,0,1,0,1,0,'Courier',0,80640,0,0,0,10,0,0,1,1,0,"
                                               "16,0,0,1,1,1,1,1088,1408,1,0,2880,0).\n");
    QCOMPARE(tgif, QStringLiteral("application/x-tgif"));
    QVERIFY(!viewer.contains(tgif) && !thumbnailer.contains(tgif));
    const QString off = typeOf("box.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    QVERIFY2(viewer.contains(off), qPrintable(off));
    QByteArray las = QByteArray::fromStdString(LasBytes(MakeCloud(3, false), 2, 1, 0.01, {0, 0, 0}));
    QCOMPARE(typeOf("survey.las", las), QStringLiteral("application/vnd.las"));
    las[104] = char(las[104] | 0x80); // compressed: LAZ
    const QString laz = typeOf("survey.laz", las);
    QCOMPARE(laz, QStringLiteral("application/vnd.laszip"));
    QVERIFY(!viewer.contains(laz) && !thumbnailer.contains(laz));
}

// A glTF 1.0 file (its version a string or the number 1), which our
// reader of glTF 2.0 leaves to the asset library: converted, and drawn by
// krv-render (as the viewer reads it), a triangle in the picture.
void TestRenderTool::gltfOneThroughTheLibrary() {
    QTemporaryDir dir;
    const std::string buffer = BytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
                               BytesOf<std::uint16_t>({0, 1, 2, 0});
    for (const std::string version : {"\"1.0\"", "1"}) {
        const std::string gltf =
            R"({"asset":{"version":)" + version + R"(},"scene":"s","scenes":{"s":{"nodes":["n"]}},)"
            R"("nodes":{"n":{"meshes":["m"]}},"meshes":{"m":{"primitives":[{"attributes":)"
            R"({"POSITION":"p"},"indices":"i","mode":4}]}},"accessors":{"p":{"bufferView":"vb",)"
            R"("byteOffset":0,"byteStride":12,"componentType":5126,"count":3,"type":"VEC3",)"
            R"("max":[1,1,0],"min":[0,0,0]},"i":{"bufferView":"ib","byteOffset":0,)"
            R"("componentType":5123,"count":3,"type":"SCALAR"}},"bufferViews":{"vb":{"buffer":)"
            R"("b","byteOffset":0,"byteLength":36,"target":34962},"ib":{"buffer":"b",)"
            R"("byteOffset":36,"byteLength":6,"target":34963}},"buffers":{"b":{"byteLength":44,)"
            R"("type":"arraybuffer","uri":")" +
            DataUri(buffer) + R"("}}})";
        const QString model = dir.filePath("one.gltf"), out = dir.filePath("one.krv");
        QVERIFY(writeBytes(model, QByteArray::fromStdString(gltf)));
        QProcess convert;
        convert.start(KRV_CONVERT_PATH, {model, out});
        QVERIFY(convert.waitForFinished(30000));
        QCOMPARE(convert.readAllStandardError(), QByteArray());
        QCOMPARE(convert.readAllStandardOutput(),
                 QByteArray("1 triangles\nbounds: x 0 .. 1, y 0 .. 1, z 0 .. 0\n"));
        const QString picture = dir.filePath("one.png");
        const TRun drawn = run({model, picture, "--mode", "solid-unlit"});
        QCOMPARE(drawn.Errors, QString());
        QCOMPARE(drawn.ExitCode, 0);
        QVERIFY(CountPixels(QImage(picture), [](QColor c) { return !IsBackground(c); }) > 1000);
    }
}

// A 3MF plate 20 x 20 x 4 with a round hole of radius 4 through its
// middle, chamfered at 45 degrees to radius 4.4 on both faces, with no
// normals. Each face is cut as CAD programs cut one round a hole: each
// quarter of the rim fanned to a corner of the plate, and each side of the
// plate joined to the rim's point facing it: long thin triangles.
std::string holedPlateThreeMf() {
    constexpr int around = 64, quarter = around / 4;
    std::string vertices, triangles;
    int count = 0;
    const auto vertex = [&](double x, double y, double z) {
        vertices += "<vertex x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                    "\" z=\"" + std::to_string(z) + "\"/>";
        return count++;
    };
    const auto triangle = [&](int a, int b, int c, bool up) {
        if (!up)
            std::swap(b, c);
        triangles += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(b) +
                     "\" v3=\"" + std::to_string(c) + "\"/>";
    };
    const auto ring = [&](double radius, double z) {
        std::vector<int> ids;
        for (int k = 0; k < around; ++k)
            ids.push_back(vertex(radius * std::cos(2 * M_PI * k / around),
                                 radius * std::sin(2 * M_PI * k / around), z));
        return ids;
    };
    // Two rings joined by quads, facing the hole's axis.
    const auto band = [&](const std::vector<int>& upper, const std::vector<int>& lower) {
        for (int k = 0; k < around; ++k) {
            const int j = (k + 1) % around;
            triangle(upper[k], upper[j], lower[j], true);
            triangle(upper[k], lower[j], lower[k], true);
        }
    };
    std::vector<std::vector<int>> rims;
    for (const double z : {4.0, 0.0}) {
        const bool up = z > 0;
        const std::vector<int> rim = ring(4.4, z);
        std::vector<int> corners;
        for (int j = 0; j < 4; ++j)
            corners.push_back(vertex(j == 0 || j == 3 ? 10 : -10, j < 2 ? 10 : -10, z));
        for (int j = 0; j < 4; ++j) {
            for (int k = j * quarter; k < (j + 1) * quarter; ++k)
                triangle(rim[k], corners[j], rim[(k + 1) % around], up);
            triangle(corners[(j + 3) % 4], corners[j], rim[j * quarter], up);
        }
        rims.push_back(rim);
    }
    const std::vector<int> upperWall = ring(4, 3.6), lowerWall = ring(4, 0.4);
    band(rims[0], upperWall);
    band(upperWall, lowerWall);
    band(lowerWall, rims[1]);
    return ThreeMf(ModelXml("<object id=\"1\" type=\"model\"><mesh><vertices>" + vertices +
                                "</vertices><triangles>" + triangles +
                                "</triangles></mesh></object>",
                            "<item objectid=\"1\"/>"));
}

// Models of other formats as people meet them: a box whose faces wind
// inward (normals in) is lit as the outward one, as both sides are lit; a
// printed plate 355 x 3 mm, 300 mm from the origin, opens fitted in the
// picture and shows no depth fighting on its top (no dark speckles).
void TestRenderTool::otherFormatsDrawnRight() {
    QTemporaryDir dir;
    std::vector<TFace> inward = MakeCube();
    for (TFace& face : inward) {
        std::swap(face.Vertices[1], face.Vertices[2]);
        for (TFaceVertex& v : face.Vertices)
            v.Normal = {-v.Normal.x, -v.Normal.y, -v.Normal.z};
    }
    const auto draw = [&](const std::vector<TFace>& faces, const QString& name,
                          QStringList options) {
        const QString model = dir.filePath(name), picture = dir.filePath(name + ".png");
        if (!writeBytes(model, QByteArray::fromStdString(TextStl(faces))))
            return QImage();
        if (run(QStringList{model, picture} + options).ExitCode != 0)
            return QImage();
        return QImage(picture);
    };
    const QStringList turned{"--yaw", "30", "--pitch", "20"};
    const QImage out = draw(MakeCube(), "out.stl", turned), in = draw(inward, "in.stl", turned);
    QVERIFY(!out.isNull() && !in.isNull());
    const int lit = CountPixels(out, [](QColor c) { return c.red() > 60 && !IsBackground(c); });
    QVERIFY(lit > 10000);
    QCOMPARE(CountPixels(in, [](QColor c) { return c.red() > 60 && !IsBackground(c); }), lit);
    // Facet normals that point against the corners' winding (as in
    // Debian's assimp-testmodels spider): the winding wins, and the box is
    // lit as the right one, pixel for pixel.
    std::vector<TFace> against = MakeCube();
    for (TFace& face : against)
        for (TFaceVertex& v : face.Vertices)
            v.Normal = {-v.Normal.x, -v.Normal.y, -v.Normal.z};
    QCOMPARE(draw(against, "against.stl", turned), out);
    // And the other way for an OBJ, whose normals are made with care: a
    // box whose faces wind inward under outward normals is drawn as the
    // box wound outward, pixel for pixel, lit.
    const auto objOf = [](const std::vector<TFace>& faces) {
        std::string text;
        int corner = 0;
        for (const TFace& face : faces) {
            for (const TFaceVertex& v : face.Vertices)
                text += "v " + std::to_string(v.Position.x) + " " + std::to_string(v.Position.y) +
                        " " + std::to_string(v.Position.z) + "\nvn " +
                        std::to_string(v.Normal.x) + " " + std::to_string(v.Normal.y) + " " +
                        std::to_string(v.Normal.z) + "\n";
            text += "f";
            for (int k = 0; k < 3; ++k, ++corner)
                text += " " + std::to_string(corner + 1) + "//" + std::to_string(corner + 1);
            text += "\n";
        }
        return QByteArray::fromStdString(text);
    };
    std::vector<TFace> woundIn = MakeCube();
    for (TFace& face : woundIn)
        std::swap(face.Vertices[1], face.Vertices[2]);
    const auto drawObj = [&](const std::vector<TFace>& faces, const QString& name) {
        const QString model = dir.filePath(name), picture = model + ".png";
        if (!writeBytes(model, objOf(faces)) ||
            run(QStringList{model, picture} + turned).ExitCode != 0)
            return QImage();
        return QImage(picture);
    };
    const QImage objOut = drawObj(MakeCube(), "out.obj");
    QVERIFY(!objOut.isNull());
    QVERIFY(CountPixels(objOut, [](QColor c) { return c.red() > 60 && !IsBackground(c); }) > 10000);
    QCOMPARE(drawObj(woundIn, "in.obj"), objOut);

    // The plate: x 300 to 655, y 0 to 3, z 0 to 355 (millimetres).
    std::vector<TFace> plate = MakeCube();
    for (TFace& face : plate)
        for (TFaceVertex& v : face.Vertices)
            v.Position = {300 + (v.Position.x + 0.8f) / 1.6f * 355,
                          (v.Position.y + 0.8f) / 1.6f * 3, (v.Position.z + 0.8f) / 1.6f * 355};
    const QImage top = draw(plate, "plate.stl", {"--pitch", "35", "--yaw", "20"});
    QVERIFY(!top.isNull());
    QVERIFY(BackgroundAllRound(top)); // fitted: all of it in the picture
    const int shown = CountPixels(top, [](QColor c) { return !IsBackground(c); });
    QVERIFY2(shown > top.width() * top.height() / 16, qPrintable(QString::number(shown)));
    QCOMPARE(CountPixels(top, [](QColor c) { return !IsBackground(c) && c.red() < 40; }), 0);

    // A cylinder without normals whose end is cut as CAD programs cut it, a
    // fan of thin triangles from one corner: seen face on, one flat grey.
    constexpr int around = 64;
    QByteArray ply = "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(2 * around) +
                     "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                     QByteArray::number(2 * around + around - 2) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int z = 0; z < 2; ++z)
        for (int i = 0; i < around; ++i)
            ply += QByteArray::number(std::cos(2 * M_PI * i / around)) + ' ' +
                   QByteArray::number(std::sin(2 * M_PI * i / around)) + ' ' +
                   QByteArray::number(z) + '\n';
    for (int i = 0; i < around; ++i) {
        const int j = (i + 1) % around;
        ply += QString("3 %1 %2 %3\n3 %1 %3 %4\n")
                   .arg(i)
                   .arg(j)
                   .arg(around + j)
                   .arg(around + i)
                   .toLatin1();
    }
    for (int i = 1; i + 1 < around; ++i)
        ply += QString("3 %1 %2 %3\n").arg(around).arg(around + i).arg(around + i + 1).toLatin1();
    const QString cylinder = dir.filePath("cylinder.ply"), face = dir.filePath("face.png");
    QVERIFY(writeBytes(cylinder, ply));
    QCOMPARE(run({cylinder, face, "--view", "front", "--ortho"}).ExitCode, 0);
    const QImage end(face);
    int lowest = 255, highest = 0;
    for (int y = 0; y < end.height(); ++y)
        for (int x = 0; x < end.width(); ++x)
            if (const QColor c = end.pixelColor(x, y); !IsBackground(c)) {
                lowest = std::min(lowest, c.red());
                highest = std::max(highest, c.red());
            }
    QVERIFY2(highest - lowest <= 1,
             qPrintable(QString("grey from %1 to %2").arg(lowest).arg(highest)));

    // A printed plate without normals (3MF) with a round hole through it,
    // chamfered at 45 degrees, its faces cut as CAD programs cut them: each
    // quarter of the rim fanned to a corner of the plate. Seen face on, the
    // flat face is one grey up to the chamfer: no smudge runs out along
    // the thin triangles from the rim.
    const QString holed = dir.filePath("holed.3mf"), holedPicture = dir.filePath("holed.png");
    QVERIFY(writeBytes(holed, QByteArray::fromStdString(holedPlateThreeMf())));
    QCOMPARE(run({holed, holedPicture, "--view", "top", "--ortho"}).ExitCode, 0);
    const QImage plateTop(holedPicture);
    const QRect shownPlate = shownRect(plateTop);
    QVERIFY(shownPlate.width() > 100);
    const QPointF middle = QRectF(shownPlate).center();
    const double clear = 0.6 * shownPlate.width() / 2; // past the chamfer's 0.44
    lowest = 255, highest = 0;
    int counted = 0;
    for (int y = shownPlate.top() + 2; y < shownPlate.bottom() - 1; ++y)
        for (int x = shownPlate.left() + 2; x < shownPlate.right() - 1; ++x)
            if (std::hypot(x - middle.x(), y - middle.y()) > clear) {
                const int grey = plateTop.pixelColor(x, y).red();
                lowest = std::min(lowest, grey);
                highest = std::max(highest, grey);
                ++counted;
            }
    QVERIFY(counted > 5000);
    QVERIFY2(highest - lowest <= 2,
             qPrintable(QString("grey from %1 to %2").arg(lowest).arg(highest)));
}

// Several models into one picture with -o: each drawn, all framed; the
// viewer draws the same models alike.
// A cloud draws as its points, fitted: red at the left, green at the
// right, alone and beside a model.
void TestRenderTool::pointClouds() {
    QTemporaryDir dir;
    const QString cloud = dir.filePath("two.xyz"), picture = dir.filePath("two.png");
    QVERIFY(writeBytes(cloud, "-1 0 0 255 0 0\n1 0 0 0 255 0\n"));
    QCOMPARE(run({cloud, picture}).Errors, QString());
    const QImage drawn(picture);
    QVERIFY(!drawn.isNull() && BackgroundAllRound(drawn));
    const auto count = [&](int r, int g, int b, bool left) {
        int n = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = left ? 0 : drawn.width() / 2;
                 x < (left ? drawn.width() / 2 : drawn.width()); ++x)
                n += Near(drawn.pixelColor(x, y), r, g, b, 2);
        return n;
    };
    QCOMPARE(count(255, 0, 0, true), 4); // a point of 2 x 2 pixels
    QCOMPARE(count(0, 255, 0, false), 4);
    QCOMPARE(count(255, 0, 0, false) + count(0, 255, 0, true), 0);
    const QString square = WriteModel(dir, "square.krv", Square());
    QCOMPARE(run({square, cloud, "-o", picture}).Errors, QString());

    // A survey stands on z: red above, green below.
    TPointCloud survey;
    const TPoint3 points[] = {{0, 0, 1}, {0, 0, -1}};
    const TCornerColour colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    survey.Positions.append(points, 2);
    survey.Colours.append(colours, 2);
    const QString las = dir.filePath("survey.las");
    const std::string bytes = LasBytes(survey, 2, 2, 0.01, {300000, 5000000, 40});
    QVERIFY(writeBytes(las, QByteArray(bytes.data(), qsizetype(bytes.size()))));
    QCOMPARE(run({las, picture}).Errors, QString());
    const QImage standing(picture);
    const auto rows = [&](int r, int g, int b) {
        int top = 0, bottom = 0;
        for (int y = 0; y < standing.height(); ++y)
            for (int x = 0; x < standing.width(); ++x)
                if (Near(standing.pixelColor(x, y), r, g, b, 2))
                    ++(y < standing.height() / 2 ? top : bottom);
        return std::pair{top, bottom};
    };
    QCOMPARE(rows(255, 0, 0), (std::pair{4, 0}));
    QCOMPARE(rows(0, 255, 0), (std::pair{0, 4}));

    // A cloud cut short is drawn, with the viewer's warning.
    const QByteArray whole = QByteArray::fromStdString(LasBytes(survey, 2, 2, 0.01, {0, 0, 0}));
    const QString cut = dir.filePath("cut.las");
    QVERIFY(writeBytes(cut, whole.left(whole.size() - 3)));
    QCOMPARE(run({cut, picture}).Errors,
             "krv-render: warning: " + cut + ": it ends after 1 of its 2 points\n");
}

void TestRenderTool::severalModels() {
    QTemporaryDir dir;
    const QString left = WriteModel(dir, "left.krv", Scaled(Square(), 1, -2)),
                  right = WriteModel(dir, "right.krv", Scaled(Square(), 1, 2)),
                  picture = dir.filePath("two.png");
    QCOMPARE(run({left, right, "-o", picture, "--mode", "solid-unlit"}).Errors, QString());
    const QImage drawn(picture);
    QVERIFY(!drawn.isNull() && BackgroundAllRound(drawn));
    const int middle = drawn.height() / 2;
    // White at a third and at two thirds of the way across; between the
    // squares, the background.
    QVERIFY(Near(drawn.pixelColor(drawn.width() / 4, middle), 255, 255, 255, 0));
    QVERIFY(Near(drawn.pixelColor(drawn.width() * 3 / 4, middle), 255, 255, 255, 0));
    QVERIFY(IsBackground(drawn.pixelColor(drawn.width() / 2, middle)));

    // The form with one model and its output stays, and -o with one model
    // draws it alone.
    const QString one = dir.filePath("one.png"), alone = dir.filePath("alone.png");
    QCOMPARE(run({left, one}).ExitCode, 0);
    QCOMPARE(run({left, "-o", alone}).ExitCode, 0);
    QCOMPARE(QImage(one), QImage(alone));
    QCOMPARE(run({left, right, left, "-o", picture}).ExitCode, 0); // three models
    // Two models without -o: the second is not written over.
    const QByteArray before = [&] {
        QFile file(right);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const TRun usage = run({left, right});
    QCOMPARE(usage.ExitCode, 1);
    QVERIFY2(usage.Errors.startsWith("krv-render: " + right +
                                     " is a model file, not a picture; give several models "
                                     "with -o OUT.png\n"),
             qPrintable(usage.Errors));
    QFile after(right);
    QVERIFY(after.open(QIODevice::ReadOnly) && after.readAll() == before);
}

// A 3DS file of ours is drawn as bright as its grey by f3d, which colours a
// 3DS mesh by its material's ambient colour.
void TestRenderTool::threeDsBrightInF3d() {
    if (QStandardPaths::findExecutable("f3d").isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("f3d is not installed, or there is no display for its OpenGL");
    QTemporaryDir dir;
    const QString model = dir.filePath("cube.3ds"), picture = dir.filePath("f3d.png");
    QProcess convert;
    convert.start(QStringLiteral(KRV_CONVERT_PATH), {samples + "/cube.krv", model});
    QVERIFY(convert.waitForFinished(20000) && convert.exitCode() == 0);
    QProcess f3d;
    f3d.start("f3d", {model, "--output", picture, "--resolution", "200,200"});
    QVERIFY(f3d.waitForFinished(60000));
    const QImage drawn(picture);
    QVERIFY(!drawn.isNull());
    const QColor centre = drawn.pixelColor(100, 100);
    QVERIFY2(centre.red() > 150 && centre.green() > 150 && centre.blue() > 150,
             qPrintable(centre.name()));
}

namespace {

// A 3MF object of 1,024 triangles placed 100,001 times by the build.
std::string placedThreeMf() {
    std::string object = "<object id=\"1\" type=\"model\"><mesh><vertices>";
    for (int v = 0; v < 33 * 33; ++v)
        object += "<vertex x=\"" + std::to_string(v % 33) + "\" y=\"" + std::to_string(v / 33) +
                  "\" z=\"0\"/>";
    object += "</vertices><triangles>";
    for (int t = 0; t < 1024; ++t)
        object += "<triangle v1=\"" + std::to_string(t) + "\" v2=\"" + std::to_string(t + 1) +
                  "\" v3=\"" + std::to_string(t + 33) + "\"/>";
    object += "</triangles></mesh></object>";
    std::string build;
    for (int i = 0; i < 100'001; ++i)
        build += "<item objectid=\"1\"/>";
    return ThreeMf(ModelXml(object, build));
}

} // namespace

void TestRenderTool::boundedOnEveryFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // What krv-render as the thumbnailer and krv-convert say, where the
    // file is refused for what it places ("-": refused or read, either way
    // in one line); %L is the converter's limit, which follows the file's size.
    QTest::addColumn<QString>("thumbnail");
    QTest::addColumn<QString>("converted");
    const auto row = [](const char* title, const char* name, const std::string& bytes,
                        const QString& thumbnail, const QString& converted) {
        QTest::newRow(title) << name << QByteArray::fromStdString(bytes) << thumbnail << converted;
    };
    row("glTF: nodes that name a child twice, 17 deep", "nested.gltf", NestedGltf(),
        "the scene places 13,107,200 triangles, more than 1,024 MB can hold",
        "the scene places 13,107,200 triangles, more than %L MB can hold");
    row("glTF: one node 200,000 times in the scene", "listed.gltf",
        GltfOf(R"([{"mesh":0}])", "[" +
                                      [] {
                                          std::string list = "0";
                                          for (int i = 1; i < 200'000; ++i)
                                              list += ",0";
                                          return list;
                                      }() +
                                      "]"),
        "the scene places 20,000,000 triangles, more than 1,024 MB can hold",
        "the scene places 20,000,000 triangles, more than %L MB can hold");
    row("3MF: an object placed 100,001 times", "placed.3mf", placedThreeMf(),
        "the scene places 102,401,024 triangles, more than 1,024 MB can hold",
        "the scene places 102,401,024 triangles, more than %L MB can hold");
    // Invalid files of the kinds the formats' own validators reject.
    row("glTF: an accessor past its view", "past.gltf",
        GltfOf(R"([{"mesh":0}])", "[0]",
               R"({"bufferView":0,"componentType":5126,"count":400,"type":"VEC3"})"),
        "-", "-");
    row("glTF: a stride shorter than an element", "stride.gltf",
        GltfOf(R"([{"mesh":0}])", "[0]",
               R"({"bufferView":0,"componentType":5126,"count":300,"type":"VEC3"})",
               R"({"buffer":0,"byteLength":3600,"byteStride":4})"),
        "-", "-");
    // (the index is the bytes of 1.0f: 1,065,353,216 of 300 elements)
    row("glTF: a sparse index out of range", "sparse.gltf",
        GltfOf(R"([{"mesh":0}])", "[0]",
               R"({"bufferView":0,"componentType":5126,"count":300,"type":"VEC3","sparse":)"
               R"({"count":1,"indices":{"bufferView":0,"byteOffset":12,"componentType":5125},)"
               R"("values":{"bufferView":0}}})"),
        "-", "-");
    row("glTF: a missing buffer", "missing.gltf",
        GltfOf(R"([{"mesh":0}])", "[0]",
               R"({"bufferView":0,"componentType":5126,"count":300,"type":"VEC3"})",
               R"({"buffer":0,"byteLength":3600})",
               R"([{"primitives":[{"attributes":{"POSITION":0}}]}])",
               R"({"byteLength":3600,"uri":"gone.bin"})"),
        "-", "-");
    row("glTF: a component type of no kind", "type.gltf",
        GltfOf(R"([{"mesh":0}])", "[0]",
               R"({"bufferView":0,"componentType":5999,"count":300,"type":"VEC3"})"),
        "-", "-");
    row("glTF: nodes in a ring", "ring.gltf",
        GltfOf(R"([{"children":[1]},{"children":[0],"mesh":0}])", "[0]"), "-", "-");
    row("3MF: a relationship to no part", "norel.3mf",
        ZipOf({{"_rels/.rels",
                "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
                "package/2006/relationships\"><Relationship Target=\"/3D/gone.model\" Id=\"r\" "
                "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
                "</Relationships>"},
               {"3D/3dmodel.model", ModelXml(CubeObject(1), "<item objectid=\"1\"/>")}}),
        "-", "-");
    std::string lacking = CubeObject(1);
    lacking.replace(lacking.find("v3=\"1\""), 6, "v3=\"99\"");
    row("3MF: a triangle naming a vertex it lacks", "vertex.3mf",
        ThreeMf(ModelXml(lacking, "<item objectid=\"1\"/>")), "-", "-");
    row("3MF: a component naming itself", "self.3mf",
        ThreeMf(ModelXml("<object id=\"1\" type=\"model\"><components><component objectid=\"1\"/>"
                         "</components></object>",
                         "<item objectid=\"1\"/>")),
        "-", "-");
    row("3MF: a transform of three numbers", "transform.3mf",
        ThreeMf(ModelXml(CubeObject(1), "<item objectid=\"1\" transform=\"1 2 3\"/>")), "-", "-");
}

// Every program is bounded on every file: files that place far more than a
// thumbnail (or the converter's limit) can hold are refused by their count
// before anything is made, and invalid files are read or refused, in one
// line, at once, with no signal and nothing left behind.
void TestRenderTool::boundedOnEveryFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, thumbnail);
    QFETCH(QString, converted);
    QTemporaryDir dir;
    const QString model = dir.filePath(name), picture = dir.filePath("out.png"),
                  output = dir.filePath("out.krv");
    QVERIFY(writeBytes(model, bytes));
    const auto oneLine = [&](const QString& program, const QString& errors, const QString& said,
                             const QString& limit) {
        if (said == "-")
            return errors.count('\n') == 1 &&
                   errors.startsWith(program + ": cannot read " + model + ": ");
        return errors == program + ": cannot read " + model + ": " +
                             QString(said).replace("%L", limit) + "\n";
    };
    QElapsedTimer clock;
    clock.start();
    const TRun drawn = run({model, picture, "--size", "128", "--timeout", "20"});
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(drawn.ExitCode == 0 || drawn.ExitCode == 1, qPrintable(drawn.Errors));
    if (drawn.ExitCode == 1) {
        QVERIFY2(oneLine("krv-render", drawn.Errors, thumbnail, ""), qPrintable(drawn.Errors));
        QVERIFY(!QFile::exists(picture));
    } else {
        QCOMPARE(thumbnail, QString("-"));
    }
    QProcess convert;
    clock.restart();
    convert.start(QStringLiteral(KRV_CONVERT_PATH), {model, output});
    QVERIFY(convert.waitForFinished(20000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(convert.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromLocal8Bit(convert.readAllStandardError());
    if (convert.exitCode() == 1) {
        const QString limit =
            QString::number(DefaultMegaBytes(std::uint64_t(bytes.size()))).insert(1, ',');
        QVERIFY2(oneLine("krv-convert", errors, converted, limit), qPrintable(errors));
        QVERIFY(!QFile::exists(output));
    } else {
        QCOMPARE(convert.exitCode(), 0);
        QCOMPARE(converted, QString("-"));
    }
}

// Files of other formats are drawn as the viewer opens them: the same
// picture as of their faces converted to KRV.
void TestRenderTool::otherFormats() {
    QTemporaryDir dir;
    const QString torus = samples + "/torus.krv";
    for (const char* extension : {"stl", "obj", "ply", "glb"}) {
        const QString model = dir.filePath(QString("torus.") + extension);
        const QString back = dir.filePath(QString("back-") + extension + ".krv");
        QProcess convert;
        convert.start(QStringLiteral(KRV_CONVERT_PATH), {torus, model});
        QVERIFY(convert.waitForFinished(20000) && convert.exitCode() == 0);
        convert.start(QStringLiteral(KRV_CONVERT_PATH), {model, back});
        QVERIFY(convert.waitForFinished(20000) && convert.exitCode() == 0);
        const QString a = dir.filePath("a.png"), b = dir.filePath("b.png");
        QCOMPARE(run({model, a, "--fit", "--size", "256"}).Errors, QString());
        QCOMPARE(run({back, b, "--fit", "--size", "256"}).Errors, QString());
        QCOMPARE(QImage(a), QImage(b));
        QVERIFY(CountPixels(QImage(a), [](QColor c) { return c != QColor(0, 0, 0); }) > 1000);
    }
}

// Files without normals draw lit, whatever their faces' turn: a box as
// exporters write it, positions only, in glTF (flat normals) and 3MF
// (smooth, but no corner far off its face). Every pixel of the model (grey,
// where the backdrop is blue) is well lit from the three-quarter view.
void TestRenderTool::filesWithoutNormalsDrawnLit() {
    QTemporaryDir dir;
    for (const auto& [name, bytes] :
         {std::pair{QString("cube.glb"), CubeGlb()},
          std::pair{QString("cube.3mf"),
                    ThreeMf(ModelXml(CubeObject(1), R"(<item objectid="1"/>)"))}}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) &&
                file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
        file.close();
        const QString out = dir.filePath(name + ".png");
        QCOMPARE(run({file.fileName(), out, "--fit", "--size", "256"}).Errors, QString());
        const QImage picture(out);
        const auto grey = [](QColor c) { return c.red() == c.green() && c.green() == c.blue(); };
        QVERIFY2(CountPixels(picture, grey) > 5000, qPrintable(name));
        QCOMPARE(CountPixels(picture, [&](QColor c) { return grey(c) && c.red() < 60; }), 0);
    }
}

KRV_TEST_MAIN(TestRenderTool)
// A VRML scene of one triangle USE'd ten times in a group, that group ten
// times in the next, twelve deep: 10^12 triangles placed, from 1 KB.
QByteArray nestedUses() {
    QByteArray text = "#VRML V2.0 utf8\nDEF l0 Shape { geometry IndexedFaceSet { coord "
                      "Coordinate { point [ 0 0 0 1 0 0 0 1 0 ] } coordIndex [ 0 1 2 ] } }\n";
    for (int k = 1; k <= 12; ++k) {
        text += "DEF l" + QByteArray::number(k) + " Group { children [";
        for (int i = 0; i < 10; ++i)
            text += " USE l" + QByteArray::number(k - 1);
        text += " ] }\n";
    }
    return text;
}

// A VRML 2.0 scene as exporters write one: a square face set DEF'd in a
// red Shape and USE'd in a green one moved right by a Transform (turned
// a half turn about z and back, scaled), a blue face set coloured per
// face and wound clockwise (ccw FALSE), and a pictured one laid with a
// yellow picture through its own texture coordinates, above. Unlit and
// face on, each shows in its colour where the scene places it; the same
// scene gzipped (.wrz), and inlined from a file beside it, draws the
// same. A USE before its DEF, an index past the points, an Inline
// outside the folder or missing, and a scene that places 10^12
// triangles through USE are refused in one line.
void TestRenderTool::vrmlDrawn() {
    QTemporaryDir dir;
    QImage yellow(8, 8, QImage::Format_RGB32);
    yellow.fill(QColor(255, 255, 0));
    QVERIFY(yellow.save(dir.filePath("yellow.png")));
    const QByteArray scene = R"(#VRML V2.0 utf8
# squares of side 1, in a row
NavigationInfo { headlight FALSE type ["EXAMINE", "ANY"] }
ROUTE a.b TO c.d
PROTO Unused [ field SFFloat size 1 ] { Group { } }
Transform { translation -2 0 0 children [
  Shape {
    appearance Appearance { material Material { diffuseColor 1 0 0 } }
    geometry DEF square IndexedFaceSet {
      coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
      coordIndex [ 0, 1, 2, 3, -1 ]
    }
  }
] }
Transform { translation 0.5 0 0 rotation 0 0 1 3.14159265 scale 1 1 1 children [
  Transform { rotation 0 0 1 3.14159265 children Shape {
    appearance Appearance { material Material { diffuseColor 0 1 0 } }
    geometry USE square
  } }
] }
Transform { translation 2 0 0 children Shape {
  geometry IndexedFaceSet {
    ccw FALSE colorPerVertex FALSE
    coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
    coordIndex [ 3 2 1 0 -1 ]
    color Color { color [ 0 0 1 ] }
  }
} }
Transform { translation 0 2 0 children Shape {
  appearance Appearance { texture ImageTexture { url "yellow.png" } }
  geometry IndexedFaceSet {
    coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
    coordIndex [ 0 1 2 3 ]
    texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1, 0 1 ] }
  }
} }
)";
    const auto draw = [&](const QString& name) {
        const QString picture = dir.filePath(name + ".png");
        const TRun drawn =
            run({dir.filePath(name), picture, "--view", "front", "--ortho", "--mode", "solid-unlit"});
        if (drawn.ExitCode != 0 || !drawn.Errors.isEmpty())
            qWarning() << name << drawn.Errors;
        return drawn.ExitCode == 0 ? QImage(picture) : QImage();
    };
    QVERIFY(writeBytes(dir.filePath("scene.wrl"), scene));
    const QImage front = draw("scene.wrl");
    QVERIFY(!front.isNull());
    // The squares' middles: x -1.5, 1, 2.5 and 0.5 (above), y 0.5 and 2.5,
    // in a box x -2 to 3, y 0 to 3, framed in the middle of the picture.
    const QRect shown = shownRect(front);
    QVERIFY(shown.width() > 100);
    const auto at = [&](const QImage& image, double x, double y) {
        return image.pixelColor(shown.left() + int((x + 2) / 5 * shown.width()),
                                shown.bottom() - int(y / 3 * shown.height()));
    };
    QCOMPARE(at(front, -1.5, 0.5), QColor(255, 0, 0));
    QCOMPARE(at(front, 1, 0.5), QColor(0, 255, 0));
    QCOMPARE(at(front, 2.5, 0.5), QColor(0, 0, 255));
    QCOMPARE(at(front, 0.5, 2.5), QColor(255, 255, 0));
    QVERIFY(IsBackground(at(front, -0.25, 0.5))); // between red and green
    QVERIFY(IsBackground(at(front, -1.5, 2.5)));  // above red: nothing

    // Gzipped, and through an Inline.
    QProcess gzip;
    gzip.start("gzip", {"-c", dir.filePath("scene.wrl")});
    QVERIFY(gzip.waitForFinished(10000));
    QVERIFY(writeBytes(dir.filePath("scene.wrz"), gzip.readAllStandardOutput()));
    QCOMPARE(draw("scene.wrz"), front);
    QVERIFY(writeBytes(dir.filePath("inline.wrl"),
                       "#VRML V2.0 utf8\nGroup { children [ Inline { url [ \"scene.wrz\" ] } ] }\n"));
    QCOMPARE(draw("inline.wrl"), front);

    for (const auto& [name, text, error] :
         {std::tuple{"use.wrl", QByteArray("#VRML V2.0 utf8\nShape { geometry USE nothing }\n"),
                     QString("line 2: USE \"nothing\" before any DEF of it")},
          std::tuple{"index.wrl",
                     QByteArray("#VRML V2.0 utf8\n\nShape { geometry IndexedFaceSet {\n coord "
                                "Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n coordIndex [ 0 1 "
                                "3 ] } }\n"),
                     QString("line 3: coordIndex names coord 3, but there are 3")},
          std::tuple{"outside.wrl",
                     QByteArray("#VRML V2.0 utf8\nInline { url \"../elsewhere.wrl\" }\n"),
                     QString("it lies outside the model's folder")},
          std::tuple{"missing.wrl", QByteArray("#VRML V2.0 utf8\nInline { url \"gone.wrl\" }\n"),
                     QString("line 2: Inline \"gone.wrl\": ")},
          std::tuple{"nested.wrl", nestedUses(),
                     QString("the scene places 1,111,111,111,111 triangles, more than a model "
                             "holds (2,147,483,647)")},
          std::tuple{"one.wrl", QByteArray("#VRML V1.0 ascii\nSeparator { }\n"),
                     QString("VRML 1.0 is not read: only VRML 2.0 (VRML97)")}}) {
        QVERIFY(writeBytes(dir.filePath(name), text));
        const TRun refused = run({dir.filePath(name), dir.filePath("refused.png")});
        QCOMPARE(refused.ExitCode, 1);
        QVERIFY2(refused.Errors.contains(error) && refused.Errors.count('\n') == 1,
                 qPrintable(refused.Errors));
    }
}

// Real models from Debian's assimp-testmodels: the spider, whose facet
// normals mostly point against its corners' winding, text and binary, and
// the Wuson (VRML 2.0, as Blender exports it) draw lit from the front, the
// back and above, as f3d draws them: hardly a dark pixel on them.
void TestRenderTool::debianModelsDrawnLit() {
    QTemporaryDir dir;
    const QString models = "/usr/share/assimp/models/";
    for (const QString name : {"STL/Spider_ascii.stl", "STL/Spider_binary.stl", "WRL/Wuson.wrl"}) {
        QVERIFY2(QFile::exists(models + name), qPrintable(name + " (assimp-testmodels)"));
        for (const QString view : {"front", "back", "top"}) {
            const QString picture = dir.filePath("drawn.png");
            const TRun drawn = run({models + name, picture, "--view", view});
            QCOMPARE(drawn.Errors, QString());
            QCOMPARE(drawn.ExitCode, 0);
            const QImage image(picture);
            const int shown = CountPixels(image, [](QColor c) { return !IsBackground(c); });
            const int dark =
                CountPixels(image, [](QColor c) { return !IsBackground(c) && c.value() < 50; });
            QVERIFY2(shown > 3000 && dark * 20 < shown,
                     qPrintable(QString("%1 from the %2: %3 of %4 pixels dark")
                                    .arg(name, view)
                                    .arg(dark)
                                    .arg(shown)));
        }
    }
}

// Alpha as each format means it: glTF's BLEND blends a half-transparent
// red square over the green one behind it and over the background, its
// OPAQUE (the default) draws the same red opaque, and MASK cuts a square
// where its picture's alpha is below the cutoff (its left half: the
// background shows there) and draws the rest opaque; a PLY whose
// vertices' alpha is 128 and an OBJ whose material is dissolved to a half
// (d 0.5) blend as BLEND does. Unlit, face on, the pixels are the blends'
// own.
void TestRenderTool::translucentLooks() {
    QTemporaryDir dir;
    // A picture of two pixels: transparent at the left, white at the right.
    QImage cut(2, 1, QImage::Format_RGBA8888);
    cut.setPixelColor(0, 0, QColor(255, 255, 255, 0));
    cut.setPixelColor(1, 0, QColor(255, 255, 255, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(cut.save(&buffer, "PNG"));
    // Squares of side 1 in z = 0.5 from x = -1 (in front), and a green one
    // from x = 0 to 2 in z = 0 (behind); texture coordinates across.
    const std::string bin =
        BytesOf<float>({-1, 0, 0.5f, 1, 0, 0.5f, 1, 1, 0.5f, -1, 1, 0.5f}) +
        BytesOf<float>({0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0}) +
        BytesOf<float>({0, 0, 1, 0, 1, 1, 0, 1}) + BytesOf<std::uint16_t>({0, 1, 2, 0, 2, 3});
    const auto gltf = [&](const std::string& front) {
        return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],)"
               R"("nodes":[{"mesh":0},{"mesh":1}],"meshes":[{"primitives":[{"attributes":)"
               R"({"POSITION":0,"TEXCOORD_0":2},"indices":3,"material":0}]},{"primitives":[{)"
               R"("attributes":{"POSITION":1},"indices":3,"material":1}]}],"materials":[)" +
               front +
               R"(,{"pbrMetallicRoughness":{"baseColorFactor":[0,1,0,1]}}],)"
               R"("textures":[{"source":0}],"images":[{"uri":"data:image/png;base64,)" +
               png.toBase64().toStdString() +
               R"("}],"buffers":[{"byteLength":140,"uri":")" + DataUri(bin) +
               R"("}],"bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,)"
               R"("byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":32},{"buffer":0,)"
               R"("byteOffset":128,"byteLength":12}],"accessors":[{"bufferView":0,)"
               R"("componentType":5126,"count":4,"type":"VEC3","min":[-1,0,0.5],"max":[1,1,0.5]},)"
               R"({"bufferView":1,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],)"
               R"("max":[2,1,0]},{"bufferView":2,"componentType":5126,"count":4,"type":"VEC2"},)"
               R"({"bufferView":3,"componentType":5123,"count":6,"type":"SCALAR"}]})";
    };
    const std::string red = R"({"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,0.5]})";
    const std::string masked = R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},)"
                               R"("alphaMode":"MASK","alphaCutoff":0.5})";
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float "
                      "y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty "
                      "uchar blue\nproperty uchar alpha\nelement face 2\nproperty list uchar int "
                      "vertex_indices\nend_header\n";
    for (const char* v : {"-1 0 0.5", "1 0 0.5", "1 1 0.5", "-1 1 0.5"})
        ply += std::string(v) + " 255 0 0 128\n";
    for (const char* v : {"0 0 0", "2 0 0", "2 1 0", "0 1 0"})
        ply += std::string(v) + " 0 255 0 255\n";
    ply += "4 0 1 2 3\n4 4 5 6 7\n";
    // An OBJ whose red material is dissolved to a half (d 0.5).
    QVERIFY(writeBytes(dir.filePath("dissolved.mtl"),
                       "newmtl red\nKd 1 0 0\nd 0.5\nnewmtl green\nKd 0 1 0\n"));
    const std::string obj = "mtllib dissolved.mtl\nv -1 0 0.5\nv 1 0 0.5\nv 1 1 0.5\nv -1 1 0.5\n"
                            "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nusemtl red\nf 1 2 3 4\n"
                            "usemtl green\nf 5 6 7 8\n";
    struct TCase {
        const char* Name;
        std::string Bytes;
        QColor Overlap, FrontOnly; // at x 0.5 and x -0.5
    };
    // Red at half over green (0, 255, 0) and over the background (25, 51, 76).
    const QColor overGreen(128, 127, 0), overBackground(140, 25, 38);
    const std::vector<TCase> cases = {
        {"blend.gltf", gltf(red + R"(,"alphaMode":"BLEND"})"), overGreen, overBackground},
        {"opaque.gltf", gltf(red + "}"), QColor(255, 0, 0), QColor(255, 0, 0)},
        {"mask.gltf", gltf(masked), QColor(255, 255, 255), QColor()},
        {"alpha.ply", ply, overGreen, overBackground},
        {"dissolved.obj", obj, overGreen, overBackground},
    };
    for (const TCase& c : cases) {
        const QString model = dir.filePath(c.Name), picture = model + ".png";
        QVERIFY(writeBytes(model, QByteArray::fromStdString(c.Bytes)));
        const TRun drawn = run({model, picture, "--view", "front", "--ortho", "--mode", "solid-unlit"});
        QCOMPARE(drawn.Errors, QString());
        QCOMPARE(drawn.ExitCode, 0);
        const QImage image(picture);
        const QRect shown = shownRect(image);
        QVERIFY2(shown.width() > 100, c.Name);
        // x from -1 to 2 across what shows (the mask's cut left half aside).
        const int left = c.FrontOnly.isValid() ? shown.left() : shown.left() - shown.width() / 2;
        const double width = c.FrontOnly.isValid() ? shown.width() : shown.width() * 1.5;
        const auto at = [&](double x, double y) {
            return image.pixelColor(left + int((x + 1) / 3 * width),
                                    shown.top() + int((1 - y) * shown.height()));
        };
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        QVERIFY2(near(at(0.25, 0.5), c.Overlap),
                 qPrintable(QString("%1: %2").arg(c.Name, at(0.25, 0.5).name())));
        QVERIFY2(near(at(0.75, 0.5), c.Overlap),
                 qPrintable(QString("%1: %2").arg(c.Name, at(0.75, 0.5).name())));
        QVERIFY2(near(at(1.5, 0.5), QColor(0, 255, 0)), c.Name); // green alone
        if (c.FrontOnly.isValid())
            QVERIFY2(near(at(-0.5, 0.5), c.FrontOnly),
                     qPrintable(QString("%1: %2").arg(c.Name, at(-0.5, 0.5).name())));
        else // cut away where the picture is transparent: the background shows
            QVERIFY2(IsBackground(at(-0.5, 0.5)) && IsBackground(at(-0.8, 0.5)),
                     qPrintable(QString("%1: %2").arg(c.Name, at(-0.5, 0.5).name())));
    }
}

// A 3MF square whose triangles name a multiproperties group that layers
// a texture group's picture (white in its left half, mid grey in its right)
// over a colour group's red: drawn unlit, face on, red at the left and
// dark red at the right, the picture times the colour.
void TestRenderTool::threeMfLayeredPicture() {
    QTemporaryDir dir;
    QImage picture(4, 1, QImage::Format_RGB32);
    for (int x = 0; x < 4; ++x)
        picture.setPixelColor(x, 0, x < 2 ? QColor(255, 255, 255) : QColor(128, 128, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    const std::string resources =
        R"(<m:texture2d id="1" path="/3D/Texture/layer.png" contenttype="image/png"/>)"
        R"(<m:colorgroup id="2"><m:color color="#FF0000"/></m:colorgroup>)"
        R"(<m:texture2dgroup id="3" texid="1"><m:tex2coord u="0" v="0.5"/>)"
        R"(<m:tex2coord u="1" v="0.5"/></m:texture2dgroup>)"
        R"(<m:multiproperties id="4" pids="2 3"><m:multi pindices="0 0"/>)"
        R"(<m:multi pindices="0 1"/></m:multiproperties>)"
        R"(<object id="5" type="model"><mesh><vertices><vertex x="0" y="0" z="0"/>)"
        R"(<vertex x="10" y="0" z="0"/><vertex x="10" y="10" z="0"/><vertex x="0" y="10" z="0"/>)"
        R"(</vertices><triangles><triangle v1="0" v2="1" v3="2" pid="4" p1="0" p2="1" p3="1"/>)"
        R"(<triangle v1="0" v2="2" v3="3" pid="4" p1="0" p2="1" p3="0"/></triangles></mesh>)"
        R"(</object>)";
    const QString model = dir.filePath("layered.3mf"), drawnAt = dir.filePath("layered.png");
    QVERIFY(writeBytes(model, QByteArray::fromStdString(ThreeMf(
                                  ModelXml(resources, R"(<item objectid="5"/>)"),
                                  {{"3D/Texture/layer.png", png.toStdString()}}))));
    const TRun drawn = run({model, drawnAt, "--view", "top", "--ortho", "--mode", "solid-unlit"});
    QCOMPARE(drawn.Errors, QString());
    QCOMPARE(drawn.ExitCode, 0);
    const QImage image(drawnAt);
    const QRect shown = shownRect(image);
    QVERIFY(shown.width() > 100);
    const QColor left = image.pixelColor(shown.left() + shown.width() / 4, shown.center().y());
    const QColor right = image.pixelColor(shown.right() - shown.width() / 4, shown.center().y());
    QVERIFY2(left.red() > 240 && left.green() < 10 && left.blue() < 10, qPrintable(left.name()));
    QVERIFY2(right.red() > 120 && right.red() < 150 && right.green() < 10 && right.blue() < 10,
             qPrintable(right.name()));
}

// A glTF file's lines and points drawn beside its triangles, in every
// display mode: the red square, the green strip across it and up (in its
// COLOR_0), the white points at the right, all framed; a file of lines
// alone draws them white. krv-convert writes the triangles, and says the
// rest is left out.
void TestRenderTool::gltfLinesAndPoints() {
    QTemporaryDir dir;
    const QString model = dir.filePath("mixed.gltf");
    QVERIFY(writeBytes(model, QByteArray::fromStdString(MixedGltf())));
    for (const QString mode : {"solid-unlit", "solid-lit", "wireframe", "wireframe-overlay"}) {
        const QString picture = dir.filePath(mode + ".png");
        const TRun drawn = run({model, picture, "--view", "front", "--ortho", "--mode", mode});
        QCOMPARE(drawn.Errors, QString());
        QCOMPARE(drawn.ExitCode, 0);
        const QImage image(picture);
        QVERIFY(BackgroundAllRound(image));
        const int green = CountPixels(image, [](QColor c) {
            return c.green() > 200 && c.red() < 60 && c.blue() < 60;
        });
        const int white = CountPixels(image, [](QColor c) {
            return c.red() > 240 && c.green() > 240 && c.blue() > 240;
        });
        const int red = CountPixels(image, [](QColor c) {
            return c.red() > 120 && c.green() < 60 && c.blue() < 60;
        });
        QVERIFY2(green > 100, qPrintable(QString("%1: %2 green").arg(mode).arg(green)));
        QVERIFY2(white >= 3, qPrintable(QString("%1: %2 white").arg(mode).arg(white)));
        if (mode.startsWith("solid"))
            QVERIFY2(red > 2000, qPrintable(QString("%1: %2 red").arg(mode).arg(red)));
    }
    // Lines alone: the strip, drawn white without its colours.
    std::string lines = MixedGltf();
    for (const std::string cut : {R"({"attributes":{"POSITION":0},"indices":4,"material":0},)",
                                  R"(,"COLOR_0":2)", R"(,{"attributes":{"POSITION":3},"mode":0})"})
        lines.erase(lines.find(cut), cut.size());
    const QString alone = dir.filePath("lines.gltf"), drawnAlone = dir.filePath("lines.png");
    QVERIFY(writeBytes(alone, QByteArray::fromStdString(lines)));
    const TRun drawn = run({alone, drawnAlone, "--view", "front", "--ortho"});
    QCOMPARE(drawn.Errors, QString());
    QCOMPARE(drawn.ExitCode, 0);
    QVERIFY(CountPixels(QImage(drawnAlone), [](QColor c) {
                return c.red() > 240 && c.green() > 240 && c.blue() > 240;
            }) > 100);

    QProcess convert;
    convert.start(KRV_CONVERT_PATH, {model, dir.filePath("mixed.ply")});
    QVERIFY(convert.waitForFinished(30000));
    QCOMPARE(convert.exitCode(), 0);
    QVERIFY(convert.readAllStandardOutput().startsWith("2 triangles\n"));
    QVERIFY2(convert.readAllStandardError().contains(
                 "the input's 3 points and 2 lines beside its triangles are left out"),
             "no warning");
}

namespace {

bool writeString(const QString& path, const std::string& bytes) {
    return writeBytes(path, QByteArray(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

// --section cuts the part beyond the plane away, fills a closed model's
// cut and leaves an open one's hollow, tells the outline's measures and
// writes it as SVG and DXF that other programs read at true scale.
void TestRenderTool::sectionDrawnMeasuredAndSaved() {
    QTemporaryDir dir;
    const QString cube = dir.filePath("cube.3mf"), box = dir.filePath("box.3mf"),
                  picture = dir.filePath("cut.png"), svg = dir.filePath("cut.svg"),
                  dxf = dir.filePath("cut.dxf");
    QVERIFY(writeString(cube, HundredMillimetreCube()) && writeString(box, HundredMillimetreCube(true)));
    // Seen from above, the top half cut away: the cap fills the square in
    // the model's grey darkened (0.8 x 0.55 of 255: 112), its outline round it.
    TRun cut = run({cube, picture, "--view", "top", "--ortho", "--section", "z=10", "--section-out",
                    svg});
    QCOMPARE(cut.Errors, QString());
    QCOMPARE(cut.Output,
             QStringLiteral("Section at z = 10 mm: 1 loop, perimeter 400 mm, area 10,000 mm\u00b2\n"));
    const QImage capped(picture);
    const QRect square = shownRect(capped);
    QVERIFY(square.width() > 100);
    int cap = 0, outline = 0;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x) {
            cap += NearGrey(capped.pixelColor(x, y), 112, 2);
            outline += Near(capped.pixelColor(x, y), 255, 115, 26, 2);
        }
    QVERIFY2(cap > square.width() * square.height() * 9 / 10, qPrintable(QString::number(cap)));
    QVERIFY(outline > 4 * square.width());
    // The open box: no cap; its inside shows lit, not the cap's grey.
    QCOMPARE(run({box, picture, "--view", "top", "--ortho", "--section", "z=10"}).Errors, QString());
    const QImage hollow(picture);
    QVERIFY(!NearGrey(hollow.pixelColor(hollow.rect().center()), 112, 6));
    QVERIFY(!IsBackground(hollow.pixelColor(hollow.rect().center())));
    // Across x from the front: the half beyond x = 0 is gone, every pixel
    // right of the plane's outline is background.
    QCOMPARE(run({cube, picture, "--view", "front", "--ortho", "--section", "x=0"}).Errors,
             QString());
    const QImage half(picture);
    const QRect kept = shownRect(half);
    QVERIFY(kept.right() <= half.width() / 2 + 2);
    QVERIFY2(std::abs(2 * kept.width() - kept.height()) <= 6, // half as wide as high
             qPrintable(QStringLiteral("%1 x %2").arg(kept.width()).arg(kept.height())));

    // A cloud: the points beyond the plane gone, those just before it
    // marked as its section.
    const QString cloud = dir.filePath("grid.xyz");
    QByteArray points;
    for (int row = -10; row <= 10; ++row)
        for (int column = -1000; column <= 1000; ++column)
            points += QByteArray::number(column / 1000.0) + ' ' + QByteArray::number(row / 10.0) +
                      " 0\n";
    QVERIFY(writeBytes(cloud, points));
    QCOMPARE(run({cloud, picture, "--view", "front", "--ortho", "--section", "x=0"}).Errors,
             QString());
    const QImage dots(picture);
    int marked = 0, white = 0, beyond = 0;
    for (int y = 0; y < dots.height(); ++y)
        for (int x = 0; x < dots.width(); ++x) {
            const QColor c = dots.pixelColor(x, y);
            marked += Near(c, 255, 115, 26, 2);
            white += NearGrey(c, 255, 2);
            beyond += x > dots.width() / 2 + 3 && !IsBackground(c);
        }
    QVERIFY2(marked > 21 * 4 && white > 1000 && beyond == 0,
             qPrintable(QStringLiteral("%1 %2 %3").arg(marked).arg(white).arg(beyond)));

#ifdef KRV_HAVE_QT_SVG
    // The SVG: 100 mm square, drawn as an outline along its edge.
    QSvgRenderer renderer(svg);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.viewBoxF(), QRectF(-50, -50, 100, 100));
    QFile text(svg);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray whole = text.readAll();
    QVERIFY(whole.contains("width=\"100mm\" height=\"100mm\""));
    QImage drawn(1000, 1000, QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    QPainter painter(&drawn);
    renderer.render(&painter);
    painter.end();
    QVERIFY(drawn.pixelColor(500, 0).value() < 128);   // its top edge
    QVERIFY(drawn.pixelColor(999, 500).value() < 128); // its right edge
    QVERIFY(drawn.pixelColor(500, 500).value() > 200); // not filled
#else
    QFAIL("built without Qt's SVG module, which ./dev test installs (qt6-svg-dev)");
#endif
    // The DXF, read by ezdxf: one closed polyline of the square's corners
    // (and the points where the faces' diagonals cross it), in millimetres.
    QCOMPARE(run({cube, picture, "--section", "y=-25", "--section-out", dxf}).Errors, QString());
    QProcess python;
    // Debian's Python, which has Debian's ezdxf.
    python.start("/usr/bin/python3", {"-c", "import ezdxf, sys\n"
                                   "d = ezdxf.readfile(sys.argv[1])\n"
                                   "p = [e for e in d.modelspace() if e.dxftype() == 'POLYLINE']\n"
                                   "xs = [v.dxf.location[0] for v in p[0].vertices]\n"
                                   "ys = [v.dxf.location[1] for v in p[0].vertices]\n"
                                   "print(len(p), p[0].is_closed, d.header['$INSUNITS'], "
                                   "min(xs), max(xs), min(ys), max(ys))",
                             dxf});
    QVERIFY(python.waitForFinished(30000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    // Across y, the plane's axes are z (right) and x (up).
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
             QStringLiteral("1 True 4 -50.0 50.0 -50.0 50.0"));
}

// --axes draws the triad in the bottom left corner, --grid a grid under the
// model, neither without being asked; --transparent leaves the background
// without alpha and the model opaque.
void TestRenderTool::axesGridAndTransparency() {
    QTemporaryDir dir;
    const QString cube = dir.filePath("cube.3mf"), picture = dir.filePath("guides.png");
    QVERIFY(writeString(cube, HundredMillimetreCube()));
    const auto colours = [&](const QStringList& extra) {
        run(QStringList{cube, picture, "--fit"} + extra);
        const QImage image(picture);
        int red = 0, green = 0, blue = 0, grid = 0;
        for (int y = image.height() - 100; y < image.height(); ++y)
            for (int x = 0; x < 100; ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
                green += c.green() > 180 && c.red() < 80 && c.blue() < 80;
                blue += c.blue() > 200 && c.red() < 120 && c.green() < 150;
            }
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                grid += Near(image.pixelColor(x, y), 128, 140, 153, 3);
        return std::array<int, 4>{red, green, blue, grid};
    };
    const std::array<int, 4> plain = colours({});
    QCOMPARE(plain, (std::array<int, 4>{0, 0, 0, 0}));
    const std::array<int, 4> axes = colours({"--axes"});
    QVERIFY(axes[0] > 20 && axes[1] > 20 && axes[2] > 20);
    QCOMPARE(axes[3], 0);
    const std::array<int, 4> grid = colours({"--grid"});
    QVERIFY(grid[3] > 500);

    QCOMPARE(run({cube, picture, "--fit", "--transparent"}).Errors, QString());
    const QImage clear(picture);
    QVERIFY(clear.hasAlphaChannel());
    QCOMPARE(clear.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(clear.pixelColor(clear.rect().center()).alpha(), 255);
}

// The CAD files Open CASCADE makes for the tests, in `dir`.
bool madeCadFiles(const QTemporaryDir& dir) {
    QProcess make;
    make.start(KRV_MAKE_CAD_FILES, {dir.path()});
    return make.waitForFinished(60000) && make.exitCode() == 0;
}

// STEP, IGES and BREP drawn as the viewer draws them (stood on z, fitted,
// in their colours, each placed instance where the assembly puts it), a
// cylinder's outline without facets, the same faces twice; converted to
// GLB with their colours, read back by the asset library; a damaged STEP
// file refused in one line by both programs.
void TestRenderTool::cadFilesDrawnAndConverted() {
    QTemporaryDir dir;
    QVERIFY(madeCadFiles(dir));
    const QString picture = dir.filePath("cad.png");
    const auto colourAt = [](const QImage& image, QPoint at) { return image.pixelColor(at); };
    // The plate from above: red, the hole through it showing the background.
    QCOMPARE(run({dir.filePath("plate.step"), picture, "--view", "top", "--ortho"}).Errors,
             QString());
    const QImage plate(picture);
    const QRect shown = shownRect(plate);
    QVERIFY(std::abs(shown.width() * 60 - shown.height() * 100) < 300); // 100 x 60 from above
    QVERIFY(IsBackground(colourAt(plate, shown.center())));
    const QColor red = colourAt(plate, shown.center() + QPoint(shown.width() / 4, 0));
    QVERIFY2(red.red() > 150 && red.green() < 30 && red.blue() < 30, qPrintable(red.name()));
    // The assembly from above: the blue block, then the green peg placed twice.
    QCOMPARE(run({dir.filePath("assembly.step"), picture, "--view", "top", "--ortho"}).Errors,
             QString());
    const QImage assembly(picture);
    const int row = shownRect(assembly).center().y();
    QString runs;
    for (int x = 0; x < assembly.width(); ++x) {
        const QColor c = assembly.pixelColor(x, row);
        const QChar kind = c.blue() > 150 && c.red() < 60 && c.green() < 60   ? 'b'
                           : c.green() > 150 && c.red() < 60 && c.blue() < 60 ? 'g'
                           : IsBackground(c)                                  ? '.'
                                                                              : '?';
        if (kind != '?' && (runs.isEmpty() || runs.back() != kind))
            runs += kind;
    }
    QCOMPARE(runs, QStringLiteral(".b.g.g."));
    // The cylinder, 100 mm across, from above at twice the viewport: its
    // outline within a pixel of the circle on every row (no facet shows).
    QCOMPARE(run({dir.filePath("cylinder.igs"), picture, "--view", "top", "--ortho", "--size",
                  "1036x678"})
                 .Errors,
             QString());
    const QImage disc(picture);
    const QRect round = shownRect(disc);
    QVERIFY(std::abs(round.width() - round.height()) <= 1);
    const double cx = round.left() + round.width() / 2.0, cy = round.top() + round.height() / 2.0,
                 radius = round.width() / 2.0;
    double worst = 0;
    for (int y = round.top() + 10; y <= round.bottom() - 10; ++y) {
        int left = round.left();
        while (left < round.right() && IsBackground(disc.pixelColor(left, y)))
            ++left;
        const double dy = y + 0.5 - cy;
        worst = std::max(worst, std::abs(left - (cx - std::sqrt(radius * radius - dy * dy))));
    }
    QVERIFY2(worst <= 1.0, qPrintable(QString::number(worst)));
    // The same file twice: the same faces, to the byte.
    const QString first = dir.filePath("first.krv"), second = dir.filePath("second.krv");
    QProcess convert;
    for (const QString& out : {first, second}) {
        convert.start(KRV_CONVERT_PATH, {dir.filePath("cylinder.igs"), out});
        QVERIFY(convert.waitForFinished(60000) && convert.exitCode() == 0);
    }
    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.size() > 1000 && a.readAll() == b.readAll());
    // BREP, which has no colours: grey.
    QCOMPARE(run({dir.filePath("box.brep"), picture, "--fit"}).Errors, QString());
    QVERIFY(!shownRect(QImage(picture)).isEmpty());
    // The assembly as GLB, in its colours, as the asset library reads it.
    const QString glb = dir.filePath("assembly.glb");
    convert.start(KRV_CONVERT_PATH, {dir.filePath("assembly.step"), glb});
    QVERIFY(convert.waitForFinished(60000) && convert.exitCode() == 0);
    QProcess library;
    library.start("assimp", {"info", glb});
    QVERIFY(library.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(library.readAllStandardOutput());
    QVERIFY2(said.contains(QRegularExpression("Materials: +2\\n")), qPrintable(said));
    const QRegularExpressionMatch faces = QRegularExpression("Faces: +(\\d+)").match(said);
    QVERIFY(faces.hasMatch() && faces.captured(1).toInt() > 100);
    // A damaged STEP file: one line from each program, no signal.
    const QString damaged = dir.filePath("damaged.step");
    QFile whole(dir.filePath("plate.step"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QByteArray bytes = whole.readAll();
    bytes.truncate(bytes.size() / 3);
    bytes.replace("#1", "#*");
    QVERIFY(writeBytes(damaged, bytes));
    const TRun refused = run({damaged, picture});
    QCOMPARE(refused.ExitCode, 1);
    QVERIFY2(refused.Errors.startsWith("krv-render: cannot read " + damaged + ": ") &&
                 refused.Errors.count('\n') == 1,
             qPrintable(refused.Errors));
    convert.start(KRV_CONVERT_PATH, {damaged, dir.filePath("out.ply")});
    QVERIFY(convert.waitForFinished(60000));
    QCOMPARE(convert.exitStatus(), QProcess::NormalExit);
    QCOMPARE(convert.exitCode(), 1);
    const QString line = QString::fromLocal8Bit(convert.readAllStandardError());
    QVERIFY2(line.startsWith("krv-convert: cannot read ") && line.count('\n') == 1, qPrintable(line));
}

#include "tst_rendertool.moc"
