#include "formats/krv/KrvFile.h"

#include "files/RegularFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TKrvFile::TKrvFile(const std::filesystem::path& path) {
    // Only a regular file has a size to check the face count against, and
    // opening anything else could wait for good.
    Fd_ = OpenRegularFile(path);
    // Linux keeps flock() and record locks apart, so test both: an exclusive
    // flock, and a record lock that fails when any writer holds one.
    struct flock record {};
    record.l_type = F_RDLCK;
    record.l_whence = SEEK_SET;
    if (flock(Fd_, LOCK_EX | LOCK_NB) != 0 || fcntl(Fd_, F_OFD_SETLK, &record) != 0) {
        const int lockError = errno;
        Close();
        throw TFileError(lockError, "it is locked by another program");
    }
}

TKrvFile::~TKrvFile() {
    Close();
}

void TKrvFile::Close() noexcept {
    if (Fd_ >= 0)
        ::close(Fd_); // releases both locks
    Fd_ = -1;
}

namespace {

// Reads until `count` bytes have arrived or the file ends; `read(out, n,
// done)` reads up to n bytes into out, the `done` bytes before being in.
template <class Read> std::size_t readAll(void* buffer, std::size_t count, Read read) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = read(out + done, count - done, done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError(errno);
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

} // namespace

std::size_t TKrvFile::Read(void* buffer, std::size_t count) {
    return readAll(buffer, count,
                   [this](char* out, std::size_t n, std::size_t) { return ::read(Fd_, out, n); });
}

std::uint64_t TKrvFile::Remaining() const {
    struct stat st;
    if (fstat(Fd_, &st) != 0)
        ThrowSystemError(errno);
    const off_t position = lseek(Fd_, 0, SEEK_CUR);
    if (position < 0)
        ThrowSystemError(errno);
    return position < st.st_size ? std::uint64_t(st.st_size - position) : 0;
}

std::size_t TKrvFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    const off_t position = lseek(Fd_, 0, SEEK_CUR);
    if (position < 0)
        ThrowSystemError(errno);
    return readAll(buffer, count, [&](char* out, std::size_t n, std::size_t done) {
        return ::pread(Fd_, out, n, off_t(std::uint64_t(position) + offset + done));
    });
}
