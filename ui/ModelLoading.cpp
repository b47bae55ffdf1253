// Loading a model: a KRV file read at once, any other format in the
// background with the progress box; the file named on the command line
// read while the window is made; the new model installed and reported.
#include "files/Readable.h"
#include "files/RegularFile.h"
#include "formats/Formats.h"
#include "formats/krv/KrvFile.h"
#include "loading/ModelImport.h"
#include "model/ViewFraming.h"
#include "render/FrameRenderer.h"
#include "render/LookTextures.h"
#include "render/ModelBuffers.h"
#include "render/ViewRules.h"
#include "ui/MainUnit.h"
#include "ui/Preload.h"
#include "ui_MainUnit.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

std::string localName(const QString& FileName) {
    return QFile::encodeName(FileName).toStdString();
}

} // namespace

namespace {

// What a file is by its first bytes and its name; a file that cannot be
// opened counts as KRV, whose reader reports it as it always has.
TMeshFormat formatOfFile(const QString& FileName) {
    try {
        return FormatOfFile(localName(FileName));
    } catch (const std::exception&) {
        return TMeshFormat::Krv;
    }
}

// About how many faces a file of `bytes` holds, to start the helpers that
// draw a large model's frames in shares while it is read.
std::size_t facesAbout(TMeshFormat format, qint64 bytes) {
    const qint64 perFace = format == TMeshFormat::Krv   ? qint64(sizeof(TFace))
                           : format == TMeshFormat::Stl ? 50
                                                        : 120;
    return std::size_t(std::max<qint64>(bytes, 0) / perFace);
}

} // namespace

TModelImport::TOptions TMain::importOptions() const {
    TModelImport::TOptions options;
    options.IndexBatch = IndexBatchWhileReading;
    options.Look = true;
    options.Clouds = true;
    return options;
}

void TMain::PreloadFile(const QString& FileName) {
    auto preload = std::make_unique<TPreload>();
    preload->Clock.start();
    preload->Name = FileName;
    preload->Format = formatOfFile(FileName);
    if (preload->Format != TMeshFormat::Krv) {
        preload->Import = std::make_unique<TModelImport>(localName(FileName), preload->Format,
                                                         ConverterBesideProgram(), importOptions());
        Preload = std::move(preload);
        return;
    }
    TPreload* p = preload.get();
    p->Thread = std::jthread([p, path = localName(FileName)] {
        const TWorking working(&p->Work);
        try {
            p->File = std::make_unique<TKrvFile>(path);
            p->Faces = ReadKrv(*p->File);
        } catch (const std::exception&) {
            return;
        }
        p->Framed = FrameAndBoxOf(*p->Faces);
        if (const std::size_t batch = IndexBatchWhileReading(std::size_t(p->Faces->Length())))
            p->Index = BuildCornerIndex(*p->Faces, {}, 0, batch);
    });
    Preload = std::move(preload);
}

void TMain::LoadFile(const QString& FileName) {
    if (Importing) {
        // A newer request wins: the file being read is given up, and this
        // one is read once that read has ended.
        PendingFile = FileName;
        return;
    }
    std::unique_ptr<TPreload> preload;
    if (Preload && Preload->Name == FileName)
        preload = std::move(Preload);
    Preload.reset(); // a read for another name is of no use now
    ReadingStamp = TFileStamp::Of(FileName);
    ReadClock.start();
    if (preload)
        ReadClock = preload->Clock;
    const TMeshFormat format = preload ? preload->Format : formatOfFile(FileName);
    if (format == TMeshFormat::Krv)
        LoadKrvFile(FileName, std::move(preload));
    else
        ImportFile(FileName, format, preload ? std::move(preload->Import) : nullptr);
}

