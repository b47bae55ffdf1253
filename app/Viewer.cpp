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
    // Qt has taken its own arguments out by now; those left name files. The
    // first is read while the window is made, and opened once it shows; the
    // others are added beside it, in turn.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1)
        Main.PreloadFile(arguments.at(1));
    Main.show();
    if (arguments.size() > 1) {
        const QStringList files = arguments.mid(1);
        QTimer::singleShot(0, &Main, [&Main, files] {
            Main.LoadFile(files.first());
            for (const QString& file : files.mid(1))
                Main.AddFile(file);
        });
    }
    return QApplication::exec();
}
