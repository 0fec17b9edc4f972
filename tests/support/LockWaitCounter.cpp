/*
 * Counts, per thread, the calls that may make a thread wait. A linker-wrapped
 * juce::SpinLock::enter raises one thread_local counter. In a glibc build without sanitizers,
 * replacements of the C library's blocking functions raise the other and then forward to the real
 * function found through dlsym(RTLD_NEXT). NoLockWaitGuard takes a snapshot of the counts when it
 * is built and subtracts it when it is destroyed. Both reads are of the calling thread's counters,
 * so a guard must be built and destroyed on the same thread.
 */
#include "tests/support/LockWaitCounter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

// Sanitizers intercept the C library's lock functions themselves: replace
// nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KOVRA_LOCK_WAIT_COUNTING 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  // Any sanitizer feature sets 0 here, so the glibc check below leaves it as it is.
  #define KOVRA_LOCK_WAIT_COUNTING 0
 #endif
#endif

#if ! defined(KOVRA_LOCK_WAIT_COUNTING) && defined(__GLIBC__)
 // Only glibc builds get the replacements; every other C library falls through to 0 below.
 #define KOVRA_LOCK_WAIT_COUNTING 1
#endif

#ifndef KOVRA_LOCK_WAIT_COUNTING
 #define KOVRA_LOCK_WAIT_COUNTING 0
#endif

namespace
{
// Being thread_local, each thread starts at zero, and calls on other threads never reach a guard's
// difference.
thread_local uint64_t threadSpinLockEnters = 0;
thread_local uint64_t threadBlockingCalls = 0;
}

bool LockWaitCounter::isCounting() noexcept
{
    // Fixed at compile time by the macro chosen above.
    return KOVRA_LOCK_WAIT_COUNTING != 0;
}

LockWaitCounter::Counts LockWaitCounter::getThreadCounts() noexcept
{
    return { threadSpinLockEnters, threadBlockingCalls };
}

// The snapshot is taken in the initialiser, so every call inside the guarded scope comes after it.
NoLockWaitGuard::NoLockWaitGuard (const char* whatIsGuarded) noexcept
    : what (whatIsGuarded), start (LockWaitCounter::getThreadCounts())
{
}

NoLockWaitGuard::~NoLockWaitGuard()
{
    // Counters on one thread only grow, so the unsigned difference cannot wrap while both reads
    // happen on that thread.
    const auto made = getCounts();
    // ADD_FAILURE is non-fatal, which suits a destructor: the failure is recorded and the test
    // goes on.
    if (made.total() != 0)
        ADD_FAILURE() << what << " made " << made.spinLockEnters << " blocking juce::SpinLock entr(y/ies) and "
                      << made.blockingCalls << " other call(s) that may wait";
}

LockWaitCounter::Counts NoLockWaitGuard::getCounts() const noexcept
{
    // A start of {2, 5} and a current value of {3, 5} give {1, 0}, whose total of 1 makes the
    // destructor fail.
    return LockWaitCounter::getThreadCounts() - start;
}

//==============================================================================
// juce::SpinLock::enter() const, wrapped by the linker (see the header). The
// member function's `this` is its only argument.
// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap gives
extern "C" void __real__ZNK4juce8SpinLock5enterEv (const void* self) noexcept;

// The entry is counted before it is forwarded, so an entry that never spins is counted as well.
extern "C" void __wrap__ZNK4juce8SpinLock5enterEv (const void* self) noexcept
{
    ++threadSpinLockEnters;
    // __real_ is the linker's name for the unwrapped JUCE function.
    __real__ZNK4juce8SpinLock5enterEv (self);
}
// NOLINTEND(bugprone-reserved-identifier)

//==============================================================================
#if KOVRA_LOCK_WAIT_COUNTING

namespace
{
// The C library's own function of that name, found once (dlsym takes no lock
// that these replacements see).
template <typename Function>
Function next (Function& cache, const char* name) noexcept
{
    // The first call fills the cache, and later calls reuse the pointer it holds.
    if (cache == nullptr)
        cache = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    return cache;
}

