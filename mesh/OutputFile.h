#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A file written whole or not at all. The bytes go into an unnamed file in
// the destination's folder, which takes the destination's name only on
// Commit, replacing any file there in one step. Until then nothing at the
// destination changes, and a failure, a crash or the process being killed
// leaves nothing behind: the system drops an unnamed file by itself.
//
// On a file system without unnamed files it falls back to a hidden
// temporary name beside the destination, removed on failure (but not when
// the process is killed).
class TOutputFile {
public:
    // Creates the unnamed file. Throws std::system_error.
    explicit TOutputFile(std::filesystem::path destination);
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    // Without Commit, drops what was written.
    ~TOutputFile();

    // Appends. Throws std::system_error (a full disk: ENOSPC).
    void Write(const void* data, std::size_t size);
    void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    // Writes at `offset`, where an earlier write may have been. Throws
    // std::system_error.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    // Flushes the file to the disk and gives it the destination's name.
    // Throws std::system_error.
    void Commit();

private:
    std::filesystem::path Destination_, Temporary_; // Temporary_: the fallback's name
    int Fd_ = -1;
    std::uint64_t End_ = 0; // where Write appends
};
