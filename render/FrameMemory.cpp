#include "render/FrameMemory.h"

#include <malloc.h>

void KeepFreedMemoryForFrames() {
    // Blocks up to 32 MiB (the most the C library allows) come from the heap
    // and go back to it; up to 256 MiB of it is kept free at the top.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Every thread on the one heap: what a reading thread or one drawing a
    // share frees is then there for the others. With a heap a thread (the C
    // library's default), each keeps what its thread freed, and a 20M-point
    // cloud's viewer held 810-900 MB at its peak against 560-590 MB so.
    mallopt(M_ARENA_MAX, 1);
}
