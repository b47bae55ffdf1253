#include "files/OutputFile.h"

#include "files/RandomName.h"
#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::filesystem::path folderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A hidden name in `folder` that nothing else is likely to use: of a fixed,
// short length, so it fits wherever the destination's own name fits.
std::filesystem::path sideName(const std::filesystem::path& folder) {
    return folder / (".krv" + RandomName(12) + ".tmp");
}

std::string procName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::function<void()> BeforeFirstCommit;
std::mutex WarningsLock;
std::vector<std::string> Warnings;

void beforeCommit() {
    if (auto hook = std::exchange(BeforeFirstCommit, nullptr))
        hook();
}

// Makes the folder durable after a file took its name there. The file is in
// place by then, so a failure is a warning, not a reason to undo it.
void syncFolderAfterCommit(const std::filesystem::path& folder) {
    try {
        SyncFolder(folder);
    } catch (const TOutputError& e) {
        std::lock_guard lock(WarningsLock);
        Warnings.push_back("its folder could not be synced: " + std::string(e.what()));
    }
}

bool inGroup(gid_t group) {
    if (group == ::getegid())
        return true;
    // As many as the user is in: asked first how many.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(std::max(count, 0)));
    const int n = groups.empty() ? 0 : ::getgroups(int(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(n, 0), group) !=
           groups.begin() + std::max(n, 0);
}

const char* const NotOurs = "it belongs to another user, and a new file would not keep its owner";
const char* const NotOurGroup = "it belongs to a group not ours, and a new file would not keep it";

} // namespace

void SetBeforeFirstCommit(std::function<void()> hook) {
    BeforeFirstCommit = std::move(hook);
}

void AddOutputWarning(std::string warning) {
    std::lock_guard lock(WarningsLock);
    Warnings.push_back(std::move(warning));
}

std::vector<std::string> TakeOutputWarnings() {
    std::lock_guard lock(WarningsLock);
    return std::exchange(Warnings, {});
}

void CheckNotInput(const std::filesystem::path& input, const std::filesystem::path& output) {
    struct stat in, out;
    if (::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw TOutputError("it is the input file");
}

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0)
            ThrowSystemError<TOutputError>(errno);
        target.resize(std::size_t(n));
        const std::filesystem::path next(target);
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    ThrowSystemError<TOutputError>(ELOOP);
}

void CheckOutputPath(const std::filesystem::path& path) {
    const std::filesystem::path target = FollowLinks(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw TOutputError(DescribeFileKind(st.st_mode));
        // As cp has it: a file we may not write into is not replaced either.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
            (errno == EACCES || errno == EPERM || errno == EROFS))
            ThrowSystemError<TOutputError>(errno);
        // A new file takes our owner unless we may give it the old one's.
        if (::geteuid() != 0 && st.st_uid != ::geteuid())
            throw TOutputError(NotOurs);
        if (::geteuid() != 0 && !inGroup(st.st_gid))
            throw TOutputError(NotOurGroup);
    } else if (target != path) {
        // As cp has it: a link is written through to its file, and a link
        // to no file is not written through at all.
        throw TOutputError("it is a symbolic link to no file");
    }
}

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        ThrowSystemError<TOutputError>(errno);
    // Some file systems take no fsync of a folder; there is nothing more to do.
    const int error = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    ::close(fd);
    if (error != 0)
        ThrowSystemError<TOutputError>(error);
}

