/*
 * Drives EmitterEngine directly, without a host. It covers the knob and rate rhythm tables, the
 * step length taken from the tempo, and particle spawning from a folder in either sample order. It
 * also covers fitting spawned and sounding particles to the scale or the chord, MIDI-note
 * triggering, the particle limit and voice stealing. Setters only store a value and queue a
 * request, which takes effect at the next block, in prepare or in applyPendingRequests.
 * EmitterFixture fills the library directly under its lock, and block() counts voice starts
 * through sVoiceStartCounter. Later tests cover block-size independence, humanize, the request
 * queue under a flood, allocation-free block work, and mask-based against name-based folder
 * look-ups.
 */
#include "engine/EmitterEngine.h"
#include "engine/SampleReleaseQueue.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/SampleFixtures.h"
#include "tests/support/TestSamples.h"
#include "tests/support/TwinLibraries.h"
#include "tests/support/VoiceTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{
// Pitch classes with C as 0; the scale that SetUp gives the engine.
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
// Listed from Eb upwards rather than sorted, and the scale tests compare the engine's stored scale
// with this exact order.
const std::vector<int> ebMajor { 3, 5, 7, 8, 10, 0, 2 };
// D F# A is {2,6,9}: shifted by -2 it gives {0,4,7}, all in C major; shifted by +1 it gives
// {3,7,10}, all in Eb major.
const std::vector<int> dMajorTriad { 2, 6, 9 }; // fits C major at -2, Eb major at +1
// Any set of three adjacent semitones is refused, whatever the shift, so a sample with these notes
// never spawns.
const std::vector<int> cluster { 0, 1, 2 };     // three semitones: no diatonic scale holds them

// An expected one-onset grid: a hit on the first sixteenth and rests after it, for example grid
// (4) == {1,0,0,0}.
std::vector<int> grid (int length)
{
    std::vector<int> g ((size_t) length, 0);
    g[0] = 1;
    return g;
}

// Takes a by value so the result is a fresh vector; used to build expected grids such as grid (8)
// followed by {1}.
std::vector<int> concat (std::vector<int> a, const std::vector<int>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The onset grids of the knob's eight patterns, written out from their note values.
const std::vector<std::vector<int>> knobGrids {
    { 1, 0, 0, 0 },
    { 1, 0, 1, 0 },
    { 1, 0, 1, 1 },
    { 1, 1, 1, 0 },
    { 1, 1, 1, 1 },
    { 1, 0, 0, 0, 1, 0, 1, 0 },
    { 1, 0, 1, 0, 1, 0, 0, 0 },
    { 1, 0, 0, 0, 0, 0, 0, 0 },
};

// Gives -1 for a missing voice, so a state comparison on it fails instead of dereferencing null.
int voiceState (const SampleVoice* v) { return v == nullptr ? -1 : v->getState(); }

//==============================================================================
struct EmitterFixture : ::testing::Test
{
    // At 120 BPM a sixteenth is 48000 / (2 beats/s x 4) = 6000 samples, and most step timings
    // below rely on this.
    static constexpr double rate = 48000.0;
    // The largest block passed to prepare; block (4096) in the glide test uses all of it.
    static constexpr int maxBlock = 4096;

    SampleLibrary library;
    EmitterEngine engine { &library };
    juce::AudioBuffer<float> mix { 2, maxBlock };
    juce::MidiBuffer midi;

    // A zero fade-in time lets a voice stopped or stolen here free its slot within one block;
    // tests that need a fade set their own time.
    void SetUp() override
    {
        engine.voicePool.setFadeInTime (0.0f);
        engine.prepare (rate, maxBlock);
        // Gives scale followers a set to fit from the start; without it every sample with pitch
        // classes would be refused.
        engine.onScaleChanged (cMajor);
    }

    // Resets every voice and publishes their states before draining the release queue, so no
    // sample from this test stays queued in the singleton for the next one.
    void TearDown() override
    {
        for (auto& v : engine.voicePool.voices)
            v->reset();
        engine.voicePool.publishDisplayStates();
        SampleReleaseQueue::getInstance().drain();
    }

    // A sample in the library under `folder` (appended to the folder's names).
    SamplePtr add (const juce::String& folder, const char* name, std::vector<int> pitchClasses = {},
                   int length = 48000, int seed = 1)
    {
        // Stereo noise at the fixture rate; the pitch classes decide where the engine can place
        // it, and an empty list means a sample that is never refitted.
        auto s = TestSamples::makeNoise (name, 2, length, rate, std::move (pitchClasses), seed);
        // Held while both maps change, because the engine reads them under this same lock; a spawn
        // while it is held is refused (see SpawnRefusalsAreSilent).
        const juce::SpinLock::ScopedLockType lock (library.lock);
        library.samples[name] = s;
        // Appending keeps insertion order, which is the order that alphanumeric mode walks for
        // these hand-made folders.
        library.folderContents[folder].add (name);
        return s;
    }

    void assign (int emitter, const juce::String& folder)
    {
        // setFolder only queues the change; applying the pending requests here makes the folder
        // active without running a block.
        ASSERT_TRUE (engine.setFolder (emitter, folder));
        engine.applyPendingRequests();
    }

    // One block of `n` samples; returns how many voices started in it.
    uint64_t block (int n = 512, bool hostPlaying = true, double bpm = 120.0)
    {
        // The last argument avoids reallocating when the block shrinks; the allocation-free tests
        // depend on this because they call block() inside a guard.
        mix.setSize (2, n, false, false, true);
        mix.clear();
        // The counter is global, so the difference over one processBlock call is the number of
        // voices started in this block.
        const auto before = sVoiceStartCounter.load();
        engine.processBlock (midi, hostPlaying, bpm, mix);
        // Clearing after the call means that queued MIDI events are seen by exactly one block.
        midi.clear();
        return sVoiceStartCounter.load() - before;
    }

    // Only active voices count, in pool order; a voice that is fading out is still active.
    std::vector<SampleVoice*> voicesOf (int emitter)
    {
        std::vector<SampleVoice*> found;
        for (auto& v : engine.voicePool.voices)
            if (v->isActive() && v->getOwnerId() == emitter)
                found.push_back (v.get());
        return found;
    }

    // Records a failure unless exactly one voice is found, and returns null in that case so the
    // caller's ASSERT_NE stops the test.
    SampleVoice* onlyVoiceOf (int emitter)
    {
        const auto found = voicesOf (emitter);
        EXPECT_EQ (found.size(), 1u) << "voices of emitter " << emitter;
        return found.size() == 1 ? found[0] : nullptr;
    }

    std::vector<juce::String> namesOf (int emitter)
    {
        std::vector<juce::String> names;
        for (auto* v : voicesOf (emitter))
            names.push_back (v->getSample()->name);
        return names;
    }

    // Every event goes at sample offset 0 of the next block.
    void noteOn (int channel, int note, int velocity)
    {
        midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), 0);
    }
};

//==============================================================================
struct KnobCase
{
    float knob;
    int pattern;
};

