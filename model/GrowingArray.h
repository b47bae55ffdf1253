#pragma once

#include "model/Work.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

// An array of plain values that grows without copying: it lives in its
// own mapping, which the system moves to a larger place (mremap) rather
// than the array copying itself as std::vector does, and which is offered
// huge pages, so filling it costs fewer page faults. A large one is placed
// on a 2 MiB boundary each time: moved elsewhere, its huge pages would be
// split into small ones, and a frame that reads it sparsely (a cloud
// thinned while it turns) would wait on the processor's page tables,
// several times as long as over huge pages. For the readers'
// large arrays, whose final size a file does not tell in advance. Its
// memory counts toward the memory limit of the work that grew it.
template <class T> class TGrowingArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TGrowingArray() = default;
    TGrowingArray(TGrowingArray&& other) noexcept { swap(other); }
    TGrowingArray& operator=(TGrowingArray&& other) noexcept {
        TGrowingArray(std::move(other)).swap(*this);
        return *this;
    }
    TGrowingArray(const TGrowingArray&) = delete;
    TGrowingArray& operator=(const TGrowingArray&) = delete;
    ~TGrowingArray() {
        if (Data_ != nullptr)
            ::munmap(Data_, Capacity_ * sizeof(T));
    }
    void swap(TGrowingArray& other) noexcept {
        std::swap(Data_, other.Data_);
        std::swap(Size_, other.Size_);
        std::swap(Capacity_, other.Capacity_);
        std::swap(Held_, other.Held_);
        std::swap(Charge_, other.Charge_);
    }

    std::size_t size() const { return Size_; }
    bool empty() const { return Size_ == 0; }
    T* data() { return Data_; }
    const T* data() const { return Data_; }
    T& operator[](std::size_t i) { return Data_[i]; }
    const T& operator[](std::size_t i) const { return Data_[i]; }
    T* begin() { return Data_; }
    T* end() { return Data_ + Size_; }
    const T* begin() const { return Data_; }
    const T* end() const { return Data_ + Size_; }

    // Room for `count` values without moving. Throws std::bad_alloc, also
    // where the work's memory limit would be passed.
    void reserve(std::size_t count) {
        if (count <= Capacity_)
            return;
        const std::size_t page = 4096;
        if (count > (SIZE_MAX - page) / sizeof(T))
            throw std::bad_alloc();
        std::size_t bytes = (count * sizeof(T) + page - 1) / page * page;
        Charge_.Set(bytes);
        void* p = MAP_FAILED;
        if (Data_ == nullptr) {
            p = place(bytes, PROT_READ | PROT_WRITE);
        } else if (void* to = place(bytes, PROT_NONE); to != MAP_FAILED) {
            p = ::mremap(Data_, Capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to);
            if (p == MAP_FAILED)
                ::munmap(to, bytes);
        }
        if (p == MAP_FAILED) {
            Charge_.Set(Capacity_ * sizeof(T));
            throw std::bad_alloc();
        }
#ifdef MADV_HUGEPAGE
        ::madvise(p, bytes, MADV_HUGEPAGE); // advice only
#endif
        Data_ = static_cast<T*>(p);
        Capacity_ = bytes / sizeof(T);
    }
    // `count` values, zero where new.
    // New values are zero. Those never held before are zero already, as
    // the system maps them: they are not touched here, so the threads that
    // fill a large array are the first to touch its pages.
    void resize(std::size_t count) {
        reserve(count);
        if (const std::size_t end = std::min(count, Held_); end > Size_)
            std::memset(static_cast<void*>(Data_ + Size_), 0, (end - Size_) * sizeof(T));
        Size_ = count;
        Held_ = std::max(Held_, Size_);
    }
    void push_back(const T& value) {
        if (Size_ == Capacity_)
            reserve(Capacity_ < 1024 ? 1024 : 2 * Capacity_);
        Data_[Size_++] = value;
        Held_ = std::max(Held_, Size_);
    }
    void append(const T* values, std::size_t count) {
        if (Size_ + count > Capacity_)
            reserve(std::max(Size_ + count, 2 * Capacity_));
        if (count != 0)
            std::memcpy(static_cast<void*>(Data_ + Size_), values, count * sizeof(T));
        Size_ += count;
        Held_ = std::max(Held_, Size_);
    }

private:
    // A new mapping of `bytes` (a whole number of pages), at a multiple of
    // 2 MiB where it is that large; MAP_FAILED where there is no room.
    static void* place(std::size_t bytes, int protection) {
        constexpr std::size_t huge = std::size_t(2) << 20;
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
        if (bytes < huge || bytes > SIZE_MAX - huge)
            return ::mmap(nullptr, bytes, protection, flags, -1, 0);
        void* p = ::mmap(nullptr, bytes + huge, protection, flags, -1, 0);
        if (p == MAP_FAILED)
            return p;
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + huge - 1) & ~std::uintptr_t(huge - 1);
        if (aligned != start)
            ::munmap(p, aligned - start);
        if (const std::size_t after = start + huge - aligned; after != 0)
            ::munmap(reinterpret_cast<void*>(aligned + bytes), after);
        return reinterpret_cast<void*>(aligned);
    }

    T* Data_ = nullptr;
    std::size_t Size_ = 0, Capacity_ = 0;
    std::size_t Held_ = 0; // values ever held: past them the mapping is zero
    TMemoryCharge Charge_;
};
