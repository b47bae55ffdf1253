#pragma once
// Helpers for the tests that need a display: the application as the viewer
// makes it, access to the main window's state, modal boxes answered from a
// timer, KRV files on disk, and frames rendered offscreen.

#include "app/Application.h"
#include "formats/krv/KrvWriter.h"
#include "model/FaceArray.h"
#include "render/FrameRenderer.h"
#include "ui/MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

// The main window's state, as the renderer, the framing and the handlers see it.
struct TMainInspector {
    static const TFaceArray& Faces(const TMain& m) { return m.Model().Faces; }
    static TScene Scene(const TMain& m) { return m.Scene(); }
    static std::size_t ModelCount(const TMain& m) { return m.Models.Count(); }
    static const TShownModel& ModelAt(const TMain& m, std::size_t i) { return m.Models[i]; }
    static float& RotX(TMain& m) { return m.View.RotX.Value; }
    static float& RotY(TMain& m) { return m.View.RotY.Value; }
    static float& CenterX(TMain& m) { return m.View.CenterX.Value; }
    static float& CenterY(TMain& m) { return m.View.CenterY.Value; }
    static float& Distance(TMain& m) { return m.View.Distance.Value; }
    static std::int32_t LastX(const TMain& m) { return m.LastX; }
    static std::int32_t LastY(const TMain& m) { return m.LastY; }
    static bool Rotating(const TMain& m) { return m.Rotating; }
    static bool Panning(const TMain& m) { return m.Panning; }
    static std::size_t& MovingCloudPoints(TMain& m) { return m.MovingCloudPoints; }
    static TDisplayMode& DisplayMode(TMain& m) { return m.View.DisplayMode; }
    static std::uint32_t Texture(const TMain& m) { return m.Texture; }
    static const TCornerIndex* Index(const TMain& m) {
        return m.Model().Index ? &*m.Model().Index : nullptr;
    }
    // A build was started for the model held now and has not delivered.
    static bool IndexBuilding(const TMain& m) {
        return m.Model().IndexBuild.joinable() && !m.Model().Index;
    }
    static const TModelBuffers& Buffers(const TMain& m) { return m.Model().Buffers; }
    // Buffer objects also on the software renderer, as on a hardware one.
    static void AlwaysUseBuffers(bool on) { TMain::AlwaysUseBuffers = on; }
    // Models of this many faces or more are drawn on all processors.
    static void SplitFromFaces(std::size_t faces) { TMain::SplitFromFaces = faces; }
    static bool Splitting(const TMain& m) { return m.Split && m.Split->Takes(m.Scene()); }
    static void DrawInOrder(TMain& m) { m.Split.reset(); }
    static bool Helpers(const TMain& m) { return m.Split != nullptr; }
    // The index of the model held now arrives, as from its build.
    static void DeliverIndex(TMain& m) {
        m.IndexBuilt(m.Loads, std::make_shared<TCornerIndex>(*BuildCornerIndex(m.Model().Faces)));
    }
};

// The test's main: the application object and surface the viewer uses.
#define KRV_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char** argv) {                                                              \
        TApplication::RequestSurfaceFormat();                                                      \
        TApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Runs `act` on the next modal widget (message box or dialog) once it is up.
inline void OnNextModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(5);
}

// In the next file dialog, the user types `path` as the file name and presses
// Enter; `look` sees the dialog first. A dialog that refuses the name is
// cancelled, so the test fails on what follows instead of hanging.
inline void ChooseInNextDialog(const QString& path,
                               std::function<void(QFileDialog*)> look = nullptr) {
    OnNextModal([path, look](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* name = modal->findChild<QLineEdit*>("fileNameEdit");
        if (dialog == nullptr || name == nullptr)
            return static_cast<void>(QMetaObject::invokeMethod(modal, "reject"));
        if (look)
            look(dialog);
        // Typed with the focus in the name box, so the name replaces whatever
        // was chosen the last time the dialog was open.
        QApplication::setActiveWindow(dialog);
        name->setFocus();
        if (!QTest::qWaitFor([name] { return name->hasFocus(); }, 2000))
            return dialog->reject();
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject();
    });
}

// A message box as the user saw it.
struct TBoxSeen {
    QString Title, Text, Detail; // Detail: the line below the text
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
    QString DefaultButton;
};

// While it lives, records and closes (with its default button) every message
// box that opens.
class TMessageBoxRecorder {
public:
    TMessageBoxRecorder() {
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            TBoxSeen seen{box->windowTitle(), box->text(), box->informativeText(),
                          box->icon(),        {},          {}};
            for (QAbstractButton* b : box->buttons())
                seen.Buttons << b->text();
            if (box->defaultButton())
                seen.DefaultButton = box->defaultButton()->text();
            Boxes << seen;
            QTest::keyClick(box, Qt::Key_Escape);
        });
        Timer_.start(5);
    }
    QList<TBoxSeen> Boxes;
    QStringList Texts() const {
        QStringList texts;
        for (const TBoxSeen& b : Boxes)
            texts << b.Text;
        return texts;
    }

private:
    QTimer Timer_;
};

