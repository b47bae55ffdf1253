// krv-bench: what large models cost the viewer. For tori of about 100k, 1M
// and 4M triangles, and a flat-shaded 1M one whose faces share no corner:
//  - loading against a plain read() of the same file, framing, building the
//    index over the corners, and peak memory after a load and after the
//    index build (in a child process of its own);
//  - a full frame in each display mode drawn as plain arrays, indexed, in
//    shares on all processors (solid modes), and with per-vertex calls, at
//    several turns;
//  - turning in the real main window: a left-button drag of synthetic mouse
//    events, the time from each move to the viewport's next presented frame.
// With --colours, only this: turning a 1M-triangle torus with a colour at
// each vertex against the same torus without, as PLY files, in turns.
// With --pick, only this: the time a pick of View > Measure takes on a
// 4M-triangle torus. With --several, only this: turning two 4M-triangle
// tori in one window against one model of both, and turning one while the
// other is added. With --several-frames, only this: the same models' frames
// in shares, offscreen. With --turn FILE, only this: turning that model
// (any format, a point cloud too) in each mode.
// Needs a display (or xvfb-run).
//
//   krv-bench [--sizes 100k,1M,4M,1M-flat] [--runs N] [--no-turn] [--colours] [--pick]
//             [--several] [--several-frames] [--turn FILE] [--section]
#include "app/Application.h"
#include "formats/krv/KrvFile.h"
#include "formats/krv/KrvReader.h"
#include "formats/krv/KrvWriter.h"
#include "model/CornerIndex.h"
#include "model/FaceArray.h"
#include "model/RayPick.h"
#include "model/Section.h"
#include "model/ViewFraming.h"
#include "render/FrameMemory.h"
#include "render/FrameRenderer.h"
#include "render/SplitRenderer.h"
#include "render/SurfaceFormat.h"
#include "samples/SampleModels.h"
#include "ui/MainUnit.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <GL/gl.h>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The median time of `runs` calls of `work`, in milliseconds.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(milliseconds(Clock::now() - start));
    }
    return median(times);
}

// A line of /proc/self/status, in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// The viewer's reading path: the file held while the faces are read into a
// new array.
TFaceArray load(const std::string& path) {
    TKrvFile file(path);
    return ReadKrv(file);
}

// A plain read() of the whole file into freshly mapped memory, as a program
// that allocates a buffer for each file gets it (malloc would hand back
// already touched pages for the smaller sizes and flatter the read).
void plainRead(const std::string& path, std::size_t size) {
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    char* buffer = static_cast<char*>(memory);
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    ::munmap(memory, size);
    if (done != size)
        throw std::runtime_error("short read of " + path);
}

// Run in a child process of its own: the resident memory before a load, at
// its peak after the load, and at its peak after the index build, in kB.
int loadMemory(const char* path) {
    const long before = statusKb("VmRSS");
    const TFaceArray faces = load(path);
    const long loaded = statusKb("VmHWM");
    const std::optional<TCornerIndex> index =
        BuildCornerIndex({faces.data(), std::size_t(faces.Length())});
    std::printf("%ld %ld %ld\n", before, loaded, index ? statusKb("VmHWM") : -1L);
    return 0;
}

struct TModel {
    const char* Name;
    int Around, Across; // 2 x Around x Across triangles
    bool Flat;
};

const TModel allModels[] = {{"100k", 250, 200, false},
                            {"1M", 1000, 500, false},
                            {"4M", 2000, 1000, false},
                            {"1M-flat", 1000, 500, true}};

const std::pair<TDisplayMode, const char*> modes[] = {{dmSolidLit, "solid lit"},
                                                      {dmSolidUnlit, "solid unlit"},
                                                      {dmWireframe, "wireframe"},
                                                      {dmWireframeOverlay, "overlay"}};

struct TFrames {
    double Arrays, Indexed, Split, PerVertex; // Split: 0 where not split (line modes)
};

struct TTurn {
    double Median, Worst;
};

// The processor time this process has used, in seconds.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Waits while the window works in the background (reads, indexes, first
// frames): until a quarter second passes with little processor time used,
// a minute at most.
void waitUntilSettled() {
    QTest::qWait(1000);
    for (int i = 0; i < 240; ++i) {
        const double before = processSeconds();
        QTest::qWait(250);
        if (processSeconds() - before < 0.03)
            return;
    }
}

