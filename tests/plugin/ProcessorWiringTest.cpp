// The audio callback driving the three engines: what sounds with the host
// stopped, blocks of any length, MIDI in and out, the master volume, and what
// prepareToPlay and releaseResources do to the engines.

#include "PluginTestSupport.h"
#include "WiredProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
using KovraTest::WiredProcessor;

const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
const std::vector<int> cMajorChord { 0, 4, 7, 11 };

// Emitter 0 on MIDI note 60, pad 0 looping, a sequencer track at 0 s: all
// three sounding after the first block.
struct EverythingSounding : WiredProcessor
{
    explicit EverythingSounding (int blockSize = 512) : WiredProcessor (blockSize)
    {
        addSample ("kit", "kick", { 0, 4, 7 });
        addSample ("loops", "loop", { 0, 4, 7 });
        addSample ("seq", "hit", { 0, 4, 7 });
        setUpEmitter (0, "kit", 60);
        playPad (0, "loops");
        addTrack ("hit", 0.0);
        set ("sequencer_playing", 1.0f);
        renderWithNotes ({ { 60, 0 } });
    }

    struct Positions
    {
        double emitter, pad, sequencer, playhead;
    };

    Positions positions()
    {
        const auto emitter = emitterVoices (0);
        const auto sequencer = sequencerVoices();
        EXPECT_EQ (emitter.size(), 1u);
        EXPECT_EQ (sequencer.size(), 1u);
        EXPECT_TRUE (padVoice (0).active);
        return { emitter.empty() ? -1.0 : emitter[0]->position, padVoice (0).position,
                 sequencer.empty() ? -1.0 : sequencer[0]->position, processor.sequencerEngine.position.load() };
    }
};

//==============================================================================
TEST (ProcessorEngines, MidiNotesSpawnWithTheHostStoppedAndTheSwitchOff)
{
    struct Case { const char* what; int note; int velocity; size_t spawned; };
    const Case cases[] = {
        { "its note",           60, 100, 1 },
        { "velocity 0",         60, 0,   0 },
        { "another note",       61, 100, 0 },
    };

    for (const auto& c : cases)
    {
        WiredProcessor host;
        host.addSample ("kit", "kick", { 0, 4, 7 });
        host.setUpEmitter (0, "kit", 60);
        ASSERT_FALSE (host.processor.emitterEngine.settings[0].playing.load());

        host.renderWithNotes ({ { c.note, 10 } }, c.velocity);

        EXPECT_EQ (host.emitterVoices (0).size(), c.spawned) << c.what;
        EXPECT_EQ (host.midi.getNumEvents(), 1) << c.what << ": the incoming note passes through";
    }
}

TEST (ProcessorEngines, WithTheHostStoppedLooperAndSequencerSoundButRhythmicEmittersDoNot)
{
    WiredProcessor host;
    host.addSample ("kit", "kick", { 0, 4, 7 });
    host.addSample ("loops", "loop", { 0, 4, 7 });
    host.setUpEmitter (1, "kit");
    host.set ("emitter_1_playing", 1.0f);
    host.playPad (0, "loops");
    host.addTrack ("loop", 0.0);
    host.set ("sequencer_playing", 1.0f);

    host.renderBlocks (30); // more than a whole step at 120 beats per minute

    EXPECT_TRUE (host.processor.emitterEngine.settings[1].playing.load());
    EXPECT_TRUE (host.emitterVoices().empty());
    EXPECT_TRUE (host.padVoice (0).active);
    EXPECT_EQ (host.sequencerVoices().size(), 1u);
    EXPECT_GT (host.audio.getMagnitude (0, 0, host.audio.getNumSamples()), 0.0f);

    // Once the host plays, the rhythm runs.
    host.playHead.set (120.0, true);
    host.processor.setPlayHead (&host.playHead);
    host.renderBlocks (30);
    EXPECT_FALSE (host.emitterVoices (1).empty());
}

