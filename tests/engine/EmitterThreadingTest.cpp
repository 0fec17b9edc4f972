// The emitter engine with the plug-in's threads: an audio thread running the
// block work, a message thread assigning folders, reading names and voices for
// display and loading samples into the library, and a host thread making the
// parameter routing's calls and restoring folders. tools/test.sh runs the
// tests named Concurrent* under ThreadSanitizer.
#include "engine/EmitterEngine.h"
#include "engine/SampleReleaseQueue.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace
{
const juce::StringArray folderNames { "kit a", "kit b", "a folder with a rather long name", "" };

void addSample (SampleLibrary& library, const juce::String& folder, const juce::String& name,
                std::vector<int> pitchClasses, int length, int seed)
{
    auto s = TestSamples::makeNoise (name.toRawUTF8(), 1 + seed % 2, length, 48000.0, std::move (pitchClasses), seed);
    const juce::SpinLock::ScopedLockType lock (library.lock);
    library.samples[name] = std::move (s);
    library.folderContents[folder].add (name);
}

TEST (EmitterEngineThreads, ConcurrentRequestsFolderChangesAndDisplayReadsWhileTheAudioThreadRenders)
{
    SampleLibrary library;
    const std::vector<std::vector<int>> sets { { 0, 4, 7 }, { 2, 6, 9 }, {}, { 0, 3, 7, 10 }, { 1, 6 } };
    std::set<juce::String> sampleNames;
    for (int i = 0; i < 12; ++i)
    {
        const juce::String name = "s" + juce::String (i);
        addSample (library, folderNames[i % 3], name, sets[(size_t) i % sets.size()], 1500 + 400 * i, i + 1);
        sampleNames.insert (name);
    }

    auto engine = std::make_unique<EmitterEngine> (&library);
    engine->voicePool.setFadeInTime (0.002f);
    engine->prepare (48000.0, 256);
    for (int e = 0; e < EmitterEngine::numEmitters; ++e)
        engine->setFolder (e, folderNames[e % 3]);

    std::atomic<bool> rendering { true };
    std::atomic<int> blocksDone { 0 }, hostRounds { 0 }, messageRounds { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> mix (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        const std::vector<int> scales[] = { { 0, 2, 4, 5, 7, 9, 11 }, { 1, 3, 6, 8, 10 }, { 0, 3, 7 } };

        // However the machine schedules the threads, the host starts emitters
        // and the message thread reads them while the blocks run.
        for (int b = 0; b < 1500 || hostRounds.load() < 20 || messageRounds.load() < 20; ++b)
        {
            midi.clear();
            if (b % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b % 4, (juce::uint8) 100), b % 200);
            if (b % 9 == 0)
                engine->onScaleChanged (scales[b % 3]);
            if (b % 13 == 0)
                engine->onChordChanged (sets[(size_t) b % sets.size()]);
            mix.clear();
            engine->processBlock (midi, b % 50 != 0, 240.0, mix);
            blocksDone = b + 1;
            std::this_thread::sleep_for (std::chrono::microseconds (50)); // blocks come at intervals
        }
        rendering = false;
    });

    // The host: parameter changes (automation) and a restore's folder assignments.
    std::thread host ([&] {
        for (int i = 0; rendering.load(); ++i)
        {
            const int e = i % EmitterEngine::numEmitters;
            engine->gracefulStop = i % 3 == 0 ? 0 : 1;
            if (engine->settings[e].playing.load())
                engine->stop (e);
            else
                engine->start (e);
            engine->setRhythmKnobPosition ((float) (i % 11) / 10.0f);
            engine->setRhythmIndex (e, i % 5);
            engine->setMasterVolume (0.5f + 0.1f * (float) (i % 5));
            engine->setGlide (e, (float) (i % 4) * 50.0f);
            engine->setMode (e, i % 2);
            engine->settings[e].humanizeMs = (float) (i % 3);
            engine->settings[e].maxParticles = 1 + i % 8;
            engine->settings[e].midiNote = e < 2 ? 60 + i % 4 : -1;
            engine->exitModes = ExitModes { i % 2 == 0, true, i % 3 == 0 };
            engine->exitDuration = 0.01f;
            engine->voicePool.setGlobalTranspose (i % 3 - 1);
            if (i % 5 == 0)
                engine->setFolder ((e + 3) % EmitterEngine::numEmitters, folderNames[(i / 5) % folderNames.size()]);
            const auto name = engine->getFolder (e);
            EXPECT_TRUE (folderNames.contains (name)) << name;
            hostRounds = i + 1;
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // The message thread: rows and tubes on their timers, folder choices, loads.
    int shownVoices = 0, shownNames = 0;
    for (int i = 0; rendering.load(); ++i)
    {
        const int e = i % EmitterEngine::numEmitters;
        engine->setFolder (e, folderNames[i % folderNames.size()]);
        EXPECT_TRUE (folderNames.contains (engine->getFolder (e)));
        (void) engine->hasFolder (e); // the host may assign another folder in between, so only read here
        engine->setNoteSource (e, i % 2 == 0 ? NoteSource::Chord : NoteSource::Scale);
        engine->setVolume (e, 0.2f + 0.1f * (float) (i % 6));

        for (int k = 0; k < EmitterEngine::numEmitters; ++k)
        {
            const auto current = engine->getCurrentSample (k);
            if (current.isNotEmpty())
            {
                ++shownNames;
                EXPECT_EQ (sampleNames.count (current), 1u) << current;
            }
        }

        for (const auto& voice : engine->voicePool.voices)
        {
            const auto shown = voice->getDisplayState();
            if (shown.active && shown.sample != nullptr)
            {
                ++shownVoices;
                EXPECT_TRUE (shown.ownerId >= 0 && shown.ownerId < EmitterEngine::numEmitters);
            }
        }

        if (i % 20 == 0) // a folder load: the library's lock taken while the audio thread tries it
        {
            const juce::String name = "late" + juce::String (i);
            addSample (library, folderNames[i % 3], name, { 0, 4, 7 }, 800, i + 50);
            sampleNames.insert (name);
        }

        (void) engine->settings[e].glideMs.load();
        SampleReleaseQueue::getInstance().drain();
        messageRounds = i + 1;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();
    host.join();

    EXPECT_GE (blocksDone.load(), 1500);
    EXPECT_GT (shownVoices, 0);
    EXPECT_GT (shownNames, 0);

    // With the threads gone, a block brings every emitter to its last assigned folder.
    juce::AudioBuffer<float> mix (2, 256);
    juce::MidiBuffer none;
    engine->processBlock (none, false, 120.0, mix);
    for (int e = 0; e < EmitterEngine::numEmitters; ++e)
    {
        EXPECT_EQ (engine->getActiveFolder (e), engine->getFolder (e)) << "emitter " << e;
        EXPECT_EQ (engine->hasFolder (e), engine->getFolder (e).isNotEmpty()) << "emitter " << e;
    }
    EXPECT_EQ (engine->getRequestQueue().getNumDropped(), 0u);

    engine.reset();
    SampleReleaseQueue::getInstance().drain();
}
} // namespace