// Turning in the main window: the left button pressed in the middle of the
// viewport, then `moves` moves of 15 px to the right, each timed from the
// moment the event is handled to the viewport's next presented frame. With
// `addDuring`, that model is added right after the first move, and the
// moves go on while it is read.
TTurn turnInWindow(const QStringList& paths, TDisplayMode mode, int moves,
                   const QString& addDuring = {}, bool fit = false) {
    TMain window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return {};
    window.LoadFile(paths.first());
    for (const QString& path : paths.mid(1))
        window.AddFile(path);
    auto* viewport = window.findChild<QOpenGLWidget*>("glc");
    const char* items[] = {"mViewSolidLit", "mViewSolidUnlit", "mViewWireframeOnly",
                           "mViewWireframeOverlay"};
    window.findChild<QAction*>(items[mode])->trigger();
    // Until the models are read and indexed and the first frames are out of
    // the way.
    waitUntilSettled();
    if (fit) {
        // The same viewport for one model as for several: the Models panel
        // that a second model shows is hidden again.
        if (QAction* panel = window.findChild<QAction*>("mViewModels"); panel->isChecked())
            panel->trigger();
        window.findChild<QAction*>("mViewFit")->trigger();
        waitUntilSettled();
    }

    bool swapped = false;
    QObject::connect(viewport, &QOpenGLWidget::frameSwapped, [&swapped] { swapped = true; });
    QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    QTest::qWait(200);
    std::vector<double> times;
    for (int i = 0; i < moves; ++i) {
        swapped = false;
        at.rx() += 15;
        const auto start = Clock::now();
        send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
        if (!QTest::qWaitFor([&swapped] { return swapped; }, 60000))
            break;
        times.push_back(milliseconds(Clock::now() - start));
        if (i == 0 && !addDuring.isEmpty())
            window.AddFile(addDuring);
        QTest::qWait(50);
    }
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    window.close();
    return {median(times), times.empty() ? 0 : *std::max_element(times.begin(), times.end())};
}

// The section's costs on a 4M-triangle torus, seen from a three-quarter
// view: the wheel's frames (a notch nearer, a notch back) against the
// frames of Ctrl and the wheel moving the plane across z by a step (its
// outline cut again in each), each timed from the event to the viewport's
// next presented frame; then the outline and area alone.
int sectionTimes(int runs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("torus-4M.krv");
    const std::vector<TFace> torus = MakeTorus(2000, 1000);
    WriteKrvFile(path.toStdString(), torus);
    std::printf("Section through a 4M-triangle torus, Solid Lit, %u processors; event to "
                "presented frame, medians of %d x 9 frames\n\n",
                unsigned(QThread::idealThreadCount()), runs);
    std::vector<double> plain, cut;
    for (int r = 0; r < runs; ++r) {
        TMain window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        window.LoadFile(path);
        window.findChild<QAction*>("mViewIsometric")->trigger();
        waitUntilSettled();
        auto* viewport = window.findChild<QOpenGLWidget*>("glc");
        bool swapped = false;
        QObject::connect(viewport, &QOpenGLWidget::frameSwapped, [&swapped] { swapped = true; });
        const auto notches = [&](Qt::KeyboardModifiers keys, std::vector<double>& into) {
            for (int i = 0; i < 9; ++i) {
                const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(),
                                  QPoint(0, i % 2 == 0 ? 120 : -120), Qt::NoButton, keys,
                                  Qt::NoScrollPhase, false);
                swapped = false;
                const auto start = Clock::now();
                QCoreApplication::sendEvent(viewport, &wheel);
                if (!QTest::qWaitFor([&swapped] { return swapped; }, 60000))
                    break;
                into.push_back(milliseconds(Clock::now() - start));
                QTest::qWait(50);
            }
        };
        notches(Qt::NoModifier, plain);
        window.findChild<QAction*>("mViewSectionZ")->trigger();
        waitUntilSettled();
        notches(Qt::ControlModifier, cut);
        window.close();
    }
    const double a = median(plain), b = median(cut);
    std::printf("| frame | median ms |\n|---|---|\n| the wheel, no section | %.1f |\n| the "
                "plane moved (Ctrl and the wheel) | %.1f |\n| moved / plain | %.2f |\n\n",
                a, b, b / a);
    TSectionPlane plane;
    plane.Offset = 0.1;
    std::size_t loops = 0;
    const double outlineMs = medianMs(std::max(runs, 5), [&] {
        loops = SectionOf(torus, plane).Loops.size();
        plane.Offset = -plane.Offset;
    });
    std::optional<TSectionRuns> boxes;
    const double boxesMs = medianMs(std::max(runs, 5), [&] { boxes.emplace(torus); });
    const double movedMs = medianMs(std::max(runs, 5), [&] {
        loops = SectionOf(torus, plane, 0, &*boxes).Loops.size();
        plane.Offset = -plane.Offset;
    });
    std::printf("Outline, perimeter and area of the cut across z (%zu loops): %.1f ms from every "
                "face; %.1f ms through the runs' boxes, made once in %.1f ms\n",
                loops, outlineMs, movedMs, boxesMs);
    return 0;
}

