/*
 * Carries a unit of work's stop request, time limits and memory budget to the threads that run it.
 * A thread joins by holding a TWorking, which points the thread-local CurrentWork at the work and
 * enters the thread's processor clock; memory charges and ThrowIfStopped then find the work
 * through that pointer. Stops asked from outside, by the clock watch or by a refused charge meet
 * in TState::Stop, and running code notices them when it polls. ForEachShare spreads numbered
 * shares over helper threads that join the caller's work, so their time and memory count toward
 * the same limits.
 */
#include "model/Work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace {

long long nanosecondsOf(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0)
        return 0;
    return (long long)t.tv_sec * 1'000'000'000 + t.tv_nsec;
}

// Each thread has its own, null at first: a new thread belongs to no work until a TWorking is made
// on it.
thread_local TWork* CurrentWork = nullptr;

} // namespace

struct TWork::TState {
    std::stop_source Source;
    std::optional<std::stop_callback<std::function<void()>>> Outside;
    std::atomic<TStopReason> Reason{TStopReason::None};
    std::atomic<std::uint64_t> Bytes{0};
    // A copy of Limits.Bytes that TMemoryCharge::Set can read without taking Lock; 0 means no
    // limit.
    std::atomic<std::uint64_t> ByteLimit{0};

    std::mutex Lock; // the fields below
    TWorkLimits Limits;
    long long Finished = 0; // processor time of the threads that are done with it, ns
    struct TThread {
        clockid_t Clock;
        long long Started;
    };
    std::vector<TThread> Threads;
    bool Over = false; // the work has ended: its clocks are no longer watched
    std::condition_variable_any Ended;
    bool HelpersHeld = false;
    std::condition_variable HelpersFree; // released, or their shares all taken

    // Only the first caller's reason is kept, since the exchange succeeds only from None. It is
    // stored before the stop is requested, so a thread that sees the stop finds the reason already
    // there.
    void Stop(TStopReason reason) {
        TStopReason none = TStopReason::None;
        Reason.compare_exchange_strong(none, reason);
        Source.request_stop();
    }

    // Sums over threads, so two threads busy for 3 s each count as 6 s. Takes Lock, which the
    // caller must therefore not hold.
    double ProcessorSeconds() {
        std::lock_guard guard(Lock);
        long long total = Finished;
        for (const TThread& thread : Threads)
            total += nanosecondsOf(thread.Clock) - thread.Started;
        return double(total) * 1e-9;
    }
};

TWork::TWork(TWorkLimits limits, std::stop_token outside) : State_(std::make_shared<TState>()) {
    State_->Limits = limits;
    State_->ByteLimit = limits.Bytes;
    // The callback holds a bare pointer because it lives inside the state itself: a shared one
    // would keep the state alive forever. If `outside` has already been stopped, it runs right
    // here and the work starts out stopped.
    if (outside.stop_possible())
        State_->Outside.emplace(outside, std::function<void()>([state = State_.get()] {
                                    state->Stop(TStopReason::Asked);
                                }));
    if (limits.Seconds <= 0 && limits.WallSeconds <= 0)
        return;
    // The clocks are looked at every 20 ms by a thread of their own, which
    // ends with the work.
    std::thread([state = State_] {
        const auto start = std::chrono::steady_clock::now();
        std::stop_token stopped = state->Source.get_token();
        std::unique_lock guard(state->Lock);
        while (!stopped.stop_requested() && !state->Over) {
            state->Ended.wait_for(guard, stopped, std::chrono::milliseconds(20),
                                  [&] { return state->Over; });
            if (stopped.stop_requested() || state->Over)
                break;
            const TWorkLimits now = state->Limits;
            // Released because ProcessorSeconds takes the same lock.
            guard.unlock();
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if ((now.Seconds > 0 && state->ProcessorSeconds() > now.Seconds) ||
                (now.WallSeconds > 0 && wall > now.WallSeconds))
                state->Stop(TStopReason::Time);
            guard.lock();
        }
    }).detach();
}

// The outside callback is removed before the lock is taken; removal waits for a callback running
// on another thread, so none touches the state afterwards.
TWork::~TWork() {
    // Ends the watch of the clocks: the work is over, stopped or not.
    State_->Outside.reset();
    std::lock_guard guard(State_->Lock);
    State_->Over = true;
    State_->Ended.notify_all();
}

void TWork::HoldHelpers() {
    const std::lock_guard guard(State_->Lock);
    State_->HelpersHeld = true;
}

void TWork::ReleaseHelpers() {
    {
        const std::lock_guard guard(State_->Lock);
        State_->HelpersHeld = false;
    }
    State_->HelpersFree.notify_all();
}

std::stop_token TWork::Token() const {
    return State_->Source.get_token();
}

bool TWork::StopRequested() const {
    return State_->Source.stop_requested();
}

void TWork::ThrowIfStopped() const {
    if (StopRequested())
        throw TStopped();
}

TStopReason TWork::Reason() const {
    return State_->Reason;
}

const TWorkLimits& TWork::Limits() const {
    return State_->Limits;
}

// Limits only grow, and one that is 0 (none) stays 0: 10 widened by 20 gives 20, by 5 stays 10. A
// work built without time limits therefore never gains one here, and needs no clock watch later.
void TWork::Widen(const TWorkLimits& limits) {
    std::lock_guard guard(State_->Lock);
    TWorkLimits& l = State_->Limits;
    const auto wider = [](auto now, auto wanted) { return now == 0 ? now : std::max(now, wanted); };
    l.Seconds = wider(l.Seconds, limits.Seconds);
    l.WallSeconds = wider(l.WallSeconds, limits.WallSeconds);
    l.Bytes = wider(l.Bytes, limits.Bytes);
    State_->ByteLimit = l.Bytes;
}