TEST (ProcessorEngines, TheSixteenthNoteFollowsTheHostTempoAndStaysWithoutOne)
{
    WiredProcessor host;
    auto& emitters = host.processor.emitterEngine;

    struct Step { const char* what; bool playHead; juce::Optional<double> bpm; double samplesPerStep; };
    const Step steps[] = {
        { "no play head: 120 bpm",    false, juce::nullopt, 6000.0 },
        { "a position without tempo", true,  juce::nullopt, 6000.0 },
        { "60 bpm",                   true,  60.0,          12000.0 },
        { "tempo 0 keeps the step",   true,  0.0,           12000.0 },
        { "negative keeps the step",  true,  -5.0,          12000.0 },
        { "240 bpm",                  true,  240.0,         3000.0 },
    };

    for (const auto& step : steps)
    {
        host.playHead.set (step.bpm, false);
        host.processor.setPlayHead (step.playHead ? &host.playHead : nullptr);
        host.renderBlocks (1);
        EXPECT_DOUBLE_EQ (emitters.samplesPerStep, step.samplesPerStep) << step.what;
    }
}

//==============================================================================
// Blocks shorter than prepared, and longer ones that a host should not send
// but some do: every engine advances by exactly the block's length.
class BlockLength : public ::testing::TestWithParam<int> {};

TEST_P (BlockLength, EveryVoiceAndThePlayheadAdvanceByExactlyTheBlock)
{
    EverythingSounding host (512);
    const int numSamples = GetParam();
    const auto before = host.positions();

    host.renderBlocks (1, numSamples);

    const auto after = host.positions();
    EXPECT_NEAR (after.emitter - before.emitter, numSamples, 1.0e-6);
    EXPECT_NEAR (after.pad - before.pad, numSamples, 1.0e-6);
    EXPECT_NEAR (after.sequencer - before.sequencer, numSamples, 1.0e-6);
    EXPECT_NEAR (after.playhead - before.playhead, numSamples / WiredProcessor::sampleRate, 1.0e-9);
    EXPECT_EQ (host.processor.emitterMixBuffer.getNumSamples(), (numSamples - 1) % 512 + 1) << "the last piece";
}

INSTANTIATE_TEST_SUITE_P (Samples, BlockLength, ::testing::Values (512, 100, 1, 511, 513, 1300, 2048));

TEST (ProcessorEngines, EachPieceOfALongBlockHearsOnlyItsOwnMidi)
{
    WiredProcessor host (512);
    const int notes[] = { 60, 62, 64 };
    const char* samples[] = { "k0", "k1", "k2" };

    for (int e = 0; e < 3; ++e)
    {
        // Folders of their own: a sample sounds on one voice of the pool at a time.
        host.addSample ("kit" + juce::String (e), samples[e], { 0, 4, 7 });
        host.setUpEmitter (e, "kit" + juce::String (e), notes[e]);
    }

    // Pieces 0-511, 512-1023, 1024-1299: a note spawns at its piece's start.
    host.renderWithNotes ({ { 64, 0 }, { 60, 1000 }, { 62, 1299 } }, 100, 1300);

    const auto positionOf = [&host] (int emitter)
    {
        const auto voices = host.emitterVoices (emitter);
        return voices.size() == 1 ? voices[0]->position : -1.0;
    };

    EXPECT_DOUBLE_EQ (positionOf (2), 1300.0);
    EXPECT_DOUBLE_EQ (positionOf (0), 1300.0 - 512.0);
    EXPECT_DOUBLE_EQ (positionOf (1), 1300.0 - 1024.0);

    ASSERT_EQ (host.midi.getNumEvents(), 3);
    const int positions[] = { 0, 1000, 1299 };
    int i = 0;
    for (const auto event : host.midi)
        EXPECT_EQ (event.samplePosition, positions[i++]);
}

//==============================================================================
struct MidiOutputCase
{
    const char* what;
    bool midiOutput;
    int blockSize;
    double trackStart;
    int notePosition; // of the sequencer's note-on in the block; -1: none sent
};

