// Models in their own colours, as the viewer and krv-render draw them: a
// square of each source of colour, the user's picture laid over one and
// taken off again, and pictures that cannot be had.
#include "LookFiles.h"
#include "TestSupport.h"
#include "ui/StatusBar.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// The viewport's pixel at a share of its width and height.
QColor pixelAt(const QImage& frame, double x, double y) {
    return frame.pixelColor(int(frame.width() * x), int(frame.height() * y));
}

// The frame the viewer shows in `mode`, chosen from its menu.
QImage frameIn(TMain& w, const char* mode) {
    Action(w, mode)->trigger();
    QTest::qWait(60);
    return Viewport(w)->grabFramebuffer();
}

bool near(QColor seen, QColor wanted, int tolerance = 2) {
    return Near(seen, wanted.red(), wanted.green(), wanted.blue(), tolerance);
}

QString describe(QColor c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Runs krv-render; its exit code and standard error.
std::pair<int, QString> render(const QStringList& args) {
    QProcess process;
    process.start(KRV_RENDER_PATH, args);
    if (!process.waitForFinished(60000))
        return {-1, "did not finish"};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// The look sample `source` written into `dir`, converted by krv-convert
// into dir/out/square.EXTENSION; the input, the output and what the
// converter said on its standard error (or why it did not finish).
struct TConverted {
    QString Input, Output, Errors;
    int ExitCode = -1;
};
TConverted convertSample(const QTemporaryDir& dir, const QString& source, const QString& extension) {
    TConverted converted;
    converted.Input = WriteLookSample(dir, source);
    QDir(dir.path()).mkpath("out");
    converted.Output = dir.filePath("out/square." + extension);
    QProcess convert;
    convert.start(KRV_CONVERT_PATH, {converted.Input, converted.Output});
    if (!convert.waitForFinished(60000)) {
        converted.Errors = "did not finish";
        return converted;
    }
    converted.ExitCode = convert.exitStatus() == QProcess::NormalExit ? convert.exitCode() : -1;
    converted.Errors = QString::fromLocal8Bit(convert.readAllStandardError());
    return converted;
}

} // namespace

class TestColours : public QObject {
    Q_OBJECT

private slots:
    void eachSourceInItsColours_data();
    void eachSourceInItsColours();
    void userPictureOverTheLook();
    void picturesThatCannotBeHad_data();
    void picturesFoundAsPeopleKeepThem_data();
    void picturesFoundAsPeopleKeepThem();
    void picturesThatCannotBeHad();
    void conversionsDrawTheSame_data();
    void conversionsDrawTheSame();
    void othersDrawTheLook_data();
    void othersDrawTheLook();
    void gltfPicturesWholeOrNotAtAll();
};

void TestColours::eachSourceInItsColours_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");
    QTest::addColumn<QColor>("litTop");
    for (const TLookSample& sample : LookSamples())
        QTest::newRow(sample.Name) << QString(sample.Name) << sample.Top << sample.Bottom
                                   << sample.LitTop;
}

