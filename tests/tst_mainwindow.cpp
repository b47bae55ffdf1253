// The main window: its parts and menus, the view commands, About, frames,
// closing, and the error box for errors that escape a handler.
#include "TestSupport.h"
#include "samples/SampleModels.h"

#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QXmlStreamReader>

#include <tuple>

namespace {

// Throws from its event handler, as a failing command would.
class TThrower : public QObject {
public:
    // Only QEvent::User throws; other events the object gets go to QObject as usual. A posted User
    // event is delivered from the event loop, so the exception leaves through Qt's event delivery
    // and not through the test function that posted it.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Something went wrong");
        return QObject::event(e);
    }
};

// Counts the close requests a window accepts.
class TCloseCounter : public QObject {
public:
    int Closes = 0;
    // Runs before the window handles the event, so a request is counted as it arrives.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close)
            ++Closes;
        // False passes the event on to the window. True would swallow the close request, and the
        // window would stay open.
        return false;
    }
};

// Returns the checked items in menu order. Callers compare the whole list with a single name,
// which proves both that the right item is checked and that the other three are not.
QStringList checkedViewItems(TMain& w) {
    QStringList checked;
    for (const char* name :
         {"mViewSolidLit", "mViewSolidUnlit", "mViewWireframeOnly", "mViewWireframeOverlay"})
        if (Action(w, name)->isChecked())
            checked << QLatin1String(name);
    return checked;
}

} // namespace

// Qt Test runs the private slots in the order declared here; a slot ending in _data supplies the
// rows for its namesake. The tests share no window: each makes its own TMain or starts a child
// program that does. A new slot needs nothing more than its declaration here to be run.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void startState();
    void formConnectionsAllBound();
    void menus_data();
    void menus();
    void viewCommands_data();
    void viewCommands();
    void aboutBox();
    void framesFollowChangesAlsoUnderModalBox();
    void idleDrawsNothing();
    void emptyFrameAndResize();
    void resetReframes();
    void closing_data();
    void closing();
    void errorBoxGoesOn();
    void errorBoxEndsProgram();
    void pointCloudsDrawnAsPoints();
};

// Every signal-slot connection the form makes names a signal its sender
// has and a slot its receiver has (Qt says otherwise only at run time,
// with a warning), and making the window warns of none.
void TestMainWindow::formConnectionsAllBound() {
    QStringList warnings;
    // The message handler is a plain function pointer, so its lambda cannot capture the local
    // list. This static pointer carries the list's address to it.
    static QStringList* into = nullptr;
    into = &warnings;
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { into->append(text); });
    auto w = std::make_unique<TMain>();
    // Put back before the function can return: the handler writes through `into`, which would
    // point at a dead list once `warnings` is gone.
    qInstallMessageHandler(before);
    // Other messages logged while the window is made are ignored; just those naming
    // QObject::connect fail the test.
    QCOMPARE(warnings.filter(QStringLiteral("QObject::connect")), QStringList());

    QFile form(QStringLiteral(KRV_FORM_PATH));
    QVERIFY(form.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&form);
    // findChild searches below the window and does not return the window itself, so the form's own
    // name is handled apart.
    const auto object = [&](const QString& name) -> QObject* {
        return name == w->objectName() ? static_cast<QObject*>(w.get())
                                       : w->findChild<QObject*>(name);
    };
    int connections = 0;
    // These keep their values from one element to the next. A connection lists its sender, signal
    // and receiver before its slot, so reaching the slot completes the set.
    QString sender, signal, receiver;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The tag is a view of the reader's own data and goes stale once readElementText moves on.
        // The chain below therefore compares it before it reads any text.
        const QStringView tag = xml.name();
        if (tag == u"sender")
            sender = xml.readElementText();
        else if (tag == u"signal")
            signal = xml.readElementText();
        else if (tag == u"receiver")
            receiver = xml.readElementText();
        else if (tag == u"slot" && !receiver.isEmpty()) {
            // A form may also name slots outside its connections, where it declares custom ones.
            // No receiver is pending there, so such an element does not get here.
            const QString slot = xml.readElementText();
            const QObject* from = object(sender);
            const QObject* to = object(receiver);
            const QString what = sender + "." + signal + " -> " + receiver + "." + slot;
            QVERIFY2(from && to, qPrintable(what));
            // The meta-object looks signatures up in normalized form, without needless spaces:
            // "triggered( bool )" has to become "triggered(bool)" to be found. Inherited signals
            // are found too.
            QVERIFY2(from->metaObject()->indexOfSignal(
                         QMetaObject::normalizedSignature(signal.toLatin1().constData())) >= 0,
                     qPrintable("no such signal: " + what));
            QVERIFY2(to->metaObject()->indexOfSlot(
                         QMetaObject::normalizedSignature(slot.toLatin1().constData())) >= 0,
                     qPrintable("no such slot: " + what));
            ++connections;
            // Marks the connection as used, so that a later slot element without a receiver of its
            // own is skipped.
            receiver.clear();
        }
    }
    // atEnd() is also true after a parse error, so a broken form would otherwise look like one
    // that simply ended early.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Without a lower bound the test would pass on a form in which the loop found no connection at
    // all.
    QVERIFY2(connections >= 40, qPrintable(QString::number(connections)));
}

