#include "ui/OpenGLControl.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QWheelEvent>

namespace {

TMouseButton buttonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return mbLeft;
    case Qt::RightButton:
        return mbRight;
    case Qt::MiddleButton:
        return mbMiddle;
    case Qt::BackButton:
        return mbExtra1;
    default:
        return mbExtra2;
    }
}

} // namespace

TOpenGLControl::TOpenGLControl(QWidget* parent) : QOpenGLWidget(parent) {
    setMouseTracking(true);
}

bool TOpenGLControl::MakeCurrent() {
    makeCurrent();
    return context() != nullptr && context()->isValid() &&
           QOpenGLContext::currentContext() == context();
}

TOpenGLControl::~TOpenGLControl() {
    // The context goes in QOpenGLWidget's part of the destruction, after
    // this part is gone: its signal must not reach this part then.
    if (QOpenGLContext* current = context())
        current->disconnect(this);
}

void TOpenGLControl::initializeGL() {
    // Runs for every new context; the old one, if any, is gone by now.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        emit contextLost();
    });
}

void TOpenGLControl::paintGL() {
    emit paint();
}

void TOpenGLControl::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    emit mouseDown(buttonOf(event->button()), p.x(), p.y());
}

// A second click in quick succession is a press like any other.
void TOpenGLControl::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TOpenGLControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    emit mouseMove(p.x(), p.y());
}

void TOpenGLControl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    emit mouseUp(buttonOf(event->button()), p.x(), p.y());
}

void TOpenGLControl::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    WheelModifiers_ = event->modifiers();
    bool handled = false;
    if (delta != 0)
        emit mouseWheel(delta, handled);
    event->setAccepted(handled);
}
