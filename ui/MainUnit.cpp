#include "ui/MainUnit.h"

#include "formats/Formats.h"
#include "model/ViewFraming.h"
#include "render/FrameRenderer.h"
#include "render/LookTextures.h"
#include "render/Texture.h"
#include "render/ViewRules.h"
#include "ui/FileDialogs.h"
#include "ui/Preload.h"
#include "ui_MainUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <unistd.h>

TMain::TMain(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::Main>()), Timer1(new QTimer(this)) {
    ui->setupUi(this);
    // "=" as well as "+": the same key without Shift on most keyboards.
    ui->mViewPointBigger->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
    // Ctrl+Q quits as well, as on every desktop; the menu shows Alt+F4.
    ui->mFileExit->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_F4), QKeySequence::Quit});

    // The menus' separators carry names too, so every item can be found.
    const auto nameSeparators = [](QMenu* menu, std::initializer_list<const char*> names) {
        auto name = names.begin();
        for (QAction* action : menu->actions())
            if (action->isSeparator() && name != names.end())
                action->setObjectName(QLatin1String(*name++));
    };
    nameSeparators(ui->mFile, {"mFileBar1", "mFileBar2", "mFileBar3"});
    nameSeparators(ui->mView, {"mViewBar1", "mViewBar2"});
    ui->mViewViews->menuAction()->setObjectName(QStringLiteral("mViewViewsItem"));
    ui->mViewPointSize->menuAction()->setObjectName(QStringLiteral("mViewPointSizeItem"));
    nameSeparators(ui->mViewSection, {"mViewSectionBar1"});
    ui->mViewSection->menuAction()->setObjectName(QStringLiteral("mViewSectionItem"));

    // The client area below the menu bar is 522 x 363 at start.
    resize(522, 363 + ui->MainMenu1->sizeHint().height());

    connect(ui->glc, &TOpenGLControl::contextLost, this, &TMain::ContextLost);
    // Delete in the Models panel removes the model chosen there.
    ui->ModelsList->addAction(ui->mModelsRemove);
    // A drag or a wheel turn asks for its frame at once, after the handler
    // the form binds has changed the view, instead of at the next tick.
    connect(ui->glc, &TOpenGLControl::mouseMove, this, &TMain::RequestFrame);
    connect(ui->glc, &TOpenGLControl::mouseWheel, this, &TMain::RequestFrame);
    // A new model's index is built once its first frame is out, so the
    // build takes nothing from that frame.
    connect(ui->glc, &QOpenGLWidget::frameSwapped, this, [this] {
        for (std::size_t i = 0; i < Models.Count(); ++i)
            if (std::exchange(Models[i].IndexWanted, false) && !Closed)
                StartIndexBuild(Models[i]);
    });

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(16);
    connect(Timer1, &QTimer::timeout, this, &TMain::Timer1Timer);
    Timer1->start();

    // A change to the model's file on disk: read again once it stops.
    Watcher = new QFileSystemWatcher(this);
    ChangeTimer = new QTimer(this);
    ChangeTimer->setObjectName(QStringLiteral("ChangeTimer"));
    ChangeTimer->setSingleShot(true);
    ChangeTimer->setInterval(250);
    connect(Watcher, &QFileSystemWatcher::fileChanged, this, &TMain::FileMayHaveChanged);
    connect(Watcher, &QFileSystemWatcher::directoryChanged, this, &TMain::FileMayHaveChanged);
    connect(ChangeTimer, &QTimer::timeout, this, &TMain::CheckChangedFile);
}

TMain::~TMain() {
    for (std::size_t i = 0; i < Models.Count(); ++i)
        Models[i].StopIndexBuild();
    Split.reset();
    // The viewport outlives this part of the window; it must not call back.
    ui->glc->disconnect(this);
}

// ---- Frames ----

