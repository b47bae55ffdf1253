// krv-bench: what large models cost the viewer. For tori of about 100k, 1M
// and 4M triangles it measures loading against a plain read() of the same
// file, framing, a full frame in each display mode against per-vertex
// drawing, and peak memory after a load. Needs a display (or xvfb-run).
//
//   krv-bench [--sizes 100k,1M,4M] [--runs N]
#include "CornerIndex.h"
#include "FaceArray.h"
#include "FrameRenderer.h"
#include "KrvFile.h"
#include "KrvReader.h"
#include "KrvWriter.h"
#include "SampleModels.h"
#include "SurfaceFormat.h"
#include "ViewFraming.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

// The median time of `runs` calls of `work`, in milliseconds.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(milliseconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

// Run in a child process of its own: the resident memory before and at its
// peak after a load, in kB.
int loadMemory(const char* path) {
    const long before = statusKb("VmRSS");
    const TFaceArray faces = load(path);
    std::printf("%ld %ld %d\n", before, statusKb("VmHWM"), faces.Length());
    return 0;
}

struct TSize {
    const char* Name;
    int Around, Across; // 2 x Around x Across triangles
};

const TSize allSizes[] = {{"100k", 250, 200}, {"1M", 1000, 500}, {"4M", 2000, 1000}, {"1Mb", 1000, 500}};

struct TFrameTimes {
    double Arrays, PerVertex;
};

const std::pair<TDisplayMode, const char*> modes[] = {{dmSolidLit, "solid lit"},
                                                      {dmSolidUnlit, "solid unlit"},
                                                      {dmWireframe, "wireframe"},
                                                      {dmWireframeOverlay, "overlay"}};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-memory")
        return loadMemory(argv[2]);

    QSurfaceFormat::setDefaultFormat(ViewportSurfaceFormat());
    QGuiApplication app(argc, argv);

    std::vector<TSize> sizes(std::begin(allSizes), std::end(allSizes));
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sizes") {
            const QStringList wanted = args[i + 1].split(',');
            std::erase_if(sizes, [&](const TSize& s) { return !wanted.contains(s.Name); });
        } else if (args[i] == "--runs") {
            runs = std::max(1, args[i + 1].toInt());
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
    std::printf("OpenGL: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    std::printf("median of %d runs; frames %dx%d with glFinish\n\n", runs, viewport.width(),
                viewport.height());

    QTemporaryDir dir;
    std::printf("| triangles | file MB | load ms | read() ms | load/read | framing ms | "
                "peak RSS MB | model + empty MB | peak/(model+empty) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::map<std::string, std::vector<TFrameTimes>> frames;
    for (const TSize& size : sizes) {
        const std::string path = dir.filePath(QString("torus-%1.krv").arg(size.Name)).toStdString();
        WriteKrvFile(path, MakeTorus(size.Around, size.Across));
        const std::size_t bytes = 12 + std::size_t(2 * size.Around * size.Across) * sizeof(TFace);
        plainRead(path, bytes); // into the page cache

        const double loadMs = medianMs(runs, [&] { load(path); });
        const double readMs = medianMs(runs, [&] { plainRead(path, bytes); });
        const TFaceArray faces = load(path);
        const std::span<const TFace> span(faces.data(), std::size_t(faces.Length()));
        const double framingMs = medianMs(runs, [&] { FrameView(span); });

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--load-memory", QString::fromStdString(path)});
        child.waitForFinished(-1);
        long before = 0, peak = 0;
        int length = 0;
        std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %d", &before, &peak,
                    &length);
        const double modelMb = double(faces.Length()) * sizeof(TFace) / 1048576.0;
        std::printf("| %d | %.1f | %.1f | %.1f | %.2f | %.1f | %.1f | %.1f | %.3f |\n",
                    faces.Length(), double(bytes) / 1048576.0, loadMs, readMs, loadMs / readMs,
                    framingMs, double(peak) / 1024.0, modelMb + double(before) / 1024.0,
                    double(peak) / 1024.0 / (modelMb + double(before) / 1024.0));
        std::fflush(stdout);

        TScene scene = FramedScene(span, viewport.width(), viewport.height());
        scene.RotX = -30;
        const auto t0 = Clock::now();
        auto index = BuildCornerIndex(span);
        std::printf("index %.1f ms, distinct %zu of %zu\n", milliseconds(Clock::now() - t0), index->Distinct(), 3 * span.size());
        scene.Index = &*index;
        const int frameRuns = faces.Length() > 2'000'000 ? std::min(runs, 3) : runs;
        for (const auto& [mode, name] : modes) {
            scene.DisplayMode = mode;
            // Frames of the two ways alternate, so drift in the machine's
            // speed falls on both alike.
            const auto timeFrame = [&](TFaceDrawer draw) {
                const auto start = Clock::now();
                RenderScene(scene, draw);
                glFinish();
                return milliseconds(Clock::now() - start);
            };
            timeFrame(DrawFaces); // warm up
            timeFrame(DrawFacesArrays);
            std::vector<double> arrays, perVertex;
            for (int i = 0; i < frameRuns; ++i) {
                perVertex.push_back(timeFrame(DrawFaces));
                arrays.push_back(timeFrame(DrawFacesArrays));
            }
            const auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            frames[size.Name].push_back({median(arrays), median(perVertex)});
        }
    }

    std::printf("\n| triangles | mode | frame ms | per-vertex ms | per-vertex/frame |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const TSize& size : sizes)
        for (std::size_t m = 0; m < std::size(modes); ++m) {
            const TFrameTimes& t = frames[size.Name][m];
            std::printf("| %s | %s | %.1f | %.1f | %.2f |\n", size.Name, modes[m].second,
                        t.Arrays, t.PerVertex, t.PerVertex / t.Arrays);
        }
    return 0;
}