// Unlit, the square shows its colour itself (and a picture's halves the
// right way up); lit, the colour lit as grey faces are lit; as wireframe,
// white lines alone. krv-render draws the same.
void TestColours::eachSourceInItsColours() {
    QFETCH(QString, source);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);
    QFETCH(QColor, litTop);
    QTemporaryDir dir;
    const QString file = WriteLookSample(dir, source);
    QVERIFY(!file.isEmpty());

    TMain w;
    QVERIFY(ShowAndWait(w));
    TMessageBoxRecorder boxes;
    w.LoadFile(file);
    QCOMPARE(boxes.Texts(), QStringList());
    QCOMPARE(StatusText(w), QString("Loaded 2 triangles from %1").arg(file));
    // A 3MF part opens standing on z, as its format defines (its square
    // stands facing the front).
    QCOMPARE(Action(w, "mViewZUp")->isChecked(), source.startsWith("3MF"));

    const QImage unlit = frameIn(w, "mViewSolidUnlit");
    QVERIFY2(near(pixelAt(unlit, 0.5, 0.3), top), qPrintable(describe(pixelAt(unlit, 0.5, 0.3))));
    QVERIFY2(near(pixelAt(unlit, 0.5, 0.7), bottom),
             qPrintable(describe(pixelAt(unlit, 0.5, 0.7))));
    const QImage lit = frameIn(w, "mViewSolidLit");
    QVERIFY2(near(pixelAt(lit, 0.5, 0.3), litTop, 3),
             qPrintable(describe(pixelAt(lit, 0.5, 0.3))));
    const QImage lines = frameIn(w, "mViewWireframeOnly");
    QVERIFY(IsBackground(pixelAt(lines, 0.45, 0.3)));

    QTemporaryDir out;
    const QString picture = out.filePath("frame.png");
    const auto [code, errors] = render({file, picture, "--mode", "solid-unlit"});
    QCOMPARE(errors, QString());
    QCOMPARE(code, 0);
    const QImage drawn(picture);
    QVERIFY2(near(pixelAt(drawn, 0.5, 0.3), top), qPrintable(describe(pixelAt(drawn, 0.5, 0.3))));
    QVERIFY2(near(pixelAt(drawn, 0.5, 0.7), bottom),
             qPrintable(describe(pixelAt(drawn, 0.5, 0.7))));
}

// File > Open Texture lays the user's picture over the whole model in
// place of its own look; Remove Texture brings the look back.
void TestColours::userPictureOverTheLook() {
    QTemporaryDir dir;
    const QString file = WriteLookSample(dir, "OBJ mtl picture");
    const QString green = dir.filePath("green.png");
    QVERIFY(WriteBytes(green, TwoRowPng(QColor(0, 255, 0), QColor(0, 255, 0))));
    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(file);
    QImage frame = frameIn(w, "mViewSolidUnlit");
    QVERIFY(near(pixelAt(frame, 0.5, 0.3), QColor(255, 0, 0)));

    ChooseInNextDialog(green);
    Action(w, "mFileOpenTexture")->trigger();
    QVERIFY(TMainInspector::Texture(w) != 0);
    QTest::qWait(60);
    frame = Viewport(w)->grabFramebuffer();
    QVERIFY2(near(pixelAt(frame, 0.5, 0.3), QColor(0, 255, 0)),
             qPrintable(describe(pixelAt(frame, 0.5, 0.3))));
    QVERIFY(near(pixelAt(frame, 0.5, 0.7), QColor(0, 255, 0)));

    Action(w, "mFileRemoveTexture")->trigger();
    QTest::qWait(60);
    frame = Viewport(w)->grabFramebuffer();
    QVERIFY(near(pixelAt(frame, 0.5, 0.3), QColor(255, 0, 0)));
    QVERIFY(near(pixelAt(frame, 0.5, 0.7), QColor(0, 0, 255)));

    // A model without a look after it is drawn as ever: white, unlit.
    w.LoadFile(WriteModel(dir, "plain.krv", Square()));
    QTest::qWait(60);
    frame = Viewport(w)->grabFramebuffer();
    QVERIFY(near(pixelAt(frame, 0.5, 0.5), QColor(255, 255, 255), 0));
}

void TestColours::picturesThatCannotBeHad_data() {
    QTest::addColumn<QString>("material");
    QTest::addColumn<QString>("status"); // after "Loaded 2 triangles from FILE"
    QTest::addColumn<QColor>("unlit");
    QTest::addColumn<QColor>("lit");
    QTest::newRow("missing, with a base colour")
        << "Kd 0 0 1\nmap_Kd missing.png\n"
        << "; picture missing.png not found" << QColor(0, 0, 255) << QColor(10, 10, 255);
    QTest::newRow("broken, without a base colour")
        << "map_Kd broken.png\n"
        << "; picture broken.png: it is no picture of a format known by its content"
        << QColor(255, 255, 255) << QColor(214, 214, 214);
    QTest::newRow("outside the model's folder, not a picture file")
        << "Kd 1 0 0\nmap_Kd ../../outside.txt\n"
        << "; picture ../../outside.txt: it lies outside the model's folder"
        << QColor(255, 0, 0) << QColor(255, 10, 10);
    QTest::newRow("two missing")
        << "Kd 0 1 0\nmap_Kd gone.png\nnewmtl other\nmap_Kd also-gone.png\n"
        << "; picture gone.png not found (and 1 more picture)" << QColor(0, 255, 0)
        << QColor(10, 255, 10);
}

