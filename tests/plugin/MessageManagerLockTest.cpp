#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Hosts and JUCE's plug-in wrappers take the message manager's lock from
// threads of their own (a VST3 host for every parameter text it reads). The
// build compiles JUCE's message manager from a mended copy: Debian's lets the
// message thread signal the lock's event after the taking thread has already
// destroyed the lock, which hangs or aborts the process now and then.
#if ! defined(KOVRA_JUCE_MESSAGE_LOCK_MENDED)
 #error "juce_events must be compiled from the mended copy (cmake/MendJUCE.cmake)"
#endif

namespace
{
// Each lock lives in a frame of its own that the next call overwrites, as the
// frames of a host's calls do.
[[gnu::noinline]] void takeTheLockOnce()
{
    const juce::MessageManagerLock lock;
    ASSERT_TRUE (lock.lockWasGained());
}

[[gnu::noinline]] void overwriteTheStack()
{
    volatile unsigned char bytes[512];

    for (auto& byte : bytes)
        byte = 0xff;
}

// With Debian's lock this hangs or aborts within a few hundred thousand locks
// on a loaded machine; the mended one never does.
TEST (MessageManagerLock, ConcurrentLocksFromAnotherThreadWhileTheMessageThreadDispatches)
{
    juce::MessageManager::getInstance();
    constexpr int numLocks = 20000;
    std::atomic<int> taken { 0 };
    std::atomic<bool> done { false };

    std::thread host ([&] {
        for (int i = 0; i < numLocks; ++i)
        {
            takeTheLockOnce();
            overwriteTheStack();
            taken = i + 1;
        }

        done = true;
        juce::MessageManager::callAsync ([] {});
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 120000;

    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::dispatchNextMessageOnSystemQueue (false);

    if (! done)
    {
        // The other thread cannot be joined or left behind: a stuck lock ends the run.
        std::fprintf (stderr, "the other thread is stuck after %d locks\n", taken.load());
        std::abort();
    }

    host.join();
    EXPECT_EQ (taken.load(), numLocks);
}
}
