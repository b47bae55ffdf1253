#pragma once

#include "files/RegularFile.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Why an output could not be written, as the user reads it after "cannot
// write FILE: " ("No space left on device", "it is a folder, not a file").
class TOutputError : public TFileError {
public:
    using TFileError::TFileError;
    // A reason of our own, for no one system error.
    explicit TOutputError(std::string reason) : TFileError(EINVAL, std::move(reason)) {}
};

// A file written whole or not at all, the way tools people trust with their
// files write them. The bytes go into an unnamed file in the destination's
// folder, which takes the destination's name only on Commit, replacing any
// file there in one step, keeping its permissions (and its owner where that
// may be set), and is made durable with its folder. Until then nothing at
// the destination changes, and a failure, a crash or the process being
// killed leaves nothing behind: the system drops an unnamed file by itself.
//
// Only a regular file is ever replaced. A destination that is a symbolic
// link to a file is written through: the file is replaced and the link
// stays. A link to no file, and a folder, FIFO, socket or device at the
// destination, are refused before anything is written (the kind again at
// Commit), and left as they are.
//
// Where unnamed files cannot be named (a file system without them, or no
// /proc), the bytes go into a hidden file of a short fixed-length name
// beside the destination instead, removed on failure (but not when the
// process is killed).
class TOutputFile {
public:
    // Checks the destination and creates the file. Throws TOutputError.
    explicit TOutputFile(std::filesystem::path destination);
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Without Commit, drops what was written.
    ~TOutputFile();

    // Appends. Throws TOutputError (a full disk: "No space left on device").
    void Write(const void* data, std::size_t size);
    void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    // Writes at `offset`, where an earlier write may have been. Throws TOutputError.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    // Makes the file durable and gives it the destination's name, replacing
    // what is there; then makes the folder durable. Throws TOutputError when
    // the file did not take the name. Once it has, a folder that cannot be
    // made durable is no failure: the reason is kept for TakeOutputWarnings.
    void Commit();
    // The same, but fails with "File exists" where something already has
    // the name, which then stays as it is.
    void CommitNew();

    // Where the bytes go: the destination with symbolic links followed.
    const std::filesystem::path& Destination() const { return Destination_; }

private:
    void commit(bool replace);

    std::filesystem::path Destination_, Temporary_; // Temporary_: the fallback's name
    int Fd_ = -1;
    std::uint64_t End_ = 0; // where Write appends
};

// The path a write to `path` reaches: symbolic links followed as far as they
// lead (the last one may name a file that does not exist yet). Throws
// TOutputError for a loop of links.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// Refuses a destination that exists but is no regular file (after following
// links), or is a link to no file: throws TOutputError saying what it is.
// An existing file is also refused where `cp` would refuse to write into it
// ("Permission denied": write-protected, or not ours to write), and where
// a replacement could not keep its owner and group. Other problems are left
// to the write.
void CheckOutputPath(const std::filesystem::path& path);

// Refuses to write `output` over `input` when both name the same file (by
// device and inode, links followed): throws TOutputError.
void CheckNotInput(const std::filesystem::path& input, const std::filesystem::path& output);

// Runs `hook` once, just before the first output of this process takes its
// name. A converting child uses it to finish replacing a pair of files even
// when its parent dies meanwhile.
void SetBeforeFirstCommit(std::function<void()> hook);

// What the user should know of outputs written, one a line (why a folder
// could not be made durable after an output took its name there, what a
// writer left out); cleared by the call.
std::vector<std::string> TakeOutputWarnings();
void AddOutputWarning(std::string warning);

// Writes all of `data` into the open file `fd` at `offset`, however many
// writes that takes. Throws TOutputError.
void WriteAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size);

// Makes the folder `folder`'s entries durable (fsync). Throws TOutputError.
void SyncFolder(const std::filesystem::path& folder);