// Turning two 4M-triangle tori in one window against one model of both,
// each drag in turn, both fitted; then turning one 4M torus while the second is
// added, against turning it alone.
int severalTurns(int runs) {
    QTemporaryDir dir;
    const QString one = dir.filePath("one-8M.krv"), half = dir.filePath("half-4M.krv"),
                  other = dir.filePath("other-4M.krv");
    const std::vector<TFace> first = MakeTorus(2000, 1000);
    WriteKrvFile(half.toStdString(), first);
    // The second beside the first, as the parts of an assembly lie.
    std::vector<TFace> second = first;
    for (TFace& face : second)
        for (TFaceVertex& v : face.Vertices)
            v.Position.x += 3;
    WriteKrvFile(other.toStdString(), second);
    // The one model: both tori in one file, so that the view (fitted to
    // all, F) and the pixels are the same.
    std::vector<TFace> both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteKrvFile(one.toStdString(), both);
    both = {};
    std::printf("Turning in the main window: move to presented frame, 9 moves of 15 px a "
                "drag, %d drags each, in turns\n\n",
                runs);
    std::printf("| mode | one 8M median ms | two 4M median ms | two/one |\n|---|---|---|---|\n");
    for (const auto& [mode, name] : modes) {
        if (mode != dmSolidLit && mode != dmWireframeOverlay)
            continue;
        std::vector<double> oneMs, twoMs;
        for (int r = 0; r < runs; ++r) {
            oneMs.push_back(turnInWindow({one}, mode, 9, {}, true).Median);
            twoMs.push_back(turnInWindow({half, other}, mode, 9, {}, true).Median);
        }
        const double a = median(oneMs), b = median(twoMs);
        std::printf("| %s | %.1f | %.1f | %.2f |\n", name, a, b, b / a);
        std::fflush(stdout);
    }
    std::printf("\nTurning one 4M torus, Solid Lit, alone and while the second is added (its "
                "read starts after the first move)\n\n| | median ms | worst ms |\n|---|---|---|\n");
    std::vector<double> aloneMedian, aloneWorst, addingMedian, addingWorst;
    for (int r = 0; r < runs; ++r) {
        const TTurn alone = turnInWindow({half}, dmSolidLit, 9);
        const TTurn adding = turnInWindow({half}, dmSolidLit, 9, other);
        aloneMedian.push_back(alone.Median);
        aloneWorst.push_back(alone.Worst);
        addingMedian.push_back(adding.Median);
        addingWorst.push_back(adding.Worst);
    }
    std::printf("| alone | %.1f | %.1f |\n| while adding | %.1f | %.1f |\n", median(aloneMedian),
                median(aloneWorst), median(addingMedian), median(addingWorst));
    return 0;
}

