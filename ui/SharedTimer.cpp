#include "ui/SharedTimer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace
{
double nowMs() noexcept
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Frames that come later than this after the last one count as stopped.
constexpr double framesStopAfterMs = 100.0;
constexpr int frameWatchIntervalMs = 1000;
}

// One clock per interval, and the SharedTimers on it in the order they
// joined. A clock ticks on a juce::Timer of its own, or, while frames of a
// window arrive (frameArrived), on the first frame at or after its due time.
// A timer that leaves during a tick leaves a hole that the tick skips and
// fills afterwards; the clock goes once no timer is on it.
class SharedTimer::Clock final : private juce::Timer
{
public:
    static Clock& of (int intervalMs)
    {
        auto& slot = clocks()[intervalMs];

        if (slot == nullptr)
            slot.reset (new Clock (intervalMs));

        return *slot;
    }

    static Clock* find (int intervalMs) noexcept
    {
        auto& all = clocks();
        const auto found = all.find (intervalMs);
        return found != all.end() ? found->second.get() : nullptr;
    }

    static int count() noexcept { return (int) clocks().size(); }

    void add (SharedTimer& timer)
    {
        members.push_back (&timer);
    }

    void remove (SharedTimer& timer) noexcept
    {
        const auto found = std::find (members.begin(), members.end(), &timer);

        if (found == members.end())
            return;

        if (ticking)
        {
            *found = nullptr;
            holes = true;
            return;
        }

        members.erase (found);
        goIfUnused();
    }

    //==============================================================================
    // A frame of a window: the clocks leave their own timers (while frames
    // keep coming, the message thread wakes for nothing else) and tick when due.
    static void frame()
    {
        if (clocks().empty())
            return;

        auto& state = frames();
        const auto now = nowMs();
        state.last = now;

        if (! state.driving)
        {
            state.driving = true;

            for (auto& entry : clocks())
                entry.second->stopTimer();

            state.watch.startTimer (frameWatchIntervalMs);
        }

        // By interval: a tick may start a clock or end one.
        std::vector<int> intervals;
        intervals.reserve (clocks().size());

        for (const auto& entry : clocks())
            intervals.push_back (entry.first);

        for (const auto interval : intervals)
            if (auto* clock = find (interval); clock != nullptr && now + 1.0 >= clock->nextDue)
                clock->tick (now);
    }

private:
    explicit Clock (int interval) : intervalMs (interval)
    {
        nextDue = nowMs() + intervalMs;

        if (! frames().driving)
            startTimer (intervalMs);
    }

public:
    ~Clock() override { stopTimer(); }

private:
    // Whether frames drive the clocks, and the timer that notices when they
    // stop coming (a window closed or hidden) and gives every clock its own
    // timer again.
    struct Frames
    {
        struct Watch final : juce::Timer
        {
            void timerCallback() override
            {
                auto& state = frames();

                if (nowMs() - state.last <= framesStopAfterMs)
                    return;

                stopTimer();
                state.driving = false;

                for (auto& entry : clocks())
                {
                    entry.second->nextDue = nowMs() + entry.first;
                    entry.second->startTimer (entry.first);
                }
            }
        };

        bool driving = false;
        double last = 0.0;
        Watch watch;
    };

    // Kept for the whole process; a clock lives only while timers are on it,
    // and the frame watch stops with the last clock, so no timer of theirs
    // runs when JUCE shuts down.
    static std::map<int, std::unique_ptr<Clock>>& clocks()
    {
        static auto* all = new std::map<int, std::unique_ptr<Clock>>();
        return *all;
    }

    static Frames& frames()
    {
        static auto* state = new Frames();
        return *state;
    }

    void timerCallback() override
    {
        tick (nowMs());
    }

    void tick (double now)
    {
        // On schedule while frames come on time; from now after a gap.
        nextDue += intervalMs;

        if (nextDue <= now)
            nextDue = now + intervalMs;

        ticking = true;

        // Those that join during the tick wait for the next one.
        const auto n = members.size();

        for (size_t i = 0; i < n; ++i)
            if (auto* timer = members[i])
                timer->timerCallback();

        ticking = false;

        if (holes)
        {
            members.erase (std::remove (members.begin(), members.end(), nullptr), members.end());
            holes = false;
        }

        goIfUnused();
    }

    // Deletes this clock when no timer is on it; with the last clock the
    // frames stop driving.
    void goIfUnused() noexcept
    {
        if (! members.empty() || ticking)
            return;

        auto& all = clocks();
        all.erase (intervalMs);

        if (all.empty())
        {
            frames().watch.stopTimer();
            frames().driving = false;
        }
    }

    const int intervalMs;
    double nextDue = 0.0;
    std::vector<SharedTimer*> members;
    bool ticking = false;
    bool holes = false;
};

SharedTimer::~SharedTimer()
{
    stopTimer();
}

void SharedTimer::startTimer (int newIntervalMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    newIntervalMs = juce::jmax (1, newIntervalMs);

    if (newIntervalMs == intervalMs)
        return;

    stopTimer();
    Clock::of (newIntervalMs).add (*this);
    intervalMs = newIntervalMs;
}

void SharedTimer::stopTimer() noexcept
{
    if (intervalMs <= 0)
        return;

    if (auto* clock = Clock::find (intervalMs))
        clock->remove (*this);

    intervalMs = 0;
}

void SharedTimer::frameArrived()
{
    JUCE_ASSERT_MESSAGE_THREAD
    Clock::frame();
}

int SharedTimer::getNumClocks() noexcept
{
    return Clock::count();
}
