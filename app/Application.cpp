/*
 * Puts a catch around Qt's event delivery, so an exception from a handler ends in an error box
 * instead of unwinding through the event loop. The box blocks inside notify until it is answered;
 * then control either returns to the loop or the process ends there.
 */
#include "app/Application.h"

#include "render/SurfaceFormat.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSurfaceFormat>

#include <cstdlib>
#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: Qt would append it to every window title.
    setApplicationName(QStringLiteral("KRV Viewer"));
}

void TApplication::RequestSurfaceFormat() {
    QSurfaceFormat::setDefaultFormat(ViewportSurfaceFormat());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
    }
    // Reached only after an error was shown and the user chose to go on; the event then counts as
    // not handled.
    return false;
}

void TApplication::ShowError(const QString& message) {
    QMessageBox box(QMessageBox::Critical, applicationName(), message);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setInformativeText(QStringLiteral("Go on, or end the program now?"));
    QPushButton* goOn = box.addButton(QStringLiteral("&Go On"), QMessageBox::AcceptRole);
    QPushButton* end = box.addButton(QStringLiteral("&End Program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    // Escape and closing the box count as going on, so neither can end the program.
    box.setEscapeButton(goOn);
    box.exec();
    if (box.clickedButton() == end)
        std::_Exit(0); // at once: no close sequence, nothing more runs
}
