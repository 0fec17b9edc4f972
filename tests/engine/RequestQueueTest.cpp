/*
 * Tests a bounded request queue that producers fill with push, or with keyed post, and a single
 * consumer empties with drainInto. drainInto calls a callback once per request, in order, and
 * returns how many it applied. The single-threaded cases pin down FIFO order, the capacity limit
 * with its dropped counter, and reuse of the ring as it wraps. They also check that push and drain
 * allocate nothing, and that a key holds at most one slot and reads the caller's newest state. The
 * two threaded cases run producers against a draining consumer and check per-producer order, the
 * per-key bound on pending requests, and that every request is either applied or counted as
 * dropped.
 */
#include "engine/RequestQueue.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A request carries who made it and its sequence number, so a test can check order per producer;
// the keyed tests reuse producer as the key index.
struct Numbered
{
    int producer = 0;
    int index = 0;
};

TEST (RequestQueue, AppliesRequestsInTheOrderTheyWereMade)
{
    RequestQueue<Numbered, 16> queue;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (queue.push ({ 0, i }));
    EXPECT_EQ (queue.getNumPending(), 10u);

    std::vector<int> applied;
    EXPECT_EQ (queue.drainInto ([&] (const Numbered& r) { applied.push_back (r.index); }), 10);
    EXPECT_EQ (applied, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (queue.getNumPending(), 0u);
    // A drain of an empty queue must apply nothing and return 0, so its callback fails the test if
    // it is ever reached.
    EXPECT_EQ (queue.drainInto ([] (const Numbered&) { FAIL(); }), 0);
}

TEST (RequestQueue, RequestsPushedWhileDrainingWaitForTheNextDrain)
{
    RequestQueue<Numbered, 16> queue;
    queue.push ({ 0, 1 });
    queue.push ({ 0, 2 });

    std::vector<int> applied;
    auto apply = [&] (const Numbered& r) {
        applied.push_back (r.index);
        // A request pushed from inside the callback is not applied in the same drain: the first
        // drain stops at the two it found, and 11 and 12 appear only after the second drain. Their
        // indices are 4 or more, so they push nothing further.
        if (r.index < 4)
            queue.push ({ 0, r.index + 10 }); // the audio thread requesting from inside a request
    };

    EXPECT_EQ (queue.drainInto (apply), 2);
    EXPECT_EQ (applied, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (queue.drainInto (apply), 2);
    EXPECT_EQ (applied, (std::vector<int> { 1, 2, 11, 12 }));
}

TEST (RequestQueue, FullQueueRefusesAndCountsUntilDrained)
{
    RequestQueue<Numbered, 8> queue;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (queue.push ({ 0, i }));

    // With capacity 8 and eight requests pending, the ninth and tenth pushes are refused, each
    // adds one to the dropped count, and pending stays at 8.
    EXPECT_FALSE (queue.push ({ 0, 8 }));
    EXPECT_FALSE (queue.push ({ 0, 9 }));
    EXPECT_EQ (queue.getNumDropped(), 2u);
    EXPECT_EQ (queue.getNumPending(), 8u);

    std::vector<int> applied;
    queue.drainInto ([&] (const Numbered& r) { applied.push_back (r.index); });
    EXPECT_EQ (applied, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 })) << "what was accepted is applied, in order";

    // Usable again, across the wrap of the ring.
    for (int round = 0; round < 5; ++round)
    {
        // After the first eight requests, five rounds of six more (38 requests in all) carry the
        // read and write positions past the end of the 8-slot ring several times, and order must
        // hold each round.
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE (queue.push ({ round, i }));
        int n = 0;
        queue.drainInto ([&] (const Numbered& r) { EXPECT_EQ (r.index, n++); });
        EXPECT_EQ (n, 6);
    }
    EXPECT_EQ (queue.getNumDropped(), 2u);
}

TEST (RequestQueue, DefaultCapacityHoldsOverAThousandRequestsWithoutABlock)
{
    RequestQueue<Numbered> queue;
    // Without a second template argument the queue has 1024 slots: 1024 pushes succeed and the
    // 1025th is refused.
    static_assert (RequestQueue<Numbered>::capacity == 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE (queue.push ({ 0, i }));
    EXPECT_FALSE (queue.push ({ 0, 1024 }));
    EXPECT_EQ (queue.drainInto ([] (const Numbered&) {}), 1024);
}

TEST (RequestQueue, PushAndDrainAllocateNothing)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    RequestQueue<Numbered, 64> queue;
    const NoAllocationGuard guard ("pushing and draining requests");
    int sum = 0;
    for (int i = 0; i < 200; ++i)
    {
        queue.push ({ 0, i });
        // Draining after every seventh push (i = 0, 7, 14, ...) keeps at most 7 requests pending,
        // far under 64, so no push is refused and the sum covers 0 to 199: 199 * 200 / 2 = 19900.
        if (i % 7 == 0)
            queue.drainInto ([&] (const Numbered& r) { sum += r.index; });
    }
    queue.drainInto ([&] (const Numbered& r) { sum += r.index; });
    EXPECT_EQ (sum, 199 * 200 / 2);
}