// The frame of the view and the shown models, the user's picture on the
// selected one, with the active tool's marks.
TScene TMain::Scene() const {
    std::vector<TModelToDraw> shown;
    for (std::size_t i = 0; i < Models.Count(); ++i)
        if (Models.Shown(i))
            shown.push_back(Models[i].ToDraw(i == Models.SelectedIndex() ? Texture : 0));
    // While a drag moves the view, clouds of more than MovingCloudPoints
    // points in all are drawn thinned to about that many, so that the view
    // follows the pointer; the whole cloud once the button is let go.
    const bool moving = (Rotating || Panning) && PressMoved;
    TScene scene = BuildScene(View, ui->glc->width(), ui->glc->height(), shown,
                              moving ? MovingCloudPoints : 0);
    if (Section)
        Section->AddToFrame(scene);
    if (Tool)
        Tool->AddToFrame(scene);
    return scene;
}

void TMain::RenderScene() {
    Shown = Scene();
    ShownContent = Content;
    if (std::exchange(FirstPicture, false))
        for (TSceneModel& model : Shown.Models)
            model.FlushFaces = FirstPictureFlushFaces;
    DrawScene(Shown, Split.get());
}

// The viewport asks for a frame: it has made its context current and set the
// viewport rectangle; Qt presents the frame once this returns.
void TMain::glcPaint() {
    if (!ui->glc->MakeCurrent())
        return;
    RenderScene();
}

bool TMain::FrameOutOfDate() const {
    return Content != ShownContent || Scene() != Shown;
}

// Every tick asks the viewport for a frame when anything it shows has changed,
// so what the commands and the mouse changed shows within 16 ms, also while a
// modal box or dialog is open; an unchanged view is not drawn again. Resizes
// and the window system's paint requests reach the viewport directly.
void TMain::Timer1Timer() {
    RequestFrame();
}

void TMain::RequestFrame() {
    if (FrameOutOfDate())
        ui->glc->update();
}

// ---- The index over the model's corners ----

namespace {

// Shares a frame is drawn in at most: one a processor, up to four.
int sharesAtMost() {
    return std::min(QThread::idealThreadCount(), 4);
}

} // namespace

// How many shares a frame of the model is drawn in: one per processor (up
// to four) for a large model on a software renderer, otherwise one.
int TMain::SharesFor(std::size_t faces) {
    const int processors = sharesAtMost();
    if (processors < 2 || faces < SplitFromFaces || AlwaysUseBuffers || Closed ||
        !ui->glc->MakeCurrent() || !IsSoftwareRenderer())
        return 1;
    return processors;
}

// The batch size of the index a large model's first frame is drawn with in
// shares, built on the reading thread as soon as its faces are read; 0 for a
// model whose frames are not drawn in shares.
std::size_t TMain::IndexBatchWhileReading(std::size_t faces) {
    const int shares = sharesAtMost();
    return shares > 1 && faces >= SplitFromFaces ? TSplitRenderer::BatchFacesFor(faces, shares) : 0;
}

// Starts the helpers that draw shares, if a model of `faces` faces is drawn
// in shares. They start early, so they are ready by the model's first frame.
void TMain::PrepareSplit(std::size_t faces) {
    if (const int shares = SharesFor(faces); shares > 1 && (!Split || Split->Shares() != shares)) {
        const qreal ratio = ui->glc->devicePixelRatioF();
        Split = std::make_unique<TSplitRenderer>(
            ui->glc->context(), shares, View.DisplayMode,
            QSize(int(ui->glc->width() * ratio), int(ui->glc->height() * ratio)));
        // This context prepares too, while the helpers do: offscreen.
        {
            QOpenGLFramebufferObject scratch(1, 1, QOpenGLFramebufferObject::CombinedDepthStencil);
            if (scratch.bind())
                WarmUpRenderer(View.DisplayMode);
        }
        ui->glc->MakeCurrent(); // the viewport's framebuffer bound again
    }
}

