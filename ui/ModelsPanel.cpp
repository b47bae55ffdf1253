// The Models panel (View > Models): a row a model shown, with a check box
// for shown or hidden; the row chosen is the selected model, Delete takes
// it away, and a double click fits the view to it.
#include "render/FrameRenderer.h"
#include "ui/MainUnit.h"
#include "ui_MainUnit.h"

#include <QFileInfo>
#include <QLayout>
#include <QListWidget>

void TMain::ShowModelList() {
    ListingModels = true;
    ui->ModelsList->clear();
    for (std::size_t i = 0; i < Models.Count(); ++i) {
        const TShownModel& model = Models[i];
        if (model.File.isEmpty())
            continue;
        auto* item = new QListWidgetItem(
            QStringLiteral("%1 (%2 triangles)")
                .arg(QFileInfo(model.File).fileName(), QString::number(model.Faces.Length())),
            ui->ModelsList);
        item->setToolTip(model.File);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(model.Visible ? Qt::Checked : Qt::Unchecked);
    }
    ui->ModelsList->setCurrentRow(int(Models.SelectedIndex()));
    ListingModels = false;
    // The panel shows itself once there is more than one model.
    if (Models.Count() > 1 && ui->ModelsList->count() > 1 && !ui->ModelsDock->isVisible() &&
        !ModelsPanelShown) {
        ModelsPanelShown = true;
        ui->mViewModels->setChecked(true);
        layout()->activate(); // the viewport at its new size before the view is fitted
    }
}

void TMain::ModelsListItemChanged(QListWidgetItem* item) {
    const int row = ui->ModelsList->row(item);
    if (ListingModels || row < 0 || std::size_t(row) >= Models.Count())
        return;
    Models[std::size_t(row)].Visible = item->checkState() == Qt::Checked;
    ClearTool();
}

void TMain::ModelsListRowChanged(int row) {
    if (!ListingModels && row >= 0)
        Models.Select(std::size_t(row));
}

void TMain::ModelsListDoubleClicked(QListWidgetItem* item) {
    const int row = ui->ModelsList->row(item);
    if (row < 0 || std::size_t(row) >= Models.Count())
        return;
    const TShownModel& model = Models[std::size_t(row)];
    FitTo(model.SphereAround(model.Box));
}

void TMain::mModelsRemoveClick() {
    const int row = ui->ModelsList->currentRow();
    if (row < 0 || std::size_t(row) >= Models.Count())
        return;
    FreeModel(*Models.Remove(std::size_t(row)));
    ClearTool();
    ++Content;
    WatchFile();
    ShowModelList();
    // Nothing on the status bar names a model that is gone: what it said
    // of the models (loaded, picked) goes with it.
    if (Tool)
        ui->StatusBar1->showMessage(Tool->Prompt());
    else
        ui->StatusBar1->clearMessage();
}
