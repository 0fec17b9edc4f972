// Threads as the plug-in has them: an audio thread that applies requests and
// renders, a message thread that reads the voices for display and makes
// requests, and a host thread that makes requests too. tools/test.sh runs the
// tests named Concurrent* under ThreadSanitizer.
#include "engine/SampleReleaseQueue.h"
#include "engine/VoicePool.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Builds eight noise samples named t0 to t7: mono and stereo alternate, lengths grow by 500 frames
// from 3000 (t7 has 6500), and entries 2 and 5 have empty pitch-class sets.
std::vector<SamplePtr> makeSamples()
{
    const std::vector<std::vector<int>> sets { { 0, 4, 7 }, { 2, 5, 9 }, {}, { 0, 3, 7, 10 }, { 1, 6 }, {}, { 4, 11 }, { 0 } };
    std::vector<SamplePtr> samples;
    for (size_t i = 0; i < sets.size(); ++i)
        samples.push_back (TestSamples::makeNoise (("t" + std::to_string (i)).c_str(), 1 + (int) i % 2,
                                                   3000 + 500 * (int) i, 44100.0, sets[i], (int) i + 1));
    return samples;
}

TEST (VoiceDisplay, ConcurrentReadsAndRequestsWhileTheAudioThreadRenders)
{
    auto samples = makeSamples();
    VoicePool pool (64);
    pool.prepare (48000.0, 256);
    std::atomic<bool> rendering { true };
    std::atomic<int> activeSeen { 0 }, exitsSeen { 0 }, readerRounds { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        const std::vector<int> scales[] = { { 0, 2, 4, 5, 7, 9, 11 }, { 1, 3, 6, 8, 10 }, { 0, 3, 7 } };

        // However the machine schedules the threads, the reader gets its
        // rounds while the voices play.
        for (int b = 0; b < 1200 || readerRounds.load() < 20; ++b)
        {
            // Requests queued by the host and message threads take effect here, at the start of
            // each block, before any voice starts.
            pool.applyPendingRequests();
            for (int i = 0; i < 3; ++i)
            {
                const auto& s = samples[(size_t) ((b + i) % (int) samples.size())];
                // The transpose runs from -2 to 2 (b % 5 - 2). When no voice is free, startVoice
                // returns nullptr and the oldest voice is stolen instead.
                if (pool.startVoice (s, b % 5 - 2, b % 3 == 0, b % 8, b % 2 == 0) == nullptr)
                    pool.stealOldestVoiceGlobal();
            }
            if (b % 7 == 0)
                pool.onScaleChanged (scales[b % 3]);
            if (b % 11 == 0)
                pool.stopAllForEmitter (b % 8);
            if (b % 13 == 0)
                pool.voices[(size_t) (b % 64)]->reset();
            block.clear();
            pool.processBlock (block);
        }
        // Clearing the flag ends both the host loop and the message-thread loop.
        rendering = false;
    });

    std::thread host ([&] {
        for (int i = 0; rendering.load(); ++i)
        {
            pool.setGlobalTranspose (i % 5 - 2);
            // The host thread writes these fields while the audio thread renders, so
            // ThreadSanitizer checks them as well.
            pool.gain = 0.5f + (float) (i % 5) * 0.1f;
            pool.glideTimeMs = (float) (i % 4) * 20.0f;
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    // The message thread: what the panels do on their timers.
    while (rendering.load())
    {
        for (const auto& voice : pool.voices)
        {
            // Each check reads only the returned display state, never the voice itself.
            const auto shown = voice->getDisplayState();
            if (! shown.active || shown.sample == nullptr)
                continue;

            ++activeSeen;
            const int length = shown.sample->audio->getNumSamples();
            // fmod wraps a position past the end: 4500 in a 3000-frame sample gives 0.5. A length
            // of 0 yields 0.
            const double progress = length > 0 ? std::fmod (shown.position, (double) length) / length : 0.0;
            EXPECT_GE (progress, 0.0);
            EXPECT_FALSE (shown.sample->name.isEmpty());
            EXPECT_LE (shown.sample->pitchClasses.size(), 12u);
            EXPECT_GE (shown.ownerId, 0);
            if (shown.state == static_cast<int> (VoiceState::CreativeExit))
            {
                ++exitsSeen;
                EXPECT_GE (shown.exitProgress, 0.0f);
                EXPECT_LT (shown.exitProgress, 1.0f);
            }
        }

        pool.setGlideType (activeSeen.load() % 7);
        pool.setFadeInTime (0.002f + 0.001f * (float) (activeSeen.load() % 3));
        // The second flag flips with the parity of activeSeen, so the exit modes change between
        // rounds.
        pool.exitModes = ExitModes { true, activeSeen.load() % 2 == 0, true };
        pool.exitDuration = 0.05f;
        // The message thread drains the release queue each round, as the panels' timers do.
        SampleReleaseQueue::getInstance().drain();
        ++readerRounds;
    }

    audio.join();
    host.join();

    EXPECT_GT (activeSeen.load(), 0);

    for (auto& voice : pool.voices)
        voice->reset();
    // Publishing after the reset is needed so the display states drop their samples. The drain
    // then frees whatever was queued, leaving only `samples` holding each one (use_count 1).
    pool.publishDisplayStates();
    SampleReleaseQueue::getInstance().drain();
    for (const auto& s : samples)
        EXPECT_EQ (s.use_count(), 1) << "neither the voices nor the display keep a sample";
}

TEST (VoicePoolRequests, ConcurrentRequestsFromAnotherThreadApplyInOrder)
{
    VoicePool pool (8);
    pool.prepare (48000.0, 64);
    // The host sends the values 1 to 5000 in increasing order, so any reordering makes
    // globalTranspose drop below a value seen earlier.
    constexpr int last = 5000;
    std::atomic<bool> producing { true };

    std::thread host ([&] {
        for (int i = 1; i <= last; ++i)
            while (! pool.setGlobalTranspose (i))
                std::this_thread::yield(); // full: the test waits, an engine would not
        producing = false;
    });

    int previous = 0;
    bool ordered = true;
    // The loop keeps applying until the host has finished and the queue is empty, so no request is
    // left unapplied.
    while (producing.load() || pool.getRequestQueue().getNumPending() > 0)
    {
        pool.applyPendingRequests();
        // Once ordered turns false it stays false for the rest of the run.
        ordered = ordered && pool.globalTranspose >= previous;
        previous = pool.globalTranspose;
    }
    host.join();
    pool.applyPendingRequests();

    EXPECT_TRUE (ordered);
    EXPECT_EQ (pool.globalTranspose, last);
}
} // namespace
