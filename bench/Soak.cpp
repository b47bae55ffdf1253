// krv-soak: the viewer held up over time. Makes a folder of 50 models of
// every format the viewer reads (meshes with colours and pictures, point
// clouds, a format read through the converter's child), then in the real
// main window
//   - opens them one after another with File > Next File (Page Down), the
//     folder again and again (half the rounds), then
//   - adds them all with File > Add Model and opens one (which drops the
//     others), again and again (the other half),
// and reads the process's resident memory and the OpenGL objects alive in
// the viewport's context after each round; then rewrites one model's file
// under File > Reload When Changed, ten times a second without a pause
// for half the time (nothing is read while it changes) and in bursts of
// four writes with a pause after each for the rest (each burst read once
// it stops), reading both every ten seconds. Prints the tables, and
// whether every round stayed within 5 % of the memory after the first
// round of its kind and held as many OpenGL objects, and likewise the
// rewriting.
//
//   build/bench/krv-soak [--rounds N] [--reload-seconds S] (under xvfb-run without a display)
//
// The tests run a short form of the same (tst_loading's soak).
#include "app/Application.h"
#include "formats/krv/KrvWriter.h"
#include "render/FrameMemory.h"
#include "render/ModelBuffers.h"
#include "samples/ModelFolder.h"
#include "samples/SampleModels.h"
#include "ui/MainUnit.h"
#include "ui/OpenGLControl.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The process's resident memory, in MB.
double residentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// What the C library's heap holds in use, in MB (resident memory also
// counts what it keeps free for later).
double heapInUseMb() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576;
}

