#include "app/Viewer.h"

#include "ui/MainUnit.h"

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
    // Qt has taken its own arguments out by now; the first one left names the
    // file. It is read while the window is made, and opened once it shows.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1)
        Main.PreloadFile(arguments.at(1));
    Main.show();
    if (arguments.size() > 1) {
        const QString fileName = arguments.at(1);
        QTimer::singleShot(0, &Main, [&Main, fileName] { Main.LoadFile(fileName); });
    }
    return QApplication::exec();
}
