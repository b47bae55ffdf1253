#include "render/FrameMemory.h"

#include <malloc.h>

void KeepFreedMemoryForFrames() {
    // Blocks up to 32 MiB (the most the C library allows) come from the heap
    // and go back to it; up to 256 MiB of it is kept free at the top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}
