// The audio callback driving the three engines: what sounds with the host
// stopped, blocks of any length, MIDI in and out, the master volume, and what
// prepareToPlay and releaseResources do to the engines.

#include "PluginTestSupport.h"
#include "WiredProcessor.h"
#include "support/AllocationCounter.h"
#include "support/LockWaitCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{
using KovraTest::WiredProcessor;

// Drives the plug-in's processor through test hosts that load samples, set parameters and render
// blocks, then reads the emitter, looper and sequencer engines' voices, settings and mix buffers
// directly to check each result. Most tests build a fresh WiredProcessor and keep one order: add
// samples, set up emitters, pads or tracks, switch them on, render, then inspect.
// ProcessorWithRecord adds a companion record, published by name between blocks and copied by the
// next block. The real-time tests count allocations and lock waits on the rendering thread and
// skip themselves unless those counters are active. The C major sets below are what prepareToPlay
// leaves in every engine before any record arrives.
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };
// The scale's own four-note chord on C, as the engines hold it when no record gives another.
const std::vector<int> cMajorChord { 0, 4, 7, 11 };

// Emitter 0 on MIDI note 60, pad 0 looping, a sequencer track at 0 s: all
// three sounding after the first block.
struct EverythingSounding : WiredProcessor
{
    // The constructor renders one block with note 60 at sample 0, so all three voices have started
    // before a test takes its first positions.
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

    // Voice positions are in samples; the playhead is in seconds, since the block-length test
    // compares its change with samples divided by the sample rate.
    struct Positions
    {
        double emitter, pad, sequencer, playhead;
    };

    // Each engine must hold exactly one voice; a missing emitter or sequencer voice yields -1
    // after the expectations have failed, instead of indexing an empty list.
    Positions positions()
    {
        const auto emitter = emitterVoices (0);
        const auto sequencer = sequencerVoices();
        EXPECT_EQ (emitter.size(), 1u);
        EXPECT_EQ (sequencer.size(), 1u);
        EXPECT_TRUE (padVoice (0).isActive());
        return { emitter.empty() ? -1.0 : emitter[0]->getPosition(), padVoice (0).getPosition(),
                 sequencer.empty() ? -1.0 : sequencer[0]->getPosition(), processor.sequencerEngine.position.load() };
    }
};

