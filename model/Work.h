#pragma once

// Long work: reading a model, building its index, adding up what Model
// Information tells, preparing picks. One helper (ForEachShare) splits it
// over the processors; a work can be asked to stop (Cancel, closing the
// window), and it can be given limits of processor time and memory, which
// stop it too when reached (the readers have them in every program).
//
// The calling thread's work is carried into the threads ForEachShare
// starts, so that a stop request, the processor time used and the memory
// of the large arrays (TGrowingArray, TFaceArray) are the whole work's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

// What stopped a work before its end.
enum class TStopReason { None, Asked, Time, Memory };

struct TWorkLimits {
    double Seconds = 0;      // processor time of all its threads; 0: no limit
    double WallSeconds = 0;  // time on the clock, whatever it waits for; 0: no limit
    std::uint64_t Bytes = 0; // memory of its large arrays at once; 0: no limit
};

// Thrown where a work that was stopped cannot go on: what() is "stopped".
class TStopped : public std::runtime_error {
public:
    TStopped() : std::runtime_error("stopped") {}
};

class TWork {
public:
    // A work stopped when `outside` is (Cancel), or at one of `limits`.
    explicit TWork(TWorkLimits limits = {}, std::stop_token outside = {});
    ~TWork();
    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;

    // Requested once the work is asked to stop or reaches a limit.
    std::stop_token Token() const;
    bool StopRequested() const;
    // Throws TStopped where a stop is requested.
    void ThrowIfStopped() const;
    TStopReason Reason() const;

    const TWorkLimits& Limits() const;
    // Widens the limits (a file the model names is read too); never narrows them.
    void Widen(const TWorkLimits& limits);

    // While held, the threads ForEachShare starts for this work wait, and
    // the calling thread takes the shares alone; released, they take what
    // is left. A read while the window is made leaves the window a processor.
    void HoldHelpers();
    void ReleaseHelpers();

    // The work the calling thread does, or null.
    static TWork* Current();

    struct TState;

private:
    friend class TWorking;
    friend class TMemoryCharge;
    friend void ForEachShare(std::size_t, unsigned, const std::function<void(std::size_t)>&);
    std::shared_ptr<TState> State_;
};

// Makes the calling thread work for `work` (none where null) while it
// lives: its stop request, its limits, its processor time.
class TWorking {
public:
    explicit TWorking(TWork* work);
    ~TWorking();
    TWorking(const TWorking&) = delete;
    TWorking& operator=(const TWorking&) = delete;

private:
    TWork* Outer_;
    std::shared_ptr<TWork::TState> State_;
    long long Started_ = 0; // this thread's processor time when it began, in nanoseconds
};

// The memory one large array charges to the work that made it (the
// calling thread's when it grows; nothing where there is none).
class TMemoryCharge {
public:
    TMemoryCharge() = default;
    ~TMemoryCharge() { Set(0); }
    TMemoryCharge(TMemoryCharge&& other) noexcept;
    TMemoryCharge& operator=(TMemoryCharge&& other) noexcept;
    TMemoryCharge(const TMemoryCharge&) = delete;
    TMemoryCharge& operator=(const TMemoryCharge&) = delete;

    // The array now holds `bytes`. Throws std::bad_alloc where more would
    // pass the work's limit (the work is then stopped, for memory).
    void Set(std::size_t bytes);

private:
    std::shared_ptr<TWork::TState> State_;
    std::size_t Bytes_ = 0;
};

// Throws TStopped where the calling thread's work is asked to stop; cheap
// enough for every few thousand steps of a long loop.
void ThrowIfStopped();

// Runs job(share) for every share from 0 to `shares`, on up to `threads`
// threads (0: one a processor, up to 8), the calling one among them, each
// taking the next share not yet taken (the others only once the work's
// helpers are not held). Where a thread cannot be made, the
// others take its shares. A stop request of the calling thread's work is
// seen by every thread: shares not begun by then are left, and TStopped
// thrown. A share's exception is rethrown after all have ended, the one
// of the first share where several failed.
void ForEachShare(std::size_t shares, unsigned threads,
                  const std::function<void(std::size_t share)>& job);

// Threads for work that splits well: `wanted`, or one a processor (up to
// `most`) where that is 0.
unsigned ThreadsFor(unsigned wanted, unsigned most = 8);