// The knob is split into eight equal shares of 0.125 each: 0.124 gives pattern 0 and 0.125 gives
// pattern 1. Values of 1 and above, including +inf, give the last pattern. Values below 0, -inf
// and NaN give the first one.
TEST (RhythmGenerator, KnobPicksItsShareOfThePatternsAndNeverLeavesTheTable)
{
    // The tables need no library, so a null library is enough here.
    EmitterEngine engine (nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    const KnobCase cases[] = {
        { 0.0f, 0 },
        { 0.124f, 0 },
        { 0.125f, 1 },
        { 0.249f, 1 },
        { 0.25f, 2 },
        { 0.375f, 3 },
        { 0.5f, 4 },
        { 0.625f, 5 },
        { 0.75f, 6 },
        { 0.874f, 6 },
        { 0.875f, 7 },
        { 0.999f, 7 },
        { 1.0f, 7 },
        { 1.5f, 7 },
        { 100.0f, 7 },
        { inf, 7 },
        { -0.01f, 0 },
        { -3.0f, 0 },
        { -inf, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (RhythmGenerator::getRhythm (engine.noteValuePatterns, c.knob), knobGrids[(size_t) c.pattern])
            << "knob " << c.knob;
}

// A note value v gives round (16 / v) sixteenth steps, with at least one step and the onset on the
// first of them. For example, 2 gives 8 steps, 16 gives 1, and 32 (half a step) still gives 1.
TEST (RhythmGenerator, ExpandsNoteValuesIntoSixteenthSteps)
{
    using RG = RhythmGenerator;
    // An empty pattern table gives the single-onset grid {1}.
    EXPECT_EQ (RG::getRhythm ({}, 0.5f), (std::vector<int> { 1 }));
    EXPECT_EQ (RG::expandPattern ({ 1 }), grid (16));
    // A half note followed by a sixteenth: eight steps, then one step, with an onset at the start
    // of each.
    EXPECT_EQ (RG::expandPattern ({ 2, 16 }), concat (grid (8), { 1 }));
    EXPECT_EQ (RG::expandPattern ({ 3 }), grid (5)) << "16/3 rounds to 5";
    EXPECT_EQ (RG::expandPattern ({ 32 }), grid (1));
    EXPECT_EQ (RG::expandPattern ({ 0, -4 }), concat (grid (1), grid (1))) << "not note values: one step each";
    // No note values give no steps at all.
    EXPECT_TRUE (RG::expandPattern ({}).empty());
}

// The knob's eight note-value patterns, which must expand into knobGrids, and the four rate grids
// chosen by setRhythmIndex.
TEST (EmitterTables, PatternsAreTheEightKnobPatternsAndTheFourRateGrids)
{
    EmitterEngine engine (nullptr);
    const std::vector<std::vector<int>> noteValues { { 4 }, { 8, 8 }, { 8, 16, 16 }, { 16, 16, 8 }, { 16, 16, 16, 16 }, { 4, 8, 8 }, { 8, 8, 4 }, { 2 } };
    EXPECT_EQ (engine.noteValuePatterns, noteValues);

    for (size_t i = 0; i < noteValues.size(); ++i)
        EXPECT_EQ (RhythmGenerator::expandPattern (noteValues[i]), knobGrids[i]) << "pattern " << i;

    // Rate index 0 to 3 gives one onset every 2, 4, 8 or 16 steps.
    EXPECT_EQ (EmitterEngine::getRhythmPatterns(),
               (std::vector<std::vector<int>> { grid (2), grid (4), grid (8), grid (16) }));
}

// A freshly built engine, before prepare and before any tempo is known.
TEST (EmitterEngineDefaults, EightIdleEmittersOnTheQuarterNoteGrid)
{
    SampleLibrary library;
    EmitterEngine engine (&library);

    EXPECT_EQ (engine.library, &library);
    // The pool has 512 voices; the full-pool tests fill exactly this many.
    EXPECT_EQ (engine.voicePool.voices.size(), 512u);
    EXPECT_EQ (engine.exitModes.load(), ExitModes {});
    EXPECT_FLOAT_EQ (engine.exitDuration.load(), 0.5f);
    // 44100 Hz until prepare sets the real rate.
    EXPECT_DOUBLE_EQ (engine.sampleRate, 44100.0);
    // Zero step length until a positive tempo arrives, so no rhythm can run yet.
    EXPECT_DOUBLE_EQ (engine.samplesPerStep, 0.0);
    EXPECT_FLOAT_EQ (engine.globalHumanizeMs.load(), 0.0f);
    EXPECT_FLOAT_EQ (engine.masterVolume.load(), 1.0f);
    EXPECT_EQ (engine.gracefulStop.load(), 1);
    EXPECT_TRUE (engine.scalePitchClasses.empty());
    EXPECT_TRUE (engine.chordPitchClasses.empty());

    for (int e = 0; e < EmitterEngine::numEmitters; ++e)
    {
        const auto& s = engine.settings[e];
        EXPECT_FLOAT_EQ (s.volume.load(), 0.7f);
        EXPECT_FLOAT_EQ (s.humanizeMs.load(), 0.0f);
        EXPECT_EQ (s.maxParticles.load(), 8);
        EXPECT_EQ (s.mode.load(), static_cast<int> (SampleOrder::Random));
        EXPECT_FALSE (s.playing.load());
        EXPECT_EQ (s.noteSource.load(), static_cast<int> (NoteSource::Scale));
        EXPECT_FLOAT_EQ (s.glideMs.load(), 1000.0f);
        EXPECT_EQ (s.midiNote.load(), -1);

        const auto& r = engine.runtime[(size_t) e];
        // Every emitter starts on knob pattern 0, a quarter-note onset.
        EXPECT_EQ (r.rhythm, (std::vector<int> { 1, 0, 0, 0 }));
        EXPECT_EQ (r.nextSampleIndex, 0);
        EXPECT_EQ (r.stepIndex, 0);
        EXPECT_DOUBLE_EQ (r.phase, 0.0);
        EXPECT_TRUE (r.currentSample.isEmpty());
        EXPECT_TRUE (engine.getFolder (e).isEmpty());
        EXPECT_FALSE (engine.hasFolder (e));
    }
}

//==============================================================================
TEST_F (EmitterFixture, TempoSetsTheSixteenthNoteAndZeroOrNegativeKeepsIt)
{
    // 48000 / (120 / 60 x 4) = 6000 samples per sixteenth.
    engine.setTempo (120.0);
    EXPECT_DOUBLE_EQ (engine.samplesPerStep, 6000.0);

    // Tempos that are zero, negative or NaN are ignored, and the last step length is kept.
    for (const double ignored : { 0.0, -90.0, std::numeric_limits<double>::quiet_NaN() })
    {
        engine.setTempo (ignored);
        EXPECT_DOUBLE_EQ (engine.samplesPerStep, 6000.0) << ignored;
    }

    // After a new prepare: 44100 / (90 / 60 x 4) = 44100 / 6 = 7350.
    engine.prepare (44100.0, 512);
    engine.setTempo (90.0);
    EXPECT_DOUBLE_EQ (engine.samplesPerStep, 7350.0);
}

// 300 blocks of 480 samples cover 144,000 samples of host playback.
TEST_F (EmitterFixture, AtOneTwentyAndFortyEightKiloHertzSpawnsEveryQuarterNoteOnlyWhileTheHostPlays)
{
    add ("kit", "tick", {}, 2000);
    assign (0, "kit");
    ASSERT_TRUE (engine.start (0));

    std::vector<int> spawnBlocks;
    for (int b = 0; b < 300; ++b) // 480-sample blocks, 144,000 samples
        if (block (480) > 0)
            spawnBlocks.push_back (b);

    // Steps at 6000 k; the onset is every fourth, from the first step on:
    // 6000, 30000, 54000, ..., each in the block that holds it.
    std::vector<int> expected;
    // Onsets at 6000, 30000, 54000, ... fall in blocks t / 480; for example 30000 / 480 = 62.5
    // puts one in block 62.
    for (int t = 6000; t < 144000; t += 24000)
        expected.push_back (t / 480);
    EXPECT_EQ (spawnBlocks, expected);

    // With the host stopped, no block spawns, but the emitter's play switch stays on.
    for (int b = 0; b < 300; ++b)
        ASSERT_EQ (block (480, false), 0u) << "the host is stopped";
    EXPECT_TRUE (engine.settings[0].playing.load());
}

// A host tempo of zero or less never sets a step length, so the rhythm cannot advance.
TEST_F (EmitterFixture, NoRhythmicSpawnBeforeAnyTempoAboveZero)
{
    add ("kit", "tick", {}, 2000);
    assign (0, "kit");
    engine.start (0);

    for (const double bpm : { 0.0, -120.0 })
        for (int b = 0; b < 200; ++b)
            ASSERT_EQ (block (512, true, bpm), 0u);
    EXPECT_DOUBLE_EQ (engine.samplesPerStep, 0.0);

    // Even a long direct call does nothing while samplesPerStep is 0.
    engine.processEmitter (0, 100000);
    EXPECT_TRUE (voicesOf (0).empty());
}

// The knob is queued and reaches all eight emitters' rhythms at the next block.
TEST_F (EmitterFixture, KnobOneGivesEveryEmitterTheHalfNotePatternAndIndexNineTheWholeNote)
{
    engine.setRhythmKnobPosition (1.0f);
    EXPECT_EQ (engine.runtime[3].rhythm, knobGrids[0]) << "not before the next block";
    block();
    for (const auto& r : engine.runtime)
        EXPECT_EQ (r.rhythm, knobGrids[7]);

    // setRhythmIndex refuses emitter ids outside 0 to 7 but clamps the rate index: 9 becomes 3 (16
    // steps) and -4 becomes 0 (2 steps).
    EXPECT_TRUE (engine.setRhythmIndex (2, 9));
    EXPECT_TRUE (engine.setRhythmIndex (5, -4));
    EXPECT_FALSE (engine.setRhythmIndex (8, 1));
    EXPECT_FALSE (engine.setRhythmIndex (-1, 1));
    block();
    EXPECT_EQ (engine.runtime[2].rhythm, grid (16));
    EXPECT_EQ (engine.runtime[5].rhythm, grid (2));
    // An emitter that is not given its own index keeps the knob's grid.
    EXPECT_EQ (engine.runtime[4].rhythm, knobGrids[7]);

    engine.setRhythmKnobPosition (-0.5f);
    block();
    // A later knob move overrides the emitters' own rate grids again.
    EXPECT_EQ (engine.runtime[2].rhythm, knobGrids[0]) << "the knob sets all eight";
}

// A knob move keeps the emitter's place in its step count; a rate-index change starts it at step
// 0.
TEST_F (EmitterFixture, KnobKeepsTheStepPositionAndRateIndexRestartsIt)
{
    add ("kit", "tick", {}, 200);
    assign (0, "kit");
    engine.start (0);
    // 30 blocks of 512 = 15,360 samples pass the steps at 6000 and 12000, so the step index is 2.
    for (int b = 0; b < 30; ++b) // 15,360 samples: steps at 6000 and 12000
        block();
    ASSERT_EQ (engine.runtime[0].stepIndex, 2);

    engine.setRhythmKnobPosition (0.5f);
    block();
    EXPECT_EQ (engine.runtime[0].stepIndex, 2);
    EXPECT_EQ (engine.runtime[0].rhythm, knobGrids[4]);

    engine.setRhythmIndex (0, 3);
    block();
    EXPECT_EQ (engine.runtime[0].stepIndex, 0);
}

// The step index is set directly to 9 and the knob then gives a four-step grid, to see how an
// index past the end is handled.
TEST_F (EmitterFixture, AStepIndexBeyondAShorterRhythmSpawnsNothingAndWraps)
{
    add ("kit", "tick", {}, 200);
    assign (0, "kit");
    engine.setRhythmIndex (0, 3); // 16 steps
    engine.start (0);
    block();
    engine.runtime[0].stepIndex = 9;
    engine.setRhythmKnobPosition (0.5f); // 1 1 1 1
    block();
    // processEmitter is called without a block below, so the step length is set directly.
    engine.setTempo (120.0);

    const auto before = sVoiceStartCounter.load();
    // The step that is reached uses index 9, which has no entry in a four-step grid, so nothing
    // spawns; the index then becomes 10, which wraps modulo 4 to 2.
    engine.processEmitter (0, 6000);
    EXPECT_EQ (sVoiceStartCounter.load(), before) << "step 9 of a four-step grid";
    EXPECT_EQ (engine.runtime[0].stepIndex, 2);
    // Step 2 of 1 1 1 1 is an onset.
    engine.processEmitter (0, 6000);
    EXPECT_EQ (sVoiceStartCounter.load(), before + 1);
}

//==============================================================================
TEST_F (EmitterFixture, AlphanumericFindsTheOnlyFittingSampleAndRefusesItWhileItSounds)
{
    // a and b each span three adjacent semitones and fit no scale; only c (C E G) fits C major, at
    // shift 0.
    add ("abc", "a", cluster);
    add ("abc", "b", { 3, 4, 5 });
    add ("abc", "c", { 0, 4, 7 });
    assign (0, "abc");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);

    // The walk skips a and b and spawns c at index 2; the cursor then moves to 3, which wraps to
    // 0.
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (namesOf (0), (std::vector<juce::String> { "c" }));
    EXPECT_EQ (engine.runtime[0].nextSampleIndex, 0);

    // The walk finds c again, but c is already sounding on this emitter, so this spawn is refused
    // and the cursor is not moved.
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (namesOf (0), (std::vector<juce::String> { "c" })) << "c already sounds on this emitter";
    EXPECT_EQ (engine.runtime[0].nextSampleIndex, 0);
}

// Alphanumeric mode takes the folder's names in order, one per spawn, and the cursor wraps after
// the last name.
TEST_F (EmitterFixture, AlphanumericWalksTheFolderInOrderAndWraps)
{
    for (const char* name : { "a", "b", "c" })
        add ("abc", name, { 0, 4, 7 });
    assign (0, "abc");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);

    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (engine.runtime[0].nextSampleIndex, 1);
    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (namesOf (0), (std::vector<juce::String> { "a", "b", "c" }));
    EXPECT_EQ (engine.runtime[0].nextSampleIndex, 0);

    // The cursor points at a again, and a is still sounding, so the emitter stays at three voices.
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 3u) << "a sounds still";

    for (auto* v : voicesOf (0))
        if (v->getSample()->name == "a")
            v->reset();
    // The reset has freed a, and a cursor past the end of the folder restarts at the first name,
    // so a spawns and the cursor moves to 1.
    engine.runtime[0].nextSampleIndex = 17; // outside the folder: starts from the first name
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 3u);
    EXPECT_EQ (engine.runtime[0].nextSampleIndex, 1);
}

