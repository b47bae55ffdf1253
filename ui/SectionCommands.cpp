// View > Section, Axes and Grid, and File > Save Section: the section
// plane and the guides drawn beside the models.
#include "files/OutputFile.h"
#include "files/Readable.h"
#include "formats/SectionFiles.h"
#include "render/FrameRenderer.h"
#include "render/Guides.h"
#include "ui/FileDialogs.h"
#include "ui/MainUnit.h"
#include "ui_MainUnit.h"

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QLocale>

// ---- Axes and grid ----

void TMain::mViewAxesToggle(bool On) {
    View.Axes = On;
}

// The grid's squares told on the status bar, in the model's unit.
void TMain::mViewGridToggle(bool On) {
    View.Grid = On;
    const double step = GridStep(ShownBox(), View.ZUp);
    if (On && step > 0)
        ui->StatusBar1->showMessage(
            QStringLiteral("Grid: squares of %1%2")
                .arg(QString::fromStdString(GroupedNumber(step)),
                     Model().Unit.isEmpty() ? QString() : QStringLiteral(" ") + Model().Unit));
}

// ---- The section plane ----

// Turns the section on (or keeps it), placed by `place`.
void TMain::StartSection(const std::function<void(TSectionTool&)>& place) {
    if (!Section)
        Section = std::make_unique<TSectionTool>();
    place(*Section);
    SectionMoved();
}

// The plane moved, or the models it cuts changed: the outline cut again
// and told. Each shown model's information first (once), which tells
// whether it is closed and so whether its cut is filled.
void TMain::SectionMoved() {
    if (!Section)
        return;
    for (std::size_t i = 0; i < Models.Count(); ++i) {
        TShownModel& model = Models[i];
        if (!Models.Shown(i) || model.Faces.Length() == 0 || model.Info)
            continue;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            model.Info = InfoOf(model.Faces);
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
    }
    Section->Cut(Models);
    ui->StatusBar1->showMessage(Section->Status(Model().Unit));
    ui->glc->update();
}

void TMain::EndSection() {
    ui->mViewSectionOff->setChecked(true);
    if (!Section)
        return;
    Section.reset();
    ui->StatusBar1->showMessage(QStringLiteral("Section off"));
}

void TMain::mViewSectionXClick() {
    StartSection([&](TSectionTool& tool) { tool.Across(0, ShownBox()); });
}
void TMain::mViewSectionYClick() {
    StartSection([&](TSectionTool& tool) { tool.Across(1, ShownBox()); });
}
void TMain::mViewSectionZClick() {
    StartSection([&](TSectionTool& tool) { tool.Across(2, ShownBox()); });
}
void TMain::mViewSectionFacingClick() {
    const TScene frame = Scene();
    StartSection([&](TSectionTool& tool) { tool.FacingView(frame, ShownBox()); });
}
void TMain::mViewSectionOffClick() {
    EndSection();
}

// Flip and the moves act on a section there is; without one, they start
// one across z, as the first item would.
void TMain::mViewSectionFlipClick() {
    if (!Section)
        return mViewSectionZClick(), ui->mViewSectionZ->setChecked(true);
    Section->Flip();
    SectionMoved();
}
void TMain::mViewSectionForwardClick() {
    if (!Section)
        return mViewSectionZClick(), ui->mViewSectionZ->setChecked(true);
    Section->MoveBy(1, ShownBox());
    SectionMoved();
}
void TMain::mViewSectionBackClick() {
    if (!Section)
        return mViewSectionZClick(), ui->mViewSectionZ->setChecked(true);
    Section->MoveBy(-1, ShownBox());
    SectionMoved();
}

// The plane's place typed: across an axis, that axis's value.
void TMain::mViewSectionOffsetClick() {
    if (!Section) {
        mViewSectionZClick();
        ui->mViewSectionZ->setChecked(true);
    }
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SectionOffsetDialog"));
    dialog.setWindowTitle(QStringLiteral("Section Offset"));
    dialog.setLabelText(
        QStringLiteral("Place the plane at (%1):")
            .arg(QString::fromStdString(PlaneText(Section->Plane(), Model().Unit.toStdString()))));
    dialog.setInputMode(QInputDialog::DoubleInput);
    dialog.setDoubleDecimals(9);
    dialog.setDoubleRange(-1e30, 1e30);
    dialog.setDoubleValue(Section->ShownOffset());
    if (dialog.exec() != QDialog::Accepted || !Section)
        return;
    Section->MoveTo(dialog.doubleValue());
    SectionMoved();
}

// ---- Saving the section ----

void TMain::mFileSaveSectionClick() {
    if (!Section || !Section->Outline() || Section->Outline()->Loops.empty()) {
        ShowMessage(QStringLiteral("No section to save"),
                    QStringLiteral("View > Section places a plane through the model first."));
        return;
    }
    TFileDialog dialog(this, QStringLiteral("Save Section"),
                       QStringLiteral("SVG Drawing (*.svg)|*.svg|DXF Drawing (*.dxf)|*.dxf"));
    dialog.setObjectName(QStringLiteral("SaveSectionDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("svg"));
    StartWhereTheFilesAre(dialog, false);
    if (!Model().File.isEmpty())
        dialog.selectFile(QFileInfo(Model().File).completeBaseName() +
                          QStringLiteral("-section.svg"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveSection(dialog.selectedFiles().first());
}

// The outline as shown, in the model's unit, written whole or not at all.
void TMain::SaveSection(const QString& path) {
    try {
        if (!Section || !Section->Outline())
            throw TOutputError("there is no section");
        const std::string local = QFile::encodeName(path).toStdString();
        for (std::size_t i = 0; i < Models.Count(); ++i)
            if (!Models[i].File.isEmpty() && QFileInfo::exists(Models[i].File))
                CheckNotInput(QFile::encodeName(Models[i].File).toStdString(), local);
        CheckOutputPath(local);
        WriteSectionFile(*Section->Outline(), Model().Unit.toStdString(), local);
        ui->StatusBar1->showMessage(QStringLiteral("Saved the section to %1").arg(path));
    } catch (const std::exception& error) {
        ui->StatusBar1->showMessage(QStringLiteral("Failed to save ") + path);
        ShowMessage(QStringLiteral("Failed to save section ") + path,
                    QString::fromStdString(Readable(error.what(), MessageLimit)));
    }
}
