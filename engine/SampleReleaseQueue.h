#pragma once

#include "engine/SampleData.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Keeps the final release of a sample's memory off the audio thread.
//
// A voice that ends on the audio thread lets go of its sample. Usually the
// library still holds the sample and letting go is one atomic decrement; but
// after the library was emptied (a new library root) the voice may hold the
// last reference, and freeing megabytes of decoded audio there can take long
// enough to glitch. So voices never reset their sample pointer themselves:
// they hand it to this queue, and a non-audio thread (the library's own
// operations, the processor's timer, tests) drains it.
//
// The queue is a bounded multi-producer, multi-consumer ring of fixed
// capacity with a sequence number per slot: retire() and drain() take no lock
// and never allocate. When the ring is full, retire() releases the pointer in
// place (what would have happened without the queue) and counts it.
class SampleReleaseQueue
{
public:
    static constexpr size_t capacity = 4096;

    SampleReleaseQueue();
    ~SampleReleaseQueue();

    // The process-wide queue shared by every voice.
    static SampleReleaseQueue& getInstance();

    // Any thread, audio thread included: takes the sample out of `sample`
    // (which is empty afterwards). Returns false when the ring was full and the
    // reference was dropped right here instead.
    bool retire (SamplePtr& sample) noexcept;

    // Non-audio threads: releases every handed-off reference; returns how many.
    int drain();

    // References waiting for the next drain (approximate while producers run).
    size_t getNumPending() const noexcept;

    // How often retire() found the ring full.
    uint64_t getNumReleasedInPlace() const noexcept { return releasedInPlace.load (std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::atomic<size_t> sequence { 0 };
        SamplePtr sample;
    };

    std::array<Slot, capacity> slots;
    alignas (64) std::atomic<size_t> enqueuePos { 0 };
    alignas (64) std::atomic<size_t> dequeuePos { 0 };
    std::atomic<uint64_t> releasedInPlace { 0 };

    bool tryPop (SamplePtr& out) noexcept;
};