// For a large model the index is built at once, on all processors, so that
// even its first frame is drawn in shares. Building it costs less than
// drawing that frame as plain arrays on one processor.
void TMain::IndexLargeModelNow(std::optional<TCornerIndex> built) {
    const std::size_t faces = std::size_t(Model().Faces.Length());
    if (SharesFor(faces) < 2 || !Split || !Split->Valid())
        return;
    const std::size_t batch = TSplitRenderer::BatchFacesFor(faces, Split->Shares());
    std::optional<TCornerIndex> index =
        built && built->Faces() == faces && built->BatchFaces() == batch
            ? std::move(built)
            : BuildCornerIndex(Model().Faces, {}, 0, batch, Model().Look.Look().Colours);
    if (!index)
        return; // no memory for it: arrays, and the build after the first frame
    Model().Index = std::move(*index);
    Model().IndexWanted = false;
}

void TMain::StartIndexBuild(TShownModel& shown) {
    const std::span<const TFace> faces = shown.Faces;
    const std::uint64_t model = shown.Load;
    const int shares = SharesFor(faces.size());
    const std::size_t batch =
        shares > 1 ? TSplitRenderer::BatchFacesFor(faces.size(), shares) : DrawBatchFaces;
    const std::span<const TCornerColour> colours = shown.Look.Look().Colours;
    shown.IndexBuild = std::jthread([this, faces, colours, model, batch](std::stop_token stop) {
        std::optional<TCornerIndex> index = BuildCornerIndex(faces, stop, 0, batch, colours);
        if (!index)
            return; // stopped, or no memory for it: the arrays serve
        auto built = std::make_shared<TCornerIndex>(std::move(*index));
        QMetaObject::invokeMethod(
            this, [this, model, built] { IndexBuilt(model, built); }, Qt::QueuedConnection);
    });
}

void TMain::IndexBuilt(std::uint64_t load, std::shared_ptr<TCornerIndex> index) {
    TShownModel* model = Models.OfLoad(load);
    if (model == nullptr || Closed)
        return; // built for a model since replaced or removed, or for a window now closed
    model->Index = std::move(*index);
    if (!ui->glc->MakeCurrent())
        return;
    if (AlwaysUseBuffers || !IsSoftwareRenderer())
        model->Buffers.Upload(model->Faces,
                              *model->Index); // without room in the driver, client memory serves
    else
        PrepareSplit(std::size_t(model->Faces.Length()));
    // Draw the same picture again, now in shares. The first frame in shares
    // prepares the helpers' shaders, and this way it is not the frame of the
    // user's first turn. A cloud's frames do not wait for the index: its
    // first was drawn in shares already.
    if (Split && Split->Takes(Scene()) && !model->Faces.empty())
        ui->glc->update();
}

void TMain::FreeModelBuffers() {
    if (Model().Buffers.Empty())
        return;
    if (ui->glc->MakeCurrent())
        Model().Buffers.Free();
    else
        Model().Buffers.Forget(); // no context, so nothing of them is left
}

// What a model holds in OpenGL goes, before the model does.
void TMain::FreeModel(TShownModel& model) {
    model.StopIndexBuild();
    model.FreeObjects(ui->glc->MakeCurrent());
}

// The viewport's context is going (the viewport moved to another window,
// say): everything made in it goes with it, for every model, so that no
// name of it is used or deleted in the next context. The models' faces are
// then drawn from client memory, in their colours alone.
void TMain::ContextLost() {
    Split.reset(); // the helpers' contexts share this one's objects: they go first
    FreeTexture();
    const bool current = ui->glc->MakeCurrent();
    for (std::size_t i = 0; i < Models.Count(); ++i)
        Models[i].FreeObjects(current);
    ++Content;
}

// Every model but the selected one goes (File > Open opens one).
void TMain::DropOtherModels() {
    for (std::size_t i = Models.Count(); i-- > 0;)
        if (i != Models.SelectedIndex())
            FreeModel(*Models.Remove(i));
    ++Content;
}

// ---- File ----