// For a folder loaded from disk, the library lists names case-insensitively and with numbers
// compared by value: 1, 2, 10.
TEST_F (EmitterFixture, AlphanumericOverALoadedFolderFollowsItsNaturalOrder)
{
    namespace fx = SampleFixtures;
    fx::TempDir temp;
    fx::Folder kit;
    for (const char* name : { "hit 10", "hit 2", "Hit 1" })
        kit.samples.push_back ({ name, { "C", "E", "G" } });
    const auto dir = fx::writeSampleFolder (temp.getFile(), "Kit", kit);
    ASSERT_TRUE (library.loadFolder (dir, "Kit"));

    assign (0, "Kit");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);
    for (int i = 0; i < 3; ++i)
        engine.spawnParticle (0, 1.0f);

    EXPECT_EQ (namesOf (0), (std::vector<juce::String> { "Hit 1", "hit 2", "hit 10" }));
}

// Random mode takes one draw nextInt (folder size) from the library's generator per spawn and does
// not draw again when the drawn sample does not fit. An identical generator with the same seed
// therefore predicts every spawn.
TEST_F (EmitterFixture, RandomDrawsOnceFromTheLibrarysGeneratorAndSpawnsOnlyAFittingDraw)
{
    add ("mixed", "fits", { 0, 4, 7 }, 200);
    add ("mixed", "never", cluster, 200);
    assign (0, "mixed");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Random);

    library.random.setSeed (1234);
    juce::Random expectedDraws (1234);
    int expectedSpawns = 0;

    for (int i = 0; i < 40; ++i)
    {
        const auto before = sVoiceStartCounter.load();
        engine.spawnParticle (0, 1.0f);
        // "fits" is index 0 in the folder, so a draw of 0 means a spawn.
        const bool fitsDrawn = expectedDraws.nextInt (2) == 0;
        expectedSpawns += fitsDrawn ? 1 : 0;
        ASSERT_EQ (sVoiceStartCounter.load() - before, fitsDrawn ? 1u : 0u) << "spawn " << i;
        block (256); // the 200-sample particle ends
    }

    // The bounds only check that both outcomes occur, so the loop tests something.
    EXPECT_GT (expectedSpawns, 5);
    EXPECT_LT (expectedSpawns, 35);
}

// 2 is neither value of SampleOrder, so no sample is chosen.
TEST_F (EmitterFixture, AnUnknownSampleOrderSpawnsNothing)
{
    add ("kit", "s", { 0, 4, 7 });
    assign (0, "kit");
    engine.settings[0].mode = 2;
    engine.spawnParticle (0, 1.0f);
    EXPECT_TRUE (voicesOf (0).empty());
}

//==============================================================================
TEST_F (EmitterFixture, ChordEmitterWithoutAChordFitsTheScaleThenFollowsTheChord)
{
    // A chord follower with an empty chord fits the scale instead: D major in C major gives -2.
    add ("kit", "d", dMajorTriad);
    assign (0, "kit");
    engine.setNoteSource (0, NoteSource::Chord);
    block();

    engine.spawnParticle (0, 1.0f);
    auto* voice = onlyVoiceOf (0);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getTransposition(), -2) << "the scale, while the chord is empty";

    // The scale changes, but this voice follows the chord source, so it is not refitted.
    engine.onScaleChanged (ebMajor);
    EXPECT_EQ (voice->getTransposition(), -2) << "a scale change refits only scale followers";

    // {2,6,9} shifted by -1 gives {1,5,8}, so the voice moves to -1.
    engine.onChordChanged ({ 1, 5, 8 }); // Db major
    EXPECT_EQ (voice->getTransposition(), -1);
    EXPECT_EQ (engine.chordPitchClasses, (std::vector<int> { 1, 5, 8 }));
}

// The pool's global transpose is added on top of the fitting shift: -2 + 3 = 1 at the spawn, and
// +1 + 3 = 4 after the change to Eb major.
TEST_F (EmitterFixture, GlobalTransposeIsAddedAtTheSpawnAndAtEveryRefit)
{
    add ("kit", "d", dMajorTriad);
    assign (0, "kit");
    engine.voicePool.setGlobalTranspose (3);
    block();

    engine.spawnParticle (0, 1.0f);
    auto* voice = onlyVoiceOf (0);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getTransposition(), 1) << "shift -2 sounds at +1";

    engine.onScaleChanged (ebMajor); // shift +1
    EXPECT_EQ (voice->getTransposition(), 4);
}

// A sample without pitch classes sounds at the global transpose alone. Scale changes, chord
// changes and note-source switches neither refit it nor end it, even with every exit effect on.
TEST_F (EmitterFixture, ParticlesWithoutPitchClassesStartAtTheGlobalTransposeAndAreNeverRefitted)
{
    add ("kit", "noise", {});
    assign (0, "kit");
    assign (1, "kit");
    engine.voicePool.setGlobalTranspose (2);
    engine.setNoteSource (1, NoteSource::Chord);
    engine.exitModes = ExitModes { true, true, true };
    block();

    engine.spawnParticle (0, 1.0f);
    auto* voice = onlyVoiceOf (0);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getTransposition(), 2);

    engine.onScaleChanged ({ 6 });
    engine.setNoteSource (0, NoteSource::Chord);
    block();
    engine.onChordChanged ({ 1, 6 });
    engine.setNoteSource (0, NoteSource::Scale);
    block();

    EXPECT_EQ (voice->getTransposition(), 2);
    // No glide has started, so its progress is complete.
    EXPECT_DOUBLE_EQ (voice->getGlideProgress(), 1.0);
    EXPECT_TRUE (juce::isPositiveAndBelow (voiceState (voice), 2)) << "still Playing";
}

// Exit settings, with the voice state that a particle with no fit must reach under them.
struct NoFitCase
{
    const char* name;
    ExitModes modes;
    VoiceState expected;
};

class ScaleChangeThatFitsNoParticle : public EmitterFixture, public ::testing::WithParamInterface<NoFitCase>
{};