TWork* TWork::Current() {
    return CurrentWork;
}

TWorking::TWorking(TWork* work) : Outer_(CurrentWork) {
    CurrentWork = work;
    if (work == nullptr)
        return;
    State_ = work->State_;
    clockid_t clock;
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
        return;
    // The thread may have run long before joining; only time past this reading is charged to the
    // work.
    Started_ = nanosecondsOf(clock);
    std::lock_guard guard(State_->Lock);
    State_->Threads.push_back({clock, Started_});
}

TWorking::~TWorking() {
    CurrentWork = Outer_;
    if (!State_)
        return;
    clockid_t clock;
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
        return;
    // The entry goes under the lock while the thread still lives, so ProcessorSeconds doesn't read
    // the clock of a thread that has ended.
    std::lock_guard guard(State_->Lock);
    auto& threads = State_->Threads;
    const auto it = std::find_if(threads.begin(), threads.end(),
                                 [&](const TWork::TState::TThread& t) { return t.Clock == clock; });
    if (it != threads.end()) {
        State_->Finished += nanosecondsOf(clock) - it->Started;
        threads.erase(it);
    }
}

TMemoryCharge::TMemoryCharge(TMemoryCharge&& other) noexcept
    : State_(std::move(other.State_)), Bytes_(std::exchange(other.Bytes_, 0)) {}

TMemoryCharge& TMemoryCharge::operator=(TMemoryCharge&& other) noexcept {
    if (this != &other) {
        // Gives back what this charge held before it takes over the other's; shrinking to 0 cannot
        // throw, as noexcept requires.
        Set(0);
        State_ = std::move(other.State_);
        Bytes_ = std::exchange(other.Bytes_, 0);
    }
    return *this;
}

// The charge binds to the work current at its first nonzero size and stays with it, whichever
// thread resizes it later. With no work current, nothing is counted.
void TMemoryCharge::Set(std::size_t bytes) {
    if (!State_) {
        if (bytes == 0 || TWork::Current() == nullptr)
            return;
        State_ = TWork::Current()->State_;
    }
    TWork::TState& state = *State_;
    if (bytes > Bytes_) {
        const std::uint64_t more = bytes - Bytes_;
        // Added first and checked after, so that threads charging at once cannot each pass on an
        // old total. With a limit of 100 and 90 in use, growing from 10 to 30 makes 110: the 20
        // are taken back, the work stops, and this charge still counts 10.
        const std::uint64_t now = state.Bytes.fetch_add(more) + more;
        if (const std::uint64_t limit = state.ByteLimit; limit != 0 && now > limit) {
            state.Bytes -= more;
            state.Stop(TStopReason::Memory);
            throw std::bad_alloc();
        }
    } else {
        state.Bytes -= Bytes_ - bytes;
    }
    Bytes_ = bytes;
}

void ThrowIfStopped() {
    if (CurrentWork != nullptr && CurrentWork->StopRequested())
        throw TStopped();
}

// The processors this process may run on: fewer than the machine has
// under `taskset` or in a container limited to some of them, where more
// threads would only take turns.
static unsigned ProcessorsAllowed() {
    cpu_set_t allowed;
    // Fails, for one, where the kernel's processor mask is larger than cpu_set_t; the count used
    // instead may be 0, which ThreadsFor raises to 1.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return unsigned(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
}

// `most` bounds only the automatic choice: 12 processors with a `most` of 8 give 8, but a `wanted`
// of 12 stays 12. The processors are counted once, on the first call.
unsigned ThreadsFor(unsigned wanted, unsigned most) {
    static const unsigned processors = ProcessorsAllowed();
    return wanted != 0 ? wanted : std::clamp(processors, 1u, most);
}

void ForEachShare(std::size_t shares, unsigned threads,
                  const std::function<void(std::size_t)>& job) {
    TWork* const work = TWork::Current();
    const std::stop_token stop = work != nullptr ? work->Token() : std::stop_token();
    std::vector<std::exception_ptr> failures(shares);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> left{false}; // a share was left for a stop
    const auto takeShares = [&] {
        // The atomic counter hands each share to one thread. After a stop the rest are still
        // counted off, unrun, so that `next` reaches `shares` and held helpers can leave.
        for (std::size_t share; (share = next++) < shares;) {
            if (stop.stop_requested()) {
                left = true;
                continue;
            }
            try {
                job(share);
            } catch (...) {
                // Kept in the share's own slot, so no lock is needed; the other shares still run.
                failures[share] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        // The caller is one of these threads: 8 threads for 3 shares start 2 helpers.
        const std::size_t wanted = std::min<std::size_t>(ThreadsFor(threads), shares);
        for (std::size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back([&] {
                    const TWorking working(work);
                    if (work != nullptr) {
                        TWork::TState& state = *work->State_;
                        std::unique_lock guard(state.Lock);
                        state.HelpersFree.wait(
                            guard, [&] { return !state.HelpersHeld || next >= shares; });
                    }
                    takeShares();
                });
            } catch (const std::system_error&) {
                break; // the threads there are take its shares
            }
        }
        takeShares();
        if (work != nullptr && !helpers.empty()) {
            // Held helpers wake to find no share left. The lock orders this
            // after a helper's look at `next`.
            { const std::lock_guard guard(work->State_->Lock); }
            work->State_->HelpersFree.notify_all();
        }
    }
    // The helpers have been joined by now, so the slots are final. The failure of the
    // lowest-numbered share is the one thrown, ahead of TStopped.
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    if (left)
        throw TStopped();
}
