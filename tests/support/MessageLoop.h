#pragma once

// Running JUCE's message loop from a test's (or tool's) main thread, which
// is the message thread: timers, async updates and deferred calls run there.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// JUCE's own message-loop step (Linux): dispatches one waiting message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace MessageLoop
{
// Runs the loop until `done` holds or `timeoutMs` passed; returns done().
inline bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return done();

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

// Runs the loop for about `ms` milliseconds.
inline void runFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    runUntil ([end] { return juce::Time::getMillisecondCounter() >= end; }, ms + 1000);
}
}