//==============================================================================
TEST (ProcessorEngines, MidiNotesSpawnWithTheHostStoppedAndTheSwitchOff)
{
    struct Case
    {
        const char* what;
        int note;
        int velocity;
        size_t spawned;
    };
    // Each case gets a fresh host with the emitter's playing switch off and no play head, so only
    // a MIDI spawn can happen: the emitter's own note with a nonzero velocity. Velocity 0 is a
    // note-off in MIDI and spawns nothing.
    const Case cases[] = {
        { "its note", 60, 100, 1 },
        { "velocity 0", 60, 0, 0 },
        { "another note", 61, 100, 0 },
    };

    for (const auto& c : cases)
    {
        WiredProcessor host;
        host.addSample ("kit", "kick", { 0, 4, 7 });
        host.setUpEmitter (0, "kit", 60);
        ASSERT_FALSE (host.processor.emitterEngine.settings[0].playing.load());

        // One note at sample 10, with the case's velocity.
        host.renderWithNotes ({ { c.note, 10 } }, c.velocity);

        EXPECT_EQ (host.emitterVoices (0).size(), c.spawned) << c.what;
        // The buffer still holds just the one incoming event, so the emitter adds no MIDI of its
        // own here.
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

    // 30 blocks of 512 are 15360 samples, against 6000 samples per step at 120 bpm in the tempo
    // test below.
    host.renderBlocks (30); // more than a whole step at 120 beats per minute

    // The switch stays on; without a play head the rhythm just does not run.
    EXPECT_TRUE (host.processor.emitterEngine.settings[1].playing.load());
    EXPECT_TRUE (host.emitterVoices().empty());
    EXPECT_TRUE (host.padVoice (0).isActive());
    EXPECT_EQ (host.sequencerVoices().size(), 1u);
    // The looper and sequencer reach the output even with no emitter sounding.
    EXPECT_GT (host.audio.getMagnitude (0, 0, host.audio.getNumSamples()), 0.0f);

    // Once the host plays, the rhythm runs.
    host.playHead.set (120.0, true);
    // The play head is only handed to the processor after it reports 120 bpm and playing.
    host.processor.setPlayHead (&host.playHead);
    host.renderBlocks (30);
    EXPECT_FALSE (host.emitterVoices (1).empty());
}

TEST (ProcessorEngines, TheSixteenthNoteFollowsTheHostTempoAndStaysWithoutOne)
{
    WiredProcessor host;
    auto& emitters = host.processor.emitterEngine;

    struct Step
    {
        const char* what;
        bool playHead;
        juce::Optional<double> bpm;
        double samplesPerStep;
    };
    const Step steps[] = {
        { "no play head: 120 bpm", false, juce::nullopt, 6000.0 },
        { "a position without tempo", true, juce::nullopt, 6000.0 },
        { "60 bpm", true, 60.0, 12000.0 },
        { "tempo 0 keeps the step", true, 0.0, 12000.0 },
        { "negative keeps the step", true, -5.0, 12000.0 },
        { "240 bpm", true, 240.0, 3000.0 },
    };

    for (const auto& step : steps)
    {
        // Steps run in order on one host, so tempo 0 and -5 follow the 60 bpm step and keep its
        // 12000 samples rather than returning to the 6000 of 120 bpm. The values give 48000
        // samples per second: a sixteenth at 120 bpm is 0.125 s, and 0.125 × 48000 = 6000.
        host.playHead.set (step.bpm, false);
        host.processor.setPlayHead (step.playHead ? &host.playHead : nullptr);
        // One block is enough for the engine to pick up the tempo.
        host.renderBlocks (1);
        EXPECT_DOUBLE_EQ (emitters.samplesPerStep, step.samplesPerStep) << step.what;
    }
}

//==============================================================================
// Blocks shorter than prepared, and longer ones that a host should not send
// but some do: every engine advances by exactly the block's length.
class BlockLength : public ::testing::TestWithParam<int>
{};

TEST_P (BlockLength, EveryVoiceAndThePlayheadAdvanceByExactlyTheBlock)
{
    EverythingSounding host (512);
    const int numSamples = GetParam();
    // Taken after the constructor's first block, so each difference is this block's advance alone.
    const auto before = host.positions();

    host.renderBlocks (1, numSamples);

    const auto after = host.positions();
    EXPECT_NEAR (after.emitter - before.emitter, numSamples, 1.0e-6);
    EXPECT_NEAR (after.pad - before.pad, numSamples, 1.0e-6);
    EXPECT_NEAR (after.sequencer - before.sequencer, numSamples, 1.0e-6);
    // The playhead moves in seconds: 512 samples at 48000 per second are about 0.0107 s.
    EXPECT_NEAR (after.playhead - before.playhead, numSamples / WiredProcessor::sampleRate, 1.0e-9);
    // Blocks are rendered in pieces of at most 512, and the emitter mix buffer ends at the last
    // piece's length: 1300 gives (1299 % 512) + 1 = 276, while 512 and 2048 give a whole 512.
    EXPECT_EQ (host.processor.emitterMixBuffer.getNumSamples(), (numSamples - 1) % 512 + 1) << "the last piece";
}

// 513 splits into 512 and 1, 1300 into 512, 512 and 276, 2048 into four whole pieces.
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
        // Emitter e answers note 60, 62 or 64 in turn, so each note reaches one emitter.
        host.setUpEmitter (e, "kit" + juce::String (e), notes[e]);
    }

    // Pieces 0-511, 512-1023, 1024-1299: a note spawns at its piece's start.
    host.renderWithNotes ({ { 64, 0 }, { 60, 1000 }, { 62, 1299 } }, 100, 1300);

    const auto positionOf = [&host] (int emitter) {
        const auto voices = host.emitterVoices (emitter);
        return voices.size() == 1 ? voices[0]->getPosition() : -1.0;
    };

    // Emitter 2's note at 0 spawns at the block's start and plays all 1300 samples; emitter 0's
    // note at 1000 spawns at 512 and plays 788; emitter 1's at 1299 spawns at 1024 and plays 276.
    EXPECT_DOUBLE_EQ (positionOf (2), 1300.0);
    EXPECT_DOUBLE_EQ (positionOf (0), 1300.0 - 512.0);
    EXPECT_DOUBLE_EQ (positionOf (1), 1300.0 - 1024.0);

    // The three incoming notes pass through at their own positions, not at the starts of their
    // pieces.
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
    // A block over 512 is rendered in pieces, so the note's position must count from the whole
    // block's start.
    int blockSize;
    // In seconds from the sequencer's start.
    double trackStart;
    int notePosition; // of the sequencer's note-on in the block; -1: none sent
};

class SequencerMidiOutput : public ::testing::TestWithParam<MidiOutputCase>
{};

