#pragma once

// Starts this program again, in place, with the C library asked to back its
// heap with large pages (2 MiB, where the system gives them on request), if
// it was not asked already. The renderer's frame memory then takes a page
// fault every 2 MiB instead of every 4 KiB, which shortens krv-render's
// picture of a 1M-triangle model by a sixth (0.158 to 0.130 s). The viewer
// does not: on a virtual machine whose memory the host takes back when
// free, its window and first frame took up to twice as long so (a whole
// 2 MiB page made for each small block Qt and the GL driver touch). Call
// first thing in main, with main's own arguments; where the program cannot
// be started again, it returns and the program goes on as it is. Programs
// it starts inherit the setting.
void UseLargeHeapPages(char** argv);
