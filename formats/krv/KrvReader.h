#pragma once

#include "model/FaceArray.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

// Something the reader can take bytes from: an open file or bytes in memory.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Reads up to `count` bytes into `buffer`; returns how many arrived, 0 at the end.
    // Throws std::system_error when reading fails.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Bytes left from the current position to the end.
    virtual std::uint64_t Remaining() const = 0;
    // Whether ReadAt serves, from several threads at once.
    virtual bool ReadsAt() const { return false; }
    // Reads up to `count` bytes that lie `offset` bytes past the current
    // position, which it leaves where it is; returns how many arrived.
    // Throws std::system_error when reading fails.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
};

// Bytes held in memory; the reader never reads past the span.
class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::span<const std::byte> bytes) : Bytes_(bytes) {}
    std::size_t Read(void* buffer, std::size_t count) override;
    std::uint64_t Remaining() const override { return Bytes_.size() - Position_; }
    std::size_t Position() const { return Position_; }
    std::span<const std::byte> Bytes() const { return Bytes_; }

private:
    std::span<const std::byte> Bytes_;
    std::size_t Position_ = 0;
};

// A file that is not a KRV model, or is cut short. The message names what
// was wrong in the format's own terms ("Invalid file format"); the viewer
// never shows it. Reason() says it for the companion programs' users ("not
// a KRV file", "cut short: 10 faces announced, 3 present").
class TKrvError : public std::runtime_error {
public:
    TKrvError(const std::string& message, std::string reason)
        : std::runtime_error(message), Reason_(std::move(reason)) {}
    const std::string& Reason() const { return Reason_; }

private:
    std::string Reason_;
};

// Reads one KRV model from `source`, in the format's order: the four magic
// bytes "KRV!" (each tested as soon as it is read), the vertex format (0 only),
// the face count, then the face records in large reads straight into the new
// array (a large model's in parts at once on several threads, where the
// source reads at offsets). Bytes after the last record are never read; no
// float is examined.
// Throws TKrvError ("Invalid file format", "Unknown vertex format", a short
// header, a count of 2^31 or more, a count the rest of the source cannot
// hold, no memory for the faces, a source that ends inside the records), or
// what the source throws. Nothing is allocated before the count has been checked.
// `threads` bounds the threads a large model is read on (0: the processors,
// up to four).
TFaceArray ReadKrv(TByteSource& source, unsigned threads = 0);