// Frames in shares, offscreen: two 4M-triangle tori side by side against
// one model of both, framed whole, at three turns.
int severalFrames(QOpenGLContext& context, QSize viewport, int runs) {
    const std::vector<TFace> half = MakeTorus(2000, 1000);
    std::vector<TFace> moved = half;
    for (TFace& face : moved)
        for (TFaceVertex& v : face.Vertices)
            v.Position.x += 3;
    std::vector<TFace> one = half;
    one.insert(one.end(), moved.begin(), moved.end());
    const int shares = std::min(QThread::idealThreadCount(), 4);
    TSplitRenderer split(&context, shares, dmSolidLit, viewport);
    const auto indexOf = [&](std::span<const TFace> faces) {
        return BuildCornerIndex(faces, {}, 0, TSplitRenderer::BatchFacesFor(faces.size(), shares));
    };
    const std::optional<TCornerIndex> oneIndex = indexOf(one), halfIndex = indexOf(half),
                                      movedIndex = indexOf(moved);
    TScene single = FittedScene(one, viewport.width(), viewport.height());
    single.Models[0].Index = &*oneIndex;
    TScene two = single;
    two.Models[0].Faces = std::span<const TFace>(half);
    two.Models[0].Index = &*halfIndex;
    TSceneModel& other = two.Models.emplace_back();
    other.Faces = std::span<const TFace>(moved);
    other.Index = &*movedIndex;
    std::printf("Frames in %d shares, %dx%d, with glFinish, at three turns, medians of %d\n\n",
                shares, viewport.width(), viewport.height(), runs);
    std::printf("| mode | one 8M ms | two 4M ms | two/one | one 8M in order ms | two 4M in order "
                "ms |\n|---|---|---|---|---|---|\n");
    for (const auto& [mode, name] : modes) {
        single.DisplayMode = two.DisplayMode = mode;
        const auto time = [&](const TScene& scene, bool inShares) {
            const auto start = Clock::now();
            if (inShares)
                split.Render(scene);
            else
                DrawFrame(scene);
            glFinish();
            return milliseconds(Clock::now() - start);
        };
        time(single, true);
        time(two, true);
        std::vector<double> a, b, c, d;
        for (int r = 0; r < runs; ++r)
            for (const float turn : {0.0f, 40.0f, 80.0f}) {
                single.RotY = two.RotY = turn;
                a.push_back(time(single, true));
                b.push_back(time(two, true));
                c.push_back(time(single, false));
                d.push_back(time(two, false));
            }
        std::printf("| %s | %.1f | %.1f | %.2f | %.1f | %.1f |\n", name, median(a), median(b),
                    median(b) / median(a), median(c), median(d));
        std::fflush(stdout);
    }
    return 0;
}

// Turning the coloured torus against the plain one, each drag in turn.
int colourTurns(int runs) {
    QTemporaryDir dir;
    const std::string plain = dir.filePath("plain.ply").toStdString(),
                      coloured = dir.filePath("coloured.ply").toStdString();
    WriteTorusPly(plain, 1000, 500, false);
    WriteTorusPly(coloured, 1000, 500, true);
    std::printf("Turning a torus of 1,000,000 triangles in the main window, from PLY: move to "
                "presented frame, 9 moves of 15 px a drag, %d drags each, in turns\n\n",
                runs);
    std::printf("| mode | plain median ms | coloured median ms | coloured/plain | plain worst ms "
                "| coloured worst ms |\n|---|---|---|---|---|---|\n");
    for (const auto& [mode, name] : modes) {
        std::vector<double> plainMs, colouredMs;
        double plainWorst = 0, colouredWorst = 0;
        for (int r = 0; r < runs; ++r) {
            const TTurn p = turnInWindow({QString::fromStdString(plain)}, mode, 9);
            const TTurn c = turnInWindow({QString::fromStdString(coloured)}, mode, 9);
            plainMs.push_back(p.Median);
            colouredMs.push_back(c.Median);
            plainWorst = std::max(plainWorst, p.Worst);
            colouredWorst = std::max(colouredWorst, c.Worst);
        }
        const double p = median(plainMs), c = median(colouredMs);
        std::printf("| %s | %.1f | %.1f | %.2f | %.1f | %.1f |\n", name, p, c, c / p, plainWorst,
                    colouredWorst);
        std::fflush(stdout);
    }
    return 0;
}