// A KRV file, read on this thread as the format has always been read.
void TMain::LoadKrvFile(const QString& FileName, std::unique_ptr<TPreload> preload) {
    std::unique_ptr<TKrvFile> file;
    std::string reason = "it cannot be opened";
    if (preload) {
        // The helpers for a large model start while it is still being read.
        PrepareSplit(facesAbout(TMeshFormat::Krv, QFileInfo(FileName).size()));
        preload->Work.ReleaseHelpers();
        preload->Thread.join();
        file = std::move(preload->File);
    } else {
        try {
            file = std::make_unique<TKrvFile>(localName(FileName));
        } catch (const std::exception& error) {
            reason = error.what();
        }
    }
    if (!file) {
        LoadFailed(FileName, QStringLiteral("Failed to open ") + FileName, {},
                   QString::fromStdString(Readable(reason, MessageLimit)));
        return;
    }
    try {
        if (preload) {
            if (!preload->Faces)
                throw std::runtime_error("The preloaded file could not be read");
            InstallModel(std::move(*preload->Faces), {}, preload->Framed, std::move(preload->Index),
                         {});
        } else {
            // The helpers for a large model start while it is read.
            PrepareSplit(std::size_t(file->Remaining() / sizeof(TFace)));
            // Read into a new array and swap on success: a bad file leaves
            // the model as it was.
            TFaceArray faces = ReadKrv(*file);
            const TFrameAndBox framed = FrameAndBoxOf(faces);
            InstallModel(std::move(faces), {}, framed, std::nullopt, {});
        }
        ReportLoaded(FileName, TMeshFormat::Krv);
    } catch (const std::exception& error) {
        LoadFailed(FileName, QStringLiteral("Error loading ") + FileName, {},
                   QString::fromStdString(Readable(error.what(), MessageLimit)));
    }
    file.reset();
    ViewLoaded();
}

// Any other format, read in the background while frames go on being
// drawn; a progress box with Cancel shows if it takes longer than half a
// second. Cancelled, or with the window closed meanwhile, nothing changes.
void TMain::ImportFile(const QString& FileName, TMeshFormat format,
                       std::unique_ptr<TModelImport> import) {
    PrepareSplit(facesAbout(format, QFileInfo(FileName).size()));
    if (!import)
        import = std::make_unique<TModelImport>(localName(FileName), format,
                                                ConverterBesideProgram(), importOptions());
    if (!WaitForImport(*import, FileName)) {
        LoadKind = TLoadKind::Open;
        if (!PendingFile.isEmpty() && !Closed)
            QTimer::singleShot(0, this,
                               [this, next = std::exchange(PendingFile, {})] { LoadFile(next); });
        else
            AddPendingFile();
        RestoreSelection();
        return;
    }
    TModelImport::TResult result = import->Take();
    if (result.Error.empty() && !result.Warnings.empty() && WrittenLately(FileName)) {
        LoadKind = TLoadKind::Open;
        RestoreSelection();
        return; // looked at again once it has stayed the same a while
    }
    if (result.Error.empty()) {
        InstallModel(std::move(result.Faces), std::move(result.Cloud), result.Framed,
                     std::move(result.Index), std::move(result.Look));
        Model().LoadWarnings = std::move(result.Warnings);
        Model().Unit = QString::fromStdString(result.Unit);
        Model().About = std::move(result.About);
        ReportLoaded(FileName, format);
    } else {
        const QString reason = QString::fromStdString(Readable(result.Error, MessageLimit));
        LoadFailed(FileName, QStringLiteral("Error loading ") + FileName, reason, reason);
    }
    ViewLoaded();
}

// A file that could not be read: the model held stays. Opened, the status
// bar and a box say so; read again, the status bar alone, with the reason.
void TMain::LoadFailed(const QString& FileName, const QString& Text, const QString& Detail,
                       const QString& Reason) {
    if (LoadKind == TLoadKind::Open || LoadKind == TLoadKind::Add) {
        ui->StatusBar1->showMessage(QStringLiteral("Failed to load ") + FileName);
        ShowMessage(Text, Detail);
        return;
    }
    Model().LoadedStamp = ReadingStamp; // tried: not again until it changes again
    ui->StatusBar1->showMessage(QStringLiteral("Failed to reload %1: %2").arg(FileName, Reason));
}

