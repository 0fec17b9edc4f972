/*
 * Checks that LockWaitCounter's per-thread counts rise by the expected amount for each kind of
 * lock, try-lock, sleep and wait, that calls made on one thread never show up in another thread's
 * counts, and that NoLockWaitGuard reports a nonfatal failure naming its scope when code inside
 * that scope may wait. Every measurement takes a snapshot of the calling thread's counts, runs
 * code, takes a second snapshot and subtracts the first. Each test begins with
 * KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS.
 */
#include "tests/support/LockWaitCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using Counts = LockWaitCounter::Counts;

// Subtracting the snapshot taken before the call from the one taken after leaves only what this
// code added, so counts left by earlier calls on the thread cancel out.
Counts countsOf (const std::function<void()>& code)
{
    const auto before = LockWaitCounter::getThreadCounts();
    code();
    return LockWaitCounter::getThreadCounts() - before;
}

// What each kind of lock or wait adds to the calling thread's counts.
TEST (LockWaitCounter, CountsEveryCallThatMayWaitAndNoTry)
{
    KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS();

    juce::SpinLock spin;
    juce::CriticalSection section;
    std::mutex mutex;
    juce::WaitableEvent event;

    struct Case
    {
        const char* what;
        std::function<void()> code;
        // Expected increases per case: blocking SpinLock entries count apart from every other call
        // that may wait.
        uint64_t spinLockEnters, blockingCalls;
    };
    // Try-locks add nothing whether or not they get the lock. A SpinLock lock adds one SpinLock
    // entry, while CriticalSection, std::mutex lock, sleep and yield each add one blocking call.
    // The arithmetic case adds nothing and serves as a control.
    const Case cases[] = {
        { "SpinLock::ScopedLockType", [&] { const juce::SpinLock::ScopedLockType l (spin); }, 1, 0 },
        { "SpinLock::ScopedTryLockType", [&] { const juce::SpinLock::ScopedTryLockType l (spin); }, 0, 0 },
        { "CriticalSection::ScopedLockType", [&] { const juce::CriticalSection::ScopedLockType l (section); }, 0, 1 },
        { "CriticalSection::ScopedTryLockType", [&] { const juce::CriticalSection::ScopedTryLockType l (section); }, 0, 0 },
        { "std::mutex::lock", [&] { const std::lock_guard<std::mutex> l (mutex); }, 0, 1 },
        { "std::mutex::try_lock", [&] { if (mutex.try_lock()) mutex.unlock(); }, 0, 0 },
        { "Thread::sleep", [] { juce::Thread::sleep (1); }, 0, 1 },
        { "Thread::yield", [] { juce::Thread::yield(); }, 0, 1 },
        { "arithmetic", [] { volatile int x = 2; x = x * 3; }, 0, 0 },
    };

    // Each case is measured on its own, and the streamed name says which case failed.
    for (const auto& c : cases)
    {
        const auto counts = countsOf (c.code);
        EXPECT_EQ (counts.spinLockEnters, c.spinLockEnters) << c.what;
        EXPECT_EQ (counts.blockingCalls, c.blockingCalls) << c.what;
    }

    // A wait on an event blocks on a condition variable (a lock and a wait at least).
    EXPECT_GE (countsOf ([&] { event.wait (1); }).blockingCalls, 2u);
}

TEST (LockWaitCounter, AnotherThreadsWaitsAreItsOwn)
{
    KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS();

    juce::SpinLock spin;
    Counts inOther;
    // The spawned thread measures itself between its own two snapshots and writes inOther. The
    // join below orders that write before the reads in this thread.
    std::thread other ([&] {
        const auto before = LockWaitCounter::getThreadCounts();
        {
            const juce::SpinLock::ScopedLockType l (spin);
        }
        juce::Thread::sleep (1);
        inOther = LockWaitCounter::getThreadCounts() - before;
    });

    // This thread takes snapshots only around the join, so the other thread's SpinLock entry and
    // sleep must not appear here. Only the join itself is counted, as one blocking call.
    const auto before = LockWaitCounter::getThreadCounts();
    other.join();
    const auto here = LockWaitCounter::getThreadCounts() - before;

    EXPECT_EQ (inOther.spinLockEnters, 1u);
    EXPECT_EQ (inOther.blockingCalls, 1u);
    EXPECT_EQ (here.spinLockEnters, 0u);
    EXPECT_EQ (here.blockingCalls, 1u) << "the join itself";
}

TEST (LockWaitCounter, GuardFailsTheTestWhenItsScopeMayWait)
{
    KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS();

    juce::SpinLock spin;

    {
        // A guard over a try-lock only: its counts stay at zero and it reports no failure.
        const NoLockWaitGuard quiet ("trying only");
        const juce::SpinLock::ScopedTryLockType l (spin);
        EXPECT_EQ (quiet.getCounts().total(), 0u);
    }

    // The lock is released first and the guard is destroyed after it, reporting its failure then.
    // The failure message must contain the guard's name and the counts, here 1 SpinLock entry and
    // 0 other calls.
    EXPECT_NONFATAL_FAILURE ({
        const NoLockWaitGuard guard ("the locking code");
        const juce::SpinLock::ScopedLockType l (spin);
    },
                             "the locking code made 1 blocking juce::SpinLock entr(y/ies) and 0 other call(s) that may wait");
}
} // namespace
