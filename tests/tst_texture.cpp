// Pictures laid on the model: the open-picture dialog, which names and
// contents decode, the texture's pixels in the viewport's frames in every
// display mode, and the texture's life from command to closing.
#include "LookFiles.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QFileSystemModel>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <sys/stat.h>

#include <GL/gl.h>

namespace {

const QColor clearColour(26, 51, 76);

QImage solid(QColor colour, QSize size = {8, 8}) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QString savePicture(const QTemporaryDir& dir, const QString& name, const QImage& image,
                    const char* format) {
    const QString path = dir.filePath(name);
    return image.save(path, format) ? path : QString();
}

QString saveBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// The window with the 2 x 2 square facing the viewer, the camera at the
// distance where the square fills the viewport's height exactly, so picture
// coordinates map to known pixels.
struct TTexturedSquare {
    TMain w;
    QTemporaryDir dir;

    bool Show() {
        if (!ShowAndWait(w) || Viewport(w)->size() != QSize(518, 339))
            return false;
        w.LoadFile(WriteModel(dir, "square.krv", Square()));
        TMainInspector::Distance(w) = float(1.0 / std::tan(25.0 * std::numbers::pi / 180.0));
        return true;
    }
    void Open(const QString& path) {
        ChooseInNextDialog(path);
        Action(w, "mFileOpenTexture")->trigger();
    }
    QImage Frame() { return Viewport(w)->grabFramebuffer(); }
    // The frame's colour at picture coordinates (s, t), both 0 to 1.
    QColor At(const QImage& frame, double s, double t) const {
        return frame.pixelColor(int(259 + (s - 0.5) * 339), int(169.5 + (t - 0.5) * 339));
    }
    QColor At(double s, double t) { return At(Frame(), s, t); }
};

QString describe(QColor c) {
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

class TestTexture : public QObject {
    Q_OBJECT

private slots:
    void dialog();
    void namesAndContents_data();
    void namesAndContents();
    void cancelKeepsTexture();
    void narrowPictureUnskewed();
    void picturePlacedByTexCoords();
    void transparencyOverBlack();
    void displayModes();
    void removeTwiceAndClose();
    void beforeAnyMesh();
    void newContextForgetsTexture();
    void newContextFreesEveryModel();
    void failureAfterDecodingReachesErrorBox();
    void eightThousandSquare();
};

void TestTexture::dialog() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    // The dialog File > Open Texture shows, cancelled at once; it stays for
    // the next time.
    QFileDialog* dialog = nullptr;
    OnNextModal([&dialog](QWidget* modal) {
        dialog = qobject_cast<QFileDialog*>(modal);
        static_cast<QDialog*>(modal)->reject();
    });
    Action(w, "mFileOpenTexture")->trigger();
    QVERIFY(dialog);
    QCOMPARE(dialog, w.findChild<QFileDialog*>("OpenPictureDialog1"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Open existing file"));
    const QString graphic = "*.png;*.xpm;*.bmp;*.cur;*.ico;*.icns;*.jpeg;*.jpg;*.jpe;*.jfif;"
                            "*.tif;*.tiff;*.gif;*.pbm;*.pgm;*.ppm";
    QCOMPARE(dialog->nameFilters(),
             (QStringList{
                 "Graphic (" + graphic + ")", "Portable Network Graphic (*.png)", "Pixmap (*.xpm)",
                 "Bitmaps (*.bmp)", "Cursor (*.cur)", "Icon (*.ico)", "Mac OS X Icon (*.icns)",
                 "Joint Picture Expert Group (*.jpeg;*.jpg;*.jpe;*.jfif)",
                 "Tagged Image File Format (*.tif;*.tiff)", "Graphics Interchange Format (*.gif)",
                 "Portable PixMap (*.pbm;*.pgm;*.ppm)", "All files (*.*)"}));
    QCOMPARE(dialog->selectedNameFilter(), "Graphic (" + graphic + ")");
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile); // the name need not exist
    QCOMPARE(dialog->viewMode(), QFileDialog::Detail);

    // The list shows what the chosen filter's patterns match, ';' separating them.
    auto* files = dialog->findChild<QFileSystemModel*>();
    QVERIFY(files);
    QCOMPARE(files->nameFilters(), graphic.split(';'));
    dialog->selectNameFilter("Joint Picture Expert Group (*.jpeg;*.jpg;*.jpe;*.jfif)");
    emit dialog->filterSelected(dialog->selectedNameFilter());
    QCOMPARE(files->nameFilters(), (QStringList{"*.jpeg", "*.jpg", "*.jpe", "*.jfif"}));
    dialog->selectNameFilter("All files (*.*)");
    emit dialog->filterSelected(dialog->selectedNameFilter());
    QCOMPARE(files->nameFilters(), QStringList{"*"});

    // Choosing a picture in the list previews it.
    QTemporaryDir dir;
    const QString picture = savePicture(dir, "red.png", solid(Qt::red, {40, 20}), "PNG");
    auto* preview = dialog->findChild<QLabel*>("Preview");
    QVERIFY(preview);
    dialog->show();
    dialog->setDirectory(dir.path());
    auto* list = dialog->findChild<QAbstractItemView*>("treeView");
    QVERIFY(list);
    QTRY_VERIFY(files->index(picture).isValid());
    list->setCurrentIndex(files->index(picture)); // as a click on the name does
    QTRY_VERIFY(!preview->pixmap().isNull());
    const QImage shown = preview->pixmap().toImage();
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    dialog->reject();
}

// What the command makes of a name and its content, after a red picture is
// already on the model: a new picture shows green, a failure keeps the red.
void TestTexture::namesAndContents_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format"); // how the file is written; "" none, "damaged"
    QTest::addColumn<bool>("loads");

    QTest::newRow("png") << "green.png"
                         << "PNG" << true;
    QTest::newRow("upper-case .JPG") << "GREEN.JPG"
                                     << "JPEG" << true;
    QTest::newRow(".tiff") << "green.tiff"
                           << "TIFF" << true;
    QTest::newRow("no extension, PNG inside") << "green"
                                              << "PNG" << true;
    QTest::newRow("no extension, PPM inside") << "green"
                                              << "PPM" << true;
    QTest::newRow(".jpg holding a PNG") << "green.jpg"
                                        << "PNG" << false;
    QTest::newRow(".txt holding a PNG") << "green.txt"
                                        << "PNG" << false;
    QTest::newRow("missing file") << "green.png"
                                  << "" << false;
    QTest::newRow("damaged PNG") << "green.png"
                                 << "damaged" << false;
    QTest::newRow("a FIFO named .png") << "green.png"
                                       << "fifo" << false;
    // 32768 a side: more than the largest texture the renderer takes.
    QTest::newRow("past the largest texture") << "green.ppm"
                                              << "huge" << false;
}

void TestTexture::namesAndContents() {
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(bool, loads);

    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    view.Open(savePicture(view.dir, "red.png", solid(Qt::red), "PNG"));
    const std::uint32_t red = TMainInspector::Texture(view.w);
    QVERIFY(red != 0);
    const QString status = StatusText(view.w);

    QString path = view.dir.filePath(name);
    if (format == "damaged") {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        solid(Qt::green).save(&buffer, "PNG");
        png.truncate(20);
        path = saveBytes(view.dir, name, png + QByteArray(40, '\x5a'));
    } else if (format == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (format == "huge") {
        path = saveBytes(view.dir, name, "P6\n32768 32768\n255\n" + QByteArray(300, '\x40'));
    } else if (!format.isEmpty()) {
        path = savePicture(view.dir, name, solid(Qt::green), format.toLatin1().constData());
    }
    QVERIFY(!path.isEmpty());

    TMessageBoxRecorder boxes;
    view.Open(path);
    const QColor centre = view.At(0.5, 0.5);
    if (loads) {
        QCOMPARE(boxes.Boxes.size(), 0);
        QVERIFY(TMainInspector::Texture(view.w) != 0);
        QVERIFY2(Near(centre, 0, 255, 0, 3), qPrintable(describe(centre)));
    } else {
        QCOMPARE(boxes.Texts(), QStringList{"Failed to open picture file " + path});
        QCOMPARE(boxes.Boxes[0].Title, QStringLiteral("KRV Viewer"));
        QCOMPARE(TMainInspector::Texture(view.w), red);
        QVERIFY2(Near(centre, 255, 0, 0, 3), qPrintable(describe(centre)));
    }
    QCOMPARE(StatusText(view.w), status);
}

void TestTexture::cancelKeepsTexture() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    view.Open(savePicture(view.dir, "red.png", solid(Qt::red), "PNG"));
    const std::uint32_t red = TMainInspector::Texture(view.w);
    OnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    Action(view.w, "mFileOpenTexture")->trigger();
    QCOMPARE(TMainInspector::Texture(view.w), red);
    QVERIFY(Near(view.At(0.5, 0.5), 255, 0, 0, 3));
}

// Three pixels wide: rows of 9 bytes, which only read right when the upload
// takes them as tightly packed. Each row has one colour, so any skew mixes
// a neighbouring row's colour into it.
void TestTexture::narrowPictureUnskewed() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    const QColor rows[] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200),
                           QColor(200, 200, 200)};
    QImage picture(3, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            picture.setPixelColor(x, y, rows[y]);
    view.Open(savePicture(view.dir, "narrow.png", picture, "PNG"));
    const QImage frame = view.Frame();
    for (int y = 0; y < 4; ++y)
        for (double s : {0.1, 0.5, 0.9}) {
            const QColor c = view.At(frame, s, (y + 0.5) / 4);
            QVERIFY2(Near(c, rows[y].red(), rows[y].green(), rows[y].blue(), 3),
                     qPrintable(QString("row %1 at s = %2: %3").arg(y).arg(s).arg(describe(c))));
        }
}