// A file opened is framed afresh; one read again keeps the view, unless
// the model now lies mostly outside it (it changed its size or place),
// and then it is fitted.
void TMain::ViewLoaded() {
    const TLoadKind kind = std::exchange(LoadKind, TLoadKind::Open);
    if (SelectAfterLoad != 0) {
        RestoreSelection();
        ShowModelList();
    }
    if (kind == TLoadKind::Open)
        ResetView();
    else if (kind == TLoadKind::Add)
        FitView(); // every model shown
    else if (!MostlyInView())
        FitView();
    AddPendingFile();
}

// The model selected before a reload of another selected it, selected
// again once the reload is over.
void TMain::RestoreSelection() {
    if (const std::uint64_t load = std::exchange(SelectAfterLoad, 0); load != 0)
        Models.SelectLoad(load);
}

// The next file to add, once the read under way is over.
void TMain::AddPendingFile() {
    if (!PendingAdds.isEmpty() && !Closed)
        QTimer::singleShot(0, this, [this] {
            if (!PendingAdds.isEmpty() && !Importing)
                AddFile(PendingAdds.takeFirst());
        });
}

void TMain::AddFile(const QString& FileName) {
    if (Importing) {
        PendingAdds << FileName;
        return;
    }
    if (Model().File.isEmpty() && Models.Count() == 1) {
        LoadFile(FileName); // nothing to add it to: opened
        return;
    }
    LoadKind = TLoadKind::Add;
    LoadFile(FileName);
}

// Runs the event loop until the import is done; false when it was
// cancelled or the window closed.
bool TMain::WaitForImport(TModelImport& import, const QString& FileName) {
    if (import.Done())
        return true;
    Importing = true;
    const auto done = qScopeGuard([this] { Importing = false; });
    QProgressDialog progress(QStringLiteral("Reading ") + FileName + QStringLiteral("..."),
                             QStringLiteral("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("ImportProgress"));
    progress.setWindowTitle(QApplication::applicationName());
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(std::numeric_limits<int>::max()); // shown below, by us
    progress.hide();
    QEventLoop loop;
    bool cancelled = false;
    connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        import.Cancel();
        loop.quit();
    });
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (Closed || !PendingFile.isEmpty()) { // closed, or a newer file asked for
            cancelled = true;
            import.Cancel();
            loop.quit();
            return;
        }
        progress.setValue(int(import.Share() * 1000));
        if (import.Done()) {
            progress.hide(); // a dialog opened meanwhile may keep the loop a while
            loop.quit();
        }
    });
    poll.start(20);
    QTimer::singleShot(500, &progress, [&] {
        if (!cancelled && !import.Done())
            progress.show();
    });
    loop.exec();
    // A file asked for while the loop was kept (by a dialog opened over it)
    // wins over the one read.
    return !cancelled && PendingFile.isEmpty();
}

