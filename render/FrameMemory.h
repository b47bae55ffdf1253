#pragma once

// Keeps memory that the OpenGL driver frees at the end of a frame for the
// next one. A software renderer allocates its frame's working memory (tens
// of megabytes for a large model) and frees it at every frame; the C
// library would hand it back to the system and take it again, zeroing every
// page anew, which costs a large model's frame more than its drawing. With
// this the peak memory is the same, it is only kept, in one heap for all
// threads. Call once at start-up, before any OpenGL context exists.
void KeepFreedMemoryForFrames();
