#pragma once

#include <QStatusBar>

// The status bar of one line: a message longer than the bar is drawn with
// its middle left out ("Loaded 4212 triangles from /home/.../duck.glb;
// picture DuckCM.png not found"), so that its start and end both show, and
// the whole of it is the bar's tool tip.
class TStatusBar : public QStatusBar {
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    // The message as the bar draws it at its width now.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};
