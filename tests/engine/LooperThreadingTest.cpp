// The looper with the threads the plug-in gives it: an audio thread that
// renders and passes scale and chord changes, a message thread whose pad
// cards read the pads on timers and assign folders, pick samples and change
// loop modes, and a host thread whose parameter changes start and stop pads
// and set volumes, glide and transpose. A loader thread fills the library
// meanwhile, so the audio thread finds its lock busy now and then.
// tools/test.sh runs the tests named Concurrent* under ThreadSanitizer.
#include "engine/LooperEngine.h"
#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"
#include "tests/support/LooperChecks.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
void addFolder (SampleLibrary& library, const juce::String& folder, int count, int firstSeed)
{
    const std::vector<std::vector<int>> sets { { 0, 4, 7 }, { 2, 5, 9 }, {}, { 0, 3 }, { 1, 6 }, { 4, 11 }, { 0, 1, 2 } };
    juce::StringArray names;

    for (int i = 0; i < count; ++i)
    {
        const auto name = folder + "-" + juce::String (i);
        auto sample = TestSamples::makeNoise (name.toRawUTF8(), 1 + i % 2, 1500 + 400 * i, 44100.0,
                                              sets[(size_t) (i % (int) sets.size())], firstSeed + i);
        sample->folder = folder;
        const juce::SpinLock::ScopedLockType sl (library.lock);
        library.samples[name] = std::move (sample);
        names.add (name);
    }

    const juce::SpinLock::ScopedLockType sl (library.lock);
    library.folderContents[folder] = names;
}