// A picture that is missing, broken or out of bounds leaves its faces in
// their base colour (grey without one); the status bar says so once.
void TestColours::picturesThatCannotBeHad() {
    QFETCH(QString, material);
    QFETCH(QString, status);
    QFETCH(QColor, unlit);
    QFETCH(QColor, lit);
    QTemporaryDir dir;
    QVERIFY(WriteBytes(dir.filePath("broken.png"), "\x89PNG not really"));
    QVERIFY(WriteBytes(dir.filePath("square.mtl"), "newmtl look\n" + material.toStdString()));
    std::string obj = "mtllib square.mtl\nusemtl look\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    if (status.contains("1 more"))
        obj += "usemtl other\nf 1 2 3\n";
    QVERIFY(WriteBytes(dir.filePath("square.obj"), obj));
    const QString file = dir.filePath("square.obj");

    TMain w;
    QVERIFY(ShowAndWait(w));
    TMessageBoxRecorder boxes;
    w.LoadFile(file);
    QCOMPARE(boxes.Texts(), QStringList());
    const int faces = status.contains("1 more") ? 3 : 2;
    QCOMPARE(StatusText(w), QString("Loaded %1 triangles from %2").arg(faces).arg(file) + status);
    // All of it in the bar's tool tip, however narrow the window; each
    // picture said again in Model Information.
    auto* bar = w.findChild<TStatusBar*>("StatusBar1");
    QCOMPARE(bar->toolTip(), StatusText(w));
    w.resize(260, w.height());
    QTRY_VERIFY(bar->width() < 270);
    const QString shown = bar->ShownText();
    QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith("Loaded ") &&
                 status.endsWith(shown.section(QChar(0x2026), -1)),
             qPrintable(shown));
    w.resize(800, w.height());
    Action(w, "mViewInformation")->trigger();
    QCOMPARE(boxes.Boxes.size(), 1);
    const QStringList warnings = boxes.Boxes[0].Detail.split('\n').filter("Warning: picture ");
    QCOMPARE(warnings.size(), status.contains("1 more") ? 2 : 1);
    QCOMPARE(warnings[0], "Warning: " + status.mid(2).section(" (and", 0, 0));
    QImage frame = frameIn(w, "mViewSolidUnlit");
    QVERIFY2(near(pixelAt(frame, 0.4, 0.3), unlit), qPrintable(describe(pixelAt(frame, 0.4, 0.3))));
    frame = frameIn(w, "mViewSolidLit");
    QVERIFY2(near(pixelAt(frame, 0.4, 0.3), lit, 3), qPrintable(describe(pixelAt(frame, 0.4, 0.3))));

    // krv-render draws it alike and says what it could not have.
    QTemporaryDir out;
    const auto [code, errors] =
        render({file, out.filePath("frame.png"), "--mode", "solid-unlit"});
    QCOMPARE(code, 0);
    QVERIFY2(errors.startsWith("krv-render: warning: " + file + ": picture "), qPrintable(errors));
    QVERIFY(near(pixelAt(QImage(out.filePath("frame.png")), 0.4, 0.3), unlit));
}

