// krv-viewer [FILE...]: the KRV Viewer; the first FILE, if given, is opened
// once the window shows, the others added beside it.
#include "app/Application.h"
#include "app/Viewer.h"
#include "render/FrameMemory.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const char* const usage =
    "usage: krv-viewer [FILE...]\n"
    "  Opens the first FILE as File > Open does and adds the others beside it, as\n"
    "  File > Add Model does: KRV, STL, OBJ, PLY, glTF, GLB, 3MF, OFF, Collada, 3DS,\n"
    "  X3D and the asset library's formats, and XYZ, PCD and LAS point clouds.\n"
    "  Qt's own options (-platform NAME, -display DISPLAY, ...) are taken as Qt\n"
    "  takes them. A FILE whose name begins with - follows --.\n"
    "  -h, --help   show this\n"
    "  --version    print the version";

} // namespace

int main(int argc, char** argv) {
    // Help and the version are printed without a window, and so without a
    // display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return std::puts(usage), 0;
        if (std::strcmp(argv[i], "--version") == 0)
            return std::puts("krv-viewer " KRV_VERSION), 0;
    }
    // fontconfig reads its configuration and font lists on a second
    // processor while Qt starts: the window's first text needs them, and
    // Qt then finds them read.
    std::jthread fonts(FcInit);
    KeepFreedMemoryForFrames();
    TApplication::RequestSurfaceFormat();
    TApplication app(argc, argv); // takes Qt's own arguments out of argv
    fonts.join();
    return RunViewer();
}
