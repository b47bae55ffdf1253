#pragma once

// Starts this program again, in place, with the C library asked to back its
// heap with large pages (2 MiB, where the system gives them on request), if
// it was not asked already. A large model's arrays and the renderer's frame
// memory then take a page fault every 2 MiB instead of every 4 KiB, which
// shortens a large model's first picture by a fifth and its frames a
// little. Call first thing in main, with main's own arguments; where the
// program cannot be started again, it returns and the program goes on as
// it is. Programs it starts inherit the setting.
void UseLargeHeapPages(char** argv);