// Keyed requests: the state lives with the caller; a key waits at most once
// and, when applied, reads the newest state, in the place of its first post.
TEST (RequestQueue, AKeyWaitsOnceAndAppliesTheNewestState)
{
    RequestQueue<Numbered, 8, 2> queue;
    std::array<int, 2> state {};

    // 100000 posts of key 0 fit into an 8-slot ring only because a key that is already waiting is
    // not queued again, yet each post still returns true.
    for (int i = 0; i < 100000; ++i)
    {
        state[0] = i;
        ASSERT_TRUE (queue.post (0, { 0, 0 }));
    }
    ASSERT_TRUE (queue.push ({ 9, 9 }));
    state[1] = 7;
    ASSERT_TRUE (queue.post (1, { 1, 0 }));
    state[0] = -1;
    ASSERT_TRUE (queue.post (0, { 0, 0 }));
    // Three requests pending: key 0 once, the pushed {9, 9}, and key 1 once. Key 0 keeps the place
    // of its first post, so it drains ahead of {9, 9} and reads state[0] == -1, the value at apply
    // time.
    EXPECT_EQ (queue.getNumPending(), 3u);
    EXPECT_TRUE (queue.isQueued (0));

    std::vector<std::pair<int, int>> applied;
    queue.drainInto ([&] (const Numbered& r) {
        // Keyed requests (producer 0 or 1) report the caller's state at the moment they are
        // applied; the plain push reports its own index.
        applied.emplace_back (r.producer, r.producer < 2 ? state[(size_t) r.producer] : r.index);
    });
    EXPECT_EQ (applied, (std::vector<std::pair<int, int>> { { 0, -1 }, { 9, 9 }, { 1, 7 } }));
    EXPECT_FALSE (queue.isQueued (0));
    EXPECT_EQ (queue.getNumDropped(), 0u);
}

TEST (RequestQueue, AKeyPostedWhileItIsAppliedIsQueuedAgain)
{
    RequestQueue<Numbered, 8, 1> queue;
    int state = 1;
    std::vector<int> seen;
    queue.post (0, {});

    // Posting key 0 while it is being applied must queue it again, because the state changed after
    // the callback read it. The second drain sees 2, and a third drain finds nothing.
    auto apply = [&] (const Numbered&) {
        seen.push_back (state);
        if (state == 1)
        {
            state = 2; // a change made while the request applies
            queue.post (0, {});
        }
    };

    queue.drainInto (apply);
    queue.drainInto (apply);
    EXPECT_EQ (seen, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (queue.drainInto (apply), 0);
}

// Producers changing the states of a few keys as fast as they can while the
// consumer drains: the ring never holds more than one request per key, and
// once everything is drained each key has applied its final state.
TEST (RequestQueue, ConcurrentKeyedPostsNeverLoseTheNewestState)
{
    constexpr size_t keys = 4;
    RequestQueue<Numbered, 8, keys> queue;
    std::array<std::atomic<int>, keys> state {};
    std::array<int, keys> applied {};
    std::atomic<int> running { 2 };

    auto produce = [&] (size_t firstKey) {
        for (int i = 1; i <= 50000; ++i)
        {
            // Each producer alternates between two keys: even i goes to firstKey and odd i to
            // firstKey + 1. Keys 0 and 2 therefore end at 50000, and keys 1 and 3 at 49999.
            const size_t key = firstKey + (size_t) (i % 2);
            state[key].store (i, std::memory_order_relaxed);
            EXPECT_TRUE (queue.post (key, { (int) key, 0 }));
        }
        --running;
    };

    std::thread first (produce, 0);
    std::thread second (produce, 2);

    auto apply = [&] (const Numbered& r) {
        applied[(size_t) r.producer] = state[(size_t) r.producer].load (std::memory_order_relaxed);
    };

    while (running.load() > 0)
    {
        // Four keys can never have more than four requests pending, however fast the two producers
        // post.
        EXPECT_LE (queue.getNumPending(), keys);
        queue.drainInto (apply);
    }

    first.join();
    second.join();
    // A last drain after both joins applies whatever was posted after the loop's final drain, so
    // the final states are settled.
    queue.drainInto (apply);

    EXPECT_EQ (applied, (std::array<int, keys> { 50000, 49999, 50000, 49999 }));
    EXPECT_EQ (queue.getNumDropped(), 0u);
}

// Three producer threads and the consumer pushing too, with a small ring so
// that it fills: every request is either applied or counted as dropped, and
// each producer's requests arrive in the order it made them.
TEST (RequestQueue, ConcurrentProducersKeepTheirOrderAndLoseNothingUncounted)
{
    RequestQueue<Numbered, 64> queue;
    constexpr int producers = 3;
    constexpr int perProducer = 20000;
    std::atomic<int> running { producers };
    // Slot producers, which is index 3, counts the consumer's own pushes made between drains.
    std::vector<int> accepted (producers + 1, 0);
    std::vector<int> lastSeen (producers + 1, -1);
    int applied = 0;
    bool ordered = true;

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p] {
            for (int i = 0; i < perProducer; ++i)
                if (queue.push ({ p, i }))
                    ++accepted[(size_t) p];
            --running;
        });

    auto apply = [&] (const Numbered& r) {
        // Refused pushes leave gaps in a producer's indices, so order is checked as strictly
        // increasing, not consecutive.
        ordered = ordered && r.index > lastSeen[(size_t) r.producer];
        lastSeen[(size_t) r.producer] = r.index;
        ++applied;
    };

    int own = 0;
    while (running.load() > 0)
    {
        if (queue.push ({ producers, own++ }))
            ++accepted[producers];
        queue.drainInto (apply);
    }

    for (auto& t : threads)
        t.join();
    queue.drainInto (apply);

    int totalAccepted = 0;
    for (int a : accepted)
        totalAccepted += a;

    EXPECT_TRUE (ordered);
    EXPECT_EQ (applied, totalAccepted);
    // Every push attempt, 60000 from the producers plus own from the consumer (own counts
    // attempts), is either accepted or counted by getNumDropped.
    EXPECT_EQ (static_cast<uint64_t> (producers * perProducer + own - totalAccepted), queue.getNumDropped());
}
} // namespace
