#pragma once

// Keeps memory that the OpenGL driver frees at the end of a frame for the
// next one. A software renderer allocates its frame's working memory (tens
// of megabytes for a large model) and frees it at every frame; the C
// library would hand it back to the system and take it again, zeroing every
// page anew, which costs a large model's frame more than its drawing. With
// this the peak memory is the same, it is only kept. Call once at start-up,
// before any OpenGL context exists.
void KeepFreedMemoryForFrames();

// Starts this program again, in place, with the C library asked to back its
// heap with large pages (2 MiB, where the system gives them on request), if
// it was not asked already. A large model's arrays and the renderer's frame
// memory then take a page fault every 2 MiB instead of every 4 KiB, which
// shortens a large model's first picture by a fifth. Call first thing in
// main, with main's own arguments; where the program cannot be started
// again, it returns and the program goes on as it is.
void UseLargeHeapPages(char** argv);