// Pins the state before any command or file: names, sizes, timer, display mode and surface format.
// Other tests start from these values, such as the 518 by 339 viewport in emptyFrameAndResize.
void TestMainWindow::startState() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QCOMPARE(w.objectName(), QStringLiteral("Main"));
    QCOMPARE(w.windowTitle(), QStringLiteral("KRV Viewer (Lazarus version)"));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("KRV Viewer"));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("KRV Viewer"));

    auto* panel = w.findChild<QFrame*>("Panel1");
    auto* status = w.findChild<QStatusBar*>("StatusBar1");
    QVERIFY(panel && status && Viewport(w) && w.findChild<QMenuBar*>("MainMenu1"));
    QCOMPARE(w.findChild<QTimer*>("Timer1")->interval(), 16);
    QVERIFY(w.findChild<QTimer*>("Timer1")->isActive());
    // The client area: the panel over the status bar, the viewport inside the panel's edge.
    QCOMPARE(panel->size(), QSize(522, 343));
    QCOMPARE(status->height(), 20);
    // The panel's edge takes 2 pixels on each side: 522 - 4 = 518 and 343 - 4 = 339. The next
    // check places the viewport at (2, 2) to match.
    QCOMPARE(Viewport(w)->size(), QSize(518, 339));
    QCOMPARE(Viewport(w)->mapTo(panel, QPoint(0, 0)), QPoint(2, 2));

    QCOMPARE(StatusText(w), QString());
    QCOMPARE(TMainInspector::Faces(w).Length(), 0);
    QCOMPARE(TMainInspector::DisplayMode(w), dmSolidLit);
    QCOMPARE(checkedViewItems(w), QStringList{"mViewSolidLit"});
    QCOMPARE(TMainInspector::Texture(w), 0u);

    // What the viewport asks for, and what it got.
    const QSurfaceFormat asked = QSurfaceFormat::defaultFormat();
    QCOMPARE(asked.depthBufferSize(), 24);
    QCOMPARE(asked.alphaBufferSize(), 0);
    QCOMPARE(asked.stencilBufferSize(), 0);
    QCOMPARE(asked.redBufferSize(), 8);
    QCOMPARE(asked.samples(), 0);
    QCOMPARE(asked.swapBehavior(), QSurfaceFormat::DoubleBuffer);
    QCOMPARE(asked.profile(), QSurfaceFormat::CompatibilityProfile);
    // A lower bound and not an exact value, because the driver may give a deeper buffer than was
    // asked for.
    QVERIFY(Viewport(w)->format().depthBufferSize() >= 24);
}