void TestColours::picturesFoundAsPeopleKeepThem_data() {
    QTest::addColumn<QString>("named"); // as the material names it
    QTest::addColumn<QString>("kept");  // where the picture is, from the model's folder
    QTest::newRow("in a folder beside the model's") << "../textures/red.png"
                                                    << "../textures/red.png";
    QTest::newRow("in other letter case") << "RED.PNG" << "red.png";
    QTest::newRow("a path from another machine") << "C:\\work\\tex\\red.png" << "red.png";
    QTest::newRow("an absolute path from another machine") << "/home/x/tex/Red.png"
                                                           << "red.png";
    // As a Windows program writes a path from its folder: backslashes,
    // one first, and other letter case.
    QTest::newRow("a Windows path from the model's folder")
        << "\\..\\textures\\RED.png" << "../textures/red.png";
    // TGA has no mark of its own: known by its extension.
    QTest::newRow("a TGA picture beside the model's folder") << "../textures/red.tga"
                                                             << "../textures/red.tga";
}

// A picture is found where people keep it: through a path that leads out
// of the model's folder, by a name in other letter case, or by its name
// beside the model where the path is another machine's. It is drawn, and
// nothing is said of it.
void TestColours::picturesFoundAsPeopleKeepThem() {
    QFETCH(QString, named);
    QFETCH(QString, kept);
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("model") && QDir(top.path()).mkpath("textures"));
    const QString folder = top.filePath("model");
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    if (kept.endsWith(".tga")) {
        // Uncompressed, 24 bits: a header of 18 bytes, blue, green and red
        // a pixel, and the footer of TGA 2.0, which Qt's decoder looks for.
        std::string tga(18, '\0');
        tga[2] = 2;
        tga[12] = tga[14] = 8;
        tga[16] = 24;
        for (int p = 0; p < 64; ++p)
            tga += std::string{'\0', '\0', '\xff'};
        tga += std::string(8, '\0') + "TRUEVISION-XFILE." + std::string(1, '\0');
        QVERIFY(WriteBytes(QDir(folder).filePath(kept), tga));
    } else {
        QVERIFY(red.save(QDir(folder).filePath(kept)));
    }
    QVERIFY(WriteBytes(QDir(folder).filePath("square.mtl"),
                       "newmtl look\nKd 1 1 1\nmap_Kd " + named.toStdString() + "\n"));
    QVERIFY(WriteBytes(QDir(folder).filePath("square.obj"),
                       "mtllib square.mtl\nusemtl look\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                       "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n"));
    const QString file = QDir(folder).filePath("square.obj");
    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(file);
    QCOMPARE(StatusText(w), "Loaded 2 triangles from " + file);
    const QImage frame = frameIn(w, "mViewSolidUnlit");
    QVERIFY2(near(pixelAt(frame, 0.5, 0.5), QColor(255, 0, 0)),
             qPrintable(describe(pixelAt(frame, 0.5, 0.5))));
    QTemporaryDir out;
    const auto [code, errors] =
        render({file, out.filePath("frame.png"), "--mode", "solid-unlit"});
    QCOMPARE(code, 0);
    QCOMPARE(errors, QString());
    QVERIFY(near(pixelAt(QImage(out.filePath("frame.png")), 0.5, 0.5), QColor(255, 0, 0)));
}

void TestColours::conversionsDrawTheSame_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("extension");
    // What each output holds: PLY colours alone (a material's base colour
    // as its vertices'), 3DS materials alone, the rest all of it.
    const auto pictured = [](const QString& name) {
        return name.contains("picture") || name.contains("texture");
    };
    const auto cornerColoured = [](const QString& name) {
        return name.startsWith("PLY") || name.contains("vertex") || name.contains("COLOR_0") ||
               name.contains("colour group");
    };
    for (const TLookSample& sample : LookSamples())
        for (const char* extension : {"ply", "gltf", "glb", "obj", "3mf", "dae", "x3d", "3ds"}) {
            const QString name = sample.Name;
            if ((QString(extension) == "ply" && pictured(name)) ||
                (QString(extension) == "3ds" && cornerColoured(name)))
                continue;
            QTest::newRow(qPrintable(name + " to " + extension)) << name << QString(extension);
        }
}

