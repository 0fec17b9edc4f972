/*
 * Tests that SampleReleaseQueue keeps a retired sample alive until a drain releases it, so that
 * the last reference is freed at drain time and not where it was retired. retire takes the
 * caller's pointer by reference and empties it. A null pointer is accepted but not queued. Once
 * the ring holds capacity entries, a further retirement drops the reference on the spot, returns
 * false and is counted. drain returns how many entries it released, and the last test checks that
 * no retirement goes missing when three producer threads run against one draining thread.
 */
#include "engine/SampleReleaseQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// Builds a one-channel, 16-frame sample owned by a shared pointer, so that a test can watch its
// lifetime through a weak_ptr.
SamplePtr makeSample (const char* name)
{
    auto s = std::make_shared<SampleData>();
    s->name = name;
    s->audio = std::make_unique<juce::AudioBuffer<float>> (1, 16);
    return s;
}

TEST (SampleReleaseQueue, KeepsTheLastReferenceUntilDrained)
{
    SampleReleaseQueue queue;
    SamplePtr held = makeSample ("kick");
    // The weak pointer observes the sample without keeping it alive, so its expiry shows when the
    // queue lets go of the last reference.
    std::weak_ptr<const SampleData> watch = held;

    EXPECT_TRUE (queue.retire (held));
    // retire empties the caller's pointer, leaving the queue with the only reference.
    EXPECT_EQ (held, nullptr);
    EXPECT_FALSE (watch.expired()) << "the retired sample must stay alive until a drain";
    EXPECT_EQ (queue.getNumPending(), 1u);

    EXPECT_EQ (queue.drain(), 1);
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (queue.getNumPending(), 0u);
}

TEST (SampleReleaseQueue, EmptyPointerIsNotQueued)
{
    SampleReleaseQueue queue;
    SamplePtr none;
    // An empty pointer still counts as a success, but it adds nothing pending.
    EXPECT_TRUE (queue.retire (none));
    EXPECT_EQ (queue.getNumPending(), 0u);
}

TEST (SampleReleaseQueue, FullRingReleasesInPlaceAndCountsIt)
{
    SampleReleaseQueue queue;
    auto shared = makeSample ("pad");

    // Each copy adds one reference to the same sample, so after the loop the ring holds capacity
    // references and is full.
    for (size_t i = 0; i < SampleReleaseQueue::capacity; ++i)
    {
        SamplePtr copy = shared;
        ASSERT_TRUE (queue.retire (copy));
    }

    SamplePtr last = makeSample ("extra");
    std::weak_ptr<const SampleData> watch = last;
    // With the ring full, retire returns false and releases the reference in the calling thread;
    // as its only owner, the extra sample is destroyed at once.
    EXPECT_FALSE (queue.retire (last));
    EXPECT_EQ (last, nullptr);
    EXPECT_TRUE (watch.expired()) << "a full ring drops the reference where it is";
    EXPECT_EQ (queue.getNumReleasedInPlace(), 1u);

    EXPECT_EQ (queue.drain(), static_cast<int> (SampleReleaseQueue::capacity));
    // Draining every entry leaves the test's own pointer as the sole owner.
    EXPECT_EQ (shared.use_count(), 1);

    // The ring is usable again after wrapping around.
    SamplePtr again = shared;
    EXPECT_TRUE (queue.retire (again));
    EXPECT_EQ (queue.drain(), 1);
}

TEST (SampleReleaseQueue, ConcurrentProducersAndADrainingThreadLoseNothing)
{
    SampleReleaseQueue queue;
    auto shared = makeSample ("loop");
    constexpr int perThread = 20000;
    std::atomic<bool> producing { true };
    std::atomic<int> drained { 0 };

    std::thread drainer ([&] {
        // The drainer loops until the producers finish, then drains once more to collect anything
        // retired after its last pass.
        while (producing.load())
            drained += queue.drain();
        drained += queue.drain();
    });

    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back ([&] {
            for (int i = 0; i < perThread; ++i)
            {
                SamplePtr copy = shared;
                queue.retire (copy);
            }
        });

    for (auto& p : producers)
        p.join();
    producing = false;
    drainer.join();

    const auto inPlace = static_cast<int> (queue.getNumReleasedInPlace());
    // Each of the 3 × 20000 = 60000 retirements must be either drained or counted as released in
    // place.
    EXPECT_EQ (drained.load() + inPlace, 3 * perThread);
    EXPECT_EQ (shared.use_count(), 1);
}
} // namespace