void TestMainWindow::menus_data() {
    // The menu's object name and its title run together, split by menus() at the first ampersand:
    // "mFile&File" is the menu mFile with the title "&File".
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items"); // object name, caption, shortcut
    // A separator has neither caption nor shortcut, so it reads "mFileBar1||". An item without a
    // shortcut still ends with the bar.
    QTest::newRow("File") << "mFile&File"
                          << QStringList{"mFileOpen|&Open...|Ctrl+O",
                                         "mFileAddModel|&Add Model...|Ctrl+Shift+O",
                                         "mFileBar1||",
                                         "mFileOpenTexture|Open &Texture...|",
                                         "mFileRemoveTexture|&Remove Texture|",
                                         "mFileBar2||",
                                         "mFileReload|Re&load|Ctrl+R",
                                         "mFileReloadWhenChanged|Reload &When Changed|",
                                         "mFileNext|&Next File|PgDown",
                                         "mFilePrevious|&Previous File|PgUp",
                                         "mFileSavePicture|&Save Picture...|Ctrl+S",
                                         "mFileSaveSection|Save Sec&tion...|Ctrl+Shift+S",
                                         "mFileBar3||",
                                         "mFileExit|E&xit|Alt+F4"};
    // A submenu shows up here as the action that opens it, with its own object name:
    // mViewViewsItem opens the menu mViewViews, whose contents have a row of their own.
    QTest::newRow("View") << "mView&View"
                          << QStringList{"mViewSolidLit|&Solid Lit|Alt+1",
                                         "mViewSolidUnlit|Solid &Unlit|Alt+2",
                                         "mViewWireframeOnly|&Wireframe|Alt+3",
                                         "mViewWireframeOverlay|Wireframe &Overlay|Alt+4",
                                         "mViewBar1||",
                                         "mViewReset|&Reset|Home",
                                         "mViewFit|&Fit Whole Model|F",
                                         "mViewViewsItem|&Views|",
                                         "mViewZUp|&Z Up|U",
                                         "mViewOrthographic|Ort&hographic|5",
                                         "mViewLightBothSides|Light &Both Sides|",
                                         "mViewPointSizeItem|&Point Size|",
                                         "mViewBar2||",
                                         "mViewMeasure|&Measure|M",
                                         "mViewSectionItem|&Section|",
                                         "mViewAxes|&Axes|X",
                                         "mViewGrid|&Grid|G",
                                         "mViewInformation|Model &Information...|Ctrl+I",
                                         "mViewModels|&Models|Ctrl+M"};
    QTest::newRow("Views") << "mViewViews&Views" << QStringList{"mViewFront|&Front|1",
                                                                "mViewBack|&Back|Ctrl+1",
                                                                "mViewRight|&Right|3",
                                                                "mViewLeft|&Left|Ctrl+3",
                                                                "mViewTop|&Top|7",
                                                                "mViewBottom|B&ottom|Ctrl+7",
                                                                "mViewIsometric|&Isometric|9"};
    QTest::newRow("Point Size") << "mViewPointSize&Point Size"
                                << QStringList{"mViewPointBigger|&Bigger|+",
                                               "mViewPointSmaller|&Smaller|-"};
    QTest::newRow("Section") << "mViewSection&Section"
                             << QStringList{"mViewSectionX|Across &X|Shift+X",
                                            "mViewSectionY|Across &Y|Shift+Y",
                                            "mViewSectionZ|Across &Z|Shift+Z",
                                            "mViewSectionFacing|Facing the &View|Shift+V",
                                            "mViewSectionOff|O&ff|Shift+C",
                                            "mViewSectionBar1||",
                                            "mViewSectionFlip|F&lip|Shift+F",
                                            "mViewSectionForward|Move &Forward|]",
                                            "mViewSectionBack|Move &Back|[",
                                            "mViewSectionOffset|&Offset...|Shift+T"};
    QTest::newRow("Help") << "mHelp&Help"
                          << QStringList{"mHelpKeys|&Keys and Mouse|F1", "mHelpAbout|&About...|",
                                         "mHelpVersion|&Version...|"};
}