// A model converted to a format that holds its look is drawn as before,
// pixel for pixel, lit and unlit; its pictures are where the output's
// readers find them (in a folder beside the input's here).
void TestColours::conversionsDrawTheSame() {
    QFETCH(QString, source);
    QFETCH(QString, extension);
    QTemporaryDir dir;
    const auto [input, output, errors, code] = convertSample(dir, source, extension);
    QCOMPARE(errors, QString());
    QCOMPARE(code, 0);
    for (const char* mode : {"solid-unlit", "solid-lit"}) {
        const QString before = dir.filePath("before.png"), after = dir.filePath("after.png");
        // A 3MF file stands on z as it opens: the other one is stood so too,
        // and a square made lying in xy is seen from the top.
        const bool fromThreeMf = source.startsWith("3MF"), toThreeMf = extension == "3mf";
        QStringList inputArgs = {input, before, "--mode", mode};
        QStringList args = {output, after, "--mode", mode};
        if (toThreeMf && !fromThreeMf) {
            inputArgs << "--z-up" << "--view" << "top";
            args << "--view" << "top";
        } else if (fromThreeMf && !toThreeMf) {
            args << "--z-up";
        }
        QCOMPARE(render(inputArgs), std::make_pair(0, QString()));
        // The asset library reads 3DS files as Z up, turning them a quarter
        // about x: ours is seen from the top.
        if (extension == "3ds")
            args << "--view" << "top";
        QCOMPARE(render(args), std::make_pair(0, QString()));
        const QImage a(before), b(after);
        QVERIFY2(a == b, qPrintable(QString("%1: %2 at the top, %3 before").arg(mode)
                                        .arg(describe(pixelAt(b, 0.5, 0.3)))
                                        .arg(describe(pixelAt(a, 0.5, 0.3)))));
    }
}

void TestColours::othersDrawTheLook_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("program");
    for (const char* extension : {"gltf", "glb", "obj", "dae"})
        QTest::newRow(qPrintable(QString("picture in f3d, ") + extension))
            << "OBJ mtl picture" << extension << "f3d";
    QTest::newRow("colour in f3d, 3ds") << "OBJ mtl Kd" << "3ds" << "f3d";
    for (const char* extension : {"dae", "x3d", "3ds", "obj", "gltf"})
        QTest::newRow(qPrintable(QString("picture in assimp, ") + extension))
            << "OBJ mtl picture" << extension << "assimp";
}

// Programs people open our outputs in find their look: f3d draws the
// picture (red above blue) or the colour, and the asset library's command
// lists the picture each material names, found where it is.
void TestColours::othersDrawTheLook() {
    QFETCH(QString, source);
    QFETCH(QString, extension);
    QFETCH(QString, program);
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(program + " is not installed"));
    QTemporaryDir dir;
    const TConverted converted = convertSample(dir, source, extension);
    QVERIFY2(converted.ExitCode == 0, qPrintable(converted.Errors));
    const QString output = converted.Output;
    QProcess other;
    if (program == "assimp") {
        other.start("assimp", {"info", output});
        QVERIFY(other.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(other.readAllStandardOutput());
        const qsizetype refs = said.indexOf("Texture Refs:");
        QVERIFY2(refs >= 0, qPrintable(said));
        const QString named = said.mid(refs).section('\'', 1, 1);
        QVERIFY2(QFileInfo(QDir(dir.filePath("out")).filePath(named)).canonicalFilePath() ==
                     QFileInfo(dir.filePath("pictures/rows.png")).canonicalFilePath(),
                 qPrintable(named));
        return;
    }
    const QString picture = dir.filePath("f3d.png");
    other.start("f3d", {output, "--output", picture, "--resolution", "200,200"});
    QVERIFY(other.waitForFinished(60000));
    const QImage drawn(picture);
    QVERIFY(!drawn.isNull());
    const QColor top = drawn.pixelColor(100, 70), bottom = drawn.pixelColor(100, 130);
    if (source.contains("picture")) {
        QVERIFY2(top.red() > 100 && top.red() > 4 * top.blue(), qPrintable(describe(top)));
        QVERIFY2(bottom.blue() > 100 && bottom.blue() > 4 * bottom.red(),
                 qPrintable(describe(bottom)));
    } else { // orange: 0.9, 0.5, 0.1
        QVERIFY2(top.red() > 150 && top.red() > top.green() && top.green() > 2 * top.blue(),
                 qPrintable(describe(top)));
    }
}

