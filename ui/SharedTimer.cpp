#include "ui/SharedTimer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

// One juce::Timer per interval, and the SharedTimers on it in the order they
// joined. A timer that leaves during a tick leaves a hole that the tick skips
// and fills afterwards; the clock stops and goes once no timer is on it.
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

private:
    explicit Clock (int interval) : intervalMs (interval)
    {
        startTimer (intervalMs);
    }

public:
    ~Clock() override { stopTimer(); }

private:
    // Kept for the whole process; a clock lives only while timers are on it,
    // so none is left when JUCE shuts down.
    static std::map<int, std::unique_ptr<Clock>>& clocks()
    {
        static auto* all = new std::map<int, std::unique_ptr<Clock>>();
        return *all;
    }

    void timerCallback() override
    {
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

    // Deletes this clock when no timer is on it.
    void goIfUnused() noexcept
    {
        if (members.empty() && ! ticking)
            clocks().erase (intervalMs);
    }

    const int intervalMs;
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

int SharedTimer::getNumClocks() noexcept
{
    return Clock::count();
}
