// The viewer as a Wayland client (under weston, see under-weston): its
// window has decorations (a title bar with its buttons, drawn by Qt where
// the compositor draws none, as weston does), it draws, and it takes the
// mouse and the keys. The compositor's own screenshot shows the title bar.
#include "TestSupport.h"
#include "samples/SampleModels.h"

#include <QDir>
#include <QGuiApplication>
#include <QMenuBar>
#include <QProcess>
#include <QWindow>

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void windowOfTheDesktop();
};

namespace {

// The compositor's picture of its screen, through weston-screenshooter.
QImage screenshot(const QString& folder) {
    QProcess shooter;
    shooter.setWorkingDirectory(folder);
    shooter.start("weston-screenshooter", {});
    if (!shooter.waitForFinished(20000))
        return {};
    const QStringList shots = QDir(folder).entryList({"wayland-screenshot*.png"});
    return shots.isEmpty() ? QImage() : QImage(QDir(folder).filePath(shots.first()));
}

} // namespace

void TestWayland::windowOfTheDesktop() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QTemporaryDir dir;
    TMain w;
    QVERIFY(ShowAndWait(w));
    w.LoadFile(WriteModel(dir, "ring.krv", MakeRing()));
    QVERIFY(StatusText(w).startsWith(QStringLiteral("Loaded ")));
    // Decorated: Qt's title bar above the window's contents.
    QTRY_VERIFY(w.windowHandle()->frameMargins().top() >= 16);
    // It draws: the ring whole in the viewport.
    const QImage frame = Viewport(w)->grabFramebuffer();
    QVERIFY(BackgroundAllRound(frame));
    QVERIFY(CountPixels(frame, [](QColor c) { return !IsBackground(c); }) >
            frame.width() * frame.height() / 4);
    // The mouse turns it and a key changes the display mode.
    QTest::mousePress(Viewport(w), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(Viewport(w), QPoint(130, 110));
    QTest::mouseRelease(Viewport(w), Qt::LeftButton, {}, QPoint(130, 110));
    QCOMPARE(TMainInspector::RotY(w), 30.0f);
    QCOMPARE(TMainInspector::RotX(w), 10.0f);
    // The headless compositor has no keyboard to give the window focus by:
    // the window is made Qt's active one, as a compositor's focus makes it.
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_3, Qt::AltModifier);
    QCOMPARE(TMainInspector::DisplayMode(w), dmWireframe);
    QTest::keyClick(&w, Qt::Key_1, Qt::AltModifier);

    // The screen as the compositor shows it: above the viewport (found by
    // its clear colour) the menu bar, and above that the title bar, one
    // plain colour across the window, unlike the desktop beside it.
    QTest::qWait(300);
    const QImage screen = screenshot(dir.path());
    QVERIFY(!screen.isNull());
    screen.save(QDir::temp().filePath("krv-wayland-window.png"));
    QRect viewport;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (Near(screen.pixelColor(x, y), 26, 51, 76, 5)) // the compositor rounds it a little
                viewport |= QRect(x, y, 1, 1);
    QVERIFY2(viewport.width() > 400 && viewport.height() > 250,
             qPrintable(QString("%1 x %2").arg(viewport.width()).arg(viewport.height())));
    const int menuBar = w.menuBar()->height();
    const int titleRow = viewport.top() - menuBar - w.windowHandle()->frameMargins().top() / 2 - 2;
    QVERIFY(titleRow > 0);
    const QColor title = screen.pixelColor(viewport.left() + 40, titleRow);
    int plain = 0, across = 0;
    for (int x = viewport.left() + 40; x < viewport.right() - 100; x += 3, ++across)
        plain += screen.pixelColor(x, titleRow) == title;
    QVERIFY2(plain > across * 7 / 10, qPrintable(QString("%1 of %2").arg(plain).arg(across)));
    QVERIFY(screen.pixelColor(viewport.left() - 30, titleRow) != title);
}

KRV_TEST_MAIN(TestWayland)
#include "tst_wayland.moc"
