// krv-viewer [FILE]: the KRV Viewer; FILE, if given, is opened once the window shows.
#include "app/Application.h"
#include "app/Viewer.h"
#include "render/FrameMemory.h"

int main(int argc, char** argv) {
    KeepFreedMemoryForFrames();
    TApplication::RequestSurfaceFormat();
    TApplication app(argc, argv); // takes Qt's own arguments out of argv
    return RunViewer();
}
