// The File menu's commands beyond opening and textures: reading the model's
// file again (on demand and when it changes on disk), the next and previous
// model of its folder, and saving the picture shown.
#include "files/OutputFile.h"
#include "files/Readable.h"
#include "formats/Formats.h"
#include "ui/FileDialogs.h"
#include "ui/MainUnit.h"
#include "ui_MainUnit.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImageWriter>
#include <QMimeData>
#include <QOpenGLFramebufferObject>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <exception>

// ---- Reading the file again ----

void TMain::mFileReloadClick() {
    ReloadFile(false);
}

void TMain::mFileReloadWhenChangedToggle(bool On) {
    ReloadWhenChanged = On;
    if (On)
        FileMayHaveChanged(); // a change while it was off counts too
    else
        ChangeTimer->stop();
}

// Reads the model's file again, keeping the view; a failure leaves the
// model shown and says why on the status bar alone.
void TMain::ReloadFile(bool whenChanged) {
    if (Model().File.isEmpty() || Importing)
        return;
    LoadKind = whenChanged ? TLoadKind::ReloadWhenChanged : TLoadKind::Reload;
    LoadFile(Model().File);
}

// Watches every model's file, and its folder for a program that writes a
// new file and renames it over the old one (the old file's watch ends
// with it).
void TMain::WatchFile() {
    if (!Watcher->files().isEmpty())
        Watcher->removePaths(Watcher->files());
    if (!Watcher->directories().isEmpty())
        Watcher->removePaths(Watcher->directories());
    for (std::size_t i = 0; i < Models.Count(); ++i) {
        if (Models[i].File.isEmpty())
            continue;
        const QFileInfo file(Models[i].File);
        Watcher->addPath(file.absoluteFilePath());
        Watcher->addPath(file.absolutePath());
    }
}

// Only a change of a model's own file holds the reload back: the wait
// starts at the first sign of a change and is not started again by other
// files changing in its folder.
void TMain::FileMayHaveChanged() {
    if (ReloadWhenChanged && !Model().File.isEmpty() && !Closed && !ChangeTimer->isActive())
        ChangeTimer->start();
}

// A quarter of a second after the last sign of a change: a model's file is
// read again once its stamp has stayed the same over a check, so a file
// still being written is not read half-way. The other models stay as
// they are, and so does the selection.
void TMain::CheckChangedFile() {
    if (!ReloadWhenChanged || Model().File.isEmpty() || Closed)
        return;
    bool again = false;
    for (std::size_t i = 0; i < Models.Count(); ++i) {
        TShownModel& model = Models[i];
        if (model.File.isEmpty())
            continue;
        const QString path = QFileInfo(model.File).absoluteFilePath();
        if (!Watcher->files().contains(path) && QFileInfo::exists(path))
            Watcher->addPath(path); // a new file of the name, renamed into place
        const TFileStamp stamp = TFileStamp::Of(model.File);
        if (!stamp.Exists || stamp == model.LoadedStamp) {
            model.SeenStamp = stamp;
            continue; // gone for now (a rename in two steps), or as read
        }
        if (stamp != model.SeenStamp || Importing || again) {
            model.SeenStamp = stamp;
            again = true; // still changing, or after another model's reload: look again
            continue;
        }
        if (i != Models.SelectedIndex()) {
            SelectAfterLoad = Model().Load;
            Models.Select(i);
        }
        ReloadFile(true);
        again = true;
    }
    if (again)
        ChangeTimer->start();
}

// A file read again on its own that may not be whole (a text STL without
// its endsolid) counts as still being written until it has stayed the
// same for two seconds: true, and it is looked at again then. A file
// opened or reloaded by the user is shown as it is.
bool TMain::WrittenLately(const QString& FileName) {
    if (LoadKind != TLoadKind::ReloadWhenChanged)
        return false;
    constexpr qint64 settled = 2000; // ms
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - ReadingStamp.Modified / 1'000'000;
    if (age >= settled || FileName != Model().File)
        return false;
    Model().SeenStamp = ReadingStamp;
    QTimer::singleShot(settled - age + 50, this, &TMain::CheckChangedFile);
    return true;
}