inline QAction* Action(TMain& w, const char* name) {
    return w.findChild<QAction*>(QLatin1String(name));
}
inline TOpenGLControl* Viewport(TMain& w) {
    return w.findChild<TOpenGLControl*>("glc");
}
inline QString StatusText(TMain& w) {
    return w.findChild<QStatusBar*>("StatusBar1")->currentMessage();
}

// What the viewport shows, read back from its framebuffer as the window's
// last frame left it (grabFramebuffer draws a frame of its own first).
inline QImage ShownFrame(TOpenGLControl* glc) {
    glc->makeCurrent();
    QOpenGLFunctions* gl = glc->context()->functions();
    const qreal ratio = glc->devicePixelRatioF();
    const int width = int(glc->width() * ratio), height = int(glc->height() * ratio);
    QImage image(width, height, QImage::Format_RGBA8888);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, glc->defaultFramebufferObject());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glc->doneCurrent();
    return image.mirrored();
}

// A shown main window, ready to draw.
inline bool ShowAndWait(TMain& w) {
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

// Writes faces as a KRV file in `dir` and returns its path.
inline QString WriteModel(const QTemporaryDir& dir, const QString& name,
                          std::span<const TFace> faces) {
    const QString path = dir.filePath(name);
    WriteKrvFile(QFile::encodeName(path).toStdString(), faces);
    return path;
}

// A square of side 2 in the z = 0 plane facing +z, s and t running from the
// top-left corner (0, 0) to the bottom-right (1, 1).
inline std::vector<TFace> Square(float side = 2.0f, float nz = 1.0f) {
    const float h = side / 2;
    const auto v = [&](float x, float y, float s, float t) {
        TFaceVertex vertex;
        vertex.Position = {x, y, 0};
        vertex.Normal = {0, 0, nz};
        vertex.TexCoord = {s, t};
        return vertex;
    };
    return {TFace{{v(-h, -h, 0, 1), v(h, -h, 1, 1), v(h, h, 1, 0)}},
            TFace{{v(-h, -h, 0, 1), v(h, h, 1, 0), v(-h, h, 0, 0)}}};
}

// An OpenGL context of the viewer's format with a framebuffer to draw frames
// into and read them back.
class TOffscreenGL {
public:
    TOffscreenGL() {
        Surface_.setFormat(QSurfaceFormat::defaultFormat());
        Surface_.create();
        Context_.setFormat(QSurfaceFormat::defaultFormat());
        Valid_ = Context_.create() && Context_.makeCurrent(&Surface_);
    }
    bool Valid() const { return Valid_; }
    void MakeCurrent() { Context_.makeCurrent(&Surface_); }

    QOpenGLContext* Context() { return &Context_; }

    // One frame of `scene` at its size (a zero side draws into no pixels and
    // reads back a frame of the requested size as the buffer holds it).
    QImage Render(const TScene& scene, QSize size, TFaceDrawer draw = DrawFaces) {
        return RenderWith(scene, size, [&] { DrawFrame(scene, draw); });
    }
    // The same, the frame drawn by `frame`.
    QImage RenderWith(const TScene& scene, QSize size, const std::function<void()>& frame) {
        MakeCurrent();
        if (!Fbo_ || Fbo_->size() != size)
            Fbo_ = std::make_unique<QOpenGLFramebufferObject>(
                size, QOpenGLFramebufferObject::CombinedDepthStencil);
        Fbo_->bind();
        Context_.functions()->glViewport(0, 0, scene.Width, scene.Height);
        frame();
        return Fbo_->toImage().convertToFormat(QImage::Format_RGB32);
    }

private:
    QOffscreenSurface Surface_;
    QOpenGLContext Context_;
    std::unique_ptr<QOpenGLFramebufferObject> Fbo_;
    bool Valid_ = false;
};

// Channel values within one step of each other.
inline bool Near(QColor c, int r, int g, int b, int tolerance = 1) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}
inline bool NearGrey(QColor c, int level, int tolerance = 1) {
    return Near(c, level, level, level, tolerance);
}

// The faces with every position scaled by `scale`, then moved by (dx, dy, dz).
inline std::vector<TFace> Scaled(std::vector<TFace> faces, float scale, float dx = 0, float dy = 0,
                                 float dz = 0) {
    for (TFace& face : faces)
        for (TFaceVertex& v : face.Vertices)
            v.Position = {v.Position.x * scale + dx, v.Position.y * scale + dy,
                          v.Position.z * scale + dz};
    return faces;
}

// The background the viewer clears its frames to.
inline bool IsBackground(QColor c) {
    return Near(c, 26, 51, 76, 1);
}

// Whether every pixel along the edge of `image` is background.
inline bool BackgroundAllRound(const QImage& image) {
    for (int x = 0; x < image.width(); ++x)
        if (!IsBackground(image.pixelColor(x, 0)) ||
            !IsBackground(image.pixelColor(x, image.height() - 1)))
            return false;
    for (int y = 0; y < image.height(); ++y)
        if (!IsBackground(image.pixelColor(0, y)) ||
            !IsBackground(image.pixelColor(image.width() - 1, y)))
            return false;
    return true;
}

// How many pixels of `image` satisfy `test`.
template <class Test> int CountPixels(const QImage& image, Test test) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}
