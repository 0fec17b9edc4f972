// The shared clocks behind the window's periodic views: timers of one
// interval are called in one message of the message loop however far apart
// they started, a timer that leaves during a tick is never called again, and
// a clock goes once no timer is on it.

#include "EditorTestSupport.h"

#include "ui/SharedTimer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace KovraUiTest;

namespace
{
struct Probe : SharedTimer
{
    std::function<void()> onTick;
    int calls = 0;

    void timerCallback() override
    {
        ++calls;

        if (onTick)
            onTick();
    }
};
}

TEST (SharedTimer, TimersOfOneIntervalTickInOneMessage)
{
    const auto clocksBefore = SharedTimer::getNumClocks();
    Probe first, second;

    // The first posts a message at every tick. Both are called in one
    // message when the second never sees this tick's post already run.
    int postedRuns = 0, secondSawAPostedRun = 0;
    first.onTick = [&] { juce::MessageManager::callAsync ([&] { ++postedRuns; }); };
    second.onTick = [&] { secondSawAPostedRun += postedRuns != first.calls - 1 ? 1 : 0; };

    // Started 12 ms apart: as juce::Timers they would fire in separate
    // messages, and the first's post would run between them.
    first.startTimer (25);
    pumpFor (12);
    second.startTimer (25);
    EXPECT_EQ (SharedTimer::getNumClocks(), clocksBefore + 1);

    ASSERT_TRUE (pumpUntil ([&] { return second.calls >= 10; }));
    first.stopTimer();
    second.stopTimer();
    dispatchPendingMessages();

    EXPECT_EQ (secondSawAPostedRun, 0) << "the second timer ran in a later message than the first";
    EXPECT_EQ (SharedTimer::getNumClocks(), clocksBefore) << "the clock goes with its last timer";
}

TEST (SharedTimer, ATimerStoppedOrDestroyedDuringATickIsNotCalledAgain)
{
    // Each case: the first timer's callback does something to the others.
    enum class Action
    {
        stopNext,
        destroyNext,
        destroyItself,
        restartNextAtAnotherInterval,
        startANewOne
    };

    for (const auto action : { Action::stopNext, Action::destroyNext, Action::destroyItself,
                               Action::restartNextAtAnotherInterval, Action::startANewOne })
    {
        SCOPED_TRACE ((int) action);
        auto first = std::make_unique<Probe>();
        auto next = std::make_unique<Probe>();
        Probe last, late;
        int lateCallsAtItsStart = -1;

        first->startTimer (10);
        next->startTimer (10);
        last.startTimer (10);

        first->onTick = [&] {
            switch (action)
            {
                case Action::stopNext: next->stopTimer(); break;
                case Action::destroyNext: next.reset(); break;
                case Action::destroyItself: first.reset(); break;
                case Action::restartNextAtAnotherInterval: next->startTimer (1000); break;
                case Action::startANewOne:
                    late.startTimer (10);
                    lateCallsAtItsStart = late.calls;
                    break;
            }
        };

        ASSERT_TRUE (pumpUntil ([&] { return last.calls >= 1; }));
        const auto lastCallsAtTheTick = last.calls;

        if (first != nullptr)
            first->onTick = nullptr;

        ASSERT_TRUE (pumpUntil ([&] { return last.calls >= lastCallsAtTheTick + 3; }));

        const bool nextLeft = action == Action::stopNext || action == Action::restartNextAtAnotherInterval;

        if (nextLeft)
        {
            EXPECT_EQ (next->calls, 0) << "called after it left";
        }

        if (action == Action::startANewOne)
        {
            EXPECT_EQ (lateCallsAtItsStart, 0);
            EXPECT_GE (late.calls, 2) << "a timer started during a tick runs from the next one";
        }
    }
}

// While a window's frames come, the clocks tick inside them and not on timers
// of their own; when the frames stop, the clocks go on by themselves.
TEST (SharedTimer, FramesDriveTheClocksWhileTheyComeAndTimersAfterThey)
{
    struct FrameSource : juce::Timer
    {
        bool inFrame = false;

        void timerCallback() override
        {
            inFrame = true;
            SharedTimer::frameArrived();
            inFrame = false;
        }
    } frames;

    Probe probe;
    int outsideFrames = 0;
    probe.onTick = [&] { outsideFrames += frames.inFrame ? 0 : 1; };
    probe.startTimer (33);
    frames.startTimer (16);

    // The first frame takes the clock over.
    ASSERT_TRUE (pumpUntil ([&] { return probe.calls >= 2; }));
    outsideFrames = 0;
    const auto callsWithFrames = probe.calls;
    ASSERT_TRUE (pumpUntil ([&] { return probe.calls >= callsWithFrames + 6; }));
    EXPECT_EQ (outsideFrames, 0);

    frames.stopTimer();
    const auto callsWithoutFrames = probe.calls;
    EXPECT_TRUE (pumpUntil ([&] { return probe.calls >= callsWithoutFrames + 3; }, 3000));
    probe.stopTimer();
}
