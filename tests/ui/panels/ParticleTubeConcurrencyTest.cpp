// The eight emitters' tubes ticking and painting on the message thread while
// the audio thread renders the emitter engine, which spawns particles from the
// library, refits them to new scales (creative exits among them), and steals
// the oldest voices, while the message thread clears and reloads the library.
// The ThreadSanitizer stage runs this (its name starts with Concurrent).

#include "tests/ui/EditorTestSupport.h"

#include "engine/SampleReleaseQueue.h"
#include "tests/support/SampleFixtures.h"
#include "ui/panels/ParticleTube.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace KovraUiTest;

TEST (ConcurrentParticleTube, TicksWhileTheAudioThreadStartsAndStealsVoicesAndTheLibraryIsCleared)
{
    SampleFixtures::TempDir dir;
    SampleFixtures::Folder kit;
    const std::vector<std::vector<juce::String>> chords { { "C", "E", "G" }, { "D" }, { "F", "A", "C", "F" }, { "B", "D#" } };

    for (size_t i = 0; i < chords.size(); ++i)
    {
        auto& sample = kit.samples.emplace_back ("tone " + juce::String ((int) i), chords[i]);
        sample.audio.content = SampleFixtures::Content::sine;
        sample.audio.numSamples = 6000 + 3000 * (int) i;
        sample.audio.sampleRate = 48000.0;
    }

    const auto folder = SampleFixtures::writeSampleFolder (dir.getFile(), "Kit", kit);
    ASSERT_TRUE (folder.isDirectory());

    SampleLibrary library;
    ASSERT_TRUE (library.loadFolder (folder, "Kit"));

    EmitterEngine engine (&library);
    engine.prepare (48000.0, 256);
    engine.exitModes = ExitModes { true, true, false };
    engine.exitDuration = 0.05f;

    for (int e = 0; e < EmitterEngine::numEmitters; ++e)
    {
        engine.settings[e].maxParticles = 64;
        engine.setGlide (e, (float) (e * 150));
        ASSERT_TRUE (engine.setFolder (e, "Kit"));
        ASSERT_TRUE (engine.start (e));
    }

    std::vector<std::unique_ptr<ParticleTube>> tubes;
    for (int e = 0; e < EmitterEngine::numEmitters; ++e)
    {
        auto& tube = tubes.emplace_back (std::make_unique<ParticleTube> (e));
        tube->setBounds (0, 0, e == 0 ? 672 : 420, e == 0 ? 40 : 24);
        tube->voices = engine.getVoiceDisplayView();
        tube->engine = &engine;
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> mix (2, 256);
        juce::MidiBuffer midi;
        const std::vector<int> scales[] = { { 0, 2, 4, 5, 7, 9, 11 }, { 1, 3, 6, 8, 10 }, { 0, 3, 6, 9 }, { 2, 5, 7, 11 } };
        int n = 0;

        while (! stop.load())
        {
            mix.clear();
            engine.processBlock (midi, true, 1500.0, mix); // a step every two blocks

            if (n % 3 == 0)
                engine.voicePool.stealOldestVoiceGlobal();

            if (n % 7 == 0)
                engine.onScaleChanged (scales[(n / 7) % 4]);

            ++n;
            blocks.store (n);
            std::this_thread::yield();
        }
    });

    // Wait for the first particles, so that the ticks below see voices come and go.
    const auto soundingFor = [&] (int emitter) {
        int sounding = 0;
        for (const auto& v : engine.voicePool.voices)
        {
            const auto d = v->getDisplayState();
            sounding += d.active && d.ownerId == emitter ? 1 : 0;
        }
        return sounding;
    };

    const auto waitUntil = juce::Time::getMillisecondCounter() + 20000;
    while (soundingFor (0) == 0 && juce::Time::getMillisecondCounter() < waitUntil)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    size_t mostDots = 0;

    // At least 300 rounds, and on until the audio thread has rendered more
    // than 100 blocks beside them (a loaded machine may give it less time).
    const auto roundsUntil = juce::Time::getMillisecondCounter() + 60000;

    for (int round = 0; round < 300 || (blocks.load() <= 100 && juce::Time::getMillisecondCounter() < roundsUntil); ++round)
    {
        for (auto& tube : tubes)
        {
            tube->timerCallback();

            for (const auto& p : tube->particles)
            {
                ASSERT_TRUE (p.x >= 0.0f && p.x <= 1.0f) << p.x;
                ASSERT_TRUE (std::isfinite (p.y) && p.y > -0.1f && p.y < 1.1f) << p.y;
                ASSERT_TRUE (p.level >= 0.125f && p.level <= 1.5f) << p.level;
                ASSERT_LE (p.trail.size(), 4u);
                ASSERT_TRUE (p.exitFade >= 0.0f && p.exitFade <= 1.0f) << p.exitFade;
            }

            ASSERT_LE (tube->displayStates.size(), engine.voicePool.voices.size());
        }

        mostDots = std::max (mostDots, tubes[0]->particles.size());

        if (round % 5 == 0)
            snapshot (*tubes[(size_t) round % tubes.size()]);

        if (round % 20 == 10)
        {
            library.clear();
            SampleReleaseQueue::getInstance().drain();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            library.loadFolder (folder, "Kit");
        }

        std::this_thread::yield();
    }

    // Once every voice is idle the tubes show nothing and keep no state.
    stop.store (true);
    audioThread.join();
    library.clear();

    for (auto& v : engine.voicePool.voices)
        v->reset();
    engine.voicePool.publishDisplayStates();

    for (auto& tube : tubes)
    {
        tube->timerCallback();
        EXPECT_TRUE (tube->particles.empty());
        EXPECT_TRUE (tube->displayStates.empty());
    }

    EXPECT_GT (mostDots, 0u);
    EXPECT_GT (blocks.load(), 100);
    SampleReleaseQueue::getInstance().drain();
}