void TestMainWindow::menus() {
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    TMain w;
    // Takes what stands before the first ampersand. For "mViewPointSize&Point Size" that is
    // "mViewPointSize", and the mid() below leaves "&Point Size", with the mnemonic kept.
    const QString name = menu.section(QLatin1Char('&'), 0, 0);
    auto* m = w.findChild<QMenu*>(name);
    QVERIFY(m);
    QCOMPARE(m->title(), menu.mid(name.size()));
    // A menu must be reachable: either it hangs on the menu bar or it is a submenu of View. A
    // submenu placed under another menu would need a further case here.
    QVERIFY(w.menuBar()->actions().contains(m->menuAction()) ||
            w.findChild<QMenu*>("mView")->actions().contains(m->menuAction()));
    QStringList seen;
    // Builds the same "name|caption|shortcut" text as the rows. Comparing whole lists also catches
    // an item that is added, missing or out of order. PortableText keeps shortcuts in the spelling
    // "Ctrl+O", whatever the platform or language.
    for (QAction* a : m->actions())
        seen << a->objectName() + '|' + a->text() + '|' +
                    a->shortcut().toString(QKeySequence::PortableText);
    QCOMPARE(seen, items);
}

void TestMainWindow::viewCommands_data() {
    QTest::addColumn<QString>("steps"); // key or action name, one per step
    // The display mode expected after each step, as a number. Repeated steps, such as Alt+2 twice
    // giving 1 and 1, check that choosing the current mode again does not switch it off.
    QTest::addColumn<QList<int>>("modes");
    QTest::newRow("shortcuts") << "Alt+2 Alt+2 Alt+3 Alt+4 Alt+1 Alt+1"
                               << QList<int>{1, 1, 2, 3, 0, 0};
    QTest::newRow("menu items") << "mViewWireframeOverlay mViewSolidUnlit mViewSolidUnlit "
                                   "mViewWireframeOnly mViewSolidLit"
                                << QList<int>{3, 1, 1, 2, 0};
}

void TestMainWindow::viewCommands() {
    QFETCH(QString, steps);
    QFETCH(QList<int>, modes);
    // Ordered by display mode, so that a mode number is also the index of the item that must be
    // checked: mode 2 expects mViewWireframeOnly.
    const char* items[] = {"mViewSolidLit", "mViewSolidUnlit", "mViewWireframeOnly",
                           "mViewWireframeOverlay"};
    TMain w;
    QVERIFY(ShowAndWait(w));
    // Shortcuts reach a window only while it is active, so the key steps would do nothing without
    // this wait.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QStringList list = steps.split(' ');
    for (qsizetype i = 0; i < list.size(); ++i) {
        // A copy taken before the step, to compare with the scene after it.
        const TScene before = TMainInspector::Scene(w);
        if (list[i].startsWith("Alt+"))
            QTest::keySequence(&w, QKeySequence(list[i]));
        else
            Action(w, list[i].toLatin1())->trigger();
        QCOMPARE(int(TMainInspector::DisplayMode(w)), modes[i]);
        QCOMPARE(checkedViewItems(w), QStringList{items[modes[i]]});
        TScene after = TMainInspector::Scene(w);
        // The mode is meant to change, so it is evened out first; the comparison then covers the
        // rest of the scene.
        after.DisplayMode = before.DisplayMode;
        QVERIFY(after == before); // nothing else changed
    }
}

void TestMainWindow::aboutBox() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    for (int i = 0; i < 2; ++i) { // any number of times
        // A new recorder for each round, so the count of one below belongs to this round alone.
        // The box is already answered when trigger() returns, which is why no waiting is needed.
        TMessageBoxRecorder boxes;
        Action(w, "mHelpAbout")->trigger();
        QCOMPARE(boxes.Boxes.size(), 1);
        const TBoxSeen& box = boxes.Boxes.first();
        QCOMPARE(box.Title, QStringLiteral("KRV Viewer"));
        QCOMPARE(box.Text, QStringLiteral("KRV (Keyed Raw Vertices) File Viewer by Dana Wexler"));
        QCOMPARE(box.Icon, QMessageBox::NoIcon);
        QCOMPARE(box.Buttons, QStringList{"OK"});
        QCOMPARE(box.DefaultButton, QStringLiteral("OK"));
    }
    // Showing the box twice must leave the view and the status line as they were.
    QCOMPARE(TMainInspector::DisplayMode(w), dmSolidLit);
    QCOMPARE(StatusText(w), QString());
    // The version beside it, in a box of its own.
    TMessageBoxRecorder boxes;
    Action(w, "mHelpVersion")->trigger();
    // The prefix and the version are joined by the preprocessor, so KRV_VERSION has to be a string
    // literal.
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("KRV Viewer " KRV_VERSION)});
}

