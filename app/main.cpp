// krv-viewer [FILE]: the KRV Viewer; FILE, if given, is opened once the window shows.
#include "Application.h"
#include "FrameMemory.h"
#include "Viewer.h"

int main(int argc, char** argv) {
    KeepFreedMemoryForFrames();
    TApplication::RequestSurfaceFormat();
    TApplication app(argc, argv); // takes Qt's own arguments out of argv
    return RunViewer();
}