TEST_P (SequencerMidiOutput, TheSequencersNotesJoinTheIncomingMidiOnlyWhileOn)
{
    const auto& c = GetParam();
    WiredProcessor host (512);
    host.addSample ("seq", "hit", { 0, 4, 7 });
    host.addTrack ("hit", c.trackStart); // a note of 0.5 s: its note-off falls in a later block
    host.set ("seq_midiOutput", c.midiOutput ? 1.0f : 0.0f);
    host.set ("sequencer_playing", 1.0f);

    // Only two events come in, both on channel 2: a note-on at 10 and controller 7 at 300.
    host.midi.clear();
    host.midi.addEvent (juce::MidiMessage::noteOn (2, 50, (juce::uint8) 90), 10);
    host.midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 300);
    host.render (c.blockSize);

    struct Event
    {
        int position;
        juce::uint8 status, data1, data2;
    };
    std::vector<Event> events;
    for (const auto event : host.midi)
        events.push_back ({ event.samplePosition, event.data[0], event.data[1], event.data[2] });

    // Status 0x91 is a note-on on channel 2 and 0xb1 a controller on channel 2; the sequencer's
    // note goes out as 0x90, a note-on on channel 1, for note 60 at velocity 102.
    std::vector<Event> expected { { 10, 0x91, 50, 90 }, { 300, 0xb1, 7, 64 } };
    if (c.notePosition >= 0)
        expected.push_back ({ c.notePosition, 0x90, 60, 102 });
    // The positions are all distinct, so sorting fixes where the sequencer's note falls among the
    // incoming events.
    std::sort (expected.begin(), expected.end(), [] (const Event& a, const Event& b) { return a.position < b.position; });

    ASSERT_EQ (events.size(), expected.size()) << c.what;
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (events[i].position, expected[i].position) << c.what << " #" << i;
        EXPECT_EQ (events[i].status, expected[i].status) << c.what << " #" << i;
        EXPECT_EQ (events[i].data1, expected[i].data1) << c.what << " #" << i;
        EXPECT_EQ (events[i].data2, expected[i].data2) << c.what << " #" << i;
    }

    // The switch decides only the MIDI; the audio voice starts in every case.
    EXPECT_EQ (host.sequencerVoices().size(), 1u) << c.what << ": the track sounds either way";
}

// At 48000 samples per second 1/256 s is 187.5 samples, sent at 187; 3/128 s is 1125, inside the
// piece that starts at 1024. The name generator maps each case to letters only, as gtest test
// names need.
INSTANTIATE_TEST_SUITE_P (
    Cases, SequencerMidiOutput,
    ::testing::Values (MidiOutputCase { "off", false, 512, 1.0 / 256.0, -1 },
                       MidiOutputCase { "on", true, 512, 1.0 / 256.0, 187 },                 // 187.5 samples in
                       MidiOutputCase { "on, a long block", true, 1300, 3.0 / 128.0, 1125 }, // in its third piece
                       MidiOutputCase { "off, a long block", false, 1300, 3.0 / 128.0, -1 }),
    [] (const auto& info) { return std::string (info.param.what) == "off"  ? std::string ("Off")
                                   : std::string (info.param.what) == "on" ? std::string ("On")
                                   : info.param.midiOutput                 ? std::string ("OnLongBlock")
                                                                           : std::string ("OffLongBlock"); });

TEST (ProcessorEngines, NotesSentBeforeTheMidiOutputWentOffAreEnded)
{
    WiredProcessor host (512);
    host.addSample ("seq", "hit", { 0, 4, 7 });
    host.addTrack ("hit", 1.0 / 256.0);
    host.set ("seq_midiOutput", 1.0f);
    host.set ("sequencer_playing", 1.0f);
    host.renderBlocks (1);
    // The note-on went out in the first block, and its note-off, 0.5 s later, is still owed.
    ASSERT_EQ (host.processor.sequencerEngine.getNumPendingNoteOffs(), 1);

    host.set ("seq_midiOutput", 0.0f);
    // The next block after the switch goes off sends the owed note-off at its first sample.
    host.renderBlocks (1);

    ASSERT_EQ (host.midi.getNumEvents(), 1);
    const auto event = *host.midi.begin();
    EXPECT_EQ (event.samplePosition, 0);
    EXPECT_EQ (event.data[0], 0x80);
    EXPECT_EQ (event.data[1], 60);

    // Fifty more blocks, 25600 samples, reach past where the note would have ended, and nothing is
    // sent, so the note-off does not go out twice.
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

    // Volume 0 silences the output, yet every voice below still moves by the whole block.
    EXPECT_EQ (host.audio.getMagnitude (0, 512), 0.0f);
    const auto after = host.positions();
    EXPECT_NEAR (after.emitter - before.emitter, 512.0, 1.0e-6);
    EXPECT_NEAR (after.pad - before.pad, 512.0, 1.0e-6);
    EXPECT_NEAR (after.sequencer - before.sequencer, 512.0, 1.0e-6);

    host.set ("masterVolume", 0.5f);
    host.renderBlocks (1);

    // The three mix buffers keep the last block's engine output, so the output can be checked
    // sample by sample against half their sum.
    const auto& p = host.processor;
    for (int channel = 0; channel < 2; ++channel)
    {
        for (int s = 0; s < 512; ++s)
        {
            const float mixes = p.emitterMixBuffer.getSample (channel, s) + p.looperMixBuffer.getSample (channel, s)
                                + p.sequencerMixBuffer.getSample (channel, s);
            // An assertion, so a wrong gain stops at the first of the 1024 samples instead of
            // failing on each.
            ASSERT_NEAR (host.audio.getSample (channel, s), 0.5f * mixes, 1.0e-6f) << channel << ", " << s;
        }
    }

    EXPECT_GT (host.audio.getMagnitude (0, 512), 0.0f);
}

