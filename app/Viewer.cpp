#include "Viewer.h"

#include "MainUnit.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int RunViewer() {
    QIcon icon;
    for (const char* size : {"16", "32", "48", "256"})
        icon.addFile(QStringLiteral(":/icons/krv-viewer-%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("krv-viewer"));

    TMain Main;
    Main.show();
    // Qt has taken its own arguments out by now; the first one left names the file.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        const QString fileName = arguments.at(1);
        QTimer::singleShot(0, &Main, [&Main, fileName] { Main.LoadFile(fileName); });
    }
    return QApplication::exec();
}
