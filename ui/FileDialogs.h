#pragma once

#include <QFileDialog>

class QCheckBox;
class QLabel;
class QSpinBox;

// An open-file dialog whose filter list reads "Description|patterns|...":
// the descriptions are shown as given, and the patterns filter as they read,
// several joined by ';', "*.*" meaning every file. Qt's own dialog (not the
// desktop's), so that it looks and behaves the same everywhere.
class TFileDialog : public QFileDialog {
    Q_OBJECT

public:
    TFileDialog(QWidget* parent, const QString& title, const QString& filter);

    // Chooses entry `index` of the filter list, as the user would.
    void SelectFilter(int index);

private:
    void useFilter(const QString& description);

    QStringList Descriptions_;
    QList<QStringList> Patterns_;
};

// The open-picture dialog: the picture formats' filter list, first entry
// "Graphic" selected, and a preview of the selected picture beside the list.
// The chosen file need not exist.
class TOpenPictureDialog : public TFileDialog {
    Q_OBJECT

public:
    explicit TOpenPictureDialog(QWidget* parent);

private:
    void preview(const QString& path);

    QLabel* Preview_;
};

// The save-picture dialog: PNG and JPEG, with the picture's size (the
// viewport's unless changed, up to `largest` a side) and, for PNG, a
// transparent background beside the list.
class TSavePictureDialog : public TFileDialog {
    Q_OBJECT

public:
    explicit TSavePictureDialog(QWidget* parent);
    // Offers `size` afresh, each side at most `largest`.
    void OfferSize(QSize size, int largest);
    QSize PictureSize() const;
    bool Transparent() const;

private:
    QSpinBox* Width_;
    QSpinBox* Height_;
    QCheckBox* Transparent_;
};
