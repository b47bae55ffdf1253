#pragma once

#include <QApplication>

// The viewer's application object: named "KRV Viewer" (the caption of every
// message box), and the last stop for an error that escapes a handler. Such
// an error is shown in a modal error box that offers to go on, back to the
// event loop with the state the handler left, or to end the program at once
// with exit code 0.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Makes the viewport's surface (see ViewportSurfaceFormat) the default.
    // Call before the application object is made.
    static void RequestSurfaceFormat();

private:
    void ShowError(const QString& message);
};
