/*
 * Opens a path for reading once it is shown to be a regular file, checking before the open and
 * again on the descriptor. Refusals carry DescribeFileKind's words, system failures their errno.
 */
#include "files/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string DescribeFileKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

int OpenRegularFile(const std::filesystem::path& path) {
    struct stat st;
    // Checked before opening, because opening a device can itself have effects.
    if (::stat(path.c_str(), &st) != 0)
        ThrowSystemError(errno);
    if (!S_ISREG(st.st_mode))
        throw TFileError(EINVAL, DescribeFileKind(st.st_mode));
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It
    // changes nothing for reading a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        ThrowSystemError(errno);
    // The path may have come to name something else since the stat; the descriptor stays with what
    // was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved first because close may change errno.
        const int error = errno;
        ::close(fd);
        if (!S_ISREG(st.st_mode))
            throw TFileError(EINVAL, DescribeFileKind(st.st_mode));
        ThrowSystemError(error);
    }
    return fd;
}

// Links are followed, so different names of one file give equal ids.
std::optional<TFileId> FileIdOf(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}
