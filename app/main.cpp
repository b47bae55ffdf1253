// krv-viewer [FILE]: the KRV Viewer; FILE, if given, is opened once the window shows.
#include "Application.h"
#include "MainUnit.h"

#include <QIcon>
#include <QTimer>

int main(int argc, char** argv) {
    TApplication::RequestSurfaceFormat();
    TApplication app(argc, argv); // takes Qt's own arguments out of argv
    QIcon icon;
    for (const char* size : {"16", "32", "48", "256"})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("krv-viewer"));
    TMain Main;
    Main.show();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        const QString fileName = arguments.at(1);
        QTimer::singleShot(0, &Main, [&Main, fileName] { Main.LoadFile(fileName); });
    }
    return app.exec();
}
