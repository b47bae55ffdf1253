#pragma once

#include <compare>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <sys/types.h>

// A file that cannot be opened, read or written, with the reason as the
// user reads it after "cannot read FILE: " ("No such file or directory",
// "it is a FIFO, not a regular file"): what() is that reason alone.
class TFileError : public std::system_error {
public:
    TFileError(int error, std::string reason)
        : std::system_error(error, std::generic_category()), Reason_(std::move(reason)) {}
    const char* what() const noexcept override { return Reason_.c_str(); }

private:
    std::string Reason_;
};

// Throws `TError` (TFileError or one of its kinds) for the errno value
// `error`, its reason the system's text for it ("No space left on device").
template <class TError = TFileError> [[noreturn]] void ThrowSystemError(int error) {
    throw TError(error, std::strerror(error));
}

// What a thing that is not a regular file is: "it is a folder, not a file",
// "it is a FIFO, not a regular file", ...
std::string DescribeFileKind(mode_t mode);

// Opens an existing regular file for reading and returns its descriptor
// (close-on-exec). Never waits: anything but a regular file (a FIFO, a
// socket, a device, a folder) is refused before it is opened, and the open
// itself does not block, so a FIFO put in the file's place meanwhile is
// refused too. Throws TFileError.
int OpenRegularFile(const std::filesystem::path& path);

// Which file a name leads to: the same file has the same id under every
// name and link.
struct TFileId {
    dev_t Device = 0;
    ino_t Inode = 0;
    auto operator<=>(const TFileId&) const = default;
};

// The id of the file `path` leads to (links followed); none when there is
// no such file.
std::optional<TFileId> FileIdOf(const std::filesystem::path& path);
