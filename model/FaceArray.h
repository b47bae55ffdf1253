#pragma once

#include "model/Face.h"
#include "model/Work.h"

#include <cstddef>
#include <cstdint>

// The model's triangles: a zero-filled array of at most 2147483647 faces.
// Large arrays are aligned to 2 MiB and offered to the kernel for huge pages,
// which makes first touch of a freshly allocated model (the load) several
// times cheaper. Its memory counts toward the memory limit of the work
// that made it (model/Work.h). Move-only: a model is never copied.
class TFaceArray {
public:
    static constexpr std::int64_t MaxLength = INT32_MAX;

    TFaceArray() noexcept = default;
    // Allocates `length` zeroed faces. Throws std::bad_alloc when the memory
    // cannot be had or would pass the work's memory limit, std::length_error when length is
    // negative or above MaxLength.
    explicit TFaceArray(std::int64_t length);
    // `length` faces mapped from the file open as `fd`, from `offset` (a
    // multiple of the page size) on, in place: no copy is made, and the
    // file may be closed afterwards. Throws TFileError.
    static TFaceArray MapFile(int fd, std::uint64_t offset, std::int32_t length);
    TFaceArray(TFaceArray&& other) noexcept;
    TFaceArray& operator=(TFaceArray&& other) noexcept;
    TFaceArray(const TFaceArray&) = delete;
    TFaceArray& operator=(const TFaceArray&) = delete;
    ~TFaceArray();

    void swap(TFaceArray& other) noexcept;
    // Drops the faces from `length` on (0 <= length <= Length()), and their memory.
    void Truncate(std::int32_t length) noexcept;

    std::int32_t Length() const noexcept { return Length_; }
    bool empty() const noexcept { return Length_ == 0; }
    std::size_t ByteSize() const noexcept { return std::size_t(Length_) * sizeof(TFace); }

    TFace* data() noexcept { return Data_; }
    const TFace* data() const noexcept { return Data_; }
    TFace& operator[](std::int32_t i) noexcept { return Data_[i]; }
    const TFace& operator[](std::int32_t i) const noexcept { return Data_[i]; }
    TFace* begin() noexcept { return Data_; }
    TFace* end() noexcept { return Data_ + Length_; }
    const TFace* begin() const noexcept { return Data_; }
    const TFace* end() const noexcept { return Data_ + Length_; }

private:
    TFace* Data_ = nullptr;
    std::int32_t Length_ = 0;
    std::size_t Mapped_ = 0; // bytes of the mapping that holds Data_
    TMemoryCharge Charge_;
};