namespace {

// Every file in `folder`, by name, with its bytes.
QMap<QString, QByteArray> filesIn(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        files[info.fileName()] = file.open(QIODevice::ReadOnly) ? file.readAll() : "?";
    }
    return files;
}

} // namespace

// A .gltf output and the pictures written beside it are there whole or
// not at all: a picture that cannot be written leaves the folder as it
// was (the earlier output too), and a picture the model names but cannot
// have is left out with a warning. A picture never replaces a file.
void TestColours::gltfPicturesWholeOrNotAtAll() {
    QTemporaryDir dir;
    const QString input = WriteLookSample(dir, "GLB embedded picture");
    QVERIFY(QDir(dir.path()).mkpath("out"));
    const QString output = dir.filePath("out/square.gltf");
    const auto convert = [&](const QString& from, const QString& faults) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!faults.isEmpty()) {
            environment.insert("LD_PRELOAD", KRV_FAULT_LIBRARY);
            environment.insert("FAULT_LINK_TO", faults);
        }
        process.setProcessEnvironment(environment);
        process.start(KRV_CONVERT_PATH, {from, output});
        process.waitForFinished(60000);
        return std::make_pair(process.exitCode(),
                              QString::fromLocal8Bit(process.readAllStandardError()));
    };
    // A file of the picture's name that is not the picture stays.
    QVERIFY(WriteBytes(dir.filePath("out/image-0.png"), "the user's"));
    QCOMPARE(convert(input, {}), std::make_pair(0, QString()));
    QMap<QString, QByteArray> before = filesIn(dir.filePath("out"));
    QCOMPARE(before.value("image-0.png"), QByteArray("the user's"));
    QVERIFY2(before.contains("image-0-2.png"), qPrintable(before.keys().join(' ')));
    QVERIFY(before.value("square.gltf").contains("\"uri\": \"image-0-2.png\""));

    // Again, with the picture's file removed so that it is written anew,
    // but failing to take its name.
    QVERIFY(QFile::remove(dir.filePath("out/image-0-2.png")));
    before = filesIn(dir.filePath("out"));
    const auto [code, errors] = convert(input, ".png");
    QCOMPARE(code, 1);
    QVERIFY2(errors.startsWith("krv-convert: cannot write " + output +
                               ": its picture image-0-2.png cannot be written beside it"),
             qPrintable(errors));
    QCOMPARE(filesIn(dir.filePath("out")), before);

    // A picture that cannot be had: the rest is written, and the user told.
    QVERIFY(WriteBytes(dir.filePath("missing.mtl"), "newmtl a\nKd 1 0 0\nmap_Kd gone.png\n"));
    QVERIFY(WriteBytes(dir.filePath("missing.obj"), "mtllib missing.mtl\nusemtl a\nv 0 0 0\n"
                                                   "v 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n"));
    const auto [missingCode, missingErrors] = convert(dir.filePath("missing.obj"), {});
    QCOMPARE(missingCode, 0);
    QCOMPARE(missingErrors, "krv-convert: warning: " + output +
                                ": the input's picture \"gone.png\" is left out: not found\n");
    const QByteArray gltf = filesIn(dir.filePath("out")).value("square.gltf");
    QVERIFY(gltf.contains("\"baseColorFactor\": [1, 0, 0, 1]") && !gltf.contains("images"));
}

KRV_TEST_MAIN(TestColours)
#include "tst_colours.moc"
