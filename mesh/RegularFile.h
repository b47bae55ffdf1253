#pragma once

#include <filesystem>

// Opens an existing regular file for reading and returns its descriptor
// (close-on-exec). Never waits: anything but a regular file (a FIFO, a
// socket, a device, a folder) is refused before it is opened, and the open
// itself does not block, so a FIFO put in the file's place meanwhile is
// refused too. Throws std::system_error.
int OpenRegularFile(const std::filesystem::path& path);
