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
// - drainInto(): one consumer at a time, the audio thread at the start of the
//   owning engine's block (or the owner itself while it knows the audio thread
//   is stopped, as in prepare). Applies, in ticket order, every request whose
//   push completed before the drain began; requests pushed during the drain
//   (by the apply function or by other threads) wait for the next block, so
//   one drain is bounded by the capacity.
// - Order: the requests of one thread are applied in the order it pushed
//   them; requests of different threads in the order they took their tickets.
//   A producer interrupted between taking its ticket and filling its slot
//   holds back the requests behind it until a later block: the consumer stops
//   there instead of waiting.
// - Capacity: fixed per queue (1024 by default), allocated with the queue.
//   When the ring is full, push() drops the request, returns false, counts it
//   (getNumDropped()) and asserts in debug builds. A full ring means that no
//   block has run for a long while: requests made while no audio runs wait in
//   the queue until the first block, so only a flood of over a thousand
//   changes with audio stopped reaches the limit.
template <typename Request, size_t Capacity = 1024>
class RequestQueue
{
public:
    static_assert (std::is_trivially_copyable_v<Request>, "requests are copied as plain bytes between threads");
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

    static constexpr size_t capacity = Capacity;

    RequestQueue() noexcept
    {
        for (size_t i = 0; i < Capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    RequestQueue (const RequestQueue&) = delete;
    RequestQueue& operator= (const RequestQueue&) = delete;

    // Any thread. False when the ring was full and the request was dropped.
    bool push (const Request& request) noexcept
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
            slot.sequence.store (pos + Capacity, std::memory_order_release);
            ++pos;
            dequeuePos.store (pos, std::memory_order_release);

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
    struct Slot
    {
        std::atomic<size_t> sequence { 0 };
        Request request {};
    };

    std::array<Slot, Capacity> slots;
    alignas (64) std::atomic<size_t> enqueuePos { 0 };
    alignas (64) std::atomic<size_t> dequeuePos { 0 };
    std::atomic<uint64_t> dropped { 0 };
};