// ---- The next and previous model of the folder ----

namespace {

// File names in the order people number them: letter case aside, and runs
// of digits by their value ("part9" before "part10"), whatever the locale.
int compareNames(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros aside, a longer run is a larger number.
            QStringView x = QStringView(a).sliced(i, ei - i), y = QStringView(b).sliced(j, ej - j);
            while (x.size() > 1 && x[0] == u'0')
                x = x.sliced(1);
            while (y.size() > 1 && y[0] == u'0')
                y = y.sliced(1);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int order = x.compare(y); order != 0)
                return order;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return (a.size() - i > 0) - (b.size() - j > 0);
}

} // namespace

void TMain::mFileNextClick() {
    OpenNeighbour(1);
}

void TMain::mFilePreviousClick() {
    OpenNeighbour(-1);
}

// Opens the file `step` places on from the model's in its folder's files
// of the formats read, in name order (letter case aside, numbers by value),
// wrapping round at the ends.
void TMain::OpenNeighbour(int step) {
    if (Model().File.isEmpty() || Importing)
        return;
    const QFileInfo current(Model().File);
    // Text and table files (.txt, .csv) are points only where the one shown
    // is one of them: most of them in a folder of models are not.
    const auto isModel = [&current](const QFileInfo& entry) {
        if (FormatOfExtension(QFile::encodeName(entry.fileName()).toStdString()) == nullptr)
            return false;
        const QString suffix = entry.suffix().toLower();
        return (suffix != QLatin1String("txt") && suffix != QLatin1String("csv")) ||
               suffix == current.suffix().toLower();
    };
    QStringList names;
    for (const QFileInfo& entry :
         QDir(current.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::Readable))
        if (isModel(entry) || entry.fileName() == current.fileName())
            names << entry.fileName();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = compareNames(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    const qsizetype at = names.indexOf(current.fileName());
    if (at < 0 || names.size() < 2) {
        ui->StatusBar1->showMessage(QStringLiteral("No other model in ") + current.absolutePath());
        return;
    }
    const qsizetype next = ((at + step) % names.size() + names.size()) % names.size();
    LoadFile(current.dir().filePath(names[next]));
}

// ---- Saving the picture shown ----

void TMain::mFileSavePictureClick() {
    if (SaveDialog1 == nullptr) {
        SaveDialog1 = new TSavePictureDialog(this);
        SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    }
    // Named after the selected model, in its folder, at the viewport's size.
    StartWhereTheFilesAre(*SaveDialog1, false);
    if (!Model().File.isEmpty())
        SaveDialog1->selectFile(QFileInfo(Model().File).completeBaseName() +
                                QStringLiteral(".png"));
    SaveDialog1->OfferSize(ui->glc->size(), LargestPicture());
    if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty())
        return;
    SavePicture(SaveDialog1->selectedFiles().first(), SaveDialog1->PictureSize(),
                SaveDialog1->Transparent());
}

// The largest picture a side the renderer draws: its largest viewport and
// renderbuffer, whichever is less.
int TMain::LargestPicture() {
    if (!ui->glc->MakeCurrent())
        return 4096;
    GLint viewport[2] = {0, 0}, buffer = 0;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &buffer);
    return std::max(1, std::min({viewport[0], viewport[1], buffer}));
}