void TestMainWindow::framesFollowChangesAlsoUnderModalBox() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    const std::vector<TFace> square = Square(1.0f);
    QTemporaryDir dir;
    w.LoadFile(WriteModel(dir, "square.krv", square));
    // Records one entry for each paint signal, so count() is the number of frames since the last
    // clear().
    QSignalSpy frames(Viewport(w), &TOpenGLControl::paint);
    // A change shows at a tick without any paint request.
    Action(w, "mViewSolidUnlit")->trigger();
    // The timer ticks every 16 ms, so 200 ms leaves room for about twelve ticks.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 200);

    // The About box is open: a change made meanwhile still reaches the screen.
    bool drewUnderBox = false;
    // Set up before the command, because trigger() does not return until the box is closed. The
    // result goes into a variable since a failing QVERIFY in here would leave just the lambda,
    // skip the Escape key and keep the box open.
    OnNextModal([&](QWidget* box) {
        frames.clear();
        // Written straight into the field, with no command or repaint request, so a frame can come
        // only from the window noticing the change by itself.
        TMainInspector::DisplayMode(w) = dmWireframe;
        // qWaitFor keeps processing events, so the timer goes on ticking while the box is open.
        drewUnderBox = QTest::qWaitFor([&] { return frames.count() > 0; }, 200);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    Action(w, "mHelpAbout")->trigger();
    QVERIFY(drewUnderBox);
}

// With nothing changing no frame is drawn; each change draws at the next tick
// and the drawing stops again.
void TestMainWindow::idleDrawsNothing() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    const QString path = WriteModel(dir, "square.krv", Square());
    w.LoadFile(path);
    QSignalSpy frames(Viewport(w), &TOpenGLControl::paint);
    // Lets the frames caused by showing the window and loading the file pass before counting
    // starts.
    QTest::qWait(100);
    frames.clear();
    QTest::qWait(300);
    QCOMPARE(frames.count(), 0);

    // Covers direct changes to the view, a command, a load and a resize. Loading the same file
    // again must draw too, although its contents are equal. std::function gives the different
    // lambdas one type to share an array.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"turn", [&] { TMainInspector::RotY(w) += 1; }},
        {"slide", [&] { TMainInspector::CenterX(w) += 0.01f; }},
        {"zoom", [&] { TMainInspector::Distance(w) -= 0.12f; }},
        {"mode", [&] { Action(w, "mViewWireframeOnly")->trigger(); }},
        {"same file again", [&] { w.LoadFile(path); }},
        {"window resized", [&] { w.resize(w.width() + 10, w.height()); }},
    };
    for (const auto& [what, change] : changes) {
        frames.clear();
        change();
        // The first frame must come within 100 ms, about six ticks. Then 50 ms let the drawing
        // settle, the count is cleared, and the following 100 ms must stay without a frame.
        QVERIFY2(QTest::qWaitFor([&] { return frames.count() > 0; }, 100), what);
        QTest::qWait(50);
        frames.clear();
        QTest::qWait(100);
        QVERIFY2(frames.count() == 0, what);
    }
}

void TestMainWindow::emptyFrameAndResize() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    // True when the count of background pixels equals the whole image, 518 * 339 = 175602 at the
    // first size, so a single stray pixel fails.
    const auto allClear = [](const QImage& image) {
        return CountPixels(image, [](QColor c) { return Near(c, 26, 51, 76); }) ==
               image.width() * image.height();
    };
    QImage frame = Viewport(w)->grabFramebuffer();
    QCOMPARE(frame.size(), QSize(518, 339));
    QVERIFY(allClear(frame));

    w.resize(700, 520);
    // The edge still takes 4 pixels in all: 700 - 4 = 696. The new size arrives through events,
    // hence the retrying compare.
    QTRY_COMPARE(Viewport(w)->width(), 696);
    frame = Viewport(w)->grabFramebuffer();
    QCOMPARE(frame.size(), Viewport(w)->size());
    QVERIFY(allClear(frame));
}

