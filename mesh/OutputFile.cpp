/*
 * Writes a file that appears under its destination name only when it is complete. The constructor
 * opens an unnamed file, or a hidden one where the folder has no support for that; writes go to
 * explicit offsets; Commit flushes the data and then links or renames it into place. Temporary_ is
 * non-empty while a hidden name exists, which tells the destructor what to remove.
 */
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A name beside `destination` that nothing else uses: hidden, and with a
// random part.
std::filesystem::path sideName(const std::filesystem::path& destination) {
    static std::mt19937_64 random{std::random_device{}()};
    return destination.parent_path() /
           ("." + destination.filename().string() + "." + std::to_string(random() % 1000000000) +
            ".part");
}

} // namespace

TOutputFile::TOutputFile(std::filesystem::path destination) : Destination_(std::move(destination)) {
    std::filesystem::path folder = Destination_.parent_path();
    // A bare file name has no parent path, and an empty path cannot be opened.
    if (folder.empty())
        folder = ".";
    // Files made here get the usual permissions: 0666 less the umask.
    Fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (Fd_ >= 0)
        return;
    // These three errors can mean that unnamed files are not supported here; others, such as a
    // missing folder, are final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail(errno, "cannot create a file in " + folder.string());
    for (int attempt = 0; Fd_ < 0 && attempt < 100; ++attempt) {
        Temporary_ = sideName(Destination_);
        // O_EXCL refuses a name that exists, so no other file is overwritten; the loop then tries
        // another.
        Fd_ = ::open(Temporary_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (Fd_ < 0 && errno != EEXIST)
            fail(errno, "cannot create " + Temporary_.string());
    }
    if (Fd_ < 0)
        fail(EEXIST, "cannot create a file in " + folder.string());
}

// Closing is enough to drop an unnamed file; a hidden one must be unlinked as well.
TOutputFile::~TOutputFile() {
    if (Fd_ >= 0)
        ::close(Fd_);
    if (!Temporary_.empty())
        ::unlink(Temporary_.c_str());
}

void TOutputFile::Write(const void* data, std::size_t size) { WriteAt(End_, data, size); }

void TOutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t n = ::pwrite(Fd_, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and could repeat for ever, so it is reported as EIO.
        if (n <= 0)
            fail(n < 0 ? errno : EIO, "cannot write " + Destination_.string());
        bytes += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    // Writing 8 bytes at offset 0 after 100 were appended leaves End_ at 100, so a header can be
    // filled in late without moving where Write goes on.
    End_ = std::max(End_, offset);
}

void TOutputFile::Commit() {
    // Flushed before the file gets its name, so a crash cannot leave the destination naming data
    // that never reached the disk.
    if (::fsync(Fd_) != 0)
        fail(errno, "cannot write " + Destination_.string());
    if (Temporary_.empty()) {
        // Named through /proc, which needs no privilege (linkat with
        // AT_EMPTY_PATH does). Straight under the destination's name where
        // nothing is there yet; otherwise beside it, then renamed over it.
        const std::string self = "/proc/self/fd/" + std::to_string(Fd_);
        // linkat does not replace an existing file, so EEXIST leads to the rename below. The flag
        // makes it follow the /proc link to the open file.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            ::close(std::exchange(Fd_, -1));
            return;
        }
        if (errno != EEXIST)
            fail(errno, "cannot write " + Destination_.string());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path name = sideName(Destination_);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                // Recorded at once, so the destructor removes this name if the rename fails.
                Temporary_ = name;
                break;
            }
            if (errno != EEXIST)
                fail(errno, "cannot write " + Destination_.string());
        }
        if (Temporary_.empty())
            fail(EEXIST, "cannot write " + Destination_.string());
    }
    if (::rename(Temporary_.c_str(), Destination_.c_str()) != 0)
        fail(errno, "cannot write " + Destination_.string()); // the destructor removes it
    // The name and the descriptor are both given up, leaving the destructor nothing to unlink or
    // close.
    Temporary_.clear();
    ::close(std::exchange(Fd_, -1));
}