TEST (ProcessorEngines, ReleaseResourcesEndsTheVoicesAndKeepsThePlayStates)
{
    EverythingSounding host;
    // The emitter's switch is turned on first, so the check below shows releaseResources leaves an
    // on switch on.
    host.set ("emitter_0_playing", 1.0f);
    host.renderBlocks (1);

    host.processor.releaseResources();

    // Emitter and sequencer voices move to their release, and the checks after show they stay in
    // their pools.
    for (auto* voice : host.emitterVoices())
        EXPECT_EQ (voice->getState(), (int) VoiceState::Releasing);
    for (auto* voice : host.sequencerVoices())
        EXPECT_EQ (voice->getState(), (int) VoiceState::Releasing);
    EXPECT_FALSE (host.emitterVoices().empty());
    EXPECT_FALSE (host.sequencerVoices().empty());
    // Pad voices, the fading one included, stop at once rather than release.
    EXPECT_FALSE (host.padVoice (0).isActive());
    EXPECT_FALSE (host.fadingPadVoice (0).isActive());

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

    // The second round starts from engine values written directly at the end of the first, so it
    // shows prepareToPlay writes the parameter values over them again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "first prepare" : "after engine values were changed behind the parameters");

        processor.prepareToPlay (44100.0, 256);
        // The emitter engine's queued requests are applied by hand, as no block runs in this test
        // to apply them.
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
        // The mix buffers take the prepared block size.
        EXPECT_EQ (processor.emitterMixBuffer.getNumSamples(), 256);

        // Written straight into the engines, behind the parameters, which still hold their
        // defaults.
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
    // The first block opens the record; nothing is published yet.
    host.processBlock (512); // opens the record

    // The emitter engine keeps pitch classes in order from the root, D (2) first; the looper and
    // sequencer keep them ascending.
    const std::vector<int> dMajor { 2, 4, 6, 7, 9, 11, 1 };
    const std::vector<int> dMajorAscending { 1, 2, 4, 6, 7, 9, 11 };
    const std::vector<int> dMajorChord { 2, 6, 9, 1 };
    const std::vector<int> dMajorChordAscending { 1, 2, 6, 9 };
    // Root 2, scale class 1, chord root 2 and mask 0: a zero mask takes the scale's own four-note
    // chord.
    KovraTest::publish (name.get(), 2, 1, 2, 0);
    host.processBlock (512);

    EXPECT_EQ (processor.emitterEngine.scalePitchClasses, dMajor);
    EXPECT_EQ (processor.emitterEngine.chordPitchClasses, dMajorChord);
    EXPECT_EQ (processor.looperEngine.getScalePitchClasses(), dMajorAscending);
    EXPECT_EQ (processor.looperEngine.getChordPitchClasses(), dMajorChordAscending);
    EXPECT_EQ (SequencerEngine::pitchClassesOfMask (processor.sequencerEngine.scaleMask.load()), dMajorAscending);
    EXPECT_EQ (SequencerEngine::pitchClassesOfMask (processor.sequencerEngine.chordMask.load()), dMajorChordAscending);

    const std::vector<int> chord { 2, 6, 9 };
    // A nonzero mask names the chord's pitch classes by bit, here D, F sharp and A; the scale
    // stays as it was.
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
    ASSERT_TRUE (host.padVoice (0).isActive());

    host.processor.sampleLibrary.clear(); // the voice holds the last reference now
    // Turned off before the pad stops, so the voice is inactive within the ten blocks that follow,
    // as the next assertion needs.
    host.set ("gracefulStop", 0.0f);
    host.set ("looper_pad_0_playing", 0.0f);
    host.renderBlocks (10);
    ASSERT_FALSE (host.padVoice (0).isActive());
    // The voice has let go and the library holds nothing, yet the sample lives: the last reference
    // sits in the release queue.
    ASSERT_FALSE (sample.expired()) << "not freed on the audio thread";

    // The timer runs every 200 ms; the long limit is for a loaded machine.
    for (int i = 0; i < 4000 && ! sample.expired(); ++i)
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
    // The result is a seven-element vector built on this thread, so the thread's count must rise.
    const auto scale = processor.getCurrentScalePitchClasses();
    EXPECT_GT (AllocationCounter::getThreadCount(), before);
    EXPECT_EQ (scale.size(), 7u);
}