// Eight distinct colours, four by two: the picture's top-left pixel at s = 0,
// t = 0, its top row along the top edge.
void TestTexture::picturePlacedByTexCoords() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    QImage picture(4, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixelColor(x, y, QColor(40 + 60 * x, y == 0 ? 30 : 220, 250 - 60 * x));
    view.Open(savePicture(view.dir, "eight.bmp", picture, "BMP"));
    const QImage frame = view.Frame();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const QColor want = picture.pixelColor(x, y);
            const QColor c = view.At(frame, (x + 0.5) / 4, (y + 0.5) / 2);
            QVERIFY2(Near(c, want.red(), want.green(), want.blue(), 3),
                     qPrintable(QString("pixel %1,%2: %3").arg(x).arg(y).arg(describe(c))));
        }
}

// Drawn over black: a transparent red pixel gives black, a half-transparent
// white one mid grey.
void TestTexture::transparencyOverBlack() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.setPixelColor(0, 0, QColor(255, 0, 0, 0));
    picture.setPixelColor(1, 0, QColor(255, 255, 255, 128));
    picture.setPixelColor(0, 1, QColor(0, 0, 255));
    picture.setPixelColor(1, 1, QColor(0, 255, 0));
    view.Open(savePicture(view.dir, "alpha.png", picture, "PNG"));
    const QImage frame = view.Frame();
    QVERIFY2(Near(view.At(frame, 0.25, 0.25), 0, 0, 0, 1),
             qPrintable(describe(view.At(frame, 0.25, 0.25))));
    const QColor grey = view.At(frame, 0.75, 0.25);
    QVERIFY2(Near(grey, 127, 127, 127, 1) || Near(grey, 128, 128, 128, 1),
             qPrintable(describe(grey)));
    QVERIFY(Near(view.At(frame, 0.25, 0.75), 0, 0, 255, 1));
}