// Both emitters play C E G; the set {1,6} has only two pitch classes, so no three-note sample fits
// it at any shift.
TEST_P (ScaleChangeThatFitsNoParticle, EndsScaleFollowersWithTheEnginesExitAndLeavesChordFollowers)
{
    const auto& c = GetParam();
    add ("scale", "s", { 0, 4, 7 });
    add ("chord", "c", { 0, 4, 7 });
    assign (0, "scale");
    assign (1, "chord");
    engine.setNoteSource (1, NoteSource::Chord);
    engine.exitModes = c.modes;
    engine.exitDuration = 0.25f;
    // The pool's exit settings are emptied so that the voice's exit settings can only come from
    // the engine's.
    engine.voicePool.exitModes = ExitModes {}; // the pool's own exit settings are not used
    block();

    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (1, 1.0f);
    auto* scaleVoice = onlyVoiceOf (0);
    auto* chordVoice = onlyVoiceOf (1);
    ASSERT_TRUE (scaleVoice != nullptr && chordVoice != nullptr);

    engine.onScaleChanged ({ 1, 6 });
    EXPECT_EQ (scaleVoice->getState(), static_cast<int> (c.expected));
    // Only with some exit effect does the voice carry the engine's modes and duration; without one
    // it simply fades out.
    if (c.modes.any())
    {
        EXPECT_EQ (scaleVoice->getExitModes(), c.modes);
        EXPECT_FLOAT_EQ (scaleVoice->getExitDuration(), 0.25f);
    }
    // The chord follower is untouched by the scale change; it is still fading in because no block
    // has run since the spawn.
    EXPECT_EQ (chordVoice->getState(), static_cast<int> (VoiceState::FadingIn));

    // And the other way round: a chord that fits nothing ends only the chord follower.
    engine.onChordChanged ({ 1, 6 });
    EXPECT_EQ (chordVoice->getState(), static_cast<int> (c.expected));
}

// With no effect a voice with no fit is Releasing; with any effect on it makes the creative exit.
INSTANTIATE_TEST_SUITE_P (ExitSettings, ScaleChangeThatFitsNoParticle, ::testing::Values (NoFitCase { "PlainFade", {}, VoiceState::Releasing }, NoFitCase { "FilterSweep", { false, true, false }, VoiceState::CreativeExit }, NoFitCase { "AllEffects", { true, true, true }, VoiceState::CreativeExit }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A scale change, even to the empty set, restarts the sample cursor of all eight emitters. It also
// hands the scale to the pool and to each of its voices, down to voice 511.
TEST_F (EmitterFixture, ScaleChangeSetsEveryScaleAndRestartsEverySampleCursor)
{
    for (auto& r : engine.runtime)
        r.nextSampleIndex = 3;

    engine.onScaleChanged ({});
    for (const auto& r : engine.runtime)
        EXPECT_EQ (r.nextSampleIndex, 0);
    EXPECT_TRUE (engine.voicePool.scalePitchClasses.empty());

    engine.onScaleChanged (ebMajor);
    EXPECT_EQ (engine.scalePitchClasses, ebMajor);
    EXPECT_EQ (engine.voicePool.scalePitchClasses, ebMajor);
    EXPECT_EQ (engine.voicePool.voices[511]->getScale(), ebMajor);
}

// d and c start as scale followers in C major, at -2 and 0. In D major, d fits at 0 and c (C E G)
// at +2.
TEST_F (EmitterFixture, NoteSourceSwitchRefitsTheEmittersParticlesAndFadesOutThoseThatNoLongerFit)
{
    add ("kit", "d", dMajorTriad);
    add ("kit", "c", { 0, 4, 7 });
    assign (0, "kit");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);
    engine.exitModes = ExitModes { true, true, true };
    engine.onChordChanged ({ 2, 6, 9 }); // D major: d fits at 0, c at +2
    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (0, 1.0f);
    ASSERT_EQ (namesOf (0), (std::vector<juce::String> { "d", "c" }));
    auto* d = voicesOf (0)[0];
    auto* c = voicesOf (0)[1];
    EXPECT_EQ (d->getTransposition(), -2);
    EXPECT_EQ (c->getTransposition(), 0);

    // The setting is stored at once, but the sounding voices are refitted only when the request is
    // applied at the next block.
    EXPECT_TRUE (engine.setNoteSource (0, NoteSource::Chord));
    EXPECT_EQ (engine.settings[0].noteSource.load(), static_cast<int> (NoteSource::Chord)) << "stored at once";
    EXPECT_EQ (d->getTransposition(), -2) << "voices change at the next block";
    block();
    EXPECT_EQ (d->getTransposition(), 0);
    EXPECT_EQ (c->getTransposition(), 2);

    // {2,6} fits neither three-note sample, yet c follows the chord and stays Playing.
    engine.onScaleChanged ({ 2, 6 }); // fits neither; a chord follower is not refitted by the scale
    EXPECT_EQ (c->getState(), static_cast<int> (VoiceState::Playing));
    // Switching back to the scale leaves both without a fit; both get a plain release although all
    // the exit effects are on.
    engine.setNoteSource (0, NoteSource::Scale);
    block();
    EXPECT_EQ (d->getState(), static_cast<int> (VoiceState::Releasing)) << "a plain fade, never the exit effect";
    EXPECT_EQ (c->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_FALSE (engine.setNoteSource (8, NoteSource::Scale));
}

// With both sets empty there is nothing to fit, so the voice keeps its shift and keeps playing.
TEST_F (EmitterFixture, NoteSourceSwitchWithoutAnySetRefitsNothing)
{
    add ("kit", "c", { 0, 4, 7 });
    assign (0, "kit");
    engine.spawnParticle (0, 1.0f);
    auto* voice = onlyVoiceOf (0);
    ASSERT_NE (voice, nullptr);

    engine.onScaleChanged ({});
    engine.setNoteSource (0, NoteSource::Chord);
    block();
    EXPECT_EQ (voice->getState(), static_cast<int> (VoiceState::Playing));
    EXPECT_EQ (voice->getTransposition(), 0);
}

//==============================================================================
TEST_F (EmitterFixture, NoteOnsSpawnOnEveryEmitterOfTheirNoteAtTheirVelocity)
{
    add ("one", "x", {});
    add ("two", "y", {});
    add ("three", "z", {});
    add ("rhythm", "w", {});
    assign (0, "one");
    assign (1, "two");
    assign (2, "three");
    assign (3, "rhythm");
    engine.settings[0].midiNote = 60;
    engine.settings[1].midiNote = 60;
    engine.settings[2].midiNote = 62;
    engine.start (3); // a rhythmic emitter ignores notes

    // A velocity-0 note-on is a note-off; together with a real note-off, a note that no emitter
    // listens for and a controller, nothing here spawns.
    noteOn (1, 60, 0); // velocity 0 is a note-off
    midi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 100), 0);
    noteOn (1, 61, 100);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 60, 100), 0);
    EXPECT_EQ (block (512, false), 0u);

    // Notes match on number whatever the channel, and they spawn even with the host stopped and no
    // play switch on.
    noteOn (5, 60, 64);
    EXPECT_EQ (block (512, false), 2u) << "the host is stopped and no play switch is on";
    for (int e : { 0, 1 })
    {
        auto* v = onlyVoiceOf (e);
        ASSERT_NE (v, nullptr);
        // Velocity 64/127 times the default emitter volume of 0.7; the master volume is 1.
        EXPECT_FLOAT_EQ (v->getTargetGain(), 64.0f / 127.0f * 0.7f);
    }
    EXPECT_TRUE (voicesOf (2).empty());
    // Emitter 2 waits for note 62. Emitter 3 has no note, and its rhythm does not run while the
    // host is stopped.
    EXPECT_TRUE (voicesOf (3).empty());
}

// An emitter given a MIDI note does not run its rhythm at all: its phase never moves, even with
// the switch on and the host playing.
TEST_F (EmitterFixture, AnEmitterWithAMidiNoteNeverRunsOnItsRhythm)
{
    add ("kit", "tick", {}, 200);
    assign (0, "kit");
    engine.settings[0].midiNote = 36;
    engine.start (0);

    for (int b = 0; b < 200; ++b)
        ASSERT_EQ (block(), 0u);
    EXPECT_DOUBLE_EQ (engine.runtime[0].phase, 0.0);
}

// Each refused spawn leaves no voice and raises no failure: no folder, an unknown folder, an empty
// folder, a folder where nothing fits, a busy library and emitter ids out of range.
TEST_F (EmitterFixture, SpawnRefusalsAreSilent)
{
    add ("kit", "s", { 0, 4, 7 });
    add ("misfits", "m", cluster);
    // operator[] creates the key with an empty list.
    library.folderContents["empty"]; // a folder key without names

    engine.spawnParticle (0, 1.0f); // no folder
    EXPECT_FALSE (engine.start (0));
    EXPECT_FALSE (engine.settings[0].playing.load());

    for (const char* folder : { "unknown", "empty", "misfits" })
    {
        assign (0, folder);
        engine.spawnParticle (0, 1.0f);
        EXPECT_TRUE (voicesOf (0).empty()) << folder;
    }

    assign (0, "kit");
    {
        // The lock is held on this thread during the spawn; since the test does not hang, the
        // engine must give up on a held lock instead of waiting for it.
        const juce::SpinLock::ScopedLockType busy (library.lock);
        engine.spawnParticle (0, 1.0f);
    }
    EXPECT_TRUE (voicesOf (0).empty()) << "the library was busy";

    engine.spawnParticle (8, 1.0f);
    engine.spawnParticle (-1, 1.0f);
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 1u);
}

// The limit counts the emitter's active voices, including voices that are fading out.
TEST_F (EmitterFixture, ParticleLimitCountsTheEmittersSoundingVoices)
{
    for (const char* name : { "p", "q", "r", "s" })
        add ("kit", name, {});
    assign (0, "kit");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);
    engine.settings[0].maxParticles = 2;

    for (int i = 0; i < 4; ++i)
        engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 2u);

    voicesOf (0)[0]->stop(); // a fading voice still counts
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 2u);

    engine.settings[0].maxParticles = 3;
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 3u);

    // A limit of 0 allows no particle at all.
    engine.settings[0].maxParticles = 0;
    for (auto* v : voicesOf (0))
        v->reset();
    engine.spawnParticle (0, 1.0f);
    EXPECT_TRUE (voicesOf (0).empty());
}