// Picking a point (View > Measure) on a 4M-triangle torus, fitted at the
// three-quarter view: rays through a grid of the viewport's pixels, hits and
// misses both, each timed alone.
int pickTimes(int runs) {
    const std::vector<TFace> faces = MakeTorus(2000, 1000);
    const TScene scene = FittedScene(faces, 518, 339);
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> hits, misses, builds, brute;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        const TPickBoxes boxes(faces);
        builds.push_back(since(start));
        for (int gy = 1; gy < 8; ++gy)
            for (int gx = 1; gx < 8; ++gx) {
                const TRay ray = PixelRay(scene, 518.0 * gx / 8, 339.0 * gy / 8);
                start = std::chrono::steady_clock::now();
                const std::optional<TRayHit> hit = boxes.Pick(ray.Origin, ray.Direction);
                (hit ? hits : misses).push_back(since(start));
                if (gy == 4) { // the search through every face, for comparison
                    start = std::chrono::steady_clock::now();
                    const std::optional<TRayHit> all = PickFace(faces, ray.Origin, ray.Direction);
                    brute.push_back(since(start));
                    if (all.has_value() != hit.has_value() || (all && all->Face != hit->Face))
                        std::printf("different faces met!\n");
                }
            }
    }
    const auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::printf("Picking a point on a torus of %zu triangles, %u threads: rays through 7 x 7 "
                "pixels, %d times\n\n",
                faces.size(), std::thread::hardware_concurrency(), runs);
    std::printf("| rays | median ms | worst ms |\n|---|---|---|\n");
    std::printf("| hitting (%zu) | %.1f | %.1f |\n", hits.size(), median(hits), worst(hits));
    std::printf("| missing (%zu) | %.1f | %.1f |\n", misses.size(), median(misses), worst(misses));
    std::printf("| every face, no boxes (%zu) | %.1f | %.1f |\n", brute.size(), median(brute),
                worst(brute));
    std::printf("\nThe boxes, made when Measure is turned on: %.1f ms (worst %.1f)\n",
                median(builds), worst(builds));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-memory")
        return loadMemory(argv[2]);

    KeepFreedMemoryForFrames();
    TApplication::RequestSurfaceFormat();
    TApplication app(argc, argv);

    std::vector<TModel> models(std::begin(allModels), std::end(allModels));
    int runs = 5;
    bool turn = true;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == "--sizes" && i + 1 < args.size()) {
            const QStringList wanted = args[++i].split(',');
            std::erase_if(models, [&](const TModel& m) { return !wanted.contains(m.Name); });
        } else if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == "--no-turn") {
            turn = false;
        } else if (args[i] == "--colours") {
            return colourTurns(runs);
        } else if (args[i] == "--pick") {
            return pickTimes(runs);
        } else if (args[i] == "--turn" && i + 1 < args.size()) {
            // Turning any model file (a point cloud, say) in each mode.
            std::printf("Turning %s: move to presented frame, medians of %d drags\n\n| mode | "
                        "median ms | worst ms |\n|---|---|---|\n",
                        qPrintable(args[i + 1]), runs);
            for (const auto& [mode, name] : modes) {
                std::vector<double> medians, worst;
                for (int r = 0; r < runs; ++r) {
                    const TTurn drag = turnInWindow({args[i + 1]}, mode, 9);
                    medians.push_back(drag.Median);
                    worst.push_back(drag.Worst);
                }
                std::printf("| %s | %.1f | %.1f |\n", name, median(medians), median(worst));
                std::fflush(stdout);
            }
            return 0;
        } else if (args[i] == "--several") {
            return severalTurns(runs);
        } else if (args[i] == "--section") {
            return sectionTimes(runs);
        }
    }

    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) {
        std::fprintf(stderr, "krv-bench: no OpenGL context (is there a display?)\n");
        return 1;
    }
    const QSize viewport(518, 339);
    QOpenGLFramebufferObject fbo(viewport, QOpenGLFramebufferObject::CombinedDepthStencil);
    fbo.bind();
    context.functions()->glViewport(0, 0, viewport.width(), viewport.height());
    if (args.contains("--several-frames"))
        return severalFrames(context, viewport, runs);
    std::printf("OpenGL: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    std::printf("medians of %d runs; frames %dx%d with glFinish, at three turns\n\n", runs,
                viewport.width(), viewport.height());

    QTemporaryDir dir;
    std::printf("| triangles | file MB | load ms | read() ms | load/read | framing ms | index ms | "
                "distinct corners | peak after load MB | peak after index MB | model + empty MB "
                "| peak/(model+empty) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::map<std::string, std::vector<TFrames>> frames;
    std::map<std::string, QString> paths;
    for (const TModel& model : models) {
        const std::string path = dir.filePath(QString("%1.krv").arg(model.Name)).toStdString();
        paths[model.Name] = QString::fromStdString(path);
        std::vector<TFace> made = MakeTorus(model.Around, model.Across);
        if (model.Flat)
            made = FlatShaded(std::move(made));
        WriteKrvFile(path, made);
        made = {};
        const std::size_t bytes = 12 + std::size_t(2 * model.Around * model.Across) * sizeof(TFace);
        plainRead(path, bytes); // into the page cache

        const double loadMs = medianMs(runs, [&] { load(path); });
        const double readMs = medianMs(runs, [&] { plainRead(path, bytes); });
        const TFaceArray faces = load(path);
        const std::span<const TFace> span(faces.data(), std::size_t(faces.Length()));
        const double framingMs = medianMs(runs, [&] { FrameView(span); });
        std::optional<TCornerIndex> index;
        const double indexMs = medianMs(runs, [&] { index = BuildCornerIndex(span); });

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--load-memory", QString::fromStdString(path)});
        child.waitForFinished(-1);
        long before = 0, loaded = 0, indexed = 0;
        std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %ld", &before, &loaded,
                    &indexed);
        const double modelMb = double(faces.ByteSize()) / 1048576.0;
        const double baseMb = modelMb + double(before) / 1024.0;
        std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %.1f | %.1f | %zu of %zu | %.1f | %.1f | "
                    "%.1f | %.3f |\n",
                    model.Name, double(bytes) / 1048576.0, loadMs, readMs, loadMs / readMs,
                    framingMs, indexMs, index ? index->Distinct() : 0, 3 * span.size(),
                    double(loaded) / 1024.0, double(indexed) / 1024.0, baseMb,
                    double(indexed) / 1024.0 / baseMb);
        std::fflush(stdout);

        TScene scene = FramedScene(span, viewport.width(), viewport.height());
        scene.RotX = -30;
        scene.Models[0].Index = index ? &*index : nullptr;
        // The window's way on this renderer: solid frames in shares on all
        // processors, over an index in batches that make the shares.
        const int parts = std::min(QThread::idealThreadCount(), 4);
        std::unique_ptr<TSplitRenderer> split;
        std::optional<TCornerIndex> splitIndex;
        if (parts > 1) {
            split = std::make_unique<TSplitRenderer>(&context, parts);
            splitIndex =
                BuildCornerIndex(span, {}, 0, TSplitRenderer::BatchFacesFor(span.size(), parts));
            context.makeCurrent(&surface);
            fbo.bind();
        }
        const int frameRuns = faces.Length() > 2'000'000 ? std::min(runs, 3) : runs;
        for (const auto& [mode, name] : modes) {
            scene.DisplayMode = mode;
            // The three drawings take turns, so drift in the machine's speed
            // falls on all alike.
            const auto timeFrame = [&](TFaceDrawer draw) {
                const auto start = Clock::now();
                DrawFrame(scene, draw);
                glFinish();
                return milliseconds(Clock::now() - start);
            };
            TScene shared = scene;
            shared.Models[0].Index = splitIndex ? &*splitIndex : nullptr;
            const bool splits = split && split->Takes(shared);
            const auto timeSplit = [&] {
                const auto start = Clock::now();
                split->Render(shared);
                glFinish();
                return milliseconds(Clock::now() - start);
            };
            for (TFaceDrawer draw : {DrawFacesArrays, DrawFaces, DrawFacesPerVertex})
                timeFrame(draw); // warm up
            if (splits)
                timeSplit();
            std::vector<double> arrays, indexedMs, splitMs, perVertex;
            for (int i = 0; i < frameRuns; ++i)
                for (const float turnY : {0.0f, 40.0f, 80.0f}) {
                    scene.RotY = shared.RotY = turnY;
                    arrays.push_back(timeFrame(DrawFacesArrays));
                    indexedMs.push_back(timeFrame(DrawFaces));
                    if (splits)
                        splitMs.push_back(timeSplit());
                    perVertex.push_back(timeFrame(DrawFacesPerVertex));
                }
            frames[model.Name].push_back(
                {median(arrays), median(indexedMs), median(splitMs), median(perVertex)});
        }
    }

    std::printf("\n| triangles | mode | arrays ms | indexed ms | split ms | per-vertex ms | "
                "arrays/indexed | arrays/split |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const TModel& model : models)
        for (std::size_t m = 0; m < std::size(modes); ++m) {
            const TFrames& t = frames[model.Name][m];
            const QString split = t.Split > 0 ? QString::number(t.Split, 'f', 1) : "-";
            const QString ratio = t.Split > 0 ? QString::number(t.Arrays / t.Split, 'f', 2) : "-";
            std::printf("| %s | %s | %.1f | %.1f | %s | %.1f | %.2f | %s |\n", model.Name,
                        modes[m].second, t.Arrays, t.Indexed, qPrintable(split), t.PerVertex,
                        t.Arrays / t.Indexed, qPrintable(ratio));
        }
    std::fflush(stdout);

    if (turn) {
        context.doneCurrent();
        std::printf("\nTurning in the main window: move to presented frame, 9 moves of 15 px\n\n");
        std::printf("| triangles | mode | median ms | worst ms |\n|---|---|---|---|\n");
        for (const TModel& model : models)
            for (const auto& [mode, name] : modes) {
                if (model.Flat && mode != dmSolidLit)
                    continue;
                const TTurn t = turnInWindow({paths[model.Name]}, mode, 9);
                std::printf("| %s | %s | %.1f | %.1f |\n", model.Name, name, t.Median, t.Worst);
                std::fflush(stdout);
            }
    }
    return 0;
}
