// krv-viewer [FILE]: the KRV Viewer; FILE, if given, is opened once the window shows.
#include "app/Application.h"
#include "app/Viewer.h"
#include "render/FrameMemory.h"

#include <fontconfig/fontconfig.h>

#include <thread>

int main(int argc, char** argv) {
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