// A white picture: full white unlit, the lit level of a face turned to the
// light in Solid Lit and under the overlay's lines, nothing in the plain
// wireframe, and bound again on the way back.
void TestTexture::displayModes() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    // White, with a blue top-left quarter to show the texture is there at all.
    QImage picture = solid(Qt::white);
    QPainter(&picture).fillRect(0, 0, 4, 4, Qt::blue);
    view.Open(savePicture(view.dir, "white.png", picture, "PNG"));
    const std::uint32_t texture = TMainInspector::Texture(view.w);

    struct Mode {
        const char* item;
        int level; // the grey between the lines; -1: the clear colour
    };
    for (const Mode& mode :
         {Mode{"mViewSolidUnlit", 255}, Mode{"mViewSolidLit", 214}, Mode{"mViewWireframeOnly", -1},
          Mode{"mViewWireframeOverlay", 214}, Mode{"mViewSolidUnlit", 255}}) {
        Action(view.w, mode.item)->trigger();
        const QImage frame = view.Frame();
        const QColor between = view.At(frame, 0.7, 0.6), corner = view.At(frame, 0.125, 0.125);
        if (mode.level < 0) {
            QVERIFY2(Near(between, 26, 51, 76, 1) && Near(corner, 26, 51, 76, 1), mode.item);
        } else {
            QVERIFY2(NearGrey(between, mode.level, 2), qPrintable(describe(between)));
            QVERIFY2(corner.blue() > 2 * corner.red(), qPrintable(describe(corner)));
        }
        QCOMPARE(TMainInspector::Texture(view.w), texture);
    }
}