class SequencerMidiOutput : public ::testing::TestWithParam<MidiOutputCase> {};

TEST_P (SequencerMidiOutput, TheSequencersNotesJoinTheIncomingMidiOnlyWhileOn)
{
    const auto& c = GetParam();
    WiredProcessor host (512);
    host.addSample ("seq", "hit", { 0, 4, 7 });
    host.addTrack ("hit", c.trackStart); // a note of 0.5 s: its note-off falls in a later block
    host.set ("seq_midiOutput", c.midiOutput ? 1.0f : 0.0f);
    host.set ("sequencer_playing", 1.0f);

    host.midi.clear();
    host.midi.addEvent (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 90), 10);
    host.midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 300);
    host.render (c.blockSize);

    struct Event { int position; juce::uint8 status, data1, data2; };
    std::vector<Event> events;
    for (const auto event : host.midi)
        events.push_back ({ event.samplePosition, event.data[0], event.data[1], event.data[2] });

    std::vector<Event> expected { { 10, 0x91, 50, 90 }, { 300, 0xb1, 7, 64 } };
    if (c.notePosition >= 0)
        expected.push_back ({ c.notePosition, 0x90, 60, 102 });
    std::sort (expected.begin(), expected.end(), [] (const Event& a, const Event& b) { return a.position < b.position; });

    ASSERT_EQ (events.size(), expected.size()) << c.what;
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (events[i].position, expected[i].position) << c.what << " #" << i;
        EXPECT_EQ (events[i].status, expected[i].status) << c.what << " #" << i;
        EXPECT_EQ (events[i].data1, expected[i].data1) << c.what << " #" << i;
        EXPECT_EQ (events[i].data2, expected[i].data2) << c.what << " #" << i;
    }

    EXPECT_EQ (host.sequencerVoices().size(), 1u) << c.what << ": the track sounds either way";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, SequencerMidiOutput,
    ::testing::Values (MidiOutputCase { "off", false, 512, 1.0 / 256.0, -1 },
                       MidiOutputCase { "on", true, 512, 1.0 / 256.0, 187 },               // 187.5 samples in
                       MidiOutputCase { "on, a long block", true, 1300, 3.0 / 128.0, 1125 }, // in its third piece
                       MidiOutputCase { "off, a long block", false, 1300, 3.0 / 128.0, -1 }),
    [] (const auto& info) { return std::string (info.param.what) == "off" ? std::string ("Off")
                                 : std::string (info.param.what) == "on" ? std::string ("On")
                                 : info.param.midiOutput ? std::string ("OnLongBlock") : std::string ("OffLongBlock"); });

TEST (ProcessorEngines, NotesSentBeforeTheMidiOutputWentOffAreEnded)
{
    WiredProcessor host (512);
    host.addSample ("seq", "hit", { 0, 4, 7 });
    host.addTrack ("hit", 1.0 / 256.0);
    host.set ("seq_midiOutput", 1.0f);
    host.set ("sequencer_playing", 1.0f);
    host.renderBlocks (1);
    ASSERT_EQ (host.processor.sequencerEngine.getNumPendingNoteOffs(), 1);

    host.set ("seq_midiOutput", 0.0f);
    host.renderBlocks (1);

    ASSERT_EQ (host.midi.getNumEvents(), 1);
    const auto event = *host.midi.begin();
    EXPECT_EQ (event.samplePosition, 0);
    EXPECT_EQ (event.data[0], 0x80);
    EXPECT_EQ (event.data[1], 60);

    host.renderBlocks (50);
    EXPECT_TRUE (host.midi.isEmpty());
}

