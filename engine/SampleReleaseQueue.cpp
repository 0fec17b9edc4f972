/*
 * A bounded lock-free ring where each slot's sequence number says whose turn it is: free for a
 * producer when it equals the position, filled for a consumer when it equals position + 1.
 * retire() claims a position by compare-exchange, moves the pointer in and publishes; tryPop()
 * claims, moves it out and frees the slot for the next lap. drain() pops until empty, dropping
 * each reference on its calling thread.
 */
#include "engine/SampleReleaseQueue.h"

// The mask pos & (capacity - 1) equals pos % capacity only for a power of two, e.g. pos 4097 maps
// to slot 1.
static_assert ((SampleReleaseQueue::capacity & (SampleReleaseQueue::capacity - 1)) == 0,
               "the ring's capacity must be a power of two");

SampleReleaseQueue::SampleReleaseQueue()
{
    // Slot i starts at sequence i, so on the first lap it is free exactly when enqueuePos reaches
    // i.
    for (size_t i = 0; i < capacity; ++i)
        slots[i].sequence.store (i, std::memory_order_relaxed);
}

SampleReleaseQueue::~SampleReleaseQueue()
{
    drain();
}

SampleReleaseQueue& SampleReleaseQueue::getInstance()
{
    static SampleReleaseQueue queue;
    return queue;
}

bool SampleReleaseQueue::retire (SamplePtr& sample) noexcept
{
    if (sample == nullptr)
        return true;

    size_t pos = enqueuePos.load (std::memory_order_relaxed);

    for (;;)
    {
        Slot& slot = slots[pos & (capacity - 1)];
        const size_t seq = slot.sequence.load (std::memory_order_acquire);
        // Zero: free at this position; negative: still holds a sample from the previous lap
        // (full); positive: another producer took pos.
        const auto diff = static_cast<std::ptrdiff_t> (seq) - static_cast<std::ptrdiff_t> (pos);

        if (diff == 0)
        {
            if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                slot.sample = std::move (sample);
                // The release store makes the moved sample visible before a consumer's acquire
                // load sees pos + 1.
                slot.sequence.store (pos + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            // Full: nobody has drained for a long while.
            releasedInPlace.fetch_add (1, std::memory_order_relaxed);
            sample.reset();
            return false;
        }
        else
        {
            pos = enqueuePos.load (std::memory_order_relaxed);
        }
    }
}

bool SampleReleaseQueue::tryPop (SamplePtr& out) noexcept
{
    size_t pos = dequeuePos.load (std::memory_order_relaxed);

    for (;;)
    {
        Slot& slot = slots[pos & (capacity - 1)];
        const size_t seq = slot.sequence.load (std::memory_order_acquire);
        // Negative means nothing published here yet, so the queue is empty.
        const auto diff = static_cast<std::ptrdiff_t> (seq) - static_cast<std::ptrdiff_t> (pos + 1);

        if (diff == 0)
        {
            if (dequeuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                out = std::move (slot.sample);
                // pos + capacity frees the slot for the producer one lap later.
                slot.sequence.store (pos + capacity, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            return false;
        }
        else
        {
            pos = dequeuePos.load (std::memory_order_relaxed);
        }
    }
}

int SampleReleaseQueue::drain()
{
    int released = 0;
    SamplePtr sample;

    while (tryPop (sample))
    {
        sample.reset();
        ++released;
    }

    return released;
}

size_t SampleReleaseQueue::getNumPending() const noexcept
{
    const size_t in = enqueuePos.load (std::memory_order_relaxed);
    const size_t out = dequeuePos.load (std::memory_order_relaxed);
    // The two loads are separate, so a stale `in` may trail `out`; this returns 0 instead of
    // wrapping.
    return in >= out ? in - out : 0;
}