void TestTexture::removeTwiceAndClose() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    view.Open(savePicture(view.dir, "red.png", solid(Qt::red), "PNG"));
    QVERIFY(TMainInspector::Texture(view.w) != 0);
    QVERIFY(Near(view.At(0.5, 0.5), 255, 0, 0, 3));

    TMessageBoxRecorder boxes;
    for (int i = 0; i < 2; ++i) {
        Action(view.w, "mFileRemoveTexture")->trigger();
        QCOMPARE(TMainInspector::Texture(view.w), 0u);
        QVERIFY(NearGrey(view.At(0.5, 0.5), 255, 1)); // the untextured white face
    }
    QCOMPARE(boxes.Boxes.size(), 0);

    // A second picture, then closing: the texture is deleted in the viewport's context.
    view.Open(savePicture(view.dir, "green.png", solid(Qt::green), "PNG"));
    const std::uint32_t green = TMainInspector::Texture(view.w);
    QVERIFY(green != 0 && Near(view.At(0.5, 0.5), 0, 255, 0, 3));
    view.w.close();
    QCOMPARE(TMainInspector::Texture(view.w), 0u);
    QVERIFY(Viewport(view.w)->MakeCurrent());
    QCOMPARE(glIsTexture(green), GLboolean(GL_FALSE));
}

// A picture chosen before any model waits for one; loading the model keeps it.
void TestTexture::beforeAnyMesh() {
    TTexturedSquare view;
    QVERIFY(ShowAndWait(view.w));
    view.Open(savePicture(view.dir, "red.png", solid(Qt::red), "PNG"));
    const std::uint32_t red = TMainInspector::Texture(view.w);
    QVERIFY(red != 0);
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    QCOMPARE(TMainInspector::Texture(view.w), red);
    QVERIFY(Near(view.At(0.5, 0.5), 255, 0, 0, 3));
}

// The viewport moved to another window gets a new OpenGL context; the
// texture of the old one is gone with it and no longer named.
void TestTexture::newContextForgetsTexture() {
    QWidget other;
    TTexturedSquare view;
    QVERIFY(view.Show());
    view.Open(savePicture(view.dir, "red.png", solid(Qt::red), "PNG"));
    QVERIFY(TMainInspector::Texture(view.w) != 0);

    TOpenGLControl* glc = Viewport(view.w);
    other.resize(300, 200);
    glc->setParent(&other);
    glc->show();
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QCOMPARE(TMainInspector::Texture(view.w), 0u);
    // Frames go on in the new context, untextured.
    Action(view.w, "mViewSolidUnlit")->trigger();
    const QImage frame = glc->grabFramebuffer();
    QVERIFY(NearGrey(frame.pixelColor(frame.width() / 2, frame.height() / 2), 255, 1));
}