 // Each expansion declares its own static pointer with the exact type of the function being
 // replaced, counts the call, then forwards every argument and returns the real result.
 #define KOVRA_FORWARD(name, ...)           \
  static decltype (&::name) real = nullptr; \
  ++threadBlockingCalls;                    \
  return next (real, #name) (__VA_ARGS__)
}

extern "C"
{
    // Because the executable defines these symbols, calls from JUCE and the standard library
    // resolve here first, and RTLD_NEXT then finds the C library's own version.
    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept { KOVRA_FORWARD (pthread_mutex_lock, mutex); }
    int pthread_mutex_timedlock (pthread_mutex_t* __restrict mutex, const struct timespec* __restrict time) noexcept { KOVRA_FORWARD (pthread_mutex_timedlock, mutex, time); }
    int pthread_mutex_clocklock (pthread_mutex_t* __restrict mutex, clockid_t clock, const struct timespec* __restrict time) noexcept { KOVRA_FORWARD (pthread_mutex_clocklock, mutex, clock, time); }
    int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept { KOVRA_FORWARD (pthread_rwlock_rdlock, lock); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept { KOVRA_FORWARD (pthread_rwlock_wrlock, lock); }
    int pthread_rwlock_timedrdlock (pthread_rwlock_t* __restrict lock, const struct timespec* __restrict time) noexcept { KOVRA_FORWARD (pthread_rwlock_timedrdlock, lock, time); }
    int pthread_rwlock_timedwrlock (pthread_rwlock_t* __restrict lock, const struct timespec* __restrict time) noexcept { KOVRA_FORWARD (pthread_rwlock_timedwrlock, lock, time); }
    // The try variants are not replaced, so attempts that return at once leave the counts
    // unchanged.
    int pthread_spin_lock (pthread_spinlock_t* lock) noexcept { KOVRA_FORWARD (pthread_spin_lock, lock); }
    int pthread_cond_wait (pthread_cond_t* __restrict cond, pthread_mutex_t* __restrict mutex) { KOVRA_FORWARD (pthread_cond_wait, cond, mutex); }
    int pthread_cond_timedwait (pthread_cond_t* __restrict cond, pthread_mutex_t* __restrict mutex, const struct timespec* __restrict time) { KOVRA_FORWARD (pthread_cond_timedwait, cond, mutex, time); }
    int pthread_cond_clockwait (pthread_cond_t* __restrict cond, pthread_mutex_t* __restrict mutex, clockid_t clock, const struct timespec* __restrict time) { KOVRA_FORWARD (pthread_cond_clockwait, cond, mutex, clock, time); }
    // Joining waits until the other thread ends, so it counts as a blocking call.
    int pthread_join (pthread_t thread, void** result) { KOVRA_FORWARD (pthread_join, thread, result); }
    int sem_wait (sem_t* semaphore) { KOVRA_FORWARD (sem_wait, semaphore); }
    int sem_timedwait (sem_t* __restrict semaphore, const struct timespec* __restrict time) { KOVRA_FORWARD (sem_timedwait, semaphore, time); }
    int sem_clockwait (sem_t* __restrict semaphore, clockid_t clock, const struct timespec* __restrict time) { KOVRA_FORWARD (sem_clockwait, semaphore, clock, time); }
    int sched_yield() noexcept { KOVRA_FORWARD (sched_yield); }
    int nanosleep (const struct timespec* requested, struct timespec* remaining) { KOVRA_FORWARD (nanosleep, requested, remaining); }
    int clock_nanosleep (clockid_t clock, int flags, const struct timespec* requested, struct timespec* remaining) { KOVRA_FORWARD (clock_nanosleep, clock, flags, requested, remaining); }
    int usleep (useconds_t microseconds) { KOVRA_FORWARD (usleep, microseconds); }
}

#endif