TOutputFile::TOutputFile(std::filesystem::path destination)
    : Destination_(FollowLinks(destination)) {
    CheckOutputPath(Destination_);
    const std::filesystem::path folder = folderOf(Destination_);
    // Files made here get the usual permissions: 0666 less the umask.
    Fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (Fd_ >= 0 && ::access(procName(Fd_).c_str(), F_OK) == 0)
        return;
    if (Fd_ >= 0) {
        // No /proc to name it through: the named fallback serves.
        ::close(std::exchange(Fd_, -1));
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        ThrowSystemError<TOutputError>(errno);
    }
    for (int attempt = 0; Fd_ < 0 && attempt < 100; ++attempt) {
        Temporary_ = sideName(folder);
        Fd_ = ::open(Temporary_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (Fd_ < 0 && errno != EEXIST) {
            Temporary_.clear();
            ThrowSystemError<TOutputError>(errno);
        }
    }
    if (Fd_ < 0) {
        Temporary_.clear();
        ThrowSystemError<TOutputError>(EEXIST);
    }
}

TOutputFile::~TOutputFile() {
    if (Fd_ >= 0)
        ::close(Fd_);
    if (!Temporary_.empty())
        ::unlink(Temporary_.c_str());
}

void TOutputFile::Write(const void* data, std::size_t size) {
    WriteAt(End_, data, size);
}

void TOutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    WriteAllAt(Fd_, offset, data, size);
    End_ = std::max(End_, offset + size);
}

void WriteAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowSystemError<TOutputError>(n < 0 ? errno : EIO);
        bytes += n;
        size -= std::size_t(n);
        offset += std::uint64_t(n);
    }
}

void TOutputFile::Commit() {
    commit(true);
}
void TOutputFile::CommitNew() {
    commit(false);
}

void TOutputFile::commit(bool replace) {
    // What is at the destination now: only a regular file is replaced, and
    // the new one takes its owner (where we may set it) and permissions.
    struct stat old;
    const bool exists = ::lstat(Destination_.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        throw TOutputError(S_ISLNK(old.st_mode)
                               ? std::string("it became a symbolic link while it was written")
                               : DescribeFileKind(old.st_mode));
    if (exists && !replace)
        ThrowSystemError<TOutputError>(EEXIST);
    if (exists) {
        // Changing the owner clears set-user-ID bits, so it comes first.
        struct stat now;
        if (::fchown(Fd_, old.st_uid, old.st_gid) != 0 && ::fstat(Fd_, &now) == 0) {
            if (now.st_uid != old.st_uid)
                throw TOutputError(NotOurs);
            if (now.st_gid != old.st_gid && ::fchown(Fd_, uid_t(-1), old.st_gid) != 0)
                throw TOutputError(NotOurGroup);
        }
        if (::fchmod(Fd_, old.st_mode & 07777) != 0)
            ThrowSystemError<TOutputError>(errno);
    }
    if (::fsync(Fd_) != 0)
        ThrowSystemError<TOutputError>(errno);
    beforeCommit();
    const std::filesystem::path folder = folderOf(Destination_);
    if (Temporary_.empty()) {
        // Named through /proc, which needs no privilege (linkat with
        // AT_EMPTY_PATH does): straight under the destination's name where
        // nothing is there, otherwise beside it and then renamed over it.
        const std::string self = procName(Fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Destination_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            ::close(std::exchange(Fd_, -1));
            syncFolderAfterCommit(folder);
            return;
        }
        if (errno != EEXIST || !replace)
            ThrowSystemError<TOutputError>(errno);
        for (int attempt = 0; attempt < 100 && Temporary_.empty(); ++attempt) {
            const std::filesystem::path name = sideName(folder);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                Temporary_ = name;
            else if (errno != EEXIST)
                ThrowSystemError<TOutputError>(errno);
        }
        if (Temporary_.empty())
            ThrowSystemError<TOutputError>(EEXIST);
    }
    if (replace) {
        if (::rename(Temporary_.c_str(), Destination_.c_str()) != 0)
            ThrowSystemError<TOutputError>(errno); // the destructor removes the temporary
    } else if (::renameat2(AT_FDCWD, Temporary_.c_str(), AT_FDCWD, Destination_.c_str(),
                           RENAME_NOREPLACE) != 0) {
        // Where the file system cannot rename without replacing, a second
        // name fails just as well when something has taken it.
        if (errno != EINVAL || ::link(Temporary_.c_str(), Destination_.c_str()) != 0)
            ThrowSystemError<TOutputError>(errno);
        ::unlink(Temporary_.c_str());
    }
    Temporary_.clear();
    ::close(std::exchange(Fd_, -1));
    syncFolderAfterCommit(folder);
}
