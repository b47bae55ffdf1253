#pragma once

#include <QOpenGLWidget>

// The mouse buttons as the navigation tells them apart.
enum TMouseButton { mbLeft, mbRight, mbMiddle, mbExtra1, mbExtra2 };

// The OpenGL viewport. It asks for a double-buffered RGB surface with a
// 24-bit depth buffer and a compatibility context (see the default format
// the application sets), keeps the viewport rectangle over the whole control,
// and reports paints, pointer and wheel events as signals in client pixels.
// Moves are reported also while no button is down.
class TOpenGLControl : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit TOpenGLControl(QWidget* parent = nullptr);
    ~TOpenGLControl() override;

    // Makes the control's context current; false while it has none (not yet
    // shown, or the window system refused one).
    bool MakeCurrent();
    // The keys held at the wheel's last turn (Ctrl moves the section).
    Qt::KeyboardModifiers WheelModifiers() const { return WheelModifiers_; }

signals:
    // The context is current and the rectangle set: draw one frame now.
    void paint();
    void mouseDown(TMouseButton Button, int X, int Y);
    void mouseMove(int X, int Y);
    void mouseUp(TMouseButton Button, int X, int Y);
    // WheelDelta in 120ths of a notch, positive away from the user. A
    // receiver that sets Handled keeps the event from the parent widgets.
    void mouseWheel(int WheelDelta, bool& Handled);
    // The context is about to go (the control leaves its window, or closes);
    // it is current while receivers run, so they can free what lives in it.
    void contextLost();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    Qt::KeyboardModifiers WheelModifiers_;
};