//==============================================================================
TEST (ProcessorEngines, MasterVolumeScalesTheWholeMixAndZeroIsSilentWhileVoicesAdvance)
{
    EverythingSounding host;
    const auto before = host.positions();

    host.set ("masterVolume", 0.0f);
    host.renderBlocks (1);

    EXPECT_EQ (host.audio.getMagnitude (0, 512), 0.0f);
    const auto after = host.positions();
    EXPECT_NEAR (after.emitter - before.emitter, 512.0, 1.0e-6);
    EXPECT_NEAR (after.pad - before.pad, 512.0, 1.0e-6);
    EXPECT_NEAR (after.sequencer - before.sequencer, 512.0, 1.0e-6);

    host.set ("masterVolume", 0.5f);
    host.renderBlocks (1);

    const auto& p = host.processor;
    for (int channel = 0; channel < 2; ++channel)
    {
        for (int s = 0; s < 512; ++s)
        {
            const float mixes = p.emitterMixBuffer.getSample (channel, s) + p.looperMixBuffer.getSample (channel, s)
                              + p.sequencerMixBuffer.getSample (channel, s);
            ASSERT_NEAR (host.audio.getSample (channel, s), 0.5f * mixes, 1.0e-6f) << channel << ", " << s;
        }
    }

    EXPECT_GT (host.audio.getMagnitude (0, 512), 0.0f);
}

TEST (ProcessorEngines, ReleaseResourcesEndsTheVoicesAndKeepsThePlayStates)
{
    EverythingSounding host;
    host.set ("emitter_0_playing", 1.0f);
    host.renderBlocks (1);

    host.processor.releaseResources();

    for (auto* voice : host.emitterVoices())
        EXPECT_EQ (voice->state, (int) VoiceState::Releasing);
    for (auto* voice : host.sequencerVoices())
        EXPECT_EQ (voice->state, (int) VoiceState::Releasing);
    EXPECT_FALSE (host.emitterVoices().empty());
    EXPECT_FALSE (host.sequencerVoices().empty());
    EXPECT_FALSE (host.padVoice (0).active);
    EXPECT_FALSE (host.fadingPadVoice (0).active);

    EXPECT_TRUE (host.processor.looperEngine.pads[0].isPlaying.load());
    EXPECT_TRUE (host.processor.emitterEngine.settings[0].playing.load());
    EXPECT_TRUE (host.processor.sequencerEngine.isPlaying.load());
}

TEST (ProcessorEngines, PrepareToPlayPushesTheParametersAndTheCurrentSets)
{
    KOVRAAudioProcessor processor;
    auto& emitters = processor.emitterEngine;
    auto& looper = processor.looperEngine;
    auto& sequencer = processor.sequencerEngine;

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "first prepare" : "after engine values were changed behind the parameters");

        processor.prepareToPlay (44100.0, 256);
        emitters.applyPendingRequests();

        EXPECT_EQ (emitters.settings[3].mode.load(), (int) SampleOrder::Alphanumeric);
        EXPECT_FLOAT_EQ (emitters.settings[3].volume.load(), 0.7f);
        EXPECT_EQ (emitters.settings[3].midiNote.load(), -1);
        EXPECT_EQ (emitters.settings[3].maxParticles.load(), 8);
        EXPECT_FLOAT_EQ (looper.pads[5].glideMs.load(), 50.0f);
        EXPECT_FLOAT_EQ (looper.pads[5].volume.load(), 0.7f);
        EXPECT_EQ (looper.pads[5].noteSource.load(), (int) NoteSource::Chord);
        EXPECT_FLOAT_EQ (looper.masterVolume.load(), 0.8f);
        EXPECT_FLOAT_EQ (sequencer.masterVolume.load(), 0.8f);
        EXPECT_FLOAT_EQ (emitters.exitDuration.load(), 0.5f);
        EXPECT_FLOAT_EQ (sequencer.voicePool.exitDuration.load(), 0.5f);
        EXPECT_FLOAT_EQ (looper.exitDuration.load(), 0.5f);
        EXPECT_EQ (emitters.scalePitchClasses, cMajor);
        EXPECT_EQ (emitters.chordPitchClasses, cMajorChord);
        EXPECT_EQ (looper.getScalePitchClasses(), cMajor);
        EXPECT_EQ (looper.getChordPitchClasses(), cMajorChord);
        EXPECT_EQ (SequencerEngine::pitchClassesOfMask (sequencer.scaleMask.load()), cMajor);
        EXPECT_EQ (SequencerEngine::pitchClassesOfMask (sequencer.chordMask.load()), cMajorChord);
        EXPECT_EQ (processor.emitterMixBuffer.getNumSamples(), 256);

        emitters.settings[3].mode = 0;
        emitters.settings[3].volume = 0.1f;
        emitters.settings[3].midiNote = 5;
        emitters.settings[3].maxParticles = 2;
        looper.pads[5].glideMs = 1.0f;
        looper.pads[5].volume = 0.2f;
        looper.pads[5].noteSource = 0;
        looper.masterVolume = 0.3f;
        sequencer.masterVolume = 0.4f;
        emitters.exitDuration = 1.5f;
        sequencer.voicePool.exitDuration = 1.5f;
        looper.exitDuration = 1.5f;
    }
}