// The file dialogs are made when first opened: making one takes longer
// than the rest of the window, and would hold up the first picture.
TFileDialog* TMain::OpenDialog() {
    if (OpenDialog1 == nullptr) {
        OpenDialog1 =
            new TFileDialog(this, QStringLiteral("Open KRV File"),
                            QStringLiteral("Keyed Raw Vertex Files (*.krv)|*.krv|") +
                                MeshFilesFilter() + QStringLiteral("|All Files (*.*)|*.*"));
        OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
        OpenDialog1->setDefaultSuffix(QStringLiteral("krv"));
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    }
    return OpenDialog1;
}

TOpenPictureDialog* TMain::OpenPictureDialog() {
    if (OpenPictureDialog1 == nullptr) {
        OpenPictureDialog1 = new TOpenPictureDialog(this);
        OpenPictureDialog1->setObjectName(QStringLiteral("OpenPictureDialog1"));
    }
    return OpenPictureDialog1;
}

// The dialogs start where the user's files are: in the selected model's
// folder, or the folder the program started in where no model is shown;
// the open dialog with the filter of every format read where the model is
// not KRV, with the KRV filter otherwise, as it always was.
void TMain::StartWhereTheFilesAre(TFileDialog& dialog, bool meshFilter) {
    const QString& file = Model().File;
    dialog.setDirectory(file.isEmpty() ? StartFolder : QFileInfo(file).absolutePath());
    if (meshFilter)
        dialog.SelectFilter(file.isEmpty() || Model().Format == TMeshFormat::Krv ? 0 : 1);
}