TEST (LooperThreads, ConcurrentPanelsParametersAndAudio)
{
    SampleLibrary library;
    addFolder (library, "One", 7, 1);
    addFolder (library, "Two", 5, 20);

    LooperEngine engine (&library);
    engine.setFadeInTime (0.002f);
    engine.prepare (48000.0, 128);
    engine.onScaleChanged ({ 0, 2, 4, 5, 7, 9, 11 });
    engine.onChordChanged ({ 0, 4, 7 });

    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        engine.assignFolder (p, p % 2 == 0 ? "One" : "Two");
        engine.play (p);
    }

    std::atomic<bool> rendering { true };
    std::atomic<int> soundingSeen { 0 }, messageRounds { 0 };

    // Blocks after which a playing pad that was not silenced had no sound
    // (neither a sounding voice nor a start waiting), and the first of them.
    // Both are the audio thread's until it has been joined.
    int silentPadBlocks = 0;
    std::string firstSilentPads;

    std::thread audio ([&] {
        juce::AudioBuffer<float> mix (2, 128);
        const std::vector<int> chords[] = { { 0, 4, 7 }, { 2, 5, 9 }, { 0, 6 }, {}, { 1, 6, 9 } };
        const std::vector<int> scales[] = { { 0, 2, 4, 5, 7, 9, 11 }, { 1, 3, 6, 8, 10 } };

        // However the machine schedules the threads, the pad cards get their
        // rounds while the pads play.
        for (int b = 0; b < 1500 || messageRounds.load() < 20; ++b)
        {
            if (b % 11 == 0)
                engine.onChordChanged (chords[(b / 11) % 5]);
            if (b % 37 == 0)
                engine.onScaleChanged (scales[(b / 37) % 2]);

            mix.setSize (2, b % 3 == 0 ? 64 : 128, false, false, true);
            mix.clear();
            engine.processBlock (mix);

            if (const auto faults = LooperChecks::padsPlayingWithoutSound (engine); ! faults.empty() && silentPadBlocks++ == 0)
                firstSilentPads = "block " + std::to_string (b) + ": " + faults;

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        rendering = false;
    });

    std::thread host ([&] {
        for (int i = 0; rendering.load(); ++i)
        {
            const int pad = i % LooperEngine::numPads;

            if (i % 3 == 0)
                engine.play (pad);
            else if (i % 7 == 0)
                engine.stop (pad);

            engine.pads[(size_t) pad].volume = 0.2f + 0.1f * (float) (i % 8);
            engine.pads[(size_t) pad].glideMs = (float) (i % 4) * 5.0f;
            engine.pads[(size_t) pad].noteSource = i % 2;
            engine.updatePadTransposition (pad);
            engine.masterVolume = 0.5f + 0.05f * (float) (i % 10);
            engine.gracefulStop = i % 2;
            engine.exitModes = ExitModes { i % 2 == 0, i % 3 == 0, false };
            engine.exitDuration = 0.01f;

            if (i % 5 == 0)
                engine.setGlobalTranspose (i % 5 - 2);
            if (i % 9 == 0)
                engine.setGlideType (i % 7);
            if (i % 13 == 0)
                engine.setFadeInTime (0.001f + 0.001f * (float) (i % 3));

            std::this_thread::sleep_for (std::chrono::microseconds (40));
        }
    });

    std::thread loader ([&] {
        for (int i = 0; rendering.load(); ++i)
        {
            auto sample = TestSamples::makeNoise (("loaded-" + std::to_string (i)).c_str(), 1, 500, 44100.0, { i % 12 }, i);
            {
                const juce::SpinLock::ScopedLockType sl (library.lock);
                library.samples[sample->name] = sample;
            }
            library.getSampleNames ("One");
            std::this_thread::sleep_for (std::chrono::microseconds (30));
        }
    });

    // The message thread: the pad cards' 33 ms mirror, much faster.
    for (int i = 0; rendering.load(); ++i)
    {
        for (int p = 0; p < LooperEngine::numPads; ++p)
        {
            const auto& pad = engine.pads[(size_t) p];
            const bool playing = pad.isPlaying.load();
            // A block may install a folder assigned below between the reads:
            // the name belongs to the folder read before it or after it.
            const auto folderBefore = engine.getFolder (p);
            const auto name = engine.getCurrentSampleName (p);
            const auto folder = engine.getFolder (p);
            EXPECT_TRUE (folder.isEmpty() || folder == "One" || folder == "Two");
            EXPECT_TRUE (name.isEmpty() || name.startsWith (folderBefore) || name.startsWith (folder))
                << name << " in " << folderBefore << " / " << folder;
            EXPECT_GE (pad.transposition.load(), TranspositionUtils::minShift);
            EXPECT_LE (pad.transposition.load(), TranspositionUtils::maxShift);
            EXPECT_TRUE (pad.loopMode.load() == 0 || pad.loopMode.load() == 1);

            const auto shown = engine.getCurrentVoiceDisplayState (p);
            if (shown.active && shown.sample != nullptr)
            {
                ++soundingSeen;
                EXPECT_EQ (shown.ownerId, -1);
            }

            if (! playing && i % 4 == 0)
                engine.pads[(size_t) p].currentIndex = i % 3;

            engine.isSamplePlayingInOtherPad (p, name);
        }

        const int pad = i % LooperEngine::numPads;
        if (i % 3 == 0)
            engine.nextSample (pad);
        if (i % 5 == 0)
            engine.crossfadeToSample (pad, i % 4);
        if (i % 7 == 0)
            engine.pads[(size_t) pad].loopMode = 1 - engine.pads[(size_t) pad].loopMode.load();
        if (i % 17 == 0)
        {
            engine.assignFolder (pad, i % 2 == 0 ? "Two" : "One");
            engine.play (pad);
        }
        if (i % 6 == 0)
        {
            const auto names = engine.getSampleNames (pad);
            EXPECT_LE (names.size(), 7);
            const auto target = engine.getTargetPitchClasses (pad);
            EXPECT_LE (target.size(), 12u);
        }

        SampleReleaseQueue::getInstance().drain();
        messageRounds = i + 1;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    audio.join();
    host.join();
    loader.join();

    EXPECT_GT (soundingSeen.load(), 0);
    EXPECT_EQ (silentPadBlocks, 0) << firstSilentPads;
    EXPECT_EQ (engine.getRequestQueue().getNumDropped(), 0u);

    // The requests made after the last block, applied while no other thread runs.
    juce::AudioBuffer<float> last (2, 128);
    engine.processBlock (last);
    EXPECT_EQ (LooperChecks::padsPlayingWithoutSound (engine), "");
    engine.resetAllVoices();
    engine.releaseRetiredFolders();
    EXPECT_EQ (engine.getNumFolderRecords(), LooperEngine::numPads);
}
} // namespace
