/*
 * Builds the program's own file dialogs on Qt's widget dialog, adding a picture preview to the
 * opening one and a size and transparency row to the saving one. A filter is one string of
 * descriptions and patterns divided by bars; the base class splits it into two parallel lists and
 * gives the patterns straight to the dialog's file model. For saving, OfferSize comes before the
 * dialog is shown, and PictureSize and Transparent are read once it is accepted.
 */
#include "ui/FileDialogs.h"

#include <QFileSystemModel>
#include <QGridLayout>
#include <QImageReader>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

TFileDialog::TFileDialog(QWidget* parent, const QString& title, const QString& filter)
    : QFileDialog(parent, title) {
    // The file model that useFilter looks for and the grid layout the derived dialogs add to exist
    // only in Qt's widget dialog, not in a native one.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Descriptions stand at even places, their patterns right after; a last description without
    // patterns is dropped. "*.*" becomes "*" because as a wildcard it would miss names without a
    // dot.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        Descriptions_ << parts[i];
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        patterns.replaceInStrings(QStringLiteral("*.*"), QStringLiteral("*"));
        Patterns_ << patterns;
    }
    // Qt splits a description's patterns at spaces only; set the real ones
    // each time a filter is chosen, after Qt has set its own.
    connect(this, &QFileDialog::filterSelected, this, &TFileDialog::useFilter);
    setNameFilters(Descriptions_);
    selectNameFilter(Descriptions_.value(0));
    // filterSelected is sent only when the user picks a filter, so one chosen in code needs this
    // call too.
    useFilter(Descriptions_.value(0));
}

void TFileDialog::SelectFilter(int index) {
    const QString description = Descriptions_.value(index);
    selectNameFilter(description);
    useFilter(description);
}

void TFileDialog::useFilter(const QString& description) {
    const qsizetype i = Descriptions_.indexOf(description);
    if (auto* model = findChild<QFileSystemModel*>(); model != nullptr && i >= 0)
        model->setNameFilters(Patterns_[i]);
}

namespace {

QString pictureFilter() {
    const std::pair<const char*, const char*> formats[] = {
        {"Portable Network Graphic", "*.png"},
        {"Pixmap", "*.xpm"},
        {"Bitmaps", "*.bmp"},
        {"Cursor", "*.cur"},
        {"Icon", "*.ico"},
        {"Mac OS X Icon", "*.icns"},
        {"Joint Picture Expert Group", "*.jpeg;*.jpg;*.jpe;*.jfif"},
        {"Tagged Image File Format", "*.tif;*.tiff"},
        {"Graphics Interchange Format", "*.gif"},
        {"Portable PixMap", "*.pbm;*.pgm;*.ppm"},
    };
    QStringList all, entries;
    for (const auto& [name, patterns] : formats) {
        all << QLatin1String(patterns);
        // Gives "Icon (*.ico)|*.ico", for instance: the description shown, then the patterns used.
        entries << QStringLiteral("%1 (%2)|%2").arg(QLatin1String(name), QLatin1String(patterns));
    }
    const QString graphic = all.join(QLatin1Char(';'));
    // Put first, since the constructor starts with the first filter.
    entries.prepend(QStringLiteral("Graphic (%1)|%1").arg(graphic));
    entries << QStringLiteral("All files (*.*)|*.*");
    return entries.join(QLatin1Char('|'));
}

} // namespace

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent)
    : TFileDialog(parent, QStringLiteral("Open existing file"), pictureFilter()),
      Preview_(new QLabel(this)) {
    setFileMode(QFileDialog::AnyFile);
    setViewMode(QFileDialog::Detail);
    Preview_->setObjectName(QStringLiteral("Preview"));
    Preview_->setFixedSize(160, 160);
    Preview_->setAlignment(Qt::AlignCenter);
    Preview_->setFrameShape(QFrame::StyledPanel);
    // A new column at the right, from the second row down to the last.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(Preview_, 1, grid->columnCount(), grid->rowCount() - 1, 1);
    connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::preview);
}

void TOpenPictureDialog::preview(const QString& path) {
    // Scaled while decoding, so a large picture previews quickly.
    QImageReader reader(path);
    const QSize size = reader.size();
    // 4000 x 3000 is read as 160 x 120; a small picture is enlarged in the same way. Where the
    // size is not known before decoding, the picture is read unscaled.
    if (size.isValid())
        reader.setScaledSize(size.scaled(Preview_->size(), Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        Preview_->clear();
    else
        Preview_->setPixmap(QPixmap::fromImage(image));
}

TSavePictureDialog::TSavePictureDialog(QWidget* parent)
    : TFileDialog(parent, QStringLiteral("Save Picture"),
                  QStringLiteral("PNG Picture (*.png)|*.png|"
                                 "JPEG Picture (*.jpg *.jpeg)|*.jpg;*.jpeg")),
      Width_(new QSpinBox(this)), Height_(new QSpinBox(this)),
      Transparent_(new QCheckBox(QStringLiteral("&Transparent background (PNG)"), this)) {
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(QStringLiteral("png"));
    Width_->setObjectName(QStringLiteral("PictureWidth"));
    Height_->setObjectName(QStringLiteral("PictureHeight"));
    Transparent_->setObjectName(QStringLiteral("PictureTransparent"));
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Si&ze:"), this);
    label->setBuddy(Width_);
    row->addWidget(label);
    row->addWidget(Width_);
    row->addWidget(new QLabel(QStringLiteral("\u00d7"), this));
    row->addWidget(Height_);
    row->addWidget(new QLabel(QStringLiteral("pixels"), this));
    row->addSpacing(12);
    row->addWidget(Transparent_);
    row->addStretch(1);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
    // A JPEG has no alpha.
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) {
        // Goes by the start of the description given to the constructor, so the two must change
        // together.
        Transparent_->setEnabled(filter.startsWith(QLatin1String("PNG")));
    });
}

void TSavePictureDialog::OfferSize(QSize size, int largest) {
    // The range comes before the values, because a spin box clamps what it is given: with a
    // largest side of 4096, a width of 5000 becomes 4096.
    for (QSpinBox* side : {Width_, Height_})
        side->setRange(1, std::max(largest, 1));
    Width_->setValue(size.width());
    Height_->setValue(size.height());
    Transparent_->setChecked(false);
}

QSize TSavePictureDialog::PictureSize() const {
    return {Width_->value(), Height_->value()};
}

bool TSavePictureDialog::Transparent() const {
    // A disabled box keeps its tick, so a tick made under PNG must not count once JPEG is chosen.
    return Transparent_->isEnabled() && Transparent_->isChecked();
}
