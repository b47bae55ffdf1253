#pragma once

#include "formats/MeshFormat.h"
#include "loading/ModelImport.h"
#include "model/CornerIndex.h"
#include "model/FaceArray.h"
#include "model/ModelInfo.h"
#include "model/RayPick.h"
#include "model/ViewFraming.h"
#include "render/FrameRenderer.h"
#include "render/LookTextures.h"
#include "render/ModelBuffers.h"
#include "render/Scene.h"
#include "render/SplitRenderer.h"
#include "ui/OpenGLControl.h"
#include "ui/ShownModel.h"
#include "ui/SectionTool.h"
#include "ui/ViewTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QFileSystemWatcher;
class QListWidgetItem;
class QTimer;
namespace Ui {
class Main;
}
class TFileDialog;
class TOpenPictureDialog;
class TSavePictureDialog;

// The open dialog's filter entry of every format the viewer reads.
QString MeshFilesFilter();

// The viewer's only window. It holds the models, the view and the active
// tool, and answers the menus, the viewport's paints and mouse events, and
// the 16 ms frame timer. Commands and mouse handlers only change the state;
// the next tick shows it, or at once after a mouse event. What a frame
// draws is one value (TScene), built from the view and the shown models
// by BuildScene; a tool adds its marks to it.
//
// Once a new model's first frame is out, a thread builds the index over its
// corners; frames draw the face records as arrays until it is ready and
// indexed after, with the same pictures, and on a software renderer a large
// model's solid frames are then drawn on all processors at once.
class TMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // Loads a mesh file into the model and frames it, reporting the outcome
    // on the status bar and, on failure, in a message box. A KRV file is
    // read at once; any other format in the background (see ImportFile).
    // Never throws for a bad or unreadable file.
    void LoadFile(const QString& FileName);
    // Starts reading `FileName` in the background, for a LoadFile of the
    // same name that follows (the file named on the command line, read while
    // the window is made). Whatever it finds, that LoadFile reports as its own.
    void PreloadFile(const QString& FileName);
    // Opens a file beside the models shown (File > Add Model); with no
    // model yet, as LoadFile opens it. Files asked for while one is read
    // are read in turn.
    void AddFile(const QString& FileName);