void TestMainWindow::resetReframes() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTest::keyClick(&w, Qt::Key_Home); // empty model: the empty framing
    QCOMPARE(TMainInspector::Distance(w), 0.0f);

    // Three equal corners make a model without extent, so the framing expected below follows from
    // a single position.
    const TFace point = {{{{3, 4, 12}, {0, 0, 1}, {0, 0}},
                          {{3, 4, 12}, {0, 0, 1}, {0, 0}},
                          {{3, 4, 12}, {0, 0, 1}, {0, 0}}}};
    QTemporaryDir dir;
    w.LoadFile(WriteModel(dir, "point.krv", {&point, 1}));
    // Each value is moved away from what the reset should give, so that a reset that does nothing
    // cannot pass.
    TMainInspector::RotX(w) = 30;
    TMainInspector::RotY(w) = -20;
    TMainInspector::Distance(w) = 5;
    TMainInspector::CenterX(w) = 1;
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_Home);
    QCOMPARE(TMainInspector::RotX(w), 0.0f);
    QCOMPARE(TMainInspector::RotY(w), 0.0f);
    QCOMPARE(TMainInspector::Distance(w), 15.6f);
    // The view centres on the model again: x = 3 and y = 4 are the point's own coordinates, not
    // the 1 set above.
    QCOMPARE(TMainInspector::CenterX(w), 3.0f);
    QCOMPARE(TMainInspector::CenterY(w), 4.0f);
}

void TestMainWindow::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("File > Exit") << "exit";
    QTest::newRow("Alt+F4") << "alt+f4";
    QTest::newRow("Ctrl+Q") << "ctrl+q";
    QTest::newRow("close box") << "close";
}

void TestMainWindow::closing() {
    // In a program of its own, so that the application really ends.
    QFETCH(QString, how);
    QProcess child;
    // Starts this same test program again; main() sees --child and hands `how` to child().
    child.start(QCoreApplication::applicationFilePath(), {"--child", how});
    // False when the program does not start or is still running after 20 seconds, so a window that
    // refuses to close fails here and does not hang the test.
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Exactly one close request. Any further output, such as the child's "window not active",
    // fails the comparison as well.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("closes 1\n"));
}

void TestMainWindow::errorBoxGoesOn() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    TThrower thrower;
    TMessageBoxRecorder boxes; // answers with the default: go on
    // Posted and not sent, so the error is thrown from the event loop while QTRY_COMPARE runs it.
    // Qt takes ownership of the event and deletes it.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_COMPARE(boxes.Boxes.size(), 1);
    const TBoxSeen& box = boxes.Boxes.first();
    QCOMPARE(box.Title, QStringLiteral("KRV Viewer"));
    QCOMPARE(box.Text, QStringLiteral("Something went wrong"));
    QCOMPARE(box.Icon, QMessageBox::Critical);
    QCOMPARE(box.Buttons.size(), 2);
    // The program goes on: the window still answers commands.
    Action(w, "mViewWireframeOnly")->trigger();
    QCOMPARE(TMainInspector::DisplayMode(w), dmWireframe);
}

void TestMainWindow::errorBoxEndsProgram() {
    QProcess child;
    // Not one of the names child() checks for, so it ends in the last branch, the one that throws.
    child.start(QCoreApplication::applicationFilePath(), {"--child", "throw-and-end"});
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Ended from the box: the window's close sequence never ran.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("box shown\n"));
}