// With several models, one with a picture of its own, the buffers and
// textures of every model go with the viewport's context: afterwards no
// name of the old context is drawn with or deleted in the new one, where
// the same names now belong to other objects.
void TestTexture::newContextFreesEveryModel() {
    TMainInspector::AlwaysUseBuffers(true); // buffer objects, as on a hardware renderer
    const auto restore = qScopeGuard([] { TMainInspector::AlwaysUseBuffers(false); });
    QTemporaryDir dir;
    const QString left = WriteModel(dir, "left.krv", Scaled(Square(), 1, -2)),
                  right = WriteModel(dir, "right.krv", Scaled(Square(), 1, 2)),
                  pictured = WriteLookSample(dir, "GLB embedded picture");
    QWidget other; // the viewport's next window: it goes after the main window
    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(left);
    w.AddFile(right);
    w.AddFile(pictured);
    QTRY_COMPARE(StatusText(w), "Loaded 2 triangles from " + pictured);
    QCOMPARE(TMainInspector::ModelCount(w), std::size_t(3));
    const auto held = [&] {
        std::vector<std::uint32_t> buffers, textures;
        for (std::size_t i = 0; i < 3; ++i) {
            const TShownModel& model = TMainInspector::ModelAt(w, i);
            if (!model.Buffers.Empty())
                buffers.insert(buffers.end(), {model.Buffers.Vertices(0), model.Buffers.Indices(0)});
            if (const TSceneLook* look = model.Look.Scene())
                for (const std::uint32_t texture : look->Textures)
                    if (texture != 0)
                        textures.push_back(texture);
        }
        return std::pair(buffers, textures);
    };
    QTRY_COMPARE(held().first.size(), std::size_t(6)); // each model's, once its index is built
    const auto [oldBuffers, oldTextures] = held();
    QCOMPARE(oldTextures.size(), std::size_t(1));

    other.resize(300, 200);
    TOpenGLControl* glc = Viewport(w);
    glc->setParent(&other);
    glc->show();
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QVERIFY(held().first.empty() && held().second.empty());

    // Objects of the new context under the old names.
    QVERIFY(glc->MakeCurrent());
    QOpenGLFunctions* gl = glc->context()->functions();
    const auto covered = [](const std::vector<std::uint32_t>& made,
                            const std::vector<std::uint32_t>& names) {
        return std::all_of(names.begin(), names.end(), [&](std::uint32_t name) {
            return std::find(made.begin(), made.end(), name) != made.end();
        });
    };
    std::vector<std::uint32_t> buffers, textures;
    while ((!covered(buffers, oldBuffers) || !covered(textures, oldTextures)) &&
           buffers.size() < 4096) {
        GLuint buffer = 0, texture = 0;
        gl->glGenBuffers(1, &buffer);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl->glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        buffers.push_back(buffer);
        textures.push_back(texture);
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    QVERIFY(covered(buffers, oldBuffers) && covered(textures, oldTextures));

    // Frames in every mode, then every model goes: removed, or replaced by
    // File > Open.
    for (const char* mode : {"mViewSolidLit", "mViewWireframeOverlay"}) {
        Action(w, mode)->trigger();
        glc->grabFramebuffer();
    }
    auto* list = w.findChild<QListWidget*>("ModelsList");
    list->setCurrentRow(2);
    Action(w, "mModelsRemove")->trigger();
    list->setCurrentRow(0);
    Action(w, "mModelsRemove")->trigger();
    w.LoadFile(left);
    glc->grabFramebuffer();
    QVERIFY(glc->MakeCurrent());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        QVERIFY2(gl->glIsBuffer(buffers[i]), qPrintable(QString::number(buffers[i])));
        QVERIFY2(gl->glIsTexture(textures[i]), qPrintable(QString::number(textures[i])));
    }
    gl->glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    gl->glDeleteTextures(GLsizei(textures.size()), textures.data());
}

// A failure once the picture is decoded is not the command's to report: it
// reaches the error box, and the command has changed nothing. Here the
// window was never shown, so its viewport has no OpenGL context yet.
void TestTexture::failureAfterDecodingReachesErrorBox() {
    TMain w;
    QTemporaryDir dir;
    const QString picture = savePicture(dir, "red.png", solid(Qt::red), "PNG");
    TMessageBoxRecorder boxes;
    ChooseInNextDialog(picture);
    // From the event loop, as a menu click arrives.
    QTimer::singleShot(0, Action(w, "mFileOpenTexture"), &QAction::trigger);
    QTRY_COMPARE(boxes.Boxes.size(), 1);
    QCOMPARE(boxes.Boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(boxes.Boxes[0].Title, QStringLiteral("KRV Viewer"));
    QCOMPARE(boxes.Boxes[0].Text, QStringLiteral("The viewport has no OpenGL context"));
    QCOMPARE(TMainInspector::Texture(w), 0u);
}

// 8192 x 8192, as scanned and photogrammetry models come: more than the
// picture reader takes by default, well within what the renderer does.
void TestTexture::eightThousandSquare() {
    TTexturedSquare view;
    QVERIFY(view.Show());
    Action(view.w, "mViewSolidUnlit")->trigger();
    QImage picture(8192, 8192, QImage::Format_RGB888);
    QVERIFY(!picture.isNull());
    picture.fill(QColor(200, 30, 30));
    {
        QPainter painter(&picture);
        painter.fillRect(0, 4096, 8192, 4096, QColor(30, 30, 200));
    }
    const QString path = savePicture(view.dir, "big.ppm", picture, "PPM");
    QVERIFY(!path.isEmpty());
    picture = QImage();
    TMessageBoxRecorder boxes;
    view.Open(path);
    QCOMPARE(boxes.Texts(), QStringList());
    const QImage frame = view.Frame();
    QVERIFY2(Near(view.At(frame, 0.5, 0.25), 200, 30, 30, 3),
             qPrintable(describe(view.At(frame, 0.5, 0.25))));
    QVERIFY2(Near(view.At(frame, 0.5, 0.75), 30, 30, 200, 3),
             qPrintable(describe(view.At(frame, 0.5, 0.75))));
}

KRV_TEST_MAIN(TestTexture)
#include "tst_texture.moc"