//==============================================================================
TEST (ProcessorEngines, AScaleOrChordFromTheSharedRecordReachesEveryEngine)
{
    KovraTest::TemporaryObjectName name;
    KovraTest::ProcessorWithRecord host (name.get(), 512);
    auto& processor = host.processor;
    host.processBlock (512); // opens the record

    const std::vector<int> dMajor { 2, 4, 6, 7, 9, 11, 1 };
    const std::vector<int> dMajorAscending { 1, 2, 4, 6, 7, 9, 11 };
    const std::vector<int> dMajorChord { 2, 6, 9, 1 };
    const std::vector<int> dMajorChordAscending { 1, 2, 6, 9 };
    KovraTest::publish (name.get(), 2, 1, 2, 0);
    host.processBlock (512);

    EXPECT_EQ (processor.emitterEngine.scalePitchClasses, dMajor);
    EXPECT_EQ (processor.emitterEngine.chordPitchClasses, dMajorChord);
    EXPECT_EQ (processor.looperEngine.getScalePitchClasses(), dMajorAscending);
    EXPECT_EQ (processor.looperEngine.getChordPitchClasses(), dMajorChordAscending);
    EXPECT_EQ (SequencerEngine::pitchClassesOfMask (processor.sequencerEngine.scaleMask.load()), dMajorAscending);
    EXPECT_EQ (SequencerEngine::pitchClassesOfMask (processor.sequencerEngine.chordMask.load()), dMajorChordAscending);

    const std::vector<int> chord { 2, 6, 9 };
    KovraTest::publish (name.get(), 2, 1, 2, (1 << 2) | (1 << 6) | (1 << 9));
    host.processBlock (512);

    EXPECT_EQ (processor.emitterEngine.scalePitchClasses, dMajor);
    EXPECT_EQ (processor.emitterEngine.chordPitchClasses, chord);
    EXPECT_EQ (processor.looperEngine.getChordPitchClasses(), chord);
    EXPECT_EQ (SequencerEngine::pitchClassesOfMask (processor.sequencerEngine.chordMask.load()), chord);
}

// Voices hand the samples they let go of to the release queue on the audio
// thread; the processor frees them on the message thread even when no
// library call comes.
TEST (ProcessorEngines, SamplesThatVoicesLetGoOfAreFreedOnTheMessageThread)
{
    WiredProcessor host;
    std::weak_ptr<const SampleData> sample = host.addSample ("loops", "loop", { 0, 4, 7 });
    host.playPad (0, "loops");
    host.renderBlocks (1);
    ASSERT_TRUE (host.padVoice (0).active);

    host.processor.sampleLibrary.clear(); // the voice holds the last reference now
    host.set ("gracefulStop", 0.0f);
    host.set ("looper_pad_0_playing", 0.0f);
    host.renderBlocks (10);
    ASSERT_FALSE (host.padVoice (0).active);
    ASSERT_FALSE (sample.expired()) << "not freed on the audio thread";

    for (int i = 0; i < 300 && ! sample.expired(); ++i)
    {
        KovraTest::dispatchPendingMessages();
        juce::Thread::sleep (5);
    }

    EXPECT_TRUE (sample.expired());
}