public slots:
    // Bound in the form.
    void mFileOpenClick();
    void mFileAddModelClick();
    void mFileOpenTextureClick();
    void mFileRemoveTextureClick();
    void mFileExitClick();
    void mViewSolidLitClick();
    void mViewSolidUnlitClick();
    void mViewWireframeOnlyClick();
    void mViewWireframeOverlayClick();
    void mViewResetClick();
    void mHelpAboutClick();
    void mHelpVersionClick();
    void mFileReloadClick();
    void mFileReloadWhenChangedToggle(bool On);
    void mFileNextClick();
    void mFilePreviousClick();
    void mFileSavePictureClick();
    void mViewFitClick();
    void mViewFrontClick();
    void mViewBackClick();
    void mViewRightClick();
    void mViewLeftClick();
    void mViewTopClick();
    void mViewBottomClick();
    void mViewIsometricClick();
    void mViewZUpToggle(bool On);
    void mViewOrthographicToggle(bool On);
    void mViewPointBiggerClick();
    void mViewPointSmallerClick();
    void mViewLightBothSidesToggle(bool On);
    void mViewMeasureToggle(bool On);
    void mViewMeasureClearClick();
    void mViewInformationClick();
    void mViewAxesToggle(bool On);
    void mViewGridToggle(bool On);
    void mViewSectionXClick();
    void mViewSectionYClick();
    void mViewSectionZClick();
    void mViewSectionFacingClick();
    void mViewSectionOffClick();
    void mViewSectionFlipClick();
    void mViewSectionForwardClick();
    void mViewSectionBackClick();
    void mViewSectionOffsetClick();
    void mFileSaveSectionClick();
    void mHelpKeysClick();
    void mModelsRemoveClick();
    void ModelsListItemChanged(QListWidgetItem* item);
    void ModelsListRowChanged(int row);
    void ModelsListDoubleClicked(QListWidgetItem* item);
    void glcPaint();
    void glcMouseDown(TMouseButton Button, int X, int Y);
    void glcMouseMove(int X, int Y);
    void glcMouseUp(TMouseButton Button, int X, int Y);
    void glcMouseWheel(int WheelDelta, bool& Handled);
    void Timer1Timer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend struct TMainInspector; // tests read the state

    void FormClose();
    void ResetView();
    void RenderScene();
    void FreeTexture();
    void ContextLost();
    void ShowMessage(const QString& Text, const QString& Detail = {});
    TFileDialog* OpenDialog();
    void StartWhereTheFilesAre(TFileDialog& dialog, bool meshFilter);
    TOpenPictureDialog* OpenPictureDialog();
    TScene Scene() const;
    bool FrameOutOfDate() const;
    void RequestFrame();
    void StartIndexBuild(TShownModel& model);
    void IndexBuilt(std::uint64_t load, std::shared_ptr<TCornerIndex> index);
    void FreeModelBuffers();
    int SharesFor(std::size_t faces);
    void PrepareSplit(std::size_t faces);
    void IndexLargeModelNow(std::optional<TCornerIndex> built);
    struct TPreload;
    void LoadKrvFile(const QString& FileName, std::unique_ptr<TPreload> preload);
    void ImportFile(const QString& FileName, TMeshFormat format,
                    std::unique_ptr<TModelImport> import);
    bool WaitForImport(TModelImport& import, const QString& FileName);
    static std::size_t IndexBatchWhileReading(std::size_t faces);
    TModelImport::TOptions importOptions() const;
    void InstallModel(TFaceArray faces, TPointCloud cloud, const TFrameAndBox& framed,
                      std::optional<TCornerIndex> index, TModelLook look);
    void ReportLoaded(const QString& FileName, TMeshFormat format);
    void LoadFailed(const QString& FileName, const QString& Text, const QString& Detail,
                    const QString& Reason);
    void ViewLoaded();

    // The added commands (ui/ViewCommands.cpp, ui/FileCommands.cpp).
    TModelBox ShownBox() const;
    TBoundingSphere ShownSphere() const;
    void DropOtherModels();
    void AddPendingFile();
    void ShowModelList();
    void FreeModel(TShownModel& model);
    void FitView();
    void FitTo(const TBoundingSphere& sphere);
    void RestoreSelection();
    bool MostlyInView() const;
    void StandardView(TStandardView view);
    TToolContext ToolContext(const TScene& frame);
    void ClearTool();
    void ReloadFile(bool whenChanged);
    void WatchFile();
    void FileMayHaveChanged();
    void CheckChangedFile();
    bool WrittenLately(const QString& FileName);
    void OpenNeighbour(int step);
    void SavePicture(const QString& path, QSize size = {}, bool transparent = false);
    void SaveSection(const QString& path);
    int LargestPicture();
    void StartSection(const std::function<void(TSectionTool&)>& place);
    void SectionMoved();
    void EndSection();

    std::unique_ptr<Ui::Main> ui;
    // The models shown, and the one the commands act on.
    TModelList Models;
    TShownModel& Model() { return Models.Selected(); }
    const TShownModel& Model() const { return Models.Selected(); }
    std::uint64_t Loads = 0; // models loaded so far
    bool Closed = false;     // the window has closed: no more builds or helpers
    QElapsedTimer ReadClock; // from the LoadFile that reads the model
    QTimer* Timer1;
    TFileDialog* OpenDialog1 = nullptr;               // made by OpenDialog()
    TOpenPictureDialog* OpenPictureDialog1 = nullptr; // made by OpenPictureDialog()

    // The view: the camera, the projection, the display mode, the lighting
    // and the points' size. Z up and the parallel projection hold for as
    // long as the program runs; lighting both sides is on for every format
    // but KRV when it opens, and as the user sets it then.
    TSceneView View = [] {
        TSceneView view;
        view.PointSize = float(StartPointSize); // pixels, from 1 to 16
        return view;
    }();
    std::int32_t LastX = 0, LastY = 0;
    bool Rotating = false, Panning = false;
    std::uint32_t Texture = 0; // the user's picture, laid over the selected model

    static inline bool AlwaysUseBuffers = false; // also on software renderers (tests)
    // On a software renderer, solid frames of models of this many faces or
    // more are drawn on all processors (TSplitRenderer); the index is built
    // in batches that cut the model into their shares.
    std::unique_ptr<TSplitRenderer> Split;
    std::unique_ptr<TPreload> Preload;
    bool Importing = false; // a file other than KRV is being read
    QString PendingFile;    // asked for while one was read: read next
    static inline std::size_t SplitFromFaces = 200'000;

    // The active tool (View > Measure), which takes the viewport's clicks:
    // a left press and release with no move between.
    std::unique_ptr<TViewTool> Tool;
    // The section plane, while View > Section has one: it cuts every frame
    // and stays on beside the active tool.
    std::unique_ptr<TSectionTool> Section;
    bool PressMoved = false;
    std::int32_t PressX = 0, PressY = 0;
    // Clouds of more points in all are thinned while a drag moves the view.
    std::size_t MovingCloudPoints = 500'000;

    // Reading the file again: a reload keeps the view, and says on the
    // status bar alone why it failed. A change on disk is read once the
    // file has stopped changing (its stamp the same two checks running).
    enum class TLoadKind { Open, Add, Reload, ReloadWhenChanged };
    TLoadKind LoadKind = TLoadKind::Open;
    bool ReloadWhenChanged = true;
    TFileStamp ReadingStamp;           // of the file being read, when the read began
    QStringList PendingAdds;           // files to add once the read under way ends
    std::uint64_t SelectAfterLoad = 0; // the load of the model to select again once a reload ends
    bool ListingModels = false;        // the Models panel is being filled: its signals say nothing
    bool ModelsPanelShown = false;     // shown once by itself, for a second model
    QFileSystemWatcher* Watcher = nullptr;
    QTimer* ChangeTimer = nullptr;
    TSavePictureDialog* SaveDialog1 = nullptr;
    const QString StartFolder = QDir::currentPath(); // where the program started

    // What the last frame showed. A new model or picture counts as a change
    // even where its address or texture name is the same as the old one's.
    TScene Shown;
    std::uint64_t Content = 0, ShownContent = 0;
    // A newly read large model's first picture, on a software renderer, is
    // drawn in runs of this many faces, each flushed (see TScene::FlushFaces).
    bool FirstPicture = false;
    static constexpr std::size_t FirstPictureFlushFaces = 32'768;
};
