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
// huge pages, so filling it costs fewer page faults. For the readers'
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
        void* p = Data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(Data_, Capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE);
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
    void resize(std::size_t count) {
        reserve(count);
        if (count > Size_ && Capacity_ * sizeof(T) != 0)
            std::memset(static_cast<void*>(Data_ + Size_), 0, (count - Size_) * sizeof(T));
        Size_ = count;
    }
    void push_back(const T& value) {
        if (Size_ == Capacity_)
            reserve(Capacity_ < 1024 ? 1024 : 2 * Capacity_);
        Data_[Size_++] = value;
    }
    void append(const T* values, std::size_t count) {
        if (Size_ + count > Capacity_)
            reserve(std::max(Size_ + count, 2 * Capacity_));
        if (count != 0)
            std::memcpy(static_cast<void*>(Data_ + Size_), values, count * sizeof(T));
        Size_ += count;
    }

private:
    T* Data_ = nullptr;
    std::size_t Size_ = 0, Capacity_ = 0;
    TMemoryCharge Charge_;
};
