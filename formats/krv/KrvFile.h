#pragma once

#include "formats/krv/KrvReader.h"

#include <filesystem>

// An existing file opened for reading and held without sharing: it takes a
// non-blocking exclusive lock, so a file that another program holds locked
// (for writing, or as we do) cannot be opened, and nobody locks it while we
// read. Closed by the destructor.
class TKrvFile final : public TByteSource {
public:
    // Throws TFileError (a std::system_error) when the file cannot be opened
    // or locked; never waits.
    explicit TKrvFile(const std::filesystem::path& path);
    ~TKrvFile() override;
    TKrvFile(const TKrvFile&) = delete;
    TKrvFile& operator=(const TKrvFile&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::uint64_t Remaining() const override;
    bool ReadsAt() const override { return true; }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    // Closes the file now; the destructor then does nothing.
    void Close() noexcept;

private:
    int Fd_ = -1;
};
