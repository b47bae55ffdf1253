#include "RegularFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isRegular(const struct stat& st) { return S_ISREG(st.st_mode); }

} // namespace

int OpenRegularFile(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "open");
    if (!isRegular(st))
        throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It
    // changes nothing for reading a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open");
    const int error = ::fstat(fd, &st) != 0 ? errno : isRegular(st) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "not a regular file");
    }
    return fd;
}
