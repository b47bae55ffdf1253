// krv-render: the same picture as the viewer's viewport, its sizes, and its
// errors on standard error.
#include "TestSupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/stat.h>

namespace {

const QString tool = QStringLiteral(KRV_RENDER_PATH);
const QString samples = QStringLiteral(KRV_SAMPLES_DIR);

struct TRun {
    int ExitCode = -1;
    QString Errors;
};

TRun run(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(tool, args);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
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
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    return env;
}

} // namespace

class TestRenderTool : public QObject {
    Q_OBJECT

private slots:
    void sameAsViewport_data();
    void sameAsViewport();
    void sizes_data();
    void sizes();
    void errors_data();
    void errors();
    void drawsWithoutDisplay();
    void modelPastTwoGigabytes();
    void thumbnailerEntry();
};

void TestRenderTool::sameAsViewport_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<float>("distance"); // 0: as framed
    QTest::newRow("solid lit, textured") << "mViewSolidLit" << "solid-lit" << true << 0.0f;
    QTest::newRow("solid unlit") << "mViewSolidUnlit" << "solid-unlit" << false << 0.0f;
    QTest::newRow("wireframe, textured") << "mViewWireframeOnly" << "wireframe" << true << 0.0f;
    QTest::newRow("overlay, textured") << "mViewWireframeOverlay" << "wireframe-overlay" << true
                                       << 0.0f;
    QTest::newRow("solid lit, farther") << "mViewSolidLit" << "solid-lit" << true << 3.3f;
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
    QTest::addColumn<QString>("message");  // the first line on standard error
    QTest::addColumn<bool>("opengl");      // false: neither EGL nor a display gives a context

    QTest::newRow("missing model") << QStringList{"%T/none.krv", "%T/out.png"}
                                   << "krv-render: Failed to open %T/none.krv" << true;
    QTest::newRow("not a model") << QStringList{"%S/checker.ppm", "%T/out.png"}
                                 << "krv-render: Error loading %S/checker.ppm" << true;
    QTest::newRow("bad picture")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%S/cube.krv"}
        << "krv-render: Failed to open picture file %S/cube.krv" << true;
    QTest::newRow("unknown mode") << QStringList{"%S/cube.krv", "%T/out.png", "--mode", "shaded"}
                                  << "krv-render: unknown --mode \"shaded\"" << true;
    QTest::newRow("bad size") << QStringList{"%S/cube.krv", "%T/out.png", "--size", "0x10"}
                              << "krv-render: --size takes WxH or N, each from 1 to 16384, not "
                                 "\"0x10\""
                              << true;
    QTest::newRow("bad angle") << QStringList{"%S/cube.krv", "%T/out.png", "--yaw", "left"}
                               << "krv-render: --yaw takes a number, not \"left\"" << true;
    QTest::newRow("one file") << QStringList{"%S/cube.krv"}
                              << "krv-render: give one model and one output file" << true;
    QTest::newRow("unwritable output") << QStringList{"%S/cube.krv", "%T/no/such/folder/out.png"}
                                       << "krv-render: Failed to write %T/no/such/folder/out.png"
                                       << true;
    QTest::newRow("a FIFO as model") << QStringList{"%T/fifo.krv", "%T/out.png"}
                                     << "krv-render: Failed to open %T/fifo.krv" << true;
    QTest::newRow("a FIFO as picture")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%T/fifo.png"}
        << "krv-render: Failed to open picture file %T/fifo.png" << true;
    QTest::newRow("PNG header of 30000 x 30000")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%T/huge.png"}
        << "krv-render: Failed to open picture file %T/huge.png" << true;
    QTest::newRow("PPM header of 100000 x 100000")
        << QStringList{"%S/cube.krv", "%T/out.png", "--texture", "%T/huge.ppm"}
        << "krv-render: Failed to open picture file %T/huge.ppm" << true;
    QTest::newRow("no OpenGL") << QStringList{"%S/cube.krv", "%T/out.png"}
                               << "krv-render: cannot draw: no OpenGL context, neither through "
                                  "EGL nor on a display"
                               << false;
}

void TestRenderTool::errors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(bool, opengl);
    QTemporaryDir dir;
    // What the rows name: FIFOs that nobody writes to, and pictures whose
    // headers claim far more pixels than they hold.
    for (const char* fifo : {"fifo.krv", "fifo.png"})
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(fifo)).constData(), 0600), 0);
    QVERIFY(writeBytes(dir.filePath("huge.png"), pngClaiming(30000, 30000)));
    QVERIFY(writeBytes(dir.filePath("huge.ppm"), "P6\n100000 100000\n255\n" + QByteArray(64, '\x7f')));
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
    QStringList lines = result.Errors.split('\n');
    lines.removeIf([](const QString& line) { return !line.startsWith("krv-render: "); });
    QCOMPARE(lines.value(0), fill(message));
    QVERIFY(!QFile::exists(dir.filePath("out.png")));
}

// Nothing but PATH in the environment: no display, no X server, no
// runtime folder. The picture is the one drawn where there is a display.
void TestRenderTool::drawsWithoutDisplay() {
    QTemporaryDir dir;
    const QString there = dir.filePath("display.png"), here = dir.filePath("none.png");
    const QStringList args{samples + "/torus.krv", "--texture", samples + "/checker.ppm",
                           "--mode", "wireframe-overlay", "--yaw", "20"};
    QCOMPARE(run(QStringList{args[0], there} + args.mid(1)).ExitCode, 0);
    const TRun result = run(QStringList{args[0], here} + args.mid(1), withoutDisplay());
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
    const QString out = dir.filePath("thumbnail.png");
    for (QString& word : words)
        word.replace("%i", samples + "/torus.krv").replace("%o", out).replace("%s", "128");
    const TRun result = run(words, withoutDisplay());
    QCOMPARE(result.ExitCode, 0);
    const QImage thumbnail(out);
    QCOMPARE(thumbnail.size(), QSize(128, 84));
    QVERIFY(CountPixels(thumbnail, [](QColor c) { return !Near(c, 26, 51, 76, 1); }) > 1000);
}

KRV_TEST_MAIN(TestRenderTool)
#include "tst_rendertool.moc"