// Emitter 1's spawn would play s, which emitter 0 already plays. The engine then releases the
// oldest voice in the pool, which is emitter 2's particle, and emitter 1 gets no voice. Emitter
// 0's voice is untouched.
TEST_F (EmitterFixture, ASampleThatAnotherEmitterPlaysStealsTheOldestVoiceAndIsLost)
{
    add ("older", "o", {});
    add ("shared", "s", {});
    assign (2, "older");
    assign (0, "shared");
    assign (1, "shared");

    engine.spawnParticle (2, 1.0f);
    engine.spawnParticle (0, 1.0f);
    auto* oldest = onlyVoiceOf (2);
    ASSERT_NE (oldest, nullptr);

    engine.spawnParticle (1, 1.0f);
    EXPECT_TRUE (voicesOf (1).empty());
    EXPECT_EQ (oldest->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_EQ (voiceState (onlyVoiceOf (0)), static_cast<int> (VoiceState::FadingIn));
}

// With every slot taken by filler voices, a spawn releases the oldest voice, slot 0, and starts
// nothing; slot 1 keeps fading in.
TEST_F (EmitterFixture, AFullPoolStealsTheOldestVoiceAndTheSpawnIsLost)
{
    add ("kit", "s", {});
    assign (0, "kit");
    auto filler = TestSamples::makeNoise ("filler", 1, 48000, rate);
    for (int i = 0; i < 512; ++i)
        ASSERT_NE (engine.voicePool.startVoice (filler, 0, false, 5, true), nullptr);

    engine.spawnParticle (0, 1.0f);
    EXPECT_TRUE (voicesOf (0).empty());
    EXPECT_EQ (engine.voicePool.voices[0]->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_EQ (engine.voicePool.voices[1]->getState(), static_cast<int> (VoiceState::FadingIn));

    // The fade-out ends within the block because SetUp set no fade time, so the next spawn finds a
    // free slot.
    block(); // the stolen voice has faded (no fade time here) and frees its slot
    engine.spawnParticle (0, 1.0f);
    EXPECT_EQ (voicesOf (0).size(), 1u);
}

// Target gain = velocity x volume x master = 0.5 x 0.5 x 0.8 = 0.2; the 250 ms glide gives an
// increment of 1 / (48000 x 0.25) = 1 / 12000 per sample.
TEST_F (EmitterFixture, SpawnedParticleFadesInToVelocityTimesVolumeTimesMasterWithTheEmittersGlide)
{
    add ("kit", "s", {});
    assign (4, "kit");
    engine.voicePool.setFadeInTime (0.01f);
    engine.setVolume (4, 0.5f);
    engine.setMasterVolume (0.8f);
    engine.setGlide (4, 250.0f);
    block();

    engine.spawnParticle (4, 0.5f);
    auto* v = onlyVoiceOf (4);
    ASSERT_NE (v, nullptr);
    EXPECT_EQ (v->getOwnerId(), 4);
    EXPECT_FALSE (v->isLooping());
    EXPECT_FLOAT_EQ (v->getTargetGain(), 0.2f);
    EXPECT_FLOAT_EQ (v->getGain().getTargetValue(), 0.2f);
    EXPECT_TRUE (v->getGain().isSmoothing()) << "the fade-in ramps to the new level";
    EXPECT_FLOAT_EQ (v->getGlideTime(), 0.25f);
    EXPECT_DOUBLE_EQ (v->getGlideIncrement(), 1.0 / (rate * 0.25));
}

//==============================================================================
struct StopCase
{
    // gracefulStop setting, and whether emitter 0's two particles survive the stop.
    const char* name;
    int gracefulStop;
    bool keepsSounding;
};

class StoppingAnEmitter : public EmitterFixture, public ::testing::WithParamInterface<StopCase>
{};

// The stop turns the switch off at once and, at the next block, resets the step, phase and sample
// cursor. A graceful stop leaves the particles to play out; a hard one ends them. The gracefulStop
// value read at the call decides which.
TEST_P (StoppingAnEmitter, LetsParticlesPlayOutOnlyWhenGraceful)
{
    const auto& c = GetParam();
    for (const char* name : { "a", "b" })
        add ("kit", name, {});
    add ("other", "o", {});
    assign (0, "kit");
    assign (1, "other");
    // A 480-sample fade-in, so a voice is still fading in when the stop is checked right after it.
    engine.voicePool.setFadeInTime (0.01f); // 480 samples
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);
    engine.start (0);
    block();
    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (1, 1.0f);
    // Values other than the reset ones, so the block's reset is visible.
    engine.runtime[0].stepIndex = 2;
    engine.runtime[0].nextSampleIndex = 1;

    engine.gracefulStop = c.gracefulStop;
    EXPECT_TRUE (engine.stop (0));
    EXPECT_FALSE (engine.settings[0].playing.load()) << "the switch is off at once";
    EXPECT_EQ (voiceState (voicesOf (0)[0]), static_cast<int> (VoiceState::FadingIn)) << "voices change at the next block";

    // Flipping the setting after the call must not change the outcome.
    engine.gracefulStop = 1 - c.gracefulStop; // the value at the call counts
    block();
    EXPECT_EQ (engine.runtime[0].stepIndex, 0);
    EXPECT_DOUBLE_EQ (engine.runtime[0].phase, 0.0);
    EXPECT_EQ (engine.runtime[0].nextSampleIndex, 0);
    // A second block lets the hard stop's fade-outs end, so their voices are no longer active.
    block();

    EXPECT_EQ (voicesOf (0).size(), c.keepsSounding ? 2u : 0u);
    EXPECT_EQ (voicesOf (1).size(), 1u) << "other emitters are not touched";
}

INSTANTIATE_TEST_SUITE_P (GracefulStop, StoppingAnEmitter, ::testing::Values (StopCase { "Graceful", 1, true }, StopCase { "Hard", 0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// start turns the switch on at once, but the rhythm only runs from the next block, and a start
// while already running restarts it.
TEST_F (EmitterFixture, StartRestartsTheRhythmAtTheNextBlock)
{
    add ("kit", "tick", {}, 200);
    assign (0, "kit");
    engine.start (0);
    EXPECT_TRUE (engine.settings[0].playing.load());
    EXPECT_FALSE (engine.runtime[0].running) << "the rhythm starts with the next block";

    // 15 blocks of 512 = 7680 samples, which passes the first step at 6000.
    for (int b = 0; b < 15; ++b) // 7680 samples: first step at 6000
        block();
    ASSERT_EQ (engine.runtime[0].stepIndex, 1);

    engine.start (0); // again, while running
    // The restart sets step 0 and phase 0, and the block then adds its 512 samples to the phase.
    block();          // 512 samples from the first step on
    EXPECT_EQ (engine.runtime[0].stepIndex, 0);
    EXPECT_DOUBLE_EQ (engine.runtime[0].phase, 512.0);
    EXPECT_FALSE (engine.start (8));
}

// Requests made before any block wait in the queue, and prepare applies them all.
TEST_F (EmitterFixture, RequestsMadeBeforeAudioRunsApplyInPrepare)
{
    add ("kit", "s", {});
    engine.setFolder (6, "kit");
    engine.start (6);
    engine.setRhythmIndex (6, 1);
    engine.prepare (44100.0, 256);

    EXPECT_EQ (engine.getActiveFolder (6), "kit");
    EXPECT_TRUE (engine.runtime[6].running);
    EXPECT_EQ (engine.runtime[6].rhythm, grid (4));
    EXPECT_EQ (engine.getRequestQueue().getNumPending(), 0u);
}

// Switch and rhythm changes with no block in between: the block applies each
// emitter's newest state with the effect of applying the changes in turn.
struct ChangesCase
{
    // How the case is described, the calls made with no block between them, and the state expected
    // after one block.
    const char* description;
    std::function<void (EmitterEngine&)> changes;
    bool runningAfter;
    bool particlesFadeOut;
    std::vector<int> rhythmAfter;
    int stepIndexAfter;
};

// Each case starts from emitter 0 running at step index 1 with one long particle sounding. It then
// makes its calls and checks the state after a one-sample block.
TEST_F (EmitterFixture, ChangesWithoutABlockInBetweenTakeEffectAsIfAppliedInTurn)
{
    const ChangesCase cases[] = {
        { "hard stop, then start: the particles fade, the rhythm runs again",
          [] (EmitterEngine& e) { e.gracefulStop = 0; e.stop (0); e.gracefulStop = 1; e.start (0); },
          true, true, knobGrids[0], 0 },
        { "start, then graceful stop", [] (EmitterEngine& e) { e.start (0); e.stop (0); }, false, false, knobGrids[0], 0 },
        { "own grid, then the knob: the knob's grid, from the first step",
          [] (EmitterEngine& e) { e.setRhythmIndex (0, 1); e.setRhythmKnobPosition (1.0f); },
          true, false, knobGrids[7], 0 },
        { "the knob, then the own grid", [] (EmitterEngine& e) { e.setRhythmKnobPosition (1.0f); e.setRhythmIndex (0, 1); },
          true, false, grid (4), 0 },
        { "the knob alone keeps the step", [] (EmitterEngine& e) { e.setRhythmKnobPosition (0.3f); e.setRhythmKnobPosition (0.5f); },
          true, false, knobGrids[4], 1 },
    };

    add ("kit", "tick", {}, 200);
    add ("long", "drone", {}, 480000);
    engine.voicePool.setFadeInTime (0.01f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        assign (0, "kit");
        assign (1, "long");
        engine.setRhythmKnobPosition (0.0f);
        engine.start (0);
        for (int b = 0; b < 15; ++b) // the first step at 6000
            block();
        // The spawn plays the 200-sample tick, which ends during the next block; the drone spawned
        // after it is then the only voice.
        engine.spawnParticle (0, 1.0f);
        engine.setFolder (0, "long");
        block();
        engine.spawnParticle (0, 1.0f);
        ASSERT_EQ (engine.runtime[0].stepIndex, 1);
        ASSERT_EQ (voicesOf (0).size(), 1u);

        c.changes (engine);
        // Requests to the same emitter and setting share one queue entry, so the queue holds at
        // most one per emitter plus one for the knob.
        EXPECT_LE (engine.getRequestQueue().getNumPending(), (size_t) EmitterEngine::numEmitters + 1);
        // A single sample is enough for the block to apply the queue.
        block (1);

        EXPECT_EQ (engine.runtime[0].running, c.runningAfter);
        EXPECT_EQ (voiceState (voicesOf (0)[0]) == static_cast<int> (VoiceState::Releasing), c.particlesFadeOut);
        EXPECT_EQ (engine.runtime[0].rhythm, c.rhythmAfter);
        EXPECT_EQ (engine.runtime[0].stepIndex, c.stepIndexAfter);

        // Stops and clears everything so the next case starts from the same state.
        engine.stop (0);
        for (auto& v : engine.voicePool.voices)
            v->reset();
        block();
    }
}

// A host that calls no audio callback for a while (an idle plug-in, a
// Standalone without an audio device) while the user moves the controls
// and opens projects.
TEST_F (EmitterFixture, AFloodOfRequestsWithoutABlockLosesNone)
{
    add ("a", "a1", {});
    add ("b", "b1", {});
    add ("c", "c1", {});
    for (int e = 0; e < 3; ++e)
        assign (e, "a");
    assign (5, "c");
    engine.start (0);
    block();
    engine.spawnParticle (5, 1.0f);

    // 100,000 rounds of changes spread over the eight emitters, with no block to apply any of
    // them.
    for (int i = 0; i < 100000; ++i)
    {
        const int e = i % EmitterEngine::numEmitters;
        engine.setVolume (e, 0.001f * (float) (i % 1000));
        engine.setMasterVolume (0.5f + 0.0001f * (float) (i % 1000));
        engine.setGlide (e, (float) (i % 300));
        engine.setMode (e, i % 2);
        engine.setNoteSource (e, i % 2 == 0 ? NoteSource::Chord : NoteSource::Scale);
        engine.setRhythmKnobPosition ((float) (i % 8) / 8.0f);
        if (i % 2 == 0)
            engine.start (3);
        else
            engine.stop (3);
    }

    for (int i = 0; i < 100; ++i) // a restore gives every emitter its folder
        for (int e = 0; e < EmitterEngine::numEmitters; ++e)
            engine.setFolder (e, i % 2 == 0 ? "b" : "c");

    engine.stop (0);
    engine.start (1);
    engine.setFolder (2, "a");
    // However many changes were made, the queue holds at most one entry per request key.
    EXPECT_LE (engine.getRequestQueue().getNumPending(), EmitterEngine::numRequestKeys);
    block (1);

    EXPECT_FALSE (engine.runtime[0].running);
    EXPECT_TRUE (engine.runtime[1].running);
    EXPECT_FALSE (engine.runtime[3].running) << "the last of its switches was off";
    EXPECT_EQ (engine.getActiveFolder (2), "a");
    EXPECT_EQ (engine.getActiveFolder (7), "c");
    // Emitter 4 has no index of its own, so it takes the knob's last position: 99999 % 8 = 7,
    // which is 7/8 = 0.875 and gives pattern 7.
    EXPECT_EQ (engine.runtime[4].rhythm, knobGrids[(99999 % 8)]);

    auto* particle = onlyVoiceOf (5);
    ASSERT_NE (particle, nullptr);
    // The newest i with i % 8 == 5 is 99997.
    int last = 99999; // emitter 5's last change
    while (last % EmitterEngine::numEmitters != 5)
        --last;
    // Velocity 1 x volume 0.001 x 997 = 0.997, times the master 0.5 + 0.0001 x 999 = 0.5999.
    EXPECT_FLOAT_EQ (particle->getTargetGain(), 0.001f * (float) (last % 1000) * (0.5f + 0.0001f * (float) (99999 % 1000)));
    // 99997 % 300 = 97 ms, which is 0.097 s.
    EXPECT_FLOAT_EQ (particle->getGlideTime(), (float) (last % 300) / 1000.0f);
    // Neither the engine's queue nor the pool's dropped any request.
    EXPECT_EQ (engine.getRequestQueue().getNumDropped(), 0u);
    EXPECT_EQ (engine.voicePool.getRequestQueue().getNumDropped(), 0u);
}

//==============================================================================
TEST_F (EmitterFixture, VolumeAndMasterChangesReaimSoundingParticlesAtTheNextBlock)
{
    // Volume and master changes re-aim every sounding particle of the emitter at volume x master.
    // The spawn velocity is lost. A voice that is fading out keeps its fade-to-zero ramp.
    add ("a", "a1", {});
    add ("a", "a2", {});
    add ("b", "b1", {});
    assign (0, "a");
    assign (1, "b");
    engine.settings[0].mode = static_cast<int> (SampleOrder::Alphanumeric);
    engine.spawnParticle (0, 64.0f / 127.0f);
    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (1, 1.0f);
    block();
    auto* playing = voicesOf (0)[0];
    auto* releasing = voicesOf (0)[1];
    auto* other = onlyVoiceOf (1);
    ASSERT_EQ (playing->getState(), static_cast<int> (VoiceState::Playing));
    // A long ramp from 0.7 makes the stopped voice's fade-out still running when the change
    // arrives.
    VoiceTestAccess::gain (*releasing).reset (48000); // a long fade, so it still runs below
    VoiceTestAccess::gain (*releasing).setCurrentAndTargetValue (0.7f);
    releasing->stop();

    engine.setVolume (0, 0.5f);
    EXPECT_FLOAT_EQ (engine.settings[0].volume.load(), 0.5f);
    EXPECT_FLOAT_EQ (playing->getTargetGain(), 64.0f / 127.0f * 0.7f) << "voices change at the next block";
    engine.applyPendingRequests();

    // 0.5 rather than 64/127 x 0.5.
    EXPECT_FLOAT_EQ (playing->getTargetGain(), 0.5f) << "the velocity is not kept";
    EXPECT_FLOAT_EQ (playing->getGain().getTargetValue(), 0.5f);
    EXPECT_FLOAT_EQ (releasing->getTargetGain(), 0.5f);
    EXPECT_FLOAT_EQ (releasing->getGain().getTargetValue(), 0.0f) << "a fade-out keeps its ramp";
    EXPECT_FLOAT_EQ (other->getTargetGain(), 0.7f);

    engine.setMasterVolume (0.5f);
    engine.applyPendingRequests();
    // Volume 0.5 x master 0.5 = 0.25; emitter 1 has the default volume, so 0.7 x 0.5 = 0.35.
    EXPECT_FLOAT_EQ (playing->getGain().getTargetValue(), 0.25f);
    EXPECT_FLOAT_EQ (other->getTargetGain(), 0.35f);
    EXPECT_FLOAT_EQ (other->getGain().getTargetValue(), 0.35f);
    EXPECT_FALSE (engine.setVolume (8, 1.0f));
}

// A glide change reaches only this emitter's particles. It sets their new glide time and increment
// but keeps the progress of a glide already under way.
TEST_F (EmitterFixture, GlideChangeReachesTheEmittersParticlesAndKeepsAGlideInProgress)
{
    add ("kit", "d", dMajorTriad);
    add ("other", "o", dMajorTriad);
    assign (0, "kit");
    assign (1, "other");
    engine.spawnParticle (0, 1.0f);
    engine.spawnParticle (1, 1.0f);
    auto* voice = onlyVoiceOf (0);
    ASSERT_NE (voice, nullptr);
    // The default glide of 1000 ms is 1 s.
    EXPECT_FLOAT_EQ (voice->getGlideTime(), 1.0f);

    engine.onScaleChanged (ebMajor); // a one-second glide from -2 to +1
    // 4096 of the 48,000 samples of a one-second glide, so the glide is part way done.
    block (4096);
    const double progress = voice->getGlideProgress();
    ASSERT_GT (progress, 0.0);
    ASSERT_LT (progress, 1.0);

    engine.setGlide (0, 250.0f);
    EXPECT_FLOAT_EQ (engine.settings[0].glideMs.load(), 250.0f);
    engine.applyPendingRequests();
    EXPECT_FLOAT_EQ (voice->getGlideTime(), 0.25f);
    EXPECT_DOUBLE_EQ (voice->getGlideIncrement(), 1.0 / (rate * 0.25));
    EXPECT_DOUBLE_EQ (voice->getGlideProgress(), progress);
    EXPECT_FLOAT_EQ (onlyVoiceOf (1)->getGlideTime(), 1.0f);

    engine.setGlide (0, 0.0f);
    engine.applyPendingRequests();
    EXPECT_FLOAT_EQ (voice->getGlideTime(), 0.0f);
    // A zero time sets the glide time but keeps the old increment, so no division by zero occurs.
    EXPECT_DOUBLE_EQ (voice->getGlideIncrement(), 1.0 / (rate * 0.25)) << "kept when the time is 0";
}

// The mode is stored at once, and the sample cursor is reset when the request is applied at the
// next block.
TEST_F (EmitterFixture, ModeChangeRestartsTheSampleCursorAtTheNextBlock)
{
    engine.runtime[2].nextSampleIndex = 5;
    EXPECT_TRUE (engine.setMode (2, static_cast<int> (SampleOrder::Alphanumeric)));
    EXPECT_EQ (engine.settings[2].mode.load(), static_cast<int> (SampleOrder::Alphanumeric));
    EXPECT_EQ (engine.runtime[2].nextSampleIndex, 5);
    block();
    EXPECT_EQ (engine.runtime[2].nextSampleIndex, 0);
}

//==============================================================================
TEST_F (EmitterFixture, FolderAssignmentIsSeenAtOnceAndUsedFromTheNextBlock)
{
    // getFolder shows a folder change at once, while getActiveFolder changes at the next block.
    // The block that applies it also resets the cursor and clears the current sample name.
    // getCurrentSample is only published by a block.
    add ("first", "f", {});
    add ("second", "g", {});
    assign (3, "first");
    engine.spawnParticle (3, 1.0f);
    EXPECT_EQ (engine.runtime[3].currentSample, "f");
    EXPECT_TRUE (engine.getCurrentSample (3).isEmpty()) << "published after the block";
    block();
    EXPECT_EQ (engine.getCurrentSample (3), "f");

    engine.runtime[3].nextSampleIndex = 4;
    EXPECT_TRUE (engine.setFolder (3, "second"));
    EXPECT_EQ (engine.getFolder (3), "second");
    EXPECT_TRUE (engine.hasFolder (3));
    EXPECT_EQ (engine.getActiveFolder (3), "first");
    EXPECT_EQ (engine.runtime[3].nextSampleIndex, 4);

    block();
    EXPECT_EQ (engine.getActiveFolder (3), "second");
    EXPECT_EQ (engine.runtime[3].nextSampleIndex, 0);
    EXPECT_TRUE (engine.runtime[3].currentSample.isEmpty());
    EXPECT_TRUE (engine.getCurrentSample (3).isEmpty());

    // Only the last of several changes before a block takes effect.
    for (const char* name : { "x", "y", "first" }) // several before a block: the last one counts
        engine.setFolder (3, name);
    block();
    EXPECT_EQ (engine.getActiveFolder (3), "first");

    // An empty name clears the folder, and an emitter without a folder cannot start.
    engine.setFolder (3, {});
    EXPECT_FALSE (engine.hasFolder (3));
    EXPECT_FALSE (engine.start (3));
    EXPECT_FALSE (engine.setFolder (8, "first"));
    EXPECT_TRUE (engine.getFolder (8).isEmpty());
    EXPECT_FALSE (engine.hasFolder (-1));
}

// The emitter keeps its own copy of the last spawned name, so clearing the library and freeing its
// samples leaves the name in place.
TEST_F (EmitterFixture, TheLastSpawnedNameOutlivesAClearedLibrary)
{
    add ("kit", "gone", {}, 100);
    assign (0, "kit");
    engine.spawnParticle (0, 1.0f);
    block(); // the particle ends
    library.clear();
    SampleReleaseQueue::getInstance().drain();

    EXPECT_EQ (engine.runtime[0].currentSample, "gone");
    EXPECT_EQ (engine.getCurrentSample (0), "gone");
}

//==============================================================================
// Steps at k x samplesPerStep for a tempo whose step is no whole number of
// samples (125.3 BPM at 48 kHz: 5746.2 samples): whatever the host's block
// size, every step spawns in the block that holds its time and the particle
// sounds from that block's first sample.
class StepClock : public EmitterFixture, public ::testing::WithParamInterface<int>
{};

TEST_P (StepClock, SpawnsInTheBlockThatHoldsEachStepWhateverTheBlockSize)
{
    const int n = GetParam();
    const double bpm = 125.3;
    const double stepLength = rate / (bpm / 60.0 * 4.0);
    // 40 seconds at 48 kHz; only whole blocks of n are rendered.
    const int64_t stretch = 48000 * 40;

    add ("kit", "blip", {}, 64);
    assign (0, "kit");
    engine.setRhythmKnobPosition (0.5f); // an onset on every step
    engine.start (0);

    std::vector<int64_t> spawnBlockStarts;
    int silentStarts = 0;
    for (int64_t start = 0; start + n <= stretch; start += n)
    {
        if (block (n, true, bpm) > 0)
        {
            spawnBlockStarts.push_back (start);
            // A non-zero first sample shows that the new particle is rendered from offset 0 of its
            // block, not from the step's place inside it.
            silentStarts += mix.getSample (0, 0) == 0.0f ? 1 : 0;
        }
    }

    std::vector<int64_t> expected;
    const int64_t rendered = (stretch / n) * n;
    for (int k = 1; k * stepLength < (double) rendered; ++k)
        expected.push_back ((int64_t) std::floor (k * stepLength / n) * n);

    EXPECT_EQ (spawnBlockStarts, expected);
    EXPECT_EQ (silentStarts, 0) << "each particle sounds from its block's start";
}

// 511 does not divide the step, and 4096 is the prepared maximum block size.
INSTANTIATE_TEST_SUITE_P (BlockSizes, StepClock, ::testing::Values (32, 511, 4096));

struct HumanizeCase
{
    const char* name;
    float emitterMs, globalMs;
};

class Humanize : public EmitterFixture, public ::testing::WithParamInterface<HumanizeCase>
{};

// The spread is the sum of the emitter and global humanize times: 20 ms is 960 samples. Each step
// may move up to that far on either side of its grid time. The grid itself must not drift, and no
// step may be lost or added.
TEST_P (Humanize, MovesEachStepWithinTheSpreadWithoutMovingTheGridOrLosingSteps)
{
    const auto& c = GetParam();
    add ("kit", "blip", {}, 16);
    assign (0, "kit");
    engine.setRhythmKnobPosition (0.5f);
    const double spread = rate * (c.emitterMs + c.globalMs) / 1000.0; // 960 samples

    // Each run restarts the rhythm with the given offsets and seed, and records the end of every
    // 64-sample block in which something spawned.
    auto run = [this] (float emitterMs, float globalMs, int seed) {
        engine.settings[0].humanizeMs = emitterMs;
        engine.globalHumanizeMs = globalMs;
        engine.random.setSeed (seed);
        engine.stop (0);
        engine.start (0);
        std::vector<int64_t> ends;
        // 240 steps of 6000 samples plus half a step, so the last step is reached even if it is
        // humanized late.
        for (int64_t start = 0; start < 6000 * 240 + 3000; start += 64)
            if (block (64) > 0)
                ends.push_back (start + 64);
        return ends;
    };

    // A run without humanize gives the grid-aligned block ends that the humanized ends are
    // compared with.
    const auto steady = run (0.0f, 0.0f, 7);
    const auto ends = run (c.emitterMs, c.globalMs, 7);
    ASSERT_EQ (steady.size(), 240u);
    ASSERT_EQ (ends.size(), 240u) << "no step lost, none added";

    int early = 0, late = 0;
    for (size_t k = 0; k < ends.size(); ++k)
    {
        const double stepTime = 6000.0 * (double) (k + 1);
        ASSERT_GE ((double) ends[k], stepTime - spread) << "step " << k + 1;
        ASSERT_LT ((double) ends[k], stepTime + spread + 65.0) << "step " << k + 1;
        // Counted against the steady run, so that a step moving within its own block does not
        // count as moved.
        early += ends[k] < steady[k] ? 1 : 0;
        late += ends[k] > steady[k] ? 1 : 0;
    }
    EXPECT_GT (early, 60) << "the spread reaches before the grid";
    EXPECT_GT (late, 60) << "and after it";
    EXPECT_EQ (run (c.emitterMs, c.globalMs, 7), ends) << "the same seed gives the same offsets";
}

// The emitter and global times add up, so each case spreads over the same 20 ms.
INSTANTIATE_TEST_SUITE_P (Spread, Humanize, ::testing::Values (HumanizeCase { "Emitter", 20.0f, 0.0f }, HumanizeCase { "Global", 0.0f, 20.0f }, HumanizeCase { "Both", 10.0f, 10.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A tempo whose step is far shorter than a sample must still advance the phase, and the particle
// limit of 8 still holds the spawns.
TEST_F (EmitterFixture, AStepShorterThanASampleStillAdvancesTheClock)
{
    add ("kit", "blip", {}, 16);
    assign (0, "kit");
    engine.start (0);
    block (512, true, 1.0e9); // a step of 0.003 samples
    EXPECT_GT (engine.runtime[0].phase, 0.0);
    EXPECT_LE (voicesOf (0).size(), 8u);
}

//==============================================================================
TEST_F (EmitterFixture, SteadyBlockWorkWithSpawnsRefitsAndRequestsAllocatesNothing)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    // Twelve samples spread over three folders, with lengths 3000 to 10,700 samples and
    // pitch-class sets that fit, fit only at a shift, are empty, have two notes, or never fit.
    for (int i = 0; i < 12; ++i)
    {
        const std::vector<int> sets[] = { { 0, 4, 7 }, dMajorTriad, {}, { 5, 9 }, cluster };
        add ("kit" + juce::String (i % 3), ("s" + std::to_string (i)).c_str(), sets[i % 5], 3000 + 700 * i, i + 1);
    }
    for (int e = 0; e < 8; ++e)
        engine.setFolder (e, "kit" + juce::String (e % 3));
    engine.exitModes = ExitModes { true, false, true };
    engine.exitDuration = 0.02f;
    engine.voicePool.setFadeInTime (0.002f);
    // Emitters 6 and 7 spawn from the note-ons below; emitters 0 to 5 run their rhythms, with
    // alternating orders and humanize values.
    engine.settings[6].midiNote = 60;
    engine.settings[7].midiNote = 64;
    engine.setRhythmKnobPosition (0.5f);
    for (int e = 0; e < 6; ++e)
    {
        engine.settings[e].mode = e % 2;
        engine.settings[e].humanizeMs = (float) e;
        engine.start (e);
    }
    // A first block outside the guard applies the folder, rhythm and start requests made above.
    block (256);

    // A full pool makes the steal path run too.
    auto filler = TestSamples::makeNoise ("filler", 1, 2000, rate);
    const std::vector<int> scales[] = { cMajor, ebMajor, { 1, 6 } };
    const std::vector<int> chords[] = { { 0, 4, 7 }, { 2, 6, 9 }, {} };

    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);
    notes.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 30), 100);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), 200);
    // Forty zero bytes; the message is there to check that events other than notes are skipped
    // without allocating.
    const uint8_t sysex[40] = {};
    notes.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 10);
    // Reserved up front so that copying the note events in each block never grows the buffer
    // inside the guard.
    midi.ensureSize (4096);

    const auto startsBefore = sVoiceStartCounter.load();
    {
        const NoAllocationGuard guard ("the emitter block work");
        for (int b = 0; b < 400; ++b)
        {
            // Every 50 blocks the pool is filled until startVoice fails, so spawns must steal
            // voices.
            if (b % 50 == 10)
                for (int i = 0; i < 520; ++i)
                    if (engine.voicePool.startVoice (filler, 0, false, 5, true) == nullptr)
                        break;
            if (b % 7 == 0)
                engine.onScaleChanged (scales[b % 3]);
            if (b % 11 == 0)
                engine.onChordChanged (chords[b % 3]);
            engine.setVolume (b % 8, 0.3f + 0.05f * (float) (b % 5));
            engine.setGlide (b % 8, (float) (b % 4) * 100.0f);
            engine.setNoteSource (b % 8, b % 2 == 0 ? NoteSource::Chord : NoteSource::Scale);
            if (b % 13 == 0)
                engine.setMasterVolume (b % 2 == 0 ? 0.8f : 1.0f);
            if (b % 17 == 0)
                engine.setRhythmIndex (b % 6, b % 4);
            if (b % 19 == 0)
            {
                engine.gracefulStop = b % 2;
                engine.stop (b % 6);
                engine.start (b % 6);
                engine.setMode (b % 6, (b / 19) % 2);
            }
            // The same four events every block; block() clears the buffer after each call.
            midi.addEvents (notes, 0, -1, 0);
            block (256);
        }
    }
    EXPECT_GT (sVoiceStartCounter.load() - startsBefore, 200u) << "it spawned";
}

