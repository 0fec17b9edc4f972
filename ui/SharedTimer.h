#pragma once

#include <juce_events/juce_events.h>

// A message-thread timer that ticks together with every other SharedTimer of
// the same interval: all of them hang off one juce::Timer per interval, so
// the window's periodic views wake the message thread once per tick between
// them, where a juce::Timer each would wake it once per timer, each at a
// phase of its own.
//
// The calls are juce::Timer's: startTimer, stopTimer, isTimerRunning,
// getTimerInterval and timerCallback. Two differences: the first callback
// after startTimer comes at the next tick of its interval's clock (within
// one interval, never later), and startTimer on a running timer of the same
// interval leaves it on its clock. Code that needs a delay measured from the
// moment it asks uses juce::Timer or callAfterDelay.
//
// Message thread only. A timer stopped or destroyed inside any callback of
// its clock's tick is not called again; one started inside a tick is first
// called at the next tick.
class SharedTimer
{
public:
    SharedTimer() = default;
    virtual ~SharedTimer();

    SharedTimer (const SharedTimer&) = delete;
    SharedTimer& operator= (const SharedTimer&) = delete;

    virtual void timerCallback() = 0;

    // Joins the clock of `intervalMs` (at least 1), leaving any other clock.
    void startTimer (int intervalMs);

    void stopTimer() noexcept;

    bool isTimerRunning() const noexcept { return intervalMs > 0; }
    int getTimerInterval() const noexcept { return intervalMs; }

    // A frame of a window on screen (the editor calls it at every vertical
    // blank of its display). While frames keep coming, the clocks tick on the
    // first frame at or after they are due instead of on timers of their own,
    // so that the message thread wakes for the frames only; at 60 Hz, ticks
    // of 16, 33, 50 and 100 ms fall on every first, second, third and sixth
    // frame. When frames stop for a while (the window closed or hidden), the
    // clocks take timers of their own again.
    static void frameArrived();

    // The clocks that run now, for tests.
    static int getNumClocks() noexcept;

private:
    class Clock;
    int intervalMs = 0;
};