// Steady blocks with all three engines busy, measured on the thread that
// renders: rhythmic and MIDI spawns coming and going, twelve pads (a third of
// them iterating through their folders) crossfading when a pad card asks for
// the next sample and when the chord changes, sequencer tracks triggering
// with the MIDI output on, and host automation on the audio thread before
// every block. No block allocates or makes a call that may wait (the audio
// thread only tries its locks), except those that copy a new record from the
// companion: they build the new sets and the chord name, and post the
// editor's notification, which JUCE's message queue takes its lock for. The
// automation allocates nothing and waits only where JUCE's own parameter
// objects do for a parameter that nothing listens to (their listener locks,
// which every host's wrapper takes as well).
TEST (ProcessorRealTime, SteadyBlocksNeitherAllocateNorWait)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();
    KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS();

    // The block size also sets where each block's MIDI note falls, at b % 256.
    constexpr int blockSize = 256;
    WiredProcessor host (blockSize);
    auto& processor = host.processor;
    const char* names[] = { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l" };

    // A sample sounds on one voice of a pool at a time: every emitter has
    // samples of its own, so that all of them keep spawning.
    for (int e = 0; e < 8; ++e)
        for (int i = 0; i < 4; ++i)
            host.addSample ("kit" + juce::String (e), (juce::String (names[i]) + juce::String (e)).toRawUTF8(), { 0, 4, 7 }, 3000);

    // Each pad's folder: a major-seventh sample that fits only a four-note
    // chord, and triads that fit any major or minor chord; a pad crossfades
    // away from the first when the chord becomes a triad. Iterating pads play
    // samples shorter than half a second.
    auto isIterating = [] (int pad) { return pad % 3 == 2; };
    // Pads 2, 5, 8 and 11 iterate, a third of the twelve.
    for (int p = 0; p < 12; ++p)
    {
        const auto folder = juce::String ("loop_") + names[p];
        // At 48000 samples per second 20000 frames are under half a second, and 48000 frames are
        // one second.
        const int frames = isIterating (p) ? 20000 : 48000;
        host.addSample (folder, (folder + "_maj7").toRawUTF8(), { 0, 4, 7, 11 }, frames);
        host.addSample (folder, (folder + "_major").toRawUTF8(), { 0, 4, 7 }, frames);
        host.addSample (folder, (folder + "_minor").toRawUTF8(), { 0, 3, 7 }, frames);
    }

    // The sequencer's tracks play samples of their own.
    for (int t = 0; t < 8; ++t)
        host.addSample ("tracks", names[t], { 0, 4, 7 }, 6000);

    // Emitters 0 to 6 run on the rhythm; emitter 7 answers note 60, which every block sends.
    for (int e = 0; e < 7; ++e)
    {
        host.setUpEmitter (e, "kit" + juce::String (e));
        host.set (KovraParameterIDs::emitterPlaying (e).toRawUTF8(), 1.0f);
    }
    host.setUpEmitter (7, "kit7", 60);

    for (int p = 0; p < 12; ++p)
    {
        // Set on the engine directly, before the pad starts.
        if (isIterating (p))
            processor.looperEngine.pads[(size_t) p].loopMode = (int) LoopMode::Iterate;
        host.playPad (p, juce::String ("loop_") + names[p]);
    }

    // With a loop of 1.0, track t starts at t/8 + 0.01 and lasts 0.05, so the eight tracks take
    // turns through the loop.
    processor.sequencerEngine.setLoopLength (1.0);
    for (int t = 0; t < 8; ++t)
        host.addTrack (names[t], t / 8.0 + 0.01, 0.05);

    host.set ("seq_midiOutput", 1.0f);
    host.set ("sequencer_playing", 1.0f);
    // At 480 bpm a sixteenth is 1500 samples, a quarter of the 6000 at 120 bpm, so rhythmic spawns
    // come about every six blocks.
    host.playHead.set (480.0, true);
    processor.setPlayHead (&host.playHead);

    // The companion's record, followed from here on.
    KovraTest::FollowedRecord record (processor);
    // Sync is switched on only after the record is followed.
    host.set ("syncToCorvisle", 1.0f);

    // The chords the companion publishes in turn: the scale's own four-note
    // chord (mask 0), then triads.
    const std::uint16_t chordMasks[] = { 0, (1 << 0) | (1 << 4) | (1 << 7), (1 << 2) | (1 << 5) | (1 << 9), 0,
                                         (1 << 9) | (1 << 0) | (1 << 4) };
    // Counts publications; it picks the next mask and whether the name is "maj7" or "triad".
    int published = 0;
    auto publishNextChord = [&] {
        const auto mask = chordMasks[published % (int) std::size (chordMasks)];
        KovraTest::publish (record.name(), 0, 1, 0, mask, published % 2 == 0 ? "maj7" : "triad");
        ++published;
    };

    // Host automation on the audio thread: one value of one of these per block.
    struct Automated
    {
        const char* id;
        float low, high;
    };
    // Block b sets automated[b % 5] to its low value on even blocks and its high one on odd; as
    // five is odd, each parameter gets both, for example masterVolume 0.7 at block 0 and 0.9 at
    // block 5.
    const Automated automated[] = { { "masterVolume", 0.7f, 0.9f }, { "emitter_1_volume", 0.4f, 0.8f }, { "looper_pad4_volume", 0.5f, 0.9f }, { "seq_volume", 0.6f, 0.8f }, { "looper_masterVolume", 0.7f, 0.9f } };
    std::vector<juce::RangedAudioParameter*> automatedParameters;
    for (const auto& a : automated)
    {
        automatedParameters.push_back (processor.parameters.getParameter (a.id));
        // A wrong id stops the test here, before any block dereferences it.
        ASSERT_NE (automatedParameters.back(), nullptr) << a.id;
    }
    // Tracks the last value given to seq_volume, for the check that automation reached the
    // sequencer.
    float lastSequencerVolume = 0.0f;

    // What JUCE's own parameter objects wait for on a change that reaches no
    // listener of ours.
    auto waitsOf = [] (auto&& code) {
        const auto before = LockWaitCounter::getThreadCounts();
        code();
        return LockWaitCounter::getThreadCounts() - before;
    };
    auto* unrouted = processor.parameters.getParameter ("emitter_humanize");
    ASSERT_NE (unrouted, nullptr);
    // The waits of one change to a parameter that nothing of the plug-in listens to, the baseline
    // the automation's waits are held to.
    const auto waitsPerChange = waitsOf ([&] { unrouted->setValueNotifyingHost (0.25f); });

    // What the blocks did, seen between blocks.
    struct Seen
    {
        // Filled by look between blocks, and reset once the warm-up is over.
        int rhythmicSpawns = 0, midiSpawns = 0, sequencerStarts = 0, sequencerNotes = 0,
            requestedCrossfades = 0, chordCrossfades = 0, iterations = 0;
    } seen;

    // One start order per voice: emitter voices at 0 to 511, sequencer voices at 512 to 1023, pads
    // at 1024 to 1035; each pool must hold at most 512 voices for this layout.
    std::vector<uint64_t> lastStart (1024 + 12, 0);
    // Null before the first look, so the first pointer seen counts as no crossfade.
    std::array<const SampleVoice*, 12> padVoices {};
    auto look = [&] (bool recordCopied) {
        auto& emitterVoices = processor.emitterEngine.voicePool.voices;
        for (size_t i = 0; i < emitterVoices.size(); ++i)
        {
            const auto& voice = *emitterVoices[i];
            // A voice counts once it is active with a start order new since the last look; one
            // that starts and ends between looks goes unseen.
            if (voice.isActive() && voice.getStartOrder() != lastStart[i])
                ++(voice.getOwnerId() == 7 ? seen.midiSpawns : seen.rhythmicSpawns);
            lastStart[i] = voice.getStartOrder();
        }

        auto& sequencerVoices = processor.sequencerEngine.voicePool.voices;
        for (size_t i = 0; i < sequencerVoices.size(); ++i)
        {
            const auto& voice = *sequencerVoices[i];
            if (voice.isActive() && voice.getStartOrder() != lastStart[512 + i])
                ++seen.sequencerStarts;
            lastStart[512 + i] = voice.getStartOrder();
        }

        // The sequencer's own note-ons are told from the incoming ones by their velocity.
        for (const auto event : host.midi)
            if (event.numBytes == 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] == SequencerEngine::noteOnVelocity)
                ++seen.sequencerNotes;

        // A pad's voice changes on a crossfade; an iterating pad that finds
        // nothing else that fits restarts the same voice.
        for (int p = 0; p < 12; ++p)
        {
            const auto* current = processor.looperEngine.voices[(size_t) p].get();
            const bool crossfaded = padVoices[(size_t) p] != nullptr && current != padVoices[(size_t) p];
            // A restart is the same voice object with a new start order.
            const bool restarted = ! crossfaded && current->getStartOrder() != lastStart[1024 + (size_t) p];

            // A crossfade in a block that copied a new record counts as a chord change before
            // anything else; iterating pads count their crossfades and restarts as iterations;
            // other crossfades answer the pad cards.
            if (recordCopied && crossfaded)
                ++seen.chordCrossfades;
            else if (isIterating (p) && (crossfaded || restarted))
                ++seen.iterations;
            else if (crossfaded)
                ++seen.requestedCrossfades;

            padVoices[(size_t) p] = current;
            lastStart[1024 + (size_t) p] = current->getStartOrder();
        }
    };

    struct BlockCounts
    {
        uint64_t automationAllocations = 0, blockAllocations = 0;
        LockWaitCounter::Counts automationWaits, blockWaits;
    };

    auto runBlock = [&] (int b) {
        host.midi.clear();
        // Each block brings a note-on for emitter 7 at a position that walks through the block.
        host.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), b % blockSize);
        // The buffer keeps its size and memory, so the host side of the loop allocates nothing.
        host.audio.setSize (2, blockSize, false, false, true);

        const auto& a = automated[(size_t) b % std::size (automated)];
        const float value = b % 2 == 0 ? a.low : a.high;
        if (std::strcmp (a.id, "seq_volume") == 0)
            lastSequencerVolume = value;

        // The counts before, between and after split the automation's allocations and waits from
        // those of processBlock.
        const auto allocationsBefore = AllocationCounter::getThreadCount();
        const auto waitsBefore = LockWaitCounter::getThreadCounts();

        // The value is converted to the parameter's 0 to 1 range, as a host would send it.
        automatedParameters[(size_t) b % std::size (automated)]->setValueNotifyingHost (
            processor.parameters.getParameterRange (a.id).convertTo0to1 (value));

        const auto allocationsBetween = AllocationCounter::getThreadCount();
        const auto waitsBetween = LockWaitCounter::getThreadCounts();

        // Called directly, so nothing but the processor's own block is measured.
        processor.processBlock (host.audio, host.midi);

        BlockCounts counts;
        counts.blockAllocations = AllocationCounter::getThreadCount() - allocationsBetween;
        counts.blockWaits = LockWaitCounter::getThreadCounts() - waitsBetween;
        counts.automationAllocations = allocationsBetween - allocationsBefore;
        counts.automationWaits = waitsBetween - waitsBefore;
        return counts;
    };

    // What the pad cards and the companion do between blocks. The cards ask
    // only the pads that repeat for their next sample.
    auto betweenBlocks = [&] (int b) {
        // Blocks 17, 57, 97 and 137 ask pads 0, 3, 6 and 9; from block 160 to 319 pads 1, 4, 7 and
        // 10, and so on in turn, never an iterating pad.
        if (b % 40 == 17)
            processor.looperEngine.nextSample ((b / 40) % 4 * 3 + (b / 160) % 2);
        // A new chord every 150 blocks, at blocks 75, 225, 375 and on.
        if (b % 150 == 75)
            publishNextChord();
        if (b % 50 == 0)
            KovraTest::dispatchPendingMessages(); // the editor notifications and the sample drain
    };

    // Every voice, queue and buffer used once, the record opened and one
    // chord of each kind seen.
    for (int b = 0; b < 800; ++b)
    {
        // Warm-up: the counts are not checked, and five chords are published in these blocks.
        betweenBlocks (b);
        runBlock (b);
    }

    // Takes the warm-up's last state as the baseline, then clears what it counted.
    look (true);
    seen = {};

    struct Totals
    {
        int blocks = 0, recordBlocks = 0;
        uint64_t allocationsOutsideRecordBlocks = 0, allocationsInRecordBlocks = 0, automationAllocations = 0;
        LockWaitCounter::Counts waitsOutsideRecordBlocks, waitsInRecordBlocks, automationWaits;
    } totals;

    // Sums both kinds of wait, spin-lock entries and other calls that may wait.
    auto add = [] (LockWaitCounter::Counts& sum, const LockWaitCounter::Counts& more) {
        sum.spinLockEnters += more.spinLockEnters;
        sum.blockingCalls += more.blockingCalls;
    };

    // The global start count, for the total of starts in the measured blocks.
    const auto startsBefore = sVoiceStartCounter.load();

    for (int b = 800; b < 2000; ++b)
    {
        betweenBlocks (b);
        const auto counterBefore = processor.lastChangeCounter;
        const auto counts = runBlock (b);
        // The processor bumps its change counter when a block copies a new record, which tells the
        // two kinds of block apart.
        const bool recordCopied = processor.lastChangeCounter != counterBefore;

        ++totals.blocks;
        totals.automationAllocations += counts.automationAllocations;
        add (totals.automationWaits, counts.automationWaits);

        // Both kinds must be free of allocations and waits, but their totals are kept apart for
        // the summary.
        if (recordCopied)
        {
            ++totals.recordBlocks;
            totals.allocationsInRecordBlocks += counts.blockAllocations;
            add (totals.waitsInRecordBlocks, counts.blockWaits);
            EXPECT_EQ (counts.blockAllocations, 0u) << "block " << b << " allocated for a new record";
            EXPECT_EQ (counts.blockWaits.total(), 0u) << "block " << b << " with a new record: " << counts.blockWaits.spinLockEnters
                                                      << " SpinLock entries, " << counts.blockWaits.blockingCalls
                                                      << " other calls that may wait";
        }
        else
        {
            totals.allocationsOutsideRecordBlocks += counts.blockAllocations;
            add (totals.waitsOutsideRecordBlocks, counts.blockWaits);
            EXPECT_EQ (counts.blockAllocations, 0u) << "block " << b << " allocated without a new record";
            EXPECT_EQ (counts.blockWaits.total(), 0u) << "block " << b << ": " << counts.blockWaits.spinLockEnters
                                                      << " SpinLock entries, " << counts.blockWaits.blockingCalls
                                                      << " other calls that may wait";
        }

        look (recordCopied);

        // Every block's output must be a finite number on both channels.
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_TRUE (std::isfinite (host.audio.getMagnitude (channel, 0, blockSize))) << b;
    }

    ::testing::Test::RecordProperty ("blocks_that_copied_a_new_record", totals.recordBlocks);
    ::testing::Test::RecordProperty ("allocations_in_blocks_that_copied_a_new_record", (int) totals.allocationsInRecordBlocks);
    ::testing::Test::RecordProperty ("waits_in_blocks_that_copied_a_new_record", (int) totals.waitsInRecordBlocks.total());
    // Printed for the log, together with the properties recorded just above.
    std::printf ("%d blocks: %d copied a new record, with %llu allocations and %llu calls that may wait; "
                 "all others: %llu allocations, %llu calls that may wait; automation: %llu allocations, "
                 "%llu calls that may wait (JUCE's parameters: %llu per change)\n",
                 totals.blocks, totals.recordBlocks, (unsigned long long) totals.allocationsInRecordBlocks,
                 (unsigned long long) totals.waitsInRecordBlocks.total(),
                 (unsigned long long) totals.allocationsOutsideRecordBlocks,
                 (unsigned long long) totals.waitsOutsideRecordBlocks.total(),
                 (unsigned long long) totals.automationAllocations, (unsigned long long) totals.automationWaits.total(),
                 (unsigned long long) waitsPerChange.total());
    std::printf ("seen: %d rhythmic spawns, %d MIDI spawns, %d sequencer starts, %d sequencer notes, "
                 "%d requested crossfades, %d on chord changes, %d iterations\n",
                 seen.rhythmicSpawns, seen.midiSpawns, seen.sequencerStarts, seen.sequencerNotes,
                 seen.requestedCrossfades, seen.chordCrossfades, seen.iterations);

    EXPECT_EQ (totals.allocationsOutsideRecordBlocks, 0u);
    EXPECT_EQ (totals.waitsOutsideRecordBlocks.total(), 0u);
    EXPECT_EQ (totals.automationAllocations, 0u);
    // The automation may wait exactly as often as JUCE's parameters do for a change that reaches
    // no listener, and no more.
    EXPECT_EQ (totals.automationWaits.spinLockEnters, (uint64_t) totals.blocks * waitsPerChange.spinLockEnters);
    EXPECT_EQ (totals.automationWaits.blockingCalls, (uint64_t) totals.blocks * waitsPerChange.blockingCalls)
        << "the routing adds no wait to JUCE's";
    EXPECT_EQ (totals.allocationsInRecordBlocks, 0u);
    EXPECT_EQ (totals.waitsInRecordBlocks.total(), 0u);

    // The steady state held everything it is meant to hold.
    EXPECT_GE (totals.recordBlocks, 7);
    EXPECT_GT (seen.rhythmicSpawns, 100);
    EXPECT_GT (seen.midiSpawns, 100);
    EXPECT_GT (seen.sequencerStarts, 40);
    // Each sequencer start also sent exactly one MIDI note.
    EXPECT_EQ (seen.sequencerNotes, seen.sequencerStarts) << "every trigger also sent its note";
    EXPECT_GT (seen.requestedCrossfades, 20) << "the pad cards' next-sample requests";
    EXPECT_GT (seen.chordCrossfades, 0) << "chord changes";
    EXPECT_GT (seen.iterations, 10);
    EXPECT_GT (sVoiceStartCounter.load() - startsBefore, 300u);
    EXPECT_FLOAT_EQ (processor.sequencerEngine.masterVolume.load(), lastSequencerVolume) << "the automation reached the engines";
    // Every pad still sounds after all its crossfades and iterations.
    for (int p = 0; p < 12; ++p)
        EXPECT_TRUE (processor.looperEngine.voices[(size_t) p]->isActive()) << p;
    // The request queues dropped no request in all these blocks.
    EXPECT_EQ (processor.emitterEngine.getRequestQueue().getNumDropped(), 0u);
    EXPECT_EQ (processor.looperEngine.getRequestQueue().getNumDropped(), 0u);
}

