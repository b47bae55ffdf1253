// Turning, sliding and zooming with the mouse over the viewport: pointer
// and wheel events sent to the real viewport widget, the view fields after
// them, and the frame they give.
#include "TestSupport.h"
#include "samples/SampleModels.h"

#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cmath>

namespace {

Qt::MouseButton qtButton(QChar name) {
    switch (name.unicode()) {
    case 'L':
        return Qt::LeftButton;
    case 'R':
        return Qt::RightButton;
    case 'M':
        return Qt::MiddleButton;
    case 'B':
        return Qt::BackButton;
    default:
        return Qt::ForwardButton;
    }
}

// Plays a script of pointer and wheel events on the viewport, one per ';':
// "press L 10 20", "release R 0 0", "move 5 -3", "wheel 120". The buttons
// held are tracked as the window system would report them.
void play(QWidget* viewport, const QString& script) {
    Qt::MouseButtons held;
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = step.split(' ', Qt::SkipEmptyParts);
        const QString& what = w[0];
        if (what == "wheel") {
            const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
            QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, w[1].toInt()), held,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &e);
            QVERIFY2(e.isAccepted(), "the viewport keeps the wheel turns it uses");
            continue;
        }
        const QPointF at(w[w.size() - 2].toInt(), w.last().toInt());
        Qt::MouseButton button = Qt::NoButton;
        QEvent::Type type = QEvent::MouseMove;
        if (what == "press") {
            button = qtButton(w[1][0]);
            held |= button;
            type = QEvent::MouseButtonPress;
        } else if (what == "release") {
            button = qtButton(w[1][0]);
            held &= ~button;
            type = QEvent::MouseButtonRelease;
        }
        QMouseEvent e(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    }
}

} // namespace

class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void movesTrackedWithoutButtons();
    void turnShowsInNextFrame();
    void largeCloudThinnedWhileMoving();
    void zeroHeightSlideChangesNothing();
};

// The viewport is 518 x 339 pixels; the view starts at distance 5, all else 0.
void TestNavigation::sequences_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<double>("rotX");
    QTest::addColumn<double>("rotY");
    QTest::addColumn<double>("centerX");
    QTest::addColumn<double>("centerY");
    QTest::addColumn<double>("distance");
    QTest::addColumn<QString>("flags"); // "R" rotating, "P" panning
    QTest::addColumn<QPoint>("last");

    QTest::newRow("moves alone only record")
        << "move 10 20; move 50 70" << 0. << 0. << 0. << 0. << 5. << "" << QPoint(50, 70);
    QTest::newRow("left drag turns") << "move 5 5; press L 10 20; move 13 24; move 20 10" << -10.
                                     << 10. << 0. << 0. << 5. << "R" << QPoint(20, 10);
    QTest::newRow("first move from the press") << "move 100 100; press L 10 20; move 11 22" << 2.
                                               << 1. << 0. << 0. << 5. << "R" << QPoint(11, 22);
    QTest::newRow("release ends the turn") << "press L 0 0; move 5 7; release L 90 90; move 50 50"
                                           << 7. << 5. << 0. << 0. << 5. << "" << QPoint(50, 50);
    QTest::newRow("right drag down and right, full height")
        << "press R 0 0; move 339 339" << 0. << 0. << -1. << 1. << 5. << "P" << QPoint(339, 339);
    QTest::newRow("middle drag up and left")
        << "press M 339 339; move 0 0" << 0. << 0. << 1. << -1. << 5. << "P" << QPoint(0, 0);
    QTest::newRow("extra buttons slide") << "press B 0 0; release B 0 0; press F 0 0; move 339 0"
                                         << 0. << 0. << -1. << 0. << 5. << "P" << QPoint(339, 0);
    QTest::newRow("left and right together turn and slide")
        << "press L 0 0; press R 0 0; move 339 -339" << -339. << 339. << -1. << -1. << 5. << "RP"
        << QPoint(339, -339);
    QTest::newRow("releasing middle ends the slide while right is down")
        << "press R 0 0; press M 0 0; release M 0 0; move 100 100" << 0. << 0. << 0. << 0. << 5.
        << "" << QPoint(100, 100);
    QTest::newRow("release without a press")
        << "release L 3 3; release R 4 4" << 0. << 0. << 0. << 0. << 5. << "" << QPoint(0, 0);
    QTest::newRow("other class's release keeps the turn")
        << "press L 0 0; release R 0 0; move 1 2" << 2. << 1. << 0. << 0. << 5. << "R"
        << QPoint(1, 2);
    QTest::newRow("negative positions as they come")
        << "press L 10 10; move -20 -30" << -40. << -30. << 0. << 0. << 5. << "R"
        << QPoint(-20, -30);
    QTest::newRow("no wrap past 360") << "press L 0 0; move 400 0; move 800 -500" << -500. << 800.
                                      << 0. << 0. << 5. << "R" << QPoint(800, -500);
    QTest::newRow("wheel away brings nearer")
        << "wheel 120" << 0. << 0. << 0. << 0. << 4.88 << "" << QPoint(0, 0);
    QTest::newRow("wheel toward moves away")
        << "wheel -240" << 0. << 0. << 0. << 0. << 5.24 << "" << QPoint(0, 0);
    QTest::newRow("wheel past zero")
        << "wheel 6000" << 0. << 0. << 0. << 0. << -1. << "" << QPoint(0, 0);
}