// The view as shown, drawn again into `path` as PNG or JPEG by its
// extension, written whole or not at all: at the viewport's size (none
// given) the viewport's own picture; at another size, or with a
// transparent background, the same frame drawn at that size.
void TMain::SavePicture(const QString& path, QSize size, bool transparent) {
    try {
        const QString suffix = QFileInfo(path).suffix().toLower();
        const char* format = suffix == QLatin1String("png") ? "PNG"
                             : suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")
                                 ? "JPEG"
                                 : nullptr;
        if (format == nullptr)
            throw TOutputError("a picture is saved as PNG (.png) or JPEG (.jpg, .jpeg)");
        transparent = transparent && std::string_view(format) == "PNG";
        const std::string local = QFile::encodeName(path).toStdString();
        if (!Model().File.isEmpty() && QFileInfo::exists(Model().File))
            CheckNotInput(QFile::encodeName(Model().File).toStdString(), local);
        CheckOutputPath(local);
        if (!ui->glc->MakeCurrent())
            throw TOutputError("the viewport has no picture to save");
        if (size.isEmpty())
            size = ui->glc->size();
        QImage picture;
        if (size == ui->glc->size() && !transparent) {
            picture = ui->glc->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
        } else {
            const int largest = LargestPicture();
            if (size.width() > largest || size.height() > largest)
                throw TOutputError("the renderer draws pictures of at most " +
                                   std::to_string(largest) + " pixels a side");
            QOpenGLFramebufferObjectFormat buffer;
            buffer.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
            buffer.setInternalTextureFormat(GL_RGBA8);
            QOpenGLFramebufferObject target(size, buffer);
            if (!target.isValid() || !target.bind())
                throw TOutputError("the renderer cannot draw a picture of " +
                                   std::to_string(size.width()) + " x " +
                                   std::to_string(size.height()));
            glViewport(0, 0, size.width(), size.height());
            TScene scene = Scene();
            scene.Width = size.width();
            scene.Height = size.height();
            scene.Transparent = transparent;
            DrawScene(scene);
            picture = target.toImage(false);
            target.release();
            picture = transparent ? picture.convertToFormat(QImage::Format_ARGB32)
                                  : picture.convertToFormat(QImage::Format_RGB888);
            // The viewport's own framebuffer bound again for its next frame.
            ui->glc->MakeCurrent();
            ui->glc->update();
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (std::string_view(format) == "JPEG")
            writer.setQuality(95);
        if (!writer.write(picture))
            throw TOutputError(writer.errorString().toStdString());
        TOutputFile output(local);
        output.Write(bytes.constData(), std::size_t(bytes.size()));
        output.Commit();
        ui->StatusBar1->showMessage(QStringLiteral("Saved %1 x %2 picture to %3")
                                        .arg(picture.width())
                                        .arg(picture.height())
                                        .arg(path));
    } catch (const std::exception& error) {
        ui->StatusBar1->showMessage(QStringLiteral("Failed to save ") + path);
        ShowMessage(QStringLiteral("Failed to save picture ") + path,
                    QString::fromStdString(Readable(error.what(), MessageLimit)));
    }
}

// ---- Adding models ----

// File > Add Model: the same dialog, the files chosen added to those shown.
void TMain::mFileAddModelClick() {
    StartWhereTheFilesAre(*OpenDialog(), true);
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    const bool chosen = OpenDialog1->exec() == QDialog::Accepted;
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    if (!chosen)
        return;
    for (const QString& file : OpenDialog1->selectedFiles())
        AddFile(file);
}

// A file dropped on the window opens as File > Open would open it; of several,
// the first. With Ctrl held, every file dropped is added to those shown.
// Anything but a local file is refused while it is dragged.
namespace {
QStringList droppedFiles(const QMimeData* data) {
    QStringList files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}
QString droppedFile(const QMimeData* data) {
    const QList<QUrl> urls = data->urls();
    return urls.isEmpty() || !urls.first().isLocalFile() ? QString() : urls.first().toLocalFile();
}
} // namespace

void TMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFile(event->mimeData()).isEmpty() ||
        ((event->modifiers() & Qt::ControlModifier) && !droppedFiles(event->mimeData()).isEmpty()))
        event->acceptProposedAction();
}

void TMain::dropEvent(QDropEvent* event) {
    const bool adding = event->modifiers() & Qt::ControlModifier;
    const QStringList files =
        adding ? droppedFiles(event->mimeData()) : QStringList{droppedFile(event->mimeData())};
    if (files.isEmpty() || files.first().isEmpty())
        return;
    event->acceptProposedAction();
    // Loaded once the drop is over, so a message box does not hold up the
    // program the files came from.
    QTimer::singleShot(0, this, [this, files, adding] {
        if (!adding) {
            LoadFile(files.first());
            return;
        }
        for (const QString& file : files)
            AddFile(file);
    });
}
