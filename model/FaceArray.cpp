/*
 * Keeps faces in memory mapped straight from the kernel, either anonymous zeroed pages or private
 * pages of a file. Both kinds end in the same address and mapped size, so one destructor releases
 * either, and Truncate can hand back whole pages from the tail. Moves go through swap, which keeps
 * address, sizes and memory charge together.
 */
#include "model/FaceArray.h"

#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sys/mman.h>

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;
constexpr std::size_t Page = 4096;

std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

TFaceArray::TFaceArray(std::int64_t length) {
    if (length < 0 || length > MaxLength)
        throw std::length_error("Face count out of range");
    if (length == 0)
        return;
    const std::size_t bytes = std::size_t(length) * sizeof(TFace);
    // 30000 faces take 2880000 bytes, which rounds up to 4 MiB; 6 MiB are then requested so that
    // an aligned 4 MiB lies somewhere inside.
    const bool huge = bytes >= HugePage;
    // Anonymous mappings arrive zero-filled. For a huge-page candidate map one
    // huge page more than needed and trim both ends to a 2 MiB boundary.
    const std::size_t size = huge ? roundUp(bytes, HugePage) : roundUp(bytes, Page);
    const std::size_t request = huge ? size + HugePage : size;
    // Charged before mapping, so a refusal by the limit leaves no pages to give back. The spare
    // huge page is trimmed below and not counted.
    Charge_.Set(size);
    void* p = mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        Charge_.Set(0);
        throw std::bad_alloc();
    }
    auto* base = static_cast<std::byte*>(p);
    if (huge) {
        const auto address = reinterpret_cast<std::uintptr_t>(base);
        const std::size_t head = roundUp(address, HugePage) - address;
        if (head != 0)
            munmap(base, head);
        // head is below 2 MiB, so a tail always remains: a start 0.5 MiB past a boundary gives
        // head 1.5 MiB and tail 0.5 MiB.
        if (const std::size_t tail = HugePage - head; tail != 0)
            munmap(base + head + size, tail);
        base += head;
#ifdef MADV_HUGEPAGE
        madvise(base, size, MADV_HUGEPAGE); // advice only: a refusal changes nothing
#endif
    }
    Data_ = reinterpret_cast<TFace*>(base);
    Length_ = std::int32_t(length);
    Mapped_ = size;
}

TFaceArray TFaceArray::MapFile(int fd, std::uint64_t offset, std::int32_t length) {
    TFaceArray faces;
    if (length <= 0)
        return faces;
    const std::size_t size = roundUp(std::size_t(length) * sizeof(TFace), Page);
    // Private: the faces are the file's pages until someone writes to them.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, off_t(offset));
    if (p == MAP_FAILED)
        ThrowSystemError(errno);
    faces.Data_ = static_cast<TFace*>(p);
    faces.Length_ = length;
    faces.Mapped_ = size;
    return faces;
}

TFaceArray::TFaceArray(TFaceArray&& other) noexcept {
    swap(other);
}

TFaceArray& TFaceArray::operator=(TFaceArray&& other) noexcept {
    // The temporary takes the other's mapping, then leaves with this array's old one and unmaps
    // it. Moving an array onto itself gives it back its own faces.
    TFaceArray(std::move(other)).swap(*this);
    return *this;
}

TFaceArray::~TFaceArray() {
    if (Data_ != nullptr)
        munmap(Data_, Mapped_);
}

void TFaceArray::swap(TFaceArray& other) noexcept {
    std::swap(Data_, other.Data_);
    std::swap(Length_, other.Length_);
    std::swap(Mapped_, other.Mapped_);
    std::swap(Charge_, other.Charge_);
}

void TFaceArray::Truncate(std::int32_t length) noexcept {
    if (length < 0 || length >= Length_)
        return;
    // Cutting 100 faces (three pages) to 40 keeps 3840 bytes, rounded up to one page, and unmaps
    // two.
    const std::size_t keep = roundUp(std::size_t(length) * sizeof(TFace), Page);
    if (keep < Mapped_)
        munmap(reinterpret_cast<std::byte*>(Data_) + keep, Mapped_ - keep);
    Mapped_ = std::min(keep, Mapped_);
    Charge_.Set(Mapped_);
    Length_ = length;
    // With no pages left, the null pointer keeps the destructor from unmapping again.
    if (Mapped_ == 0)
        Data_ = nullptr;
}
