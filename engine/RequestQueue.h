#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Requests from any thread to the audio thread.
//
// Voices and the engines' runtime records are written by the audio thread
// only. Everything that another thread wants changed there (a parameter
// listener, a panel, the host's automation) is pushed as a small request
// into the owning engine's queue and applied by the engine at the start of
// its next block. One mechanism for every engine: each engine defines its own
// trivially copyable request struct (a kind and a few scalars) and owns one
// RequestQueue of it; the voice pool has its own (VoicePool::Request), which
// its engine drains right before its own queue.
//
// - push(): any thread, the audio thread included (hosts call parameter
//   listeners there). Lock-free: one compare-and-swap on the write ticket,
//   a copy into the slot, a release store of the slot's sequence number. It
//   never waits and never allocates.
// - post (key, request): the same for requests that stand for the newest
//   state of one thing (a level, a glide time, an emitter's play switch, a
//   pad's pending operations). The caller first stores that state where the
//   engine's apply function reads it (atomics of the engine), then posts:
//   while a request of the same key waits in the ring, nothing more is
//   queued, and the waiting one applies the newest state when its turn comes.
//   A key thus holds at most one slot, however often it changes while no
//   block runs, so a queue whose requests are all keyed (or bounded in number
//   by their owner) never fills: a user's change is never lost.
// - drainInto(): one consumer at a time, the audio thread at the start of the
//   owning engine's block (or the owner itself while it knows the audio thread
//   is stopped, as in prepare). Applies, in ticket order, every request whose
//   push completed before the drain began; requests pushed during the drain
//   (by the apply function or by other threads) wait for the next block, so
//   one drain is bounded by the capacity. A keyed request is released (its
//   key may be posted again) right before it is applied, so a change made
//   while it applies either is seen by it or posts it anew.
// - Order: the requests of one thread are applied in the order it pushed
//   them; requests of different threads in the order they took their tickets.
//   A keyed request keeps the place of the post that queued it: the state it
//   stands for must not depend on the order in which it is applied among the
//   others (or carry that order itself, as a pad's merged operations do).
//   A producer interrupted between taking its ticket and filling its slot
//   holds back the requests behind it until a later block: the consumer stops
//   there instead of waiting.
// - Capacity: fixed per queue (1024 by default), allocated with the queue,
//   and above the number of keys. When the ring is full, push() drops the
//   request, returns false, counts it (getNumDropped()) and asserts in debug
//   builds; the engines keep every request keyed or bounded so that this
//   cannot happen.
//
// updateAtomic() is the merge that producers of one keyed state use when a
// new request changes part of it (a compare-and-swap loop, never a wait).
template <typename T, typename Change>
T updateAtomic (std::atomic<T>& value, Change&& change) noexcept
{
    T expected = value.load (std::memory_order_relaxed);

    for (;;)
    {
        const T desired = change (expected);

        if (value.compare_exchange_weak (expected, desired, std::memory_order_acq_rel, std::memory_order_relaxed))
            return desired;
    }
}

template <typename Request, size_t Capacity = 1024, size_t NumKeys = 0>
class RequestQueue
{
public:
    static_assert (std::is_trivially_copyable_v<Request>, "requests are copied as plain bytes between threads");
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");
    static_assert (NumKeys < Capacity, "every key must find a slot");

    static constexpr size_t capacity = Capacity;
    static constexpr size_t numKeys = NumKeys;

    RequestQueue() noexcept
    {
        for (size_t i = 0; i < Capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);

        for (auto& flag : queued)
            flag.store (false, std::memory_order_relaxed);
    }

    RequestQueue (const RequestQueue&) = delete;
    RequestQueue& operator= (const RequestQueue&) = delete;

    // Any thread. False when the ring was full and the request was dropped.
    bool push (const Request& request) noexcept
    {
        return enqueue (request, noKey);
    }

    // Any thread: queues `request` unless one of the same key already waits
    // (see above). The state it stands for must be stored before the call.
    bool post (size_t key, const Request& request) noexcept
    {
        jassert (key < NumKeys);

        if (key >= NumKeys)
            return false;

        if (queued[key].exchange (true, std::memory_order_acq_rel))
            return true; // the waiting one reads the newest state

        if (enqueue (request, static_cast<uint32_t> (key)))
            return true;

        queued[key].store (false, std::memory_order_release);
        return false;
    }

    // Whether a request of `key` waits in the ring (approximate while producers run).
    bool isQueued (size_t key) const noexcept
    {
        return key < NumKeys && queued[key].load (std::memory_order_relaxed);
    }

    // The consumer (see above): calls apply (const Request&) for each pending
    // request in order and returns how many were applied.
    template <typename Apply>
    int drainInto (Apply&& apply) noexcept (noexcept (apply (std::declval<const Request&>())))
    {
        const size_t end = enqueuePos.load (std::memory_order_acquire);
        size_t pos = dequeuePos.load (std::memory_order_relaxed);
        int applied = 0;

        while (pos != end)
        {
            Slot& slot = slots[pos & (Capacity - 1)];

            if (slot.sequence.load (std::memory_order_acquire) != pos + 1)
                break; // taken but not yet filled: the rest waits for the next drain

            const Request request = slot.request;
            const uint32_t key = slot.key;
            slot.sequence.store (pos + Capacity, std::memory_order_release);
            ++pos;
            dequeuePos.store (pos, std::memory_order_release);

            if (key != noKey)
                queued[key].exchange (false, std::memory_order_acq_rel); // acquires the state posted before

            apply (request);
            ++applied;
        }

        return applied;
    }

    // Requests pushed and not yet applied (approximate while producers run).
    size_t getNumPending() const noexcept
    {
        const size_t in = enqueuePos.load (std::memory_order_relaxed);
        const size_t out = dequeuePos.load (std::memory_order_relaxed);
        return in >= out ? in - out : 0;
    }

    // How many pushes found the ring full.
    uint64_t getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    static constexpr uint32_t noKey = ~uint32_t (0);

    struct Slot
    {
        std::atomic<size_t> sequence { 0 };
        uint32_t key = noKey;
        Request request {};
    };

    bool enqueue (const Request& request, uint32_t key) noexcept
    {
        size_t pos = enqueuePos.load (std::memory_order_relaxed);

        for (;;)
        {
            Slot& slot = slots[pos & (Capacity - 1)];
            const size_t seq = slot.sequence.load (std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t> (seq) - static_cast<std::ptrdiff_t> (pos);

            if (diff == 0)
            {
                if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
                {
                    slot.request = request;
                    slot.key = key;
                    slot.sequence.store (pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (diff < 0)
            {
                dropped.fetch_add (1, std::memory_order_relaxed);
                jassertfalse; // no block has drained this queue for a long while
                return false;
            }
            else
            {
                pos = enqueuePos.load (std::memory_order_relaxed);
            }
        }
    }

    std::array<Slot, Capacity> slots;
    std::array<std::atomic<bool>, NumKeys> queued;
    alignas (64) std::atomic<size_t> enqueuePos { 0 };
    alignas (64) std::atomic<size_t> dequeuePos { 0 };
    std::atomic<uint64_t> dropped { 0 };
};
