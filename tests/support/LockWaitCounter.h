#pragma once

#include <cstdint>

// Counts, per thread, the calls that may make the calling thread wait: for
// tests that prove a code path (the audio callback) never takes a lock it
// might wait on.
//
// Two kinds are counted:
// - spinLockEnters: juce::SpinLock::enter(), the blocking entry of JUCE's spin
//   lock (ScopedLockType). The executable is linked with
//   --wrap=_ZNK4juce8SpinLock5enterEv, so every call from code outside JUCE's
//   own juce_core translation unit is seen, whether or not it had to spin.
//   tryEnter() (ScopedTryLockType) is inline and never counted.
// - blockingCalls: the C library's blocking entry points, replaced in this
//   executable: pthread_mutex_lock (juce::CriticalSection::enter, std::mutex),
//   the timed and reader/writer locks, pthread_spin_lock, condition-variable
//   and semaphore waits (juce::WaitableEvent), sched_yield (a spinning
//   juce::SpinLock, juce::Thread::yield), the sleeps (juce::Thread::sleep) and
//   pthread_join. The try variants are not counted. Under a sanitizer, which
//   intercepts these functions itself, nothing is replaced: isCounting() is
//   then false and blockingCalls stays 0.
namespace LockWaitCounter
{
struct Counts
{
    uint64_t spinLockEnters = 0;
    uint64_t blockingCalls = 0;

    uint64_t total() const noexcept { return spinLockEnters + blockingCalls; }
    Counts operator- (const Counts& earlier) const noexcept
    {
        return { spinLockEnters - earlier.spinLockEnters, blockingCalls - earlier.blockingCalls };
    }
};

// True when both kinds are counted in this build.
bool isCounting() noexcept;

// What the calling thread has called since it started.
Counts getThreadCounts() noexcept;
}

// Adds a test failure naming `what` when the calling thread makes a call that
// may wait between construction and destruction.
class NoLockWaitGuard
{
public:
    explicit NoLockWaitGuard (const char* what) noexcept;
    ~NoLockWaitGuard();

    NoLockWaitGuard (const NoLockWaitGuard&) = delete;
    NoLockWaitGuard& operator= (const NoLockWaitGuard&) = delete;

    LockWaitCounter::Counts getCounts() const noexcept;

private:
    const char* what;
    LockWaitCounter::Counts start;
};

#define KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS()                                                    \
 do                                                                                                \
 {                                                                                                 \
  if (! LockWaitCounter::isCounting()) GTEST_SKIP() << "lock waits are not counted in this build"; \
 } while (false)