void TestNavigation::sequences() {
    QFETCH(QString, script);
    QFETCH(double, rotX);
    QFETCH(double, rotY);
    QFETCH(double, centerX);
    QFETCH(double, centerY);
    QFETCH(double, distance);
    QFETCH(QString, flags);
    QFETCH(QPoint, last);

    TMain w;
    QVERIFY(ShowAndWait(w));
    QCOMPARE(Viewport(w)->height(), 339);
    TMainInspector::Distance(w) = 5;
    play(Viewport(w), script);

    QCOMPARE(TMainInspector::RotX(w), float(rotX));
    QCOMPARE(TMainInspector::RotY(w), float(rotY));
    QCOMPARE(TMainInspector::CenterX(w), float(centerX));
    QCOMPARE(TMainInspector::CenterY(w), float(centerY));
    QCOMPARE(TMainInspector::Distance(w), float(distance));
    QCOMPARE(TMainInspector::Rotating(w), flags.contains('R'));
    QCOMPARE(TMainInspector::Panning(w), flags.contains('P'));
    QCOMPARE(QPoint(TMainInspector::LastX(w), TMainInspector::LastY(w)), last);
}

// The pointer passing over the viewport with no button down, as the window
// system delivers it.
void TestNavigation::movesTrackedWithoutButtons() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTest::mouseMove(Viewport(w), QPoint(40, 30));
    QTRY_COMPARE(QPoint(TMainInspector::LastX(w), TMainInspector::LastY(w)), QPoint(40, 30));
    QTest::mouseMove(Viewport(w), QPoint(70, 90));
    QTRY_COMPARE(QPoint(TMainInspector::LastX(w), TMainInspector::LastY(w)), QPoint(70, 90));
    QCOMPARE(TMainInspector::RotX(w), 0.0f);
}

void TestNavigation::turnShowsInNextFrame() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    w.LoadFile(WriteModel(dir, "torus.krv", MakeTorus(32, 16)));
    const auto changedPixels = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        return n;
    };
    const QImage before = Viewport(w)->grabFramebuffer();
    // A click without a move turns nothing.
    play(Viewport(w), "press L 200 100; release L 200 100");
    QCOMPARE(changedPixels(before, Viewport(w)->grabFramebuffer()), 0);
    // A drag 60 pixels down tilts the ring by 60 degrees.
    play(Viewport(w), "press L 200 100; move 200 160; release L 200 160");
    QCOMPARE(TMainInspector::RotX(w), 60.0f);
    const int changed = changedPixels(before, Viewport(w)->grabFramebuffer());
    QVERIFY2(changed > before.width() * before.height() / 10, qPrintable(QString::number(changed)));
}

// A cloud of more points than the window draws while the view moves is
// drawn thinned during a drag (every tenth point of 400 here, where the
// bound is 40), and whole again once the button is let go; a click that
// does not move draws it whole.
void TestNavigation::largeCloudThinnedWhileMoving() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    TMainInspector::MovingCloudPoints(w) = 40;
    QTemporaryDir dir;
    const QString path = dir.filePath("grid.xyz");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                file.write(QByteArray::number(x) + ' ' + QByteArray::number(y) + " 0 255 0 0\n");
    }
    w.LoadFile(path);
    const auto red = [&w] {
        return CountPixels(Viewport(w)->grabFramebuffer(),
                           [](QColor c) { return Near(c, 255, 0, 0, 2); });
    };
    const int whole = red();
    QVERIFY2(whole >= 400 * 3, qPrintable(QString::number(whole)));
    play(Viewport(w), "press L 200 100");
    QCOMPARE(red(), whole);
    play(Viewport(w), "move 200 101");
    const int moving = red();
    QVERIFY2(moving >= 40 * 2 && moving <= 40 * 4, qPrintable(QString::number(moving)));
    play(Viewport(w), "release L 200 101");
    const int after = red();
    QVERIFY2(after >= 400 * 3, qPrintable(QString::number(after)));

    // The window's own frames, read back as it left them: thinned while
    // the drag moves, and the whole cloud drawn again by itself once the
    // button is let go.
    const auto shown = [&w] {
        QTest::qWait(100);
        return CountPixels(ShownFrame(Viewport(w)), [](QColor c) { return Near(c, 255, 0, 0, 2); });
    };
    play(Viewport(w), "press L 200 101; move 200 102");
    const int shownMoving = shown();
    QVERIFY2(shownMoving >= 40 * 2 && shownMoving <= 40 * 4, qPrintable(QString::number(shownMoving)));
    play(Viewport(w), "release L 200 102");
    const int shownAfter = shown();
    QVERIFY2(shownAfter >= 400 * 3, qPrintable(QString::number(shownAfter)));
}

// A viewport squeezed to no rows: the slide has nothing to measure by and
// leaves the centre as it was; the turn still works.
void TestNavigation::zeroHeightSlideChangesNothing() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    Viewport(w)->setFixedHeight(0);
    QTRY_COMPARE(Viewport(w)->height(), 0);
    TMainInspector::CenterX(w) = 0.5f;
    TMainInspector::CenterY(w) = -0.25f;
    play(Viewport(w), "press L 0 0; press R 0 0; move 30 40");
    QCOMPARE(TMainInspector::CenterX(w), 0.5f);
    QCOMPARE(TMainInspector::CenterY(w), -0.25f);
    QCOMPARE(TMainInspector::RotX(w), 40.0f);
    QCOMPARE(TMainInspector::RotY(w), 30.0f);
    QCOMPARE(QPoint(TMainInspector::LastX(w), TMainInspector::LastY(w)), QPoint(30, 40));
}

KRV_TEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