//==============================================================================
// The counter of this executable sees allocations made inside the plug-in's
// own library, so the guards below prove something.
TEST (ProcessorAllocations, TheCounterSeesThePluginsAllocations)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    KOVRAAudioProcessor processor;
    const auto before = AllocationCounter::getThreadCount();
    const auto scale = processor.getCurrentScalePitchClasses();
    EXPECT_GT (AllocationCounter::getThreadCount(), before);
    EXPECT_EQ (scale.size(), 7u);
}

// Steady blocks with all three engines busy: rhythmic and MIDI spawns coming
// and going, twelve pads, sequencer tracks triggering with MIDI output on.
TEST (ProcessorEngines, SteadyBlocksAllocateNothing)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    WiredProcessor host (256);
    const char* names[] = { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l" };

    // A sample sounds on one voice of a pool at a time: every emitter has
    // samples of its own.
    for (int e = 0; e < 8; ++e)
        for (int i = 0; i < 4; ++i)
            host.addSample ("kit" + juce::String (e), (juce::String (names[i]) + juce::String (e)).toRawUTF8(), { 0, 4, 7 }, 3000);

    for (const char* name : names)
        host.addSample (juce::String ("loop_") + name, name, { 0, 4, 7 });

    for (int e = 0; e < 7; ++e)
    {
        host.setUpEmitter (e, "kit" + juce::String (e));
        host.set (KovraParameterIDs::emitterPlaying (e).toRawUTF8(), 1.0f);
    }

    host.setUpEmitter (7, "kit7", 60);

    for (int p = 0; p < 12; ++p)
        host.playPad (p, juce::String ("loop_") + names[p]);

    host.processor.sequencerEngine.setLoopLength (1.0);
    for (int t = 0; t < 8; ++t)
        host.addTrack (names[t], t / 8.0 + 0.01, 0.05);

    host.set ("seq_midiOutput", 1.0f);
    host.set ("sequencer_playing", 1.0f);
    host.playHead.set (480.0, true);
    host.processor.setPlayHead (&host.playHead);

    auto runBlocks = [&host] (int count)
    {
        for (int b = 0; b < count; ++b)
            host.renderWithNotes ({ { 60, b % 256 } }, 100, 256);
    };

    runBlocks (400); // every voice, queue and buffer used once

    const auto startsBefore = sVoiceStartCounter.load();
    {
        const NoAllocationGuard guard ("processBlock");
        runBlocks (800);
    }

    EXPECT_GT (sVoiceStartCounter.load() - startsBefore, 100u) << "voices kept starting";
    EXPECT_FALSE (host.emitterVoices().empty());
    EXPECT_EQ (host.sequencerVoices().size() > 0, true);
    for (int p = 0; p < 12; ++p)
        EXPECT_TRUE (host.padVoice (p).active) << p;
}

// A new record from the companion builds the new sets and the chord name in
// its block; the blocks after it allocate nothing again.
TEST (ProcessorEngines, OnlyTheBlockThatCopiesANewRecordAllocates)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    KovraTest::TemporaryObjectName name;
    KovraTest::ProcessorWithRecord host (name.get(), 512);
    host.processBlock (512);
    KovraTest::publish (name.get(), 5, 2, 5, 0x091, "maj");
    host.processBlock (512);

    KovraTest::publish (name.get(), 7, 3, 7, 0x0a4, "min");
    uint64_t allocationsOfTheChange = 0;
    {
        const auto before = AllocationCounter::getThreadCount();
        host.processBlock (512);
        allocationsOfTheChange = AllocationCounter::getThreadCount() - before;
    }
    ::testing::Test::RecordProperty ("allocations_in_the_block_with_a_new_record", (int) allocationsOfTheChange);
    EXPECT_EQ (host.processor.currentRoot.load(), 7);

    {
        const NoAllocationGuard guard ("blocks after the change");
        for (int i = 0; i < 20; ++i)
            host.processBlock (512);
    }
}
}