struct TWindow {
    TMain& W;
    QAction* Action(const char* name) const { return W.findChild<QAction*>(QLatin1String(name)); }
    TOpenGLControl* Viewport() const { return W.findChild<TOpenGLControl*>(QStringLiteral("glc")); }
    QString Status() const { return W.findChild<QStatusBar*>(QStringLiteral("StatusBar1"))->currentMessage(); }
    // Waits until the status bar names the load of `file`, or a failure.
    bool Loaded(const QString& file) const {
        return QTest::qWaitFor(
            [&] {
                const QString now = Status();
                return (now.startsWith(QLatin1String("Loaded ")) && now.contains(file)) ||
                       now.startsWith(QLatin1String("Failed"));
            },
            30'000);
    }
    std::size_t GlObjects() const {
        if (!Viewport()->MakeCurrent())
            return 0;
        return LiveGlObjects();
    }
};

struct TRound {
    QString Kind;
    double Mb, HeapMb;
    std::size_t Objects;
};

} // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForFrames(); // as the viewer does
    TApplication::RequestSurfaceFormat();
    TApplication app(argc, argv);
    int rounds = 20;
    int reloadSeconds = 300;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--reload-seconds"))
            reloadSeconds = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    const QStringList files = MakeModelFolder(dir.path(), 50);
    TMain w;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return std::fprintf(stderr, "krv-soak: the window did not show\n"), 1;
    const TWindow window{w};
    // A message box (a model that failed to open) is answered at once and
    // said on standard error; its load counts as failed.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "krv-soak: %s %s\n", qPrintable(box->text()),
                         qPrintable(box->informativeText()));
            box->accept();
        }
    });
    boxes.start(50);
    std::vector<TRound> done;
    std::printf("%d rounds of the folder's %d models (the second half added), "
                "then %d s of a model rewritten ten times a second\n\n",
                rounds, int(files.size()), reloadSeconds);
    std::printf("| round | how | opened | memory MB | heap in use MB | GL objects |\n"
                "|---|---|---|---|---|---|\n");
    int opened = 0, failed = 0;
    QElapsedTimer clock;
    clock.start();
    w.LoadFile(files.first());
    for (int round = 0; round < rounds; ++round) {
        const bool adding = round >= rounds / 2;
        if (!adding) {
            for (qsizetype k = 1; k <= files.size(); ++k) {
                window.Action("mFileNext")->trigger();
                failed += !window.Loaded(QFileInfo(files[k % files.size()]).fileName());
                ++opened;
            }
        } else {
            for (qsizetype k = 1; k < files.size(); ++k) {
                w.AddFile(files[k]);
                failed += !window.Loaded(QFileInfo(files[k]).fileName());
                ++opened;
            }
            w.LoadFile(files.first()); // File > Open: the others go
            failed += !window.Loaded(QFileInfo(files.first()).fileName());
            ++opened;
        }
        QTest::qWait(200); // the last index build and frames
        done.push_back({adding ? QStringLiteral("Add Model") : QStringLiteral("Page Down"),
                        residentMb(), heapInUseMb(), window.GlObjects()});
        std::printf("| %d | %s | %d | %.1f | %.1f | %zu |\n", round + 1,
                    qPrintable(done.back().Kind), opened, done.back().Mb, done.back().HeapMb,
                    done.back().Objects);
        std::fflush(stdout);
    }
    std::printf("\n%d opens in %.1f s, %d failed\n", opened, double(clock.elapsed()) / 1000.0, failed);

    // One model rewritten ten times a second, in place or by renaming a
    // new file over it, each time another size.
    const QString changing = dir.filePath(QStringLiteral("changing.krv"));
    WriteKrvFile(QFile::encodeName(changing).toStdString(), MakeTorus(60, 30));
    w.LoadFile(changing);
    window.Loaded(QStringLiteral("changing.krv"));
    int writes = 0, ticks = 0, reads = 0;
    QObject::connect(w.findChild<QStatusBar*>(QStringLiteral("StatusBar1")),
                     &QStatusBar::messageChanged, [&](const QString& text) {
                         reads += text.startsWith(QLatin1String("Loaded ")) ||
                                  text.startsWith(QLatin1String("Failed to reload"));
                     });
    QElapsedTimer rewriting;
    rewriting.start();
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        // The second half in bursts: four writes, then six ticks' pause.
        const bool bursts = rewriting.elapsed() >= qint64(reloadSeconds) * 500;
        if (bursts && ticks++ % 10 >= 4)
            return;
        const std::vector<TFace> torus = MakeTorus(40 + writes % 7 * 10, 20 + writes % 5 * 4);
        const std::string target = QFile::encodeName(changing).toStdString();
        if (writes % 2 == 0) {
            WriteKrvFile(target, torus);
        } else {
            std::ofstream out(target, std::ios::binary | std::ios::trunc); // in place
            const std::uint32_t header[3] = {0x2156524B, 0, std::uint32_t(torus.size())};
            out.write(reinterpret_cast<const char*>(header), sizeof header);
            out.write(reinterpret_cast<const char*>(torus.data()),
                      std::streamsize(torus.size() * sizeof(TFace)));
        }
        ++writes;
    });
    writer.start(100);
    std::printf("\n| seconds | writes | reads | memory MB | heap in use MB | GL objects | status |\n"
                "|---|---|---|---|---|---|---|\n");
    const double reloadStart = residentMb();
    const std::size_t reloadObjects = window.GlObjects();
    bool reloadFlat = true;
    for (int s = 10; s <= reloadSeconds; s += 10) {
        QTest::qWait(10'000);
        const double mb = residentMb();
        const std::size_t objects = window.GlObjects();
        reloadFlat = reloadFlat && mb <= reloadStart * 1.05 && objects == reloadObjects;
        std::printf("| %d | %d | %d | %.1f | %.1f | %zu | %s |\n", s, writes, reads, mb,
                    heapInUseMb(), objects,
                    qPrintable(window.Status().left(60)));
        std::fflush(stdout);
    }
    writer.stop();

    // Each round against the first of its kind.
    bool flat = true;
    for (std::size_t i = 0; i < done.size(); ++i) {
        const TRound& first = done[i < done.size() / 2 ? 0 : done.size() / 2];
        flat = flat && done[i].Mb <= first.Mb * 1.05 && done[i].Objects == first.Objects;
    }
    std::printf("\nopening: %s; reloading: %s\n",
                flat ? "flat (within 5 % of the first round of its kind, the same GL objects)" : "NOT flat",
                reloadFlat ? "flat" : "NOT flat");
    w.close();
    return flat && reloadFlat && failed == 0 ? 0 : 1;
}