// The child programs of closing and errorBoxEndsProgram: the viewer's window
// in a running application, ended in the way `how` names. Prints how often the
// window was asked to close, and returns what the event loop returned.
static int child(int argc, char** argv, const QString& how) {
    TApplication app(argc, argv);
    TMain w;
    TCloseCounter counter;
    // Installed before the window is shown, so no close request can slip by uncounted.
    w.installEventFilter(&counter);
    w.show();
    // A zero timer fires once the event loop runs, so each way of ending acts inside app.exec().
    // The locals captured by reference outlive that call.
    QTimer::singleShot(0, &w, [&] {
        w.activateWindow();
        // Key events need the active window. The message ends up in the parent's output comparison
        // and so names the cause of the failure.
        if (!QTest::qWaitForWindowActive(&w))
            std::printf("window not active\n");
        if (how == "exit") {
            Action(w, "mFileExit")->trigger();
        } else if (how == "alt+f4") {
            QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier);
        } else if (how == "ctrl+q") {
            QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        } else if (how == "close") {
            w.close();
        } else {
            // Registered before the throw, because the box opens only after the exception has left
            // this lambda.
            OnNextModal([](QWidget* box) {
                std::printf("box shown\n");
                // Output to a pipe is buffered, and an end from the box might lose what is still
                // waiting there.
                std::fflush(stdout);
                // The button is found by its caption, mnemonic included, so renaming it in the
                // viewer means changing it here. Without a match the box would stay open until the
                // parent's 20 seconds run out.
                for (QAbstractButton* b : static_cast<QMessageBox*>(box)->buttons())
                    if (b->text() == QStringLiteral("&End Program"))
                        b->click();
            });
            throw std::runtime_error("Something went wrong");
        }
    });
    const int result = app.exec();
    std::printf("closes %d\n", counter.Closes);
    return result;
}