void TMain::mFileOpenClick() {
    StartWhereTheFilesAre(*OpenDialog(), true);
    if (OpenDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList files = OpenDialog1->selectedFiles();
    if (!files.isEmpty())
        LoadFile(files.first());
}

// "Mesh Files (*.krv *.stl ...)|*.krv;*.stl;...": every format read.
QString MeshFilesFilter() {
    QStringList patterns;
    for (const TFormatInfo& info : MeshFormats())
        if (info.Reader != TCodec::None) {
            patterns << QStringLiteral("*.") + QString::fromUtf8(info.Extension.data(),
                                                                 qsizetype(info.Extension.size()));
            for (const std::string_view more : info.MoreExtensions)
                if (!more.empty())
                    patterns << QStringLiteral("*.") +
                                    QString::fromUtf8(more.data(), qsizetype(more.size()));
        }
    return QStringLiteral("Mesh Files (%1)|%2")
        .arg(patterns.join(QLatin1Char(' ')), patterns.join(QLatin1Char(';')));
}

void TMain::mFileOpenTextureClick() {
    StartWhereTheFilesAre(*OpenPictureDialog(), false);
    if (OpenPictureDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList files = OpenPictureDialog1->selectedFiles();
    if (files.isEmpty())
        return;
    const QString& fileName = files.first();
    QImage picture;
    try {
        // As large as the viewport's context takes textures.
        picture = LoadPicture(fileName, ui->glc->MakeCurrent() ? LargestTexture() : 0);
    } catch (const TPictureError&) {
        ShowMessage(QStringLiteral("Failed to open picture file ") + fileName);
        return;
    }
    // From here on a failure goes to the application's error box, not to this
    // command's message. The old texture stays until the new one is ready.
    TPixels pixels = PicturePixels(picture);
    picture = QImage();
    if (!ui->glc->MakeCurrent())
        throw std::runtime_error("The viewport has no OpenGL context");
    pixels = TexturePixels(std::move(pixels));
    FreeTexture();
    UploadTexture(pixels, Texture);
    ++Content;
}

void TMain::mFileRemoveTextureClick() {
    FreeTexture();
}

void TMain::FreeTexture() {
    if (Texture != 0 && ui->glc->MakeCurrent())
        DeleteTexture(Texture);
    Texture = 0;
    ++Content;
}

void TMain::mFileExitClick() {
    close();
}

void TMain::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

void TMain::FormClose() {
    Closed = true;
    for (std::size_t i = 0; i < Models.Count(); ++i)
        Models[i].StopIndexBuild();
    ui->glc->MakeCurrent();
    Split.reset();
    FreeTexture();
    for (std::size_t i = 0; i < Models.Count(); ++i)
        FreeModel(Models[i]);
    ReleaseFrameMemory();
}

// ---- View ----

void TMain::mViewSolidLitClick() {
    View.DisplayMode = dmSolidLit;
}
void TMain::mViewSolidUnlitClick() {
    View.DisplayMode = dmSolidUnlit;
}
void TMain::mViewWireframeOnlyClick() {
    View.DisplayMode = dmWireframe;
}
void TMain::mViewWireframeOverlayClick() {
    View.DisplayMode = dmWireframeOverlay;
}
void TMain::mViewResetClick() {
    ResetView();
}

// The selected model framed as it was when opened (FrameOpened): a KRV
// file by its framing, made when it was loaded; any other format fitted
// whole with every model shown.
void TMain::ResetView() {
    const TShownModel& model = Model();
    const TViewFrame frame = model.Frame ? *model.Frame : FrameView(model.Faces);
    const bool fit = OpeningOf(model.Format == TMeshFormat::Krv, false).Fit &&
                     (!model.Faces.empty() || !model.Cloud.Empty());
    TScene scene = Scene();
    FrameOpened(scene, frame, model.Box, fit, ShownSphere());
    View = scene;
}

// ---- Mouse ----

void TMain::glcMouseDown(TMouseButton Button, int X, int Y) {
    // A left press on the section's outline takes the plane: a drag moves
    // it, a click without a move goes to the active tool.
    if (Button == mbLeft && Section && Section->Press(Scene(), X, Y)) {
        PressX = X;
        PressY = Y;
        PressMoved = false;
        return;
    }
    if (Button == mbLeft)
        Rotating = true;
    else
        Panning = true;
    LastX = X;
    LastY = Y;
    PressX = X;
    PressY = Y;
    PressMoved = false;
}

void TMain::glcMouseMove(int X, int Y) {
    // Both from the position before this move, turning first. One pixel turns
    // one degree; a slide over the viewport's height moves by one scene unit.
    if (Section && Section->Dragging()) {
        if (X != PressX || Y != PressY) {
            PressMoved = true;
            Section->Drag(X, Y);
            SectionMoved();
        }
        return;
    }
    const double dx = double(std::int64_t(X) - LastX), dy = double(std::int64_t(Y) - LastY);
    if (X != PressX || Y != PressY)
        PressMoved = true;
    if (Rotating) {
        View.RotX = float(double(View.RotX) + dy);
        View.RotY = float(double(View.RotY) + dx);
    }
    const int h = ui->glc->height();
    if (Panning && h != 0) { // a viewport with no rows slides nothing
        View.CenterY = float(double(View.CenterY) + dy / h);
        View.CenterX = float(double(View.CenterX) - dx / h);
    }
    LastX = X;
    LastY = Y;
    if (Tool && Tool->FollowsThePointer() && !Rotating && !Panning) {
        const TScene frame = Scene();
        TToolContext context = ToolContext(frame);
        Tool->Move(context, X, Y);
    }
}

void TMain::glcMouseUp(TMouseButton Button, int X, int Y) {
    if (Button == mbLeft && Section && Section->Dragging()) {
        Section->Release();
        if (Tool && !PressMoved && X == PressX && Y == PressY) {
            const TScene frame = Scene();
            TToolContext context = ToolContext(frame);
            Tool->Click(context, X, Y);
        }
        return;
    }
    if (Button == mbLeft)
        Rotating = false;
    else
        Panning = false;
    // A left click that did not move goes to the active tool.
    if (Button == mbLeft && Tool && !PressMoved && X == PressX && Y == PressY) {
        const TScene frame = Scene();
        TToolContext context = ToolContext(frame);
        Tool->Click(context, X, Y);
    }
}

void TMain::glcMouseWheel(int WheelDelta, bool& Handled) {
    // With Ctrl held, the wheel moves the section: a step a notch.
    if (Section && (ui->glc->WheelModifiers() & Qt::ControlModifier)) {
        Section->MoveBy(WheelDelta / 120.0, ShownBox());
        SectionMoved();
        Handled = true;
        return;
    }
    View.Distance = float(double(View.Distance) - WheelDelta * 0.001);
    Handled = true;
}

TToolContext TMain::ToolContext(const TScene& frame) {
    return TToolContext{frame, Models, *ui->StatusBar1};
}

// The models changed: the active tool forgets what it picked of them.
void TMain::ClearTool() {
    if (Tool)
        Tool->Clear();
    if (Section)
        SectionMoved();
}

// ---- Help and messages ----

void TMain::mHelpAboutClick() {
    ShowMessage(QStringLiteral("KRV (Keyed Raw Vertices) File Viewer by Dana Wexler"));
}

// The programs' version, beside About (whose text stays as it always was).
void TMain::mHelpVersionClick() {
    ShowMessage(QStringLiteral("KRV Viewer " KRV_VERSION));
}

// Help > Keys and Mouse: every shortcut of the menus, read from their
// actions as they are, and the mouse's gestures.
void TMain::mHelpKeysClick() {
    QStringList rows;
    QList<const QAction*> listed;
    const auto row = [&](const QString& keys, const QString& what) {
        rows << QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                    .arg(keys.toHtmlEscaped(), what.toHtmlEscaped());
    };
    // Each menu's items in order, submenus within.
    std::function<void(const QMenu*, const QString&)> list = [&](const QMenu* menu,
                                                                  const QString& path) {
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QString name = path + QStringLiteral(" > ") + action->text().remove(QLatin1Char('&'));
            if (action->menu() != nullptr) {
                list(action->menu(), name);
                continue;
            }
            listed << action;
            const QString keys = action->shortcut().toString(QKeySequence::NativeText);
            row(keys.isEmpty() ? QStringLiteral("\u2014") : keys, name);
        }
    };
    for (const QAction* top : ui->MainMenu1->actions())
        if (top->menu() != nullptr)
            list(top->menu(), top->text().remove(QLatin1Char('&')));
    // The keys of the window and its panels that no menu shows.
    for (const QAction* action : findChildren<QAction*>())
        if (!action->shortcut().isEmpty() && !listed.contains(action))
            row(action->shortcut().toString(QKeySequence::NativeText),
                action->text().remove(QLatin1Char('&')));
    const char* const mouse[][2] = {
        {"Left drag", "Turn the model"},
        {"Other button drag", "Slide the model"},
        {"Wheel", "Bring the model nearer or farther"},
        {"Left click", "Pick a point (with Measure on; Shift: no snapping to corners)"},
        {"Ctrl + wheel", "Move the section plane a hundredth of the box a notch"},
        {"Left drag on the section's outline", "Move the section plane"},
        {"Double click in Models", "Fit that model"},
    };
    for (const auto& gesture : mouse)
        row(QString::fromUtf8(gesture[0]), QString::fromUtf8(gesture[1]));
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QStringLiteral("Keys and Mouse"), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("KeysBox"));
    box.setTextFormat(Qt::RichText);
    box.setInformativeText(QStringLiteral("<table cellspacing=\"2\" cellpadding=\"2\">") +
                           rows.join(QString()) + QStringLiteral("</table>"));
    box.exec();
}

void TMain::ShowMessage(const QString& Text, const QString& Detail) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Text, QMessageBox::Ok,
                    this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setInformativeText(Detail);
    box.exec();
}

bool TMain::event(QEvent* event) {
    // Menu items carry no status tips; without this, passing over them would
    // wipe the status line.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}
