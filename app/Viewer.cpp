#include "app/Viewer.h"

#include "ui/MainUnit.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <array>
#include <thread>

int RunViewer() {
    // The icon's pictures are decoded on another processor while the window
    // is built, and set before it shows.
    std::array<QImage, 4> pictures;
    std::jthread decoding([&pictures] {
        const char* sizes[] = {"16", "32", "48", "256"};
        for (std::size_t k = 0; k < pictures.size(); ++k)
            pictures[k].load(
                QStringLiteral(":/icons/krv-viewer-%1.png").arg(QLatin1String(sizes[k])));
    });
    QGuiApplication::setDesktopFileName(QStringLiteral("krv-viewer"));

    TMain Main;
    // Qt has taken its own arguments out by now; those left name files
    // ("--" before names that begin with "-"). The first is read while the
    // window is made, and opened once it shows; the others are added beside
    // it, in turn.
    QStringList files = QApplication::arguments().mid(1);
    files.removeOne(QStringLiteral("--"));
    if (!files.isEmpty())
        Main.PreloadFile(files.first());
    decoding.join();
    QIcon icon;
    for (const QImage& picture : pictures)
        icon.addPixmap(QPixmap::fromImage(picture));
    QApplication::setWindowIcon(icon);
    Main.show();
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &Main, [&Main, files] {
            Main.LoadFile(files.first());
            for (const QString& file : files.mid(1))
                Main.AddFile(file);
        });
    }
    return QApplication::exec();
}