// A PLY file of red points without faces opens as a cloud, fitted, each
// point a square of the point size in its colour, in every mode; View >
// Point Size makes them bigger and smaller, from 1 to 16 pixels.
void TestMainWindow::pointCloudsDrawnAsPoints() {
    TMain w;
    QVERIFY(ShowAndWait(w));
    QTemporaryDir dir;
    // The header promises 25 vertices and no faces; the loops below must write exactly that many
    // lines, 5 by 5 at z = 0.
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 25\nproperty float x\n"
                      "property float y\nproperty float z\nproperty uchar red\n"
                      "property uchar green\nproperty uchar blue\nend_header\n";
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            ply += std::to_string(x) + " " + std::to_string(y) + " 0 255 0 0\n";
    const QString path = dir.filePath("grid.ply");
    {
        // The inner scope closes the file, and so flushes it, before LoadFile reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ply.data(), qint64(ply.size())) > 0);
    }
    w.LoadFile(path);
    QCOMPARE(StatusText(w), "Loaded 25 points from " + path);
    // Grabs a new frame at each call, so the count reflects the commands given just before.
    const auto red = [&w] {
        return CountPixels(Viewport(w)->grabFramebuffer(),
                           [](QColor c) { return Near(c, 255, 0, 0, 2); });
    };
    const int two = red();
    // Points start at size 2, a square of 4 pixels, so 25 points give at most 100. The lower bound
    // of 75 allows for pixels lost at the edges of the squares.
    QVERIFY2(two >= 25 * 3 && two <= 25 * 4, qPrintable(QString::number(two)));
    for (int i = 0; i < 3; ++i)
        Action(w, "mViewPointBigger")->trigger();
    QCOMPARE(StatusText(w), "Point size 5");
    // Three steps from 2 give 5, and 5 * 5 * 25 = 625 pixels at most.
    const int five = red();
    QVERIFY2(five >= 25 * 20 && five <= 25 * 25, qPrintable(QString::number(five)));
    for (const char* mode : {"mViewSolidUnlit", "mViewWireframeOnly", "mViewWireframeOverlay"}) {
        Action(w, mode)->trigger();
        // The exact same count: the display mode must not change how points are drawn.
        QCOMPARE(red(), five);
    }
    // Twenty steps down from 5 would pass zero; the size must stop at 1. The twenty steps up later
    // would reach 21 and must stop at 16.
    for (int i = 0; i < 20; ++i)
        Action(w, "mViewPointSmaller")->trigger();
    QCOMPARE(StatusText(w), "Point size 1");
    const int one = red();
    QVERIFY2(one >= 20 && one <= 25, qPrintable(QString::number(one)));
    for (int i = 0; i < 20; ++i)
        Action(w, "mViewPointBigger")->trigger();
    QCOMPARE(StatusText(w), "Point size 16");

    // The same points as text, green, with a line of names.
    std::string csv = "x,y,z,r,g,b\n";
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            csv += std::to_string(x) + "," + std::to_string(y) + ",0,0,255,0\n";
    const QString text = dir.filePath("grid.csv");
    {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(csv.data(), qint64(csv.size())) > 0);
    }
    Action(w, "mViewSolidLit")->trigger();
    w.LoadFile(text);
    // Still 25 points: the line of names must not be counted as one.
    QCOMPARE(StatusText(w), "Loaded 25 points from " + text);
    const QImage green = Viewport(w)->grabFramebuffer();
    // No red left means that the load replaced the earlier cloud and did not add to it.
    QCOMPARE(CountPixels(green, [](QColor c) { return Near(c, 255, 0, 0, 2); }), 0);
    // The size is still 16 from the steps above, so a point covers up to 256 pixels; at least 200
    // of them must show for each.
    QVERIFY(CountPixels(green, [](QColor c) { return Near(c, 0, 255, 0, 2); }) >= 25 * 200);

    // As PCD (ascii, rgb as the number of its bits) in blue, and as a LAS
    // survey in yellow, standing on z as it opens.
    std::string pcd = "VERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\n"
                      "COUNT 1 1 1 1\nWIDTH 25\nHEIGHT 1\nPOINTS 25\nDATA ascii\n";
    TPointCloud survey;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            // The colour is one number, with blue in its lowest byte: 255 is 0x0000FF, so red 0,
            // green 0, blue 255.
            pcd += std::to_string(x) + " " + std::to_string(y) + " 0 255\n";
            // The grid's second direction goes into z here, and y stays 0, so the survey stands
            // upright, unlike the flat grids before it.
            survey.Positions.push_back({float(x), 0, float(y)});
            survey.Colours.push_back({255, 255, 0, 255});
        }
    // Both entries must be the same tuple type for the loop to deduce its list, so LasBytes has to
    // give the same type as `pcd`.
    for (const auto& [name, bytes, colour] :
         {std::tuple{QString("grid.pcd"), pcd, QColor(0, 0, 255)},
          std::tuple{QString("grid.las"), LasBytes(survey, 4, 7, 0.01, {300000, 5000000, 40}),
                     QColor(255, 255, 0)}}) {
        const QString file = dir.filePath(name);
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) &&
                    out.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
        }
        w.LoadFile(file);
        QCOMPARE(StatusText(w), "Loaded 25 points from " + file);
        const QImage seen = Viewport(w)->grabFramebuffer();
        const int coloured = CountPixels(seen, [&colour](QColor c) {
            return Near(c, colour.red(), colour.green(), colour.blue(), 2);
        });
        // Between 5000 and 6400 pixels: 25 squares of 16 by 16 would be 6400 if none overlapped or
        // lost an edge.
        QVERIFY2(coloured >= 25 * 200 && coloured <= 25 * 256,
                 qPrintable(name + ": " + QString::number(coloured)));
    }
    // The test does not trigger Z Up itself; the item must be checked by the time the survey is
    // open.
    QVERIFY(Action(w, "mViewZUp")->isChecked());
}

int main(int argc, char** argv) {
    // Called before either application object is made, since the default surface format has to be
    // set before the application and its OpenGL contexts exist. It serves the child programs too.
    TApplication::RequestSurfaceFormat();
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        // A count of one hides --child and its value from the application. It is a variable
        // because QApplication keeps a reference to the count, which must stay valid as long as
        // the application lives.
        int childArgc = 1;
        return child(childArgc, argv, QString::fromLatin1(argv[2]));
    }
    // Made after the child branch, so a process has one application object, either this or the one
    // in child().
    TApplication app(argc, argv);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