// A folder name too long for any short-string buffer, applied by the block inside the guard, must
// not allocate on the audio thread.
TEST_F (EmitterFixture, FolderChangeAppliedOnTheAudioThreadAllocatesNothing)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    add ("kit", "s", {});
    assign (0, "kit");
    engine.spawnParticle (0, 1.0f);
    // Replaced by "kit" before any block, so the block applies only the last change, which is
    // still a folder change from the one active.
    engine.setFolder (0, "A long folder name that no short-string buffer would hold");
    engine.setFolder (0, "kit");

    const NoAllocationGuard guard ("applying the folder change");
    block();
    EXPECT_TRUE (engine.runtime[0].currentSample.isEmpty());
}
} // namespace

namespace
{
// Emitters over a folder whose pitch-class masks the library keeps, and over
// the same folder listed by hand (searched by name): through scale and chord
// changes, in both orders and from both sets, they spawn the same samples at
// the same shifts and draw the library's random numbers alike, in folders
// where some sample fits each set, where none fits at times (samples of
// several pitch classes against small chords and the empty one), and where
// almost none ever fits (clusters of eight or more pitch classes).
TEST (EmitterMasks, SpawnsThroughMasksMatchSpawnsThroughLookUps)
{
    // Parameters of one random folder for TwinLibraries, plus the outcomes that show the case
    // tests something.
    struct Case
    {
        int seed, count, minDistinct, maxPitchClasses, lowest, range;
        // A value of -1 only demands that the count is not negative, for folders where almost
        // nothing fits.
        int fewestSounding; // voices summed over the steps exceed this
        bool nothingFitsAtTimes;
    };

    const Case cases[] = {
        { 7, 200, 0, 7, -2, 17, 400, false },
        { 11, 150, 2, 4, 0, 12, 1000, true },
        { 13, 100, 8, 12, 0, 12, -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("seed " + std::to_string (c.seed));
        juce::Random random (c.seed);
        // Two libraries with the same folder "F": one searched through its stored pitch-class
        // masks, one listed by hand and searched by name.
        KovraTest::TwinLibraries twins (random, c.count, 1, c.maxPitchClasses, c.lowest, c.range, c.minDistinct);
        auto& withMasks = twins.withMasks;
        auto& byHand = twins.byHand;

        EmitterEngine a (&withMasks), b (&byHand);
        juce::AudioBuffer<float> mixA (2, 512), mixB (2, 512);
        juce::MidiBuffer midi;

        // Both engines get the same settings. Even emitters walk the folder in order and odd ones
        // draw at random. Emitters 0, 1, 4 and 5 follow the scale; 2, 3, 6 and 7 follow the chord.
        for (auto* engine : { &a, &b })
        {
            engine->prepare (48000.0, 512);

            for (int e = 0; e < EmitterEngine::numEmitters; ++e)
            {
                ASSERT_TRUE (engine->setFolder (e, "F"));
                engine->settings[e].mode = e % 2 == 0 ? static_cast<int> (SampleOrder::Alphanumeric) : static_cast<int> (SampleOrder::Random);
                engine->settings[e].noteSource = (e / 2) % 2 == 0 ? static_cast<int> (NoteSource::Scale) : static_cast<int> (NoteSource::Chord);
            }

            engine->applyPendingRequests();
        }

        // The same seed in both libraries, so random spawns can only match if both engines draw
        // the same number of times.
        withMasks.random.setSeed (5);
        byHand.random.setSeed (5);

        // Describes each active voice as owner:name@shift, in pool order, so a mismatch in any of
        // the three shows.
        const auto soundingVoices = [] (EmitterEngine& engine) {
            std::vector<juce::String> found;
            for (auto& v : engine.voicePool.voices)
                if (v->isActive())
                    found.push_back (juce::String (v->getOwnerId()) + ":" + v->getSample()->name + "@" + juce::String (v->getTransposition()));
            return found;
        };

        int sounding = 0, setsNothingFits = 0; // changes of scale and chord that leave one of them unfit
        std::vector<int> scale;

        for (int step = 0; step < 400; ++step)
        {
            // A new scale starts each walk again; the chord alone does not.
            if (step % 10 == 0)
            {
                std::vector<int> drawnScale, chord;
                KovraTest::TwinLibraries::drawScaleAndChord (random, drawnScale, chord);

                if (step % 30 == 0)
                    scale = drawnScale;

                // Counts the changes after which no sample in the folder fits the current scale or
                // the current chord.
                setsNothingFits += twins.anySampleFits (scale, chord) ? 0 : 1;

                for (auto* engine : { &a, &b })
                {
                    if (step % 30 == 0)
                        engine->onScaleChanged (scale);

                    engine->onChordChanged (chord);
                }
            }

            for (int e = 0; e < EmitterEngine::numEmitters; ++e)
            {
                a.spawnParticle (e, 1.0f);
                b.spawnParticle (e, 1.0f);
            }

            mixA.clear();
            mixB.clear();
            // The host is stopped, so the rhythms do not run and only the direct spawns above
            // start voices.
            a.processBlock (midi, false, 120.0, mixA);
            b.processBlock (midi, false, 120.0, mixB);

            const auto soundingA = soundingVoices (a);
            ASSERT_EQ (soundingA, soundingVoices (b)) << "step " << step;
            sounding += (int) soundingA.size();

            for (int e = 0; e < EmitterEngine::numEmitters; ++e)
                ASSERT_EQ (a.runtime[(size_t) e].nextSampleIndex, b.runtime[(size_t) e].nextSampleIndex);
        }

        // Matching next values show that both generators were drawn the same number of times.
        EXPECT_EQ (withMasks.random.nextInt (1 << 30), byHand.random.nextInt (1 << 30)) << "the random picks drew alike";
        EXPECT_GT (sounding, c.fewestSounding) << "the folder fits often enough to compare";
        EXPECT_EQ (setsNothingFits > 0, c.nothingFitsAtTimes) << setsNothingFits << " changes after which no sample fits the scale or the chord";

        // Reset before the engines and libraries go out of scope, then drain the release queue.
        for (auto* engine : { &a, &b })
            for (auto& v : engine->voicePool.voices)
                v->reset();
        SampleReleaseQueue::getInstance().drain();
    }
}
}