// A newly read model takes the old one's place, with its framing and, for
// a large model drawn in shares, its index.
void TMain::InstallModel(TFaceArray faces, TPointCloud cloud, const TFrameAndBox& framed,
                         std::optional<TCornerIndex> index, TModelLook look) {
    // Added, the model is a new one beside the others; opened, it replaces
    // them all.
    if (LoadKind == TLoadKind::Add)
        Models.Add();
    else if (LoadKind == TLoadKind::Open)
        DropOtherModels();
    // The old model's index build, buffers, index and frame memory go with it.
    Model().StopIndexBuild();
    FreeModelBuffers();
    Model().Index.reset();
    ReleaseFrameMemory();
    Model().PickBoxes.reset();
    Model().SectionRuns.reset();
    Model().Unit.clear();
    Model().About.clear();
    Model().LoadWarnings.clear();
    Model().Faces.swap(faces);
    Model().Cloud = std::move(cloud);
    // Its look, its pictures made textures in the viewport's context; an
    // index built while it was read already tells its colours apart.
    Model().LookProblems.clear();
    if (ui->glc->MakeCurrent()) {
        Model().LookProblems = Model().Look.Load(std::move(look));
    } else {
        Model().Look.Forget();
        Model().Look.Clear();
    }
    Model().Frame = framed.Frame;
    Model().Box = framed.Box;
    Model().Load = ++Loads;
    // Read again, a hidden model stays hidden: the Models panel says what
    // is drawn.
    if (LoadKind != TLoadKind::Reload && LoadKind != TLoadKind::ReloadWhenChanged)
        Model().Visible = true;
    ++Content;
    Model().IndexWanted = true;
    FirstPicture = std::size_t(Model().Faces.Length()) >= SplitFromFaces &&
                   ui->glc->MakeCurrent() && IsSoftwareRenderer();
    IndexLargeModelNow(std::move(index));
    // A large cloud's frames are drawn in shares as a large model's are.
    if (!Model().Cloud.Empty() && ui->glc->MakeCurrent())
        PrepareSplit(Model().Cloud.Size());
}

void TMain::ReportLoaded(const QString& FileName, TMeshFormat format) {
    Model().ReadSeconds = double(ReadClock.nsecsElapsed()) / 1e9;
    Model().File = FileName;
    Model().Format = format;
    Model().FileBytes = QFileInfo(FileName).size();
    // Seen as its kind of file opens (framed so in ViewLoaded): lit on
    // both sides, and a 3MF part or a survey stood on z.
    const TOpening opening =
        OpeningOf(format == TMeshFormat::Krv, StandsOnZ(format) || Model().Cloud.ZUp);
    if (LoadKind == TLoadKind::Open)
        ui->mViewLightBothSides->setChecked(opening.BothSides);
    // A new model of its own: the section through the old one goes, and a
    // KRV file opens without axes and grid, its frames as they always were.
    if (LoadKind == TLoadKind::Open) {
        EndSection();
        if (format == TMeshFormat::Krv) {
            ui->mViewAxes->setChecked(false);
            ui->mViewGrid->setChecked(false);
        }
    }
    if (LoadKind == TLoadKind::Open && opening.ZUp && !View.ZUp) {
        const QSignalBlocker quiet(ui->mViewZUp);
        ui->mViewZUp->setChecked(true);
        View.ZUp = true;
    } else if (LoadKind == TLoadKind::Add && opening.BothSides)
        ui->mViewLightBothSides->setChecked(true);
    Model().LoadedStamp = Model().SeenStamp = ReadingStamp;
    Model().Info.reset();
    ClearTool();
    WatchFile();
    QString said;
    for (const std::string& warning : Model().LoadWarnings)
        said += QStringLiteral("; ") + QString::fromStdString(warning);
    ShowModelList();
    // What it holds: triangles, points, lines, as many kinds as it has.
    const TPointCloud& cloud = Model().Cloud;
    QStringList held;
    if (Model().Faces.Length() != 0 || cloud.Empty())
        held << QStringLiteral("%1 triangles").arg(Model().Faces.Length());
    if (cloud.Size() != 0 || (cloud.Lines() == 0 && !cloud.Empty()))
        held << QStringLiteral("%1 points").arg(qint64(cloud.Size()));
    if (cloud.Lines() != 0)
        held << QStringLiteral("%1 lines").arg(qint64(cloud.Lines()));
    const QString what = held.size() == 1 ? held.front()
                                          : held.mid(0, held.size() - 1).join(QStringLiteral(", ")) +
                                                QStringLiteral(" and ") + held.back();
    ui->StatusBar1->showMessage(QStringLiteral("Loaded %1 from %2").arg(what, FileName) + said +
                                QString::fromStdString(PictureProblems(Model().LookProblems)));
}