// A new record from the companion reaches the engines and the chord name in
// its block without an allocation or a call that may wait, whatever changed
// in it; the notification waits in its flag for the message thread.
TEST (ProcessorEngines, ABlockThatCopiesANewRecordNeitherAllocatesNorWaits)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();
    KOVRA_SKIP_UNLESS_COUNTING_LOCK_WAITS();

    KovraTest::TemporaryObjectName name;
    KovraTest::ProcessorWithRecord host (name.get(), 512);
    // Opens the record before the first publication.
    host.processBlock (512);

    struct Step
    {
        const char* what;
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        const char* chordName;
    };
    // Each step changes something else in the record: the scale, the chord, the name alone, or a
    // scale class and root beyond their ranges.
    const Step steps[] = {
        { "a scale and a chord", 5, 2, 5, 0x091, "maj" },
        { "another scale under the chord", 7, 3, 5, 0x091, "maj" },
        { "another chord", 7, 3, 7, 0x0a4, "min" },
        { "the chord back to the scale's", 7, 3, 7, 0, "" },
        { "a new scale, its chord", 2, 5, 2, 0, "" },
        { "the name only, 34 bytes", 2, 5, 2, 0, "abcdefghijklmnopqrstuvwxyz01234567" },
        { "a scale class out of range", 14, 9, 1, 0x0ff, "x" },
    };

    for (const auto& step : steps)
    {
        // Published outside the guards, so only the block that copies the record is measured.
        KovraTest::publish (name.get(), step.root, step.scaleClass, step.chordRoot, step.mask, step.chordName);
        const auto counterBefore = host.processor.lastChangeCounter;
        {
            const NoAllocationGuard allocations (step.what);
            const NoLockWaitGuard waits (step.what);
            host.processBlock (512);
        }
        // Every step's record is copied, even one that changes only the name.
        EXPECT_NE (host.processor.lastChangeCounter, counterBefore) << step.what;
        // The block reports each published root as it stands, the out-of-range 14 included.
        EXPECT_EQ (host.processor.currentRoot.load(), step.root) << step.what;
        EXPECT_EQ (host.processor.getCurrentChordName(), juce::String (step.chordName)) << step.what;
    }

    {
        // Twenty blocks with no new record must not allocate either.
        const NoAllocationGuard guard ("blocks after the changes");
        for (int i = 0; i < 20; ++i)
            host.processBlock (512);
    }
}
}
