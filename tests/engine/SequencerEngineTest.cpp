/*
 * Tests the sequencer engine by running it block by block at 1024 Hz over a sample library that
 * the tests fill with generated samples. Each test adds samples and tracks through the fixture,
 * starts the engine and calls processBlock. Voice starts are counted from the global start
 * counter, and the MIDI the engine wrote is collected as MidiEvent records stamped with the block
 * index. The tests cover loop-window timing, track-list edits and the change-detected copy,
 * fitting shifts to a scale or chord, busy locks, queued gain and glide requests, MIDI note
 * lengths, channels and note-off bookkeeping, and block work that must not allocate. SetUp
 * prepares the engine before every test, and TearDown resets the voices and drains the shared
 * release queue after it.
 */
#include "engine/SampleReleaseQueue.h"
#include "engine/SequencerEngine.h"
#include "engine/TranspositionUtils.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>

namespace
{
// Pitch classes of a major scale on 0, used as the scale in most tests that fit shifts.
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };

// One three-byte MIDI message copied out of the buffer, plus the index of the block that wrote it
// (from blocksRun, or the whole-block index in the piece test).
struct MidiEvent
{
    // Index of the block that wrote the event, taken from blocksRun.
    int block = 0;
    // Sample offset of the event within its block.
    int position = 0;
    int status = 0;
    int note = 0;
    int velocity = 0;

    // The high nibble of the status byte picks the message type and the low nibble picks the
    // channel, so 0x92 is a note-on on channel 3. A note-on with velocity 0 still counts as a
    // note-on here.
    bool isNoteOn() const { return (status & 0xf0) == 0x90; }
    bool isNoteOff() const { return (status & 0xf0) == 0x80; }
};

// 1024 Hz makes block lengths and track starts exact binary fractions of a
// second, so the expected blocks and offsets below are exact. On such a grid a
// window can begin exactly on a start that triggered one pass earlier, which
// the repeat guard holds back (it measures the time since the last trigger
// within the loop); tests that run one track over several passes therefore
// start it off the block grid, as every start is at a host's sample rates.
struct SequencerFixture : ::testing::Test
{
    // Samples are looked up by name under library.lock, and the engine reads them from here when a
    // track triggers.
    SampleLibrary library;
    // Built over the fixture's library, so library must be declared first; members are constructed
    // in declaration order.
    SequencerEngine engine { library };
    // Allocated for 1024 frames. runBlock shrinks it to blockSize while keeping that storage, so
    // block sizes up to 1024 never reallocate.
    juce::AudioBuffer<float> mix { 2, 1024 };
    juce::MidiBuffer midi;
    // Samples per second. With 128-sample blocks, each block covers 0.125 s and the default
    // 8-second loop is 8192 samples, or 64 blocks.
    double rate = 1024.0;
    // Length of the next block that runBlock renders. Tests change it, and the engine advances the
    // playhead by whatever length each block has.
    int blockSize = 128;
    // Incremented after each runBlock; it stamps MidiEvent::block, so block 0 is the first block
    // the test ran.
    int blocksRun = 0;

    // Fades of half a second (four blocks), so that a stopped voice is still
    // seen fading in the block after the stop.
    void SetUp() override
    {
        // Set before prepare so that the prepared voices pick the time up.
        engine.voicePool.setFadeInTime (0.5f);
        // Prepares for the fixture's rate with room for blocks of up to 1024 samples.
        engine.prepare (rate, 1024);
        // Reserves the buffer at the engine's MIDI limit up front. runBlock checks that the engine
        // never writes past this size, and the allocation test relies on the storage already
        // existing.
        midi.ensureSize (static_cast<size_t> (SequencerEngine::midiBufferBytes));
    }

    void TearDown() override
    {
        // Voices are reset and their display states published, so nothing from this test is still
        // sounding or visible when the next one starts.
        for (auto& voice : engine.voicePool.voices)
            voice->reset();
        engine.voicePool.publishDisplayStates();
        // The release queue is a process-wide singleton, so it is drained here; otherwise what
        // this test's voices handed to it would still be queued when the next test runs.
        SampleReleaseQueue::getInstance().drain();
    }

    // Registers a mono sample made of a constant 0.25 with the given pitch classes, replacing any
    // sample of the same name. The default 4096 frames last 4 s at 1024 Hz, so such a voice is
    // still playing many blocks later; tests pass 50 frames when a voice should end inside its
    // block.
    SamplePtr addSample (const char* name, std::vector<int> pitchClasses, int frames = 4096)
    {
        auto sample = TestSamples::make (name, 1, frames, rate, std::move (pitchClasses), [] (int, int) { return 0.25f; });
        // The engine reads library.samples under this lock on the audio path, so tests write it
        // under the same lock.
        const juce::SpinLock::ScopedLockType lock (library.lock);
        library.samples[sample->name] = sample;
        return sample;
    }

    // Appends a track and returns its index, which is always the last one. A duration of 0 leaves
    // the engine's default note length in effect.
    int addTrack (const char* name, double start, double duration = 0.0, int midiNote = 60)
    {
        SequencerTrack track (name);
        track.start = start;
        track.duration = duration;
        track.midiNote = midiNote;
        engine.addTrack (track);
        return engine.getNumTracks() - 1;
    }

    // One block: how many voices started, and the MIDI it wrote.
    int runBlock (std::vector<MidiEvent>* events = nullptr)
    {
        // keepExisting is false and avoidReallocating is true, so the call only changes the
        // visible size of the 1024-frame storage; clear() then zeroes it.
        mix.setSize (2, blockSize, false, false, true);
        mix.clear();
        midi.clear();
        // The counter is global and keeps counting across blocks, so the block's voice starts are
        // its increase over this one call.
        const uint64_t startsBefore = sVoiceStartCounter.load();
        engine.processBlock (mix, midi);

        // The engine must keep the buffer within the size reserved in SetUp, whatever it has to
        // send.
        EXPECT_LE (midi.data.size(), SequencerEngine::midiBufferBytes);

        // Every event must be a three-byte note message placed inside this block; the bounds also
        // catch offsets computed past the block end.
        for (const auto meta : midi)
        {
            EXPECT_EQ (meta.numBytes, 3);
            EXPECT_GE (meta.samplePosition, 0);
            EXPECT_LT (meta.samplePosition, blockSize);
            if (events != nullptr)
                events->push_back ({ blocksRun, meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
        }

        ++blocksRun;
        return static_cast<int> (sVoiceStartCounter.load() - startsBefore);
    }

    // Runs count blocks in a row and returns their voice starts summed. With 128-sample blocks, 64
    // blocks are exactly one 8-second pass.
    int runBlocks (int count, std::vector<MidiEvent>* events = nullptr)
    {
        int starts = 0;
        for (int i = 0; i < count; ++i)
            starts += runBlock (events);
        return starts;
    }

    // Returns the index-th active voice playing the named sample, in pool order. index is
    // decremented only when a voice matches, because && evaluates it last, so index 1 skips the
    // first match. Returns nullptr when there are fewer matches.
    SampleVoice* voiceOf (const char* name, int index = 0)
    {
        for (auto& voice : engine.voicePool.voices)
            if (voice->isActive() && voice->getSample() != nullptr && voice->getSample()->name == name && index-- == 0)
                return voice.get();
        return nullptr;
    }

    // Counts matching voices by asking voiceOf for index 0, 1, 2 and so on until it returns
    // nullptr.
    int countVoicesOf (const char* name)
    {
        int n = 0;
        while (voiceOf (name, n) != nullptr)
            ++n;
        return n;
    }

    // Keeps the note-ons of a list in their order; noteOffs below does the same for note-offs.
    static std::vector<MidiEvent> noteOns (const std::vector<MidiEvent>& events)
    {
        std::vector<MidiEvent> out;
        for (const auto& e : events)
            if (e.isNoteOn())
                out.push_back (e);
        return out;
    }

    static std::vector<MidiEvent> noteOffs (const std::vector<MidiEvent>& events)
    {
        std::vector<MidiEvent> out;
        for (const auto& e : events)
            if (e.isNoteOff())
                out.push_back (e);
        return out;
    }
};

//==============================================================================
// A project saves a track's sample by its name and the folder it came from:
// a shuffle that left the folders behind would reopen tracks whose sample
// is not in their folder.
TEST_F (SequencerFixture, AShuffleMovesEachSampleWithItsFolder)
{
    // Each track's name and folder share a suffix, so "sample3" belongs in "Folder 3" however the
    // list is reordered.
    for (int i = 0; i < 6; ++i)
    {
        SequencerTrack track ("sample" + juce::String (i));
        track.folder = "Folder " + juce::String (i);
        engine.addTrack (track);
    }

    // Ten shuffles with different seeds are applied one after another to the same list, and the
    // pairing is checked after each.
    for (uint32_t seed = 1; seed <= 10; ++seed)
    {
        engine.shuffleTracks ({ 0, 1, 2, 3, 4, 5 }, seed);

        for (const auto& track : engine.getTracks())
            EXPECT_EQ (track.folder, "Folder " + track.name.fromFirstOccurrenceOf ("sample", false, false)) << "seed " << seed;
    }
}

// Checks the engine's defaults right after construction, then the default field values of a track
// added by name alone.
TEST_F (SequencerFixture, StartsStoppedAtZeroWithAnEightSecondLoopAndRoomForTracks)
{
    EXPECT_FALSE (engine.isPlaying.load());
    EXPECT_EQ (engine.position.load(), 0.0);
    EXPECT_EQ (engine.loopLength.load(), 8.0);
    EXPECT_EQ (engine.gracefulStop.load(), 1);
    EXPECT_EQ (engine.useChord.load(), 0);
    EXPECT_EQ (engine.voicePool.voices.size(), 512u);
    EXPECT_GE (engine.getTrackCapacityForTesting(), 512u);
    // -1 marks a slot whose track has not triggered; slot 511 is the last of the 512 the voice
    // pool is sized for.
    EXPECT_EQ (engine.lastTriggerTimes[511].load(), -1.0);
    EXPECT_FALSE (engine.isMidiOutputEnabled());

    engine.addTrack ("kick");
    const SequencerTrack track = engine.getTracks()[0];
    EXPECT_EQ (track.name, "kick");
    EXPECT_EQ (track.start, 0.0);
    EXPECT_EQ (track.duration, 0.0);
    EXPECT_EQ (track.transposition.load(), 0);
    EXPECT_EQ (track.volume, 1.0f);
    EXPECT_FALSE (track.muted);
    EXPECT_EQ (track.colour, 0xff808080u);
    EXPECT_EQ (track.midiNote, 60);
    EXPECT_EQ (track.midiChannel, 1);
}

// While stopped, 40 blocks start nothing and the playhead that setPosition placed at 2.0 s does
// not move.
TEST_F (SequencerFixture, NothingTriggersOrMovesWhileStopped)
{
    addSample ("kick", {});
    addTrack ("kick", 0.0);
    engine.setPosition (2.0);

    EXPECT_EQ (runBlocks (40), 0);
    EXPECT_EQ (engine.position.load(), 2.0);
}

// 100-sample blocks do not divide the 8192-sample loop, so the pass boundary
// falls inside a block whose window wraps.
TEST_F (SequencerFixture, TrackAtZeroTriggersOncePerPassInTheWrappingBlock)
{
    // 8192 / 100 is not a whole number, so the block that holds the loop's end also holds the next
    // pass's sample 0.
    blockSize = 100;
    addSample ("kick", {}, 50);
    addTrack ("kick", 0.0);
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    int triggers = 0;
    // 251 blocks run a little over three passes of 8192 samples.
    for (int b = 0; b < 3 * 82 + 5; ++b)
    {
        // Offset of the block's first sample within the loop, worked out apart from the engine.
        // For block 81 it is 8100, so that block runs past 8192 and wraps; block 82 begins at 8200
        // % 8192 = 8.
        const int first = (100 * b) % 8192;
        // A block holds the start at 0 if it begins exactly there or wraps. That gives blocks 0,
        // 81, 163 and 245, with note-ons at offsets 0, 92, 84 and 76.
        const bool holdsZero = first == 0 || first + 100 > 8192;
        const size_t before = events.size();
        const int starts = runBlock (&events);

        ASSERT_EQ (starts, holdsZero ? 1 : 0) << "block " << b << " from sample " << first;
        if (holdsZero)
        {
            ++triggers;
            ASSERT_EQ (events.size(), before + 1);
            EXPECT_TRUE (events.back().isNoteOn());
            EXPECT_EQ (events.back().position, first == 0 ? 0 : 8192 - first) << "where the loop starts again";
        }
    }

    EXPECT_EQ (triggers, 4) << "the first block, then once per wrap";
}

struct WindowCase
{
    // Track start in seconds.
    double start;
    // Block expected to send the note-on.
    int block;
    // Expected sample offset of the note-on within that block.
    int offset;
};

// 128-sample blocks: block b covers [b / 8, (b + 1) / 8) seconds.
TEST_F (SequencerFixture, WindowIsClosedAtItsStartAndOpenAtItsEnd)
{
    // Starts become samples by multiplying by 1024 and rounding down. For example, 0.1249 s is
    // 127.9 samples, giving block 0 offset 127, and 7.999 s is 8190.98 samples, giving block 63
    // (from 8064) offset 126.
    const WindowCase cases[] = {
        { 0.0, 0, 0 },
        { 0.1249, 0, 127 },
        { 0.125, 1, 0 }, // exactly at block 0's window end
        { 0.25, 2, 0 },
        { 3.0, 24, 0 },
        { 7.999, 63, 126 }, // in the last block, whose window wraps at 8 s
    };

    addSample ("kick", {}, 50);
    for (size_t i = 0; i < std::size (cases); ++i)
        addTrack ("kick", cases[i].start, 0.01, 40 + (int) i);
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    // 64 blocks are exactly one pass, so each case must trigger once.
    EXPECT_EQ (runBlocks (64, &events), (int) std::size (cases));

    const auto ons = noteOns (events);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        int found = 0;
        for (const auto& e : ons)
        {
            if (e.note != 40 + (int) i)
                continue;
            ++found;
            EXPECT_EQ (e.block, cases[i].block) << "start " << cases[i].start;
            EXPECT_EQ (e.position, cases[i].offset) << "start " << cases[i].start;
        }
        EXPECT_EQ (found, 1) << "start " << cases[i].start;
    }
}

TEST_F (SequencerFixture, StartsOutsideTheLoopNeverTriggerUntilMovedBack)
{
    addSample ("kick", {}, 50);
    // Each start lies at or beyond 8 s or below 0, outside the loop [0, 8), so none triggers over
    // two full passes.
    for (const double start : { 8.0, 9.5, -0.5, 100.0 })
        addTrack ("kick", start);
    engine.start();

    EXPECT_EQ (runBlocks (2 * 64), 0);

    // Track 1 moves from 9.5 s to 1.0 s, so it triggers once in the next pass.
    engine.setTrackStart (1, 1.0);
    EXPECT_EQ (runBlocks (64), 1);
}

TEST_F (SequencerFixture, ShorteningTheLoopSilencesTracksBeyondIt)
{
    addSample ("kick", {}, 50);
    // Both starts are off the block grid, as the fixture's note explains for tests that run
    // several passes.
    addTrack ("kick", 6.05);
    addTrack ("kick", 1.05);
    engine.start();
    EXPECT_EQ (runBlocks (64), 2);

    engine.setLoopLength (4.0);
    // With a 4-second loop a pass is 32 blocks. The track at 6.05 s is now outside the loop and
    // never triggers again.
    EXPECT_EQ (runBlocks (3 * 32), 3) << "only the track at 1.05 s, once per 4-second pass";
}

TEST_F (SequencerFixture, APlayheadBeyondAShortenedLoopStartsTheNextPassFromZero)
{
    addSample ("kick", {}, 50);
    addTrack ("kick", 0.0, 0.0, 1);
    addTrack ("kick", 2.0, 0.0, 2);
    // The playhead is left at 6 s, then the loop is cut to 4 s, so the next block must wrap to 0
    // at once instead of playing past the end.
    engine.setPosition (6.0);
    engine.start();
    engine.setLoopLength (4.0);

    std::vector<MidiEvent> events;
    engine.setMidiOutputEnabled (true);
    EXPECT_EQ (runBlock (&events), 1);
    ASSERT_EQ (noteOns (events).size(), 1u);
    EXPECT_EQ (noteOns (events)[0].note, 1);
    EXPECT_EQ (noteOns (events)[0].position, 0);
    // The block started from 0, so the playhead is one block in: 128 / 1024 = 0.125 s.
    EXPECT_EQ (engine.position.load(), 0.125);
}

TEST_F (SequencerFixture, LoopLengthIsAtLeastOneSecond)
{
    // Lengths below one second are raised to one second; longer ones are kept as given.
    engine.setLoopLength (0.25);
    EXPECT_EQ (engine.loopLength.load(), 1.0);
    engine.setLoopLength (60.0);
    EXPECT_EQ (engine.loopLength.load(), 60.0);
}

// The parameter is the index of the "pad" track to remove, 0 or 1.
class RemoveSameSample : public SequencerFixture, public ::testing::WithParamInterface<int>
{};

TEST_P (RemoveSameSample, BothTracksSoundAndRemovingEitherStopsBoth)
{
    addSample ("pad", {});
    addSample ("other", {});
    addTrack ("pad", 0.0);
    addTrack ("pad", 0.5);
    addTrack ("other", 0.0);
    engine.start();

    // Eight blocks cover the first second, which holds both pad starts (0 and 0.5 s) and the other
    // start (0 s).
    EXPECT_EQ (runBlocks (8), 3);
    ASSERT_EQ (countVoicesOf ("pad"), 2);

    // Both pad tracks play the same sample, and after removing either one, both pad voices
    // release. The voices are identified by sample name here.
    engine.removeTrack (GetParam());
    ASSERT_EQ (engine.getTracks().size(), 2u);
    // Either removal leaves [pad, other], so "other" is always at index 1.
    EXPECT_EQ (engine.getTracks()[1].name, "other");
    EXPECT_NE (voiceOf ("pad", 1)->getState(), static_cast<int> (VoiceState::Releasing)) << "voices change in the next block";

    runBlock();
    EXPECT_EQ (voiceOf ("pad", 0)->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_EQ (voiceOf ("pad", 1)->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_EQ (voiceOf ("other")->getState(), static_cast<int> (VoiceState::Playing));
}

INSTANTIATE_TEST_SUITE_P (EitherTrack, RemoveSameSample, ::testing::Values (0, 1));

// Every field of every track, for comparing a copy with the list.
std::vector<std::string> fieldsOf (const std::vector<SequencerTrack>& tracks)
{
    std::vector<std::string> fields;
    for (const auto& t : tracks)
        fields.push_back ((t.name + "|" + t.folder).toStdString() + "|" + std::to_string (t.start) + "|" + std::to_string (t.duration)
                          + "|" + std::to_string (t.transposition.load()) + "|" + std::to_string (t.volume) + "|"
                          + std::to_string (t.muted) + "|" + std::to_string (t.colour) + "|" + std::to_string (t.midiNote)
                          + "|" + std::to_string (t.midiChannel));
    return fields;
}

// A panel's copy of the tracks: renewed after every change of the list or of
// a field (the audio thread's new shifts included), left alone otherwise.
TEST_F (SequencerFixture, ACopyOfTheTracksIsRenewedExactlyWhenTheyChanged)
{
    // Track b is added first; then case by case the list grows, is edited and shrinks. Each case
    // depends on the state the cases before it left behind.
    addSample ("a", { 0, 4, 7 });
    addSample ("b", { 1, 5 });

    struct Case
    {
        const char* what;
        std::function<void (SequencerEngine&)> change;
        // Whether the copy must report a change after this case.
        bool changes;
    };

    SequencerTrack restored ("b");
    restored.folder = "Kit";
    restored.start = 2.5;

    const std::vector<Case> cases {
        { "add by name", [] (SequencerEngine& e) { e.addTrack ("a"); }, true },
        { "add a track", [&] (SequencerEngine& e) { e.addTrack (restored); }, true },
        { "start", [] (SequencerEngine& e) { e.setTrackStart (0, 9.75); }, true },
        { "start out of range", [] (SequencerEngine& e) { e.setTrackStart (5, 1.0); }, false },
        { "wrap into the loop", [] (SequencerEngine& e) { e.wrapTrackIntoLoop (0); }, true },
        { "move", [] (SequencerEngine& e) { e.moveTrack (0, 2); }, true },
        { "move onto itself", [] (SequencerEngine& e) { e.moveTrack (1, 1); }, false },
        { "spread", [] (SequencerEngine& e) { e.spreadTracks ({ 0, 2 }); }, true },
        { "shuffle", [] (SequencerEngine& e) { e.shuffleTracks ({ 0, 1, 2 }, 7u); }, true },
        { "edit", [] (SequencerEngine& e) { e.editTrack (1, [] (SequencerTrack& t) { t.muted = true; t.volume = 0.25f; }); }, true },
        { "edit out of range", [] (SequencerEngine& e) { e.editTrack (-1, [] (SequencerTrack& t) { t.muted = true; }); }, false },
        { "edit all", [] (SequencerEngine& e) { e.editAllTracks ([] (int i, SequencerTrack& t) { t.midiNote = 40 + i; }); }, true },
        { "new scale, new shift", [] (SequencerEngine& e) { e.onScaleChanged ({ 2, 6, 9 }); }, true },
        { "new scale, same shifts", [] (SequencerEngine& e) { e.onScaleChanged ({ 2, 6, 9, 11 }); }, false },
        { "note source", [] (SequencerEngine& e) { e.setUseChord (false); }, false },
        { "loop and playhead", [] (SequencerEngine& e) { e.setLoopLength (4.0); e.setPosition (1.0); }, false },
        { "remove", [] (SequencerEngine& e) { e.removeTrack (0); }, true },
        { "remove out of range", [] (SequencerEngine& e) { e.removeTrack (9); }, false },
        { "replace all", [&] (SequencerEngine& e) { e.replaceAllTracks ({ restored, restored }); }, true },
        { "clear", [] (SequencerEngine& e) { e.clearAllTracks(); }, true },
    };

    addTrack ("b", 0.5);
    std::vector<SequencerTrack> copy;
    // Starts at the largest value, which the test asserts does not match the engine's current
    // count, so the first call copies.
    uint64_t copied = ~uint64_t { 0 };
    ASSERT_TRUE (engine.copyTracksIfChanged (copy, copied));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.change (engine);
        // The call fills copy and updates copied only when the engine's tracks changed since
        // copied was taken; the second call right after must therefore report nothing.
        EXPECT_EQ (engine.copyTracksIfChanged (copy, copied), c.changes);
        EXPECT_EQ (fieldsOf (copy), fieldsOf (engine.getTracks()));
        EXPECT_FALSE (engine.copyTracksIfChanged (copy, copied)) << "nothing changed since";
        EXPECT_EQ ((int) copy.size(), engine.getNumTracks());
    }
}

// Indexes past either end are ignored: the list keeps its track, no voice request is queued, and
// the pad voice keeps playing.
TEST_F (SequencerFixture, RemovingAnIndexOutOfRangeDoesNothing)
{
    addSample ("pad", {});
    addTrack ("pad", 0.0);
    engine.start();
    runBlock();

    engine.removeTrack (1);
    engine.removeTrack (-1);
    EXPECT_EQ (engine.getTracks().size(), 1u);
    EXPECT_EQ (engine.voiceRequests.getNumPending(), 0u);
    runBlock();
    EXPECT_NE (voiceOf ("pad"), nullptr);
    EXPECT_NE (voiceOf ("pad")->getState(), static_cast<int> (VoiceState::Releasing));
}

// The pool and trigger table hold 512 tracks. Track 512 stays in the list but is beyond them, so
// it is never triggered.
TEST_F (SequencerFixture, TracksBeyondTheFiveHundredTwelfthNeverSound)
{
    addSample ("a", {});
    addSample ("b", {});
    for (int i = 0; i < 513; ++i)
        addTrack (i == 512 ? "b" : "a", 0.0, 0.0, i % 128);
    engine.editAllTracks ([] (int i, SequencerTrack& track) {
        // Only tracks 511 and 512 stay unmuted, leaving exactly one track within range that can
        // trigger.
        if (i < 511)
            track.muted = true;
    });
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    EXPECT_EQ (runBlock (&events), 1);
    EXPECT_EQ (countVoicesOf ("a"), 1) << "track 511 sounds";
    EXPECT_EQ (countVoicesOf ("b"), 0) << "track 512 is kept but never triggers";
    // The remaining 63 blocks complete the pass without another start.
    EXPECT_EQ (runBlocks (63, &events), 0);
    ASSERT_EQ (noteOns (events).size(), 1u);
    EXPECT_EQ (noteOns (events)[0].note, 511 % 128);
    EXPECT_EQ (engine.getTracks().size(), 513u);
}

TEST_F (SequencerFixture, ASeekRetriggersATrackAtTheSeekTarget)
{
    addSample ("kick", {}, 50);
    // 3.0 s is sample 3072, the first sample of block 24.
    addTrack ("kick", 3.0);
    engine.start();

    EXPECT_EQ (runBlocks (24), 0);
    EXPECT_EQ (runBlock(), 1) << "block 24 starts at 3.0 s";
    EXPECT_EQ (engine.position.load(), 3.125);

    // A seek clears the table of last trigger times, so the same start may trigger again.
    engine.setPosition (3.0);
    EXPECT_EQ (runBlock(), 1) << "the seek resets the trigger table";
    EXPECT_EQ (engine.position.load(), 3.125);

    engine.position = 3.0; // the playhead moved back without a reset
    EXPECT_EQ (runBlock(), 0) << "the repeat guard holds the same start back";
}

// Seek targets are clamped to [0, loop length]. A target of 8 s equals the loop length, so the
// next block wraps to 0 at once; it triggers the track at 0 and not the one at 7.95 s.
TEST_F (SequencerFixture, ASeekBeyondTheLoopIsClampedAndWrapsAtOnce)
{
    addSample ("kick", {}, 50);
    addTrack ("kick", 0.0, 0.0, 1);
    addTrack ("kick", 7.95, 0.0, 2);
    engine.setMidiOutputEnabled (true);
    engine.start();

    engine.setPosition (20.0);
    EXPECT_EQ (engine.position.load(), 8.0);

    std::vector<MidiEvent> events;
    EXPECT_EQ (runBlock (&events), 1);
    ASSERT_EQ (noteOns (events).size(), 1u);
    EXPECT_EQ (noteOns (events)[0].note, 1);
    EXPECT_EQ (noteOns (events)[0].position, 0);
    EXPECT_EQ (engine.position.load(), 0.125);

    engine.setPosition (-3.0);
    EXPECT_EQ (engine.position.load(), 0.0);
}

struct StopCase
{
    // Value written to gracefulStop before stop(): 1 keeps sounding voices playing, 0 fades them
    // out.
    int graceful;
    // State the pad voice must be in one block after the stop.
    VoiceState afterStop;
};

class StopModes : public SequencerFixture, public ::testing::WithParamInterface<StopCase>
{};

TEST_P (StopModes, StopSetsThePlayheadToZeroAndFadesOnlyWhenNotGraceful)
{
    addSample ("pad", {});
    addTrack ("pad", 0.0);
    engine.start();
    // Six blocks cover 0.75 s, in which only the start at 0 falls.
    EXPECT_EQ (runBlocks (6), 1);
    ASSERT_EQ (voiceOf ("pad")->getState(), static_cast<int> (VoiceState::Playing));

    engine.gracefulStop = GetParam().graceful;
    engine.stop();
    EXPECT_FALSE (engine.isPlaying.load());
    EXPECT_EQ (engine.position.load(), 0.0);
    // Stopping also forgets when each track last triggered, so a restart at 0 triggers again.
    EXPECT_EQ (engine.lastTriggerTimes[0].load(), -1.0);

    // A stopped engine starts nothing, and the voice's state shows how the stop was applied.
    EXPECT_EQ (runBlock(), 0);
    EXPECT_EQ (voiceOf ("pad")->getState(), static_cast<int> (GetParam().afterStop));
    EXPECT_EQ (engine.position.load(), 0.0) << "a stopped playhead stands";

    engine.start();
    EXPECT_EQ (runBlock(), 1) << "the next start begins at 0";
}

INSTANTIATE_TEST_SUITE_P (Graceful, StopModes,
                          ::testing::Values (StopCase { 1, VoiceState::Playing }, StopCase { 0, VoiceState::Releasing }));

// Another thread moving the playhead while a block runs (the hook runs in the
// block after its triggers, before its advance): the move wins, also when it
// puts the playhead where the block found it.
enum class Move
{
    // Stops the engine; the playhead goes to 0.
    stop,
    // Clears every track, which also puts the playhead at 0.
    clearAllTracks,
    // Seeks to 0, where the block began.
    seekToZero,
    // Seeks to 2.5 s, away from the block's start and end.
    seekElsewhere
};

struct MoveCase
{
    // Case name, also used as the test name.
    const char* what;
    Move move;
    // Playhead expected right after the block in which the move was made.
    double target;
    // Voice starts expected in the block after that.
    int startsInTheNextBlock;
};

std::ostream& operator<< (std::ostream& out, const MoveCase& c) { return out << c.what; }

class PlayheadMove : public SequencerFixture, public ::testing::WithParamInterface<MoveCase>
{};

// A global, because the hook set below captures nothing and reads the case from here.
Move pendingMove = Move::stop;

TEST_P (PlayheadMove, DuringABlockLeavesThePlayheadWhereItPutIt)
{
    addSample ("pad", {});
    addTrack ("pad", 0.0);
    engine.start();

    pendingMove = GetParam().move;
    // The hook runs during the block, after its triggers and before its advance, and clears itself
    // so that it acts in this one block only.
    engine.duringBlockForTesting = [] (SequencerEngine& e) {
        switch (pendingMove)
        {
            case Move::stop: e.stop(); break;
            case Move::clearAllTracks: e.clearAllTracks(); break;
            case Move::seekToZero: e.setPosition (0.0); break;
            case Move::seekElsewhere: e.setPosition (2.5); break;
        }
        e.duringBlockForTesting = nullptr;
    };

    EXPECT_EQ (runBlock(), 1) << "the first block after a start at 0";
    // The move wins over the block's own advance. For a seek to 0, that means the playhead stays
    // at 0 rather than 0.125.
    EXPECT_EQ (engine.position.load(), GetParam().target);

    engine.start(); // a no-op unless stopped
    EXPECT_EQ (runBlock(), GetParam().startsInTheNextBlock);
    // From the target the block advances 128 / 1024 = 0.125 s. Stop and a seek to 0 retrigger the
    // track at 0; after the clear there is no track, and 2.5 s holds no start.
    EXPECT_EQ (engine.position.load(), GetParam().target + blockSize / rate) << "the next block starts there";
}

INSTANTIATE_TEST_SUITE_P (
    Moves, PlayheadMove,
    ::testing::Values (MoveCase { "Stop", Move::stop, 0.0, 1 },
                       MoveCase { "ClearAllTracks", Move::clearAllTracks, 0.0, 0 },
                       MoveCase { "SeekToZero", Move::seekToZero, 0.0, 1 },
                       MoveCase { "SeekElsewhere", Move::seekElsewhere, 2.5, 0 }),
    [] (const auto& info) { return std::string (info.param.what); });

// The parameter is a sample rate of zero or below, given to prepare.
class UnusableRate : public SequencerFixture, public ::testing::WithParamInterface<double>
{};

TEST_P (UnusableRate, LeavesTheEngineSilentUntilARealRate)
{
    addSample ("pad", {});
    addTrack ("pad", 0.0);
    engine.setMidiOutputEnabled (true);
    engine.prepare (GetParam(), 1024);
    engine.start();

    std::vector<MidiEvent> events;
    // At such a rate blocks trigger nothing, send no MIDI, leave the playhead at 0 and leave the
    // output silent.
    EXPECT_EQ (runBlocks (3, &events), 0);
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (engine.position.load(), 0.0);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (mix.getMagnitude (channel, 0, blockSize), 0.0f);

    // Preparing again at a usable rate brings the engine back: the first block triggers the track
    // at 0 and the playhead advances 0.125 s.
    engine.prepare (rate, 1024);
    EXPECT_EQ (runBlock (&events), 1);
    EXPECT_EQ (noteOns (events).size(), 1u);
    EXPECT_EQ (engine.position.load(), blockSize / rate);
}

INSTANTIATE_TEST_SUITE_P (ZeroOrBelow, UnusableRate, ::testing::Values (0.0, -48000.0));

// A seek made while stopped is where start() begins, so the track at 5.0 s triggers in the first
// block.
TEST_F (SequencerFixture, StartKeepsASeekMadeWhileStopped)
{
    addSample ("kick", {}, 50);
    addTrack ("kick", 5.0);
    engine.setPosition (5.0);
    engine.start();
    EXPECT_EQ (runBlock(), 1);
}

// The graceful flag keeps its default of 1, yet the clear still fades the pad voice out in the
// next block.
TEST_F (SequencerFixture, ClearAllTracksStopsEveryVoiceEvenWhenGraceful)
{
    addSample ("pad", {});
    addTrack ("pad", 0.0);
    engine.start();
    runBlocks (4);

    engine.clearAllTracks();
    EXPECT_TRUE (engine.getTracks().empty());
    EXPECT_EQ (engine.position.load(), 0.0);
    EXPECT_TRUE (engine.isPlaying.load()) << "the play state is kept";
    EXPECT_EQ (engine.lastTriggerTimes[0].load(), -1.0);

    runBlock();
    EXPECT_EQ (voiceOf ("pad")->getState(), static_cast<int> (VoiceState::Releasing));
}

//==============================================================================
struct FitCase
{
    // Case name, also used as the test name.
    const char* what;
    // Argument to setUseChord: true follows the chord, false the scale.
    bool chordMode;
    std::vector<int> scale;
    std::vector<int> chord;
    std::vector<int> sample;
    // Shift the started voice must have. For example, {1, 5, 8} minus 1 is {0, 4, 7}, inside the
    // scale, while plus 1 is {2, 6, 9}, the chord itself.
    int shift;
};

class TriggerFit : public SequencerFixture, public ::testing::WithParamInterface<FitCase>
{};

TEST_P (TriggerFit, VoicesStartAtTheShiftOfTheFollowedSet)
{
    const auto& c = GetParam();
    // Scale and chord are set after the track exists, so the handlers fit it before the first
    // block triggers it.
    addSample ("s", c.sample);
    addTrack ("s", 0.0);
    engine.onScaleChanged (c.scale);
    engine.onChordChanged (c.chord);
    engine.setUseChord (c.chordMode);
    engine.start();

    EXPECT_EQ (runBlock(), 1);
    ASSERT_NE (voiceOf ("s"), nullptr);
    EXPECT_EQ (voiceOf ("s")->getTransposition(), c.shift);
}

INSTANTIATE_TEST_SUITE_P (
    Sets, TriggerFit,
    ::testing::Values (FitCase { "ChordModeEmptyChordFitsTheScale", true, cMajor, {}, { 1, 5, 8 }, -1 },
                       FitCase { "ChordModeFitsTheChord", true, cMajor, { 2, 6, 9 }, { 1, 5, 8 }, 1 },
                       FitCase { "ScaleModeIgnoresTheChord", false, cMajor, { 2, 6, 9 }, { 1, 5, 8 }, -1 },
                       FitCase { "EmptyPitchSampleInChordMode", true, cMajor, { 2, 6, 9 }, {}, 0 },
                       FitCase { "EmptyPitchSampleInScaleMode", false, cMajor, {}, {}, 0 },
                       FitCase { "NoSetKnownYet", false, {}, {}, { 1, 5, 8 }, 0 }),
    [] (const auto& info) { return std::string (info.param.what); });

// The sample fits C major at -1, and the pool's global transpose of 3 is added when the voice
// starts: -1 + 3 = 2.
TEST_F (SequencerFixture, GlobalTransposeOfThePoolIsAddedToTriggers)
{
    addSample ("s", { 1, 5, 8 });
    addTrack ("s", 0.0);
    engine.onScaleChanged (cMajor);
    engine.voicePool.setGlobalTranspose (3);
    engine.start();
    runBlock();
    EXPECT_EQ (voiceOf ("s")->getTransposition(), 2);
}

// C major holds no three neighbouring pitch classes, so no shift fits {0, 1, 2}. The voice is not
// started, but the MIDI note goes out and the trigger time is recorded.
TEST_F (SequencerFixture, ATrackWithNoFittingShiftIsSilentButCountsAsTriggered)
{
    addSample ("cluster", { 0, 1, 2 });
    const int index = addTrack ("cluster", 0.0, 0.0, 50);
    engine.onScaleChanged (cMajor);
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    EXPECT_EQ (runBlock (&events), 0);
    EXPECT_EQ (noteOns (events).size(), 1u) << "the note is sent whether or not a voice starts";
    // The trigger time 0.0 means the track counts as triggered at the loop's start, so the next
    // eight blocks leave it alone.
    EXPECT_EQ (engine.lastTriggerTimes[(size_t) index].load(), 0.0);
    EXPECT_EQ (runBlocks (8), 0);
}

// A manually set shift of 4 survives a source switch when nothing fits, but a scale change with no
// fit sets it to 0.
TEST_F (SequencerFixture, NoFittingShiftShowsZeroAfterTheNextChangeButIsKeptBySourceSwitches)
{
    addSample ("cluster", { 0, 1, 2 });
    addTrack ("cluster", 0.0);
    engine.editTrack (0, [&] (SequencerTrack& track) { track.transposition = 4; });

    engine.setUseChord (false);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 4) << "no scale yet: nothing fits, the switch keeps it";

    engine.onScaleChanged (cMajor);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 0);

    engine.editTrack (0, [&] (SequencerTrack& track) { track.transposition = 4; });
    engine.setUseChord (false);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 4);
}

// For every target set given as a 12-bit mask (1 to 4095), each track's shift must be 0 when 0
// fits or when nothing fits, else the fitting shift of smallest size. On equal sizes the shift
// listed first by findAllValidTranspositions wins, because only a strictly smaller size replaces
// it.
TEST_F (SequencerFixture, RetranspositionTakesTheSmallestFittingShiftDownwardOnTies)
{
    // Against the rule itself, over every non-empty target set.
    const std::vector<std::vector<int>> sampleSets { { 0, 4, 7 }, { 1, 2 }, { 0, 6 }, { 3 }, { 0, 2, 4, 6, 8, 10 }, {} };
    for (size_t i = 0; i < sampleSets.size(); ++i)
    {
        const auto name = "s" + std::to_string (i);
        addSample (name.c_str(), sampleSets[i]);
        addTrack (name.c_str(), 0.0);
    }

    for (uint16_t mask = 1; mask < 4096; ++mask)
    {
        // Bit n of the mask stands for pitch class n.
        const auto target = SequencerEngine::pitchClassesOfMask (mask);
        engine.onScaleChanged (target);

        for (size_t i = 0; i < sampleSets.size(); ++i)
        {
            // The expected value comes from the utility's list of all fitting shifts,
            // independently of how the engine picks one.
            const auto valid = TranspositionUtils::findAllValidTranspositions (sampleSets[i], target);
            int expected = 0;
            if (! valid.empty() && std::find (valid.begin(), valid.end(), 0) == valid.end())
            {
                expected = valid.front();
                for (const int s : valid)
                    if (std::abs (s) < std::abs (expected))
                        expected = s;
            }
            ASSERT_EQ (engine.getTracks()[i].transposition.load(), expected) << "mask " << mask << " sample " << i;
        }
    }
}

// A handler refits tracks and sounding voices only when its set is the one being followed;
// otherwise it only stores the new set's mask.
TEST_F (SequencerFixture, HandlersRefitOnlyTheFollowedSet)
{
    addSample ("s", { 0, 4, 7 });
    addTrack ("s", 0.0);
    engine.onScaleChanged (cMajor);
    engine.start();
    runBlock();
    auto* voice = voiceOf ("s");
    ASSERT_EQ (voice->getTransposition(), 0);

    engine.onChordChanged ({ 2, 6, 9 }); // scale mode: stored only
    EXPECT_EQ (voice->getTransposition(), 0);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 0);
    // The chord's pitch classes are stored as bits 2, 6 and 9 of the mask.
    EXPECT_EQ (engine.chordMask.load(), (1 << 2) | (1 << 6) | (1 << 9));

    engine.onScaleChanged ({ 2, 4, 6, 7, 9, 11, 1 }); // D major: the triad fits at +2 and -3
    // {0, 4, 7} plus 2 gives {2, 6, 9}, inside D major. The scale handler in scale mode retunes
    // the sounding voice without waiting for a block.
    EXPECT_EQ (voice->getTransposition(), 2);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 2);
    // The stored mask lists the pitch classes back in ascending order, whatever order the handler
    // got them in.
    EXPECT_EQ (SequencerEngine::pitchClassesOfMask (engine.scaleMask.load()), (std::vector<int> { 1, 2, 4, 6, 7, 9, 11 }));

    engine.setUseChord (true);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 2) << "D major triad: the chord fits at +2 too";
    engine.onScaleChanged (cMajor); // chord mode: stored only
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 2);
    EXPECT_EQ (engine.scaleMask.load(), SequencerEngine::maskOfPitchClasses (cMajor));

    engine.onChordChanged ({ 5, 9, 0 }); // F major
    // {0, 4, 7} plus 5 gives {5, 9, 0}, the F major triad.
    EXPECT_EQ (voice->getTransposition(), 5);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 5);
}

// Switching the source retransposes the tracks inside the call, while sounding voices take the new
// shift in the next block.
TEST_F (SequencerFixture, SourceSwitchRetransposesTracksAtOnceAndRefitsVoicesInTheNextBlock)
{
    addSample ("s", { 0, 4, 7 });
    addTrack ("s", 0.0);
    engine.onScaleChanged (cMajor);
    engine.onChordChanged ({ 2, 6, 9 });
    engine.start();
    runBlock();
    auto* voice = voiceOf ("s");
    ASSERT_EQ (voice->getTransposition(), 0);

    engine.setUseChord (true);
    EXPECT_EQ (engine.useChord.load(), 1);
    // The chord {2, 6, 9} is the sample's triad shifted by 2.
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 2);
    EXPECT_EQ (voice->getTransposition(), 0) << "voices change on the audio thread";

    runBlock();
    EXPECT_EQ (voice->getTransposition(), 2);

    engine.setUseChord (false);
    runBlock();
    EXPECT_EQ (voice->getTransposition(), 0);
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 0);
}

// Both handlers give up on a busy lock instead of waiting: a held track lock skips the whole
// refit, and a held library lock leaves the track whose sample it cannot read at its old shift.
TEST_F (SequencerFixture, BusyLocksLeaveTranspositionsAsTheyWere)
{
    addSample ("s", { 0, 4, 7 });
    addTrack ("s", 0.0);

    {
        const SequencerEngine::ScopedTracksHeldForTesting held (engine);
        engine.onScaleChanged ({ 2, 6, 9 });
    }
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 0) << "busy track lock: until the next change";

    {
        const juce::SpinLock::ScopedLockType lock (library.lock);
        engine.onScaleChanged ({ 2, 6, 9, 1 });
    }
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 0) << "busy library lock: that track keeps its shift";

    // With both locks free the next change refits: {0, 4, 7} goes to {2, 6, 9} at +2.
    engine.onScaleChanged ({ 2, 6, 9 });
    EXPECT_EQ (engine.getTracks()[0].transposition.load(), 2);
}

TEST_F (SequencerFixture, ABusyTrackLockLosesThatBlocksTriggersForThePass)
{
    addSample ("kick", {}, 50);
    // 1.0 s is sample 1024, the first sample of block 8.
    addTrack ("kick", 1.0);
    engine.start();

    EXPECT_EQ (runBlocks (8), 0);
    {
        const SequencerEngine::ScopedTracksHeldForTesting held (engine);
        EXPECT_EQ (runBlock(), 0) << "block 8 holds 1.0 s, but the list is busy";
    }
    EXPECT_EQ (engine.position.load(), 1.125) << "the playhead advances all the same";
    // Blocks 9 to 63 finish the pass without the missed start.
    EXPECT_EQ (runBlocks (64 - 9), 0) << "not made up later in the pass";
    // Blocks 64 to 72 cover 0 to 1.125 s of the next pass, which triggers the start at 1.0 s once.
    EXPECT_EQ (runBlocks (9), 1) << "the next pass triggers it";
}

// With the library lock busy the block starts no voice, and the next eight blocks do not try the
// start at 0 again.
TEST_F (SequencerFixture, ABusyLibraryLockStartsNothingAndIsNotRetried)
{
    addSample ("kick", {});
    addTrack ("kick", 0.0);
    engine.start();
    {
        const juce::SpinLock::ScopedLockType lock (library.lock);
        EXPECT_EQ (runBlock(), 0);
    }
    EXPECT_EQ (runBlocks (8), 0);
}

TEST_F (SequencerFixture, UnknownSamplesAndEmptyOrMutedTracksStartNothing)
{
    addSample ("kick", {});
    // "missing" names no sample in the library, and the empty name names none either.
    addTrack ("missing", 0.0);
    addTrack ("", 0.0);
    const int muted = addTrack ("kick", 0.0);
    engine.editTrack (muted, [&] (SequencerTrack& track) { track.muted = true; });
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    EXPECT_EQ (runBlock (&events), 0);
    EXPECT_EQ (noteOns (events).size(), 1u) << "only the unknown sample's track reaches its trigger";
}

// A host that calls no audio callback for a while (an idle plug-in, a
// Standalone without an audio device) while the user works: the newest
// level and glide, the stop and the start all take effect in the next block.
TEST_F (SequencerFixture, AFloodOfRequestsWithoutABlockLosesNone)
{
    addSample ("pad", {});
    addSample ("kick", {});
    addSample ("gone", {});
    addTrack ("pad", 0.0);
    addTrack ("gone", 0.0);
    engine.start();
    runBlocks (3);
    SampleVoice* sounding = voiceOf ("pad");
    ASSERT_NE (sounding, nullptr);

    // 100000 rounds of level, glide and source requests with no block between them. The queue must
    // keep only the newest of each, and the checks below use the values from the last round, i =
    // 99999.
    for (int i = 0; i < 100000; ++i)
    {
        engine.setMasterVolume (0.001f * (float) (i % 1000));
        engine.setPortamento ((float) (i % 300));
        engine.setUseChord (i % 2 == 0);
    }

    // Each round removes track 1 and adds "gone" again at 5.0 s. The list stays [pad, gone], and
    // none of the new starts falls in the first block after the restart.
    for (int i = 0; i < 100; ++i)
    {
        engine.removeTrack (1);
        addTrack ("gone", 5.0);
    }

    engine.gracefulStop = 0;
    engine.stop();
    engine.start();
    addTrack ("kick", 0.0);
    // Pending requests are bounded by the number of request keys plus the stop-name slots, however
    // many were made.
    EXPECT_LE (engine.voiceRequests.getNumPending(), SequencerEngine::numVoiceRequestKeys + SequencerEngine::numStopNameSlots);
    // The stop and start put the playhead at 0, where the pad and the kick start.
    EXPECT_EQ (runBlock(), 2) << "from 0 again: the pad and the kick";

    EXPECT_EQ (sounding->getState(), static_cast<int> (VoiceState::Releasing)) << "the stop faded the voice out";
    EXPECT_EQ (voiceOf ("gone")->getState(), static_cast<int> (VoiceState::Releasing)) << "its removal stopped it";
    EXPECT_EQ (engine.position.load(), blockSize / rate);
    // 99999 % 1000 = 999, so the level is 0.999. The glide is 99999 % 300 = 99 ms, and 99999 is
    // odd, so useChord ends false.
    const float level = 0.001f * (float) (99999 % 1000);
    ASSERT_NE (voiceOf ("kick"), nullptr);
    EXPECT_FLOAT_EQ (voiceOf ("kick")->getTargetGain(), level);
    // The new pad voice is the second pad voice in pool order; the first is the one fading out.
    EXPECT_FLOAT_EQ (voiceOf ("pad", 1)->getTargetGain(), level);
    EXPECT_FLOAT_EQ (sounding->getGlideTime(), (float) (99999 % 300) / 1000.0f);
    EXPECT_EQ (engine.useChord.load(), 0);
    EXPECT_EQ (engine.voiceRequests.getNumDropped(), 0u);
}

//==============================================================================
TEST_F (SequencerFixture, VolumeSetsTheLevelOfStartedAndSoundingVoices)
{
    addSample ("a", {});
    addSample ("b", {});
    addTrack ("a", 0.0);
    // 1.0 s is the first sample of block 8, which the runBlocks (8) below reaches.
    const int later = addTrack ("b", 1.0);
    engine.editTrack (later, [&] (SequencerTrack& track) { track.volume = 0.5f; });
    engine.setMasterVolume (0.8f);
    engine.start();

    runBlock();
    auto* a = voiceOf ("a");
    EXPECT_FLOAT_EQ (a->getTargetGain(), 0.8f);
    EXPECT_FLOAT_EQ (a->getGain().getTargetValue(), 0.8f);

    runBlocks (8);
    auto* b = voiceOf ("b");
    // 0.5 × 0.8 = 0.4.
    EXPECT_FLOAT_EQ (b->getTargetGain(), 0.4f) << "track volume times master volume";

    engine.setMasterVolume (0.3f);
    EXPECT_FLOAT_EQ (engine.voicePool.gain.load(), 0.3f);
    EXPECT_FLOAT_EQ (a->getTargetGain(), 0.8f) << "voices change in the next block";
    runBlock();
    EXPECT_FLOAT_EQ (a->getTargetGain(), 0.3f);
    EXPECT_FLOAT_EQ (a->getGain().getTargetValue(), 0.3f);
    EXPECT_FLOAT_EQ (b->getGain().getTargetValue(), 0.3f);
}

// A master volume change reaches only voices that are not fading out: the released voice keeps
// heading for 0.
TEST_F (SequencerFixture, VolumeLeavesFadingOutVoicesFading)
{
    addSample ("a", {});
    addTrack ("a", 0.0);
    engine.start();
    runBlocks (2);
    auto* a = voiceOf ("a");
    engine.gracefulStop = 0;
    engine.stop();
    engine.setMasterVolume (0.5f);
    runBlock();
    EXPECT_EQ (a->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_FLOAT_EQ (a->getGain().getTargetValue(), 0.0f);
}

TEST_F (SequencerFixture, PortamentoGivesEveryVoiceTheGlideTimeInTheNextBlock)
{
    addSample ("a", { 0, 4, 7 });
    addTrack ("a", 0.0);
    engine.onScaleChanged (cMajor);
    engine.start();
    runBlock();

    engine.setPortamento (250.0f);
    // The pool keeps the time in milliseconds at once; voices get it in seconds in the next block.
    EXPECT_FLOAT_EQ (engine.voicePool.glideTimeMs.load(), 250.0f);
    runBlock();
    for (auto& voice : engine.voicePool.voices)
    {
        ASSERT_FLOAT_EQ (voice->getGlideTime(), 0.25f);
        // A 0.25 s glide at 1024 Hz takes 256 samples, so each sample advances the glide by 1 /
        // 256.
        ASSERT_DOUBLE_EQ (voice->getGlideIncrement(), 1.0 / (rate * 0.25));
    }

    engine.onScaleChanged ({ 2, 6, 9 });
    // {0, 4, 7} refits to {2, 6, 9} at +2, and with a glide time set the voice moves there over
    // time.
    EXPECT_LT (voiceOf ("a")->getGlideProgress(), 1.0) << "the refit glides";
}

TEST_F (SequencerFixture, PlayheadAdvancesByTheBlocksOwnLength)
{
    // No tracks are needed: the playhead moves while playing whatever the list holds.
    engine.start();
    blockSize = 64;
    runBlock();
    blockSize = 32;
    runBlock();
    // 64 + 32 = 96 samples, so the playhead is at 96 / 1024 s.
    EXPECT_EQ (engine.position.load(), 96.0 / 1024.0);

    // A block of zero samples leaves the playhead where it was.
    blockSize = 0;
    runBlock();
    EXPECT_EQ (engine.position.load(), 96.0 / 1024.0);
}

//==============================================================================
struct NoteLengthCase
{
    // Track duration in seconds; 0 means the default length.
    double duration;
    // Block that must send the note-off.
    int offBlock;
    // Offset of the note-off within that block.
    int offPosition;
};

class MidiNoteLength : public SequencerFixture, public ::testing::WithParamInterface<NoteLengthCase>
{};

// The note-on uses the track's channel (3, so status 0x92) and a velocity of 102. The note-off
// comes after the duration, at its exact sample, even when that is in a later block or in the same
// block.
TEST_P (MidiNoteLength, NoteOnAtTheTriggerOffsetAndNoteOffAfterTheDuration)
{
    addSample ("s", {}, 50);
    const int index = addTrack ("s", 0.5625, GetParam().duration, 64); // block 4, offset 64
    // Channel 3 gives status bytes 0x92 and 0x82.
    engine.editTrack (index, [&] (SequencerTrack& track) { track.midiChannel = 3; });
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    runBlocks (20, &events);

    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].block, 4);
    EXPECT_EQ (events[0].position, 64);
    EXPECT_EQ (events[0].status, 0x92);
    EXPECT_EQ (events[0].note, 64);
    EXPECT_EQ (events[0].velocity, 102);

    EXPECT_EQ (events[1].block, GetParam().offBlock);
    EXPECT_EQ (events[1].position, GetParam().offPosition);
    EXPECT_EQ (events[1].status, 0x82);
    EXPECT_EQ (events[1].note, 64);
    EXPECT_EQ (events[1].velocity, 0);
    // The note-off was sent, so none is left pending.
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);
}

INSTANTIATE_TEST_SUITE_P (Durations, MidiNoteLength,
                          ::testing::Values (NoteLengthCase { 0.25, 6, 64 },     // 576 + 256 samples
                                             NoteLengthCase { 0.0, 8, 64 },      // 0.5 s without a duration
                                             NoteLengthCase { 0.0625, 5, 0 },    // 576 + 64: the next block's start
                                             NoteLengthCase { 0.03125, 4, 96 },  // within the same block
                                             NoteLengthCase { 0.0001, 4, 64 })); // shorter than a sample

// A host block rendered in pieces: each piece writes its events at their
// place in the whole block, which the one buffer collects.
TEST_F (SequencerFixture, PiecesOfALongerBlockWriteAtTheirPlaceInTheWholeBlock)
{
    addSample ("s", {}, 50);
    addTrack ("s", 0.8125, 0.0625); // sample 832: whole block 1 at 320, the note-off 64 later
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;

    // Two host blocks of 512 samples, each rendered as four 128-sample pieces into one MIDI
    // buffer. The third processBlock argument is the piece's offset within the host block.
    for (int whole = 0; whole < 2; ++whole)
    {
        midi.clear();

        for (int piece = 0; piece < 4; ++piece)
        {
            mix.setSize (2, 128, false, false, true);
            mix.clear();
            engine.processBlock (mix, midi, piece * 128);
        }

        // Events are read only after all four pieces, so each position is relative to the whole
        // host block.
        for (const auto meta : midi)
            events.push_back ({ whole, meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
    }

    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].isNoteOn());
    EXPECT_EQ (events[0].block, 1);
    EXPECT_EQ (events[0].position, 320);
    EXPECT_TRUE (events[1].isNoteOff());
    EXPECT_EQ (events[1].block, 1);
    EXPECT_EQ (events[1].position, 384);
}

struct ChannelCase
{
    int channel;
    int note;
    int status;
    int noteByte;
};

TEST_F (SequencerFixture, MidiChannelIsClampedAndTheNoteMasked)
{
    // Channels below 1 become 1 and those above 16 become 16, and notes keep their low seven bits.
    // For example, 200 & 0x7f = 72, and -1 & 0x7f = 127.
    const ChannelCase cases[] = {
        { 1, 60, 0x90, 60 },
        { 16, 61, 0x9f, 61 },
        { 17, 62, 0x9f, 62 },
        { 99, 63, 0x9f, 63 },
        { 0, 64, 0x90, 64 },
        { -3, 65, 0x90, 65 },
        { 5, 200, 0x94, 200 & 0x7f },
        { 2, -1, 0x91, 127 },
    };

    addSample ("s", {}, 50);
    for (const auto& c : cases)
    {
        const int i = addTrack ("s", 0.0, 0.01, c.note);
        engine.editTrack (i, [&] (SequencerTrack& track) { track.midiChannel = c.channel; });
    }
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    runBlocks (4, &events);
    const auto ons = noteOns (events);
    const auto offs = noteOffs (events);
    ASSERT_EQ (ons.size(), std::size (cases));
    ASSERT_EQ (offs.size(), std::size (cases));

    for (const auto& c : cases)
    {
        const auto matches = [&c] (const std::vector<MidiEvent>& list, int status) {
            return std::count_if (list.begin(), list.end(), [&] (const MidiEvent& e) { return e.status == status && e.note == c.noteByte; });
        };
        EXPECT_EQ (matches (ons, c.status), 1) << "channel " << c.channel << " note " << c.note;
        // A note-off's status is its note-on's minus 0x10: same channel, type 0x8 instead of 0x9.
        EXPECT_EQ (matches (offs, c.status - 0x10), 1) << "channel " << c.channel << " note " << c.note;
    }
}

// With MIDI output off, or with no MIDI buffer given, no note goes out and no note-off is left
// pending, yet the track still triggers.
TEST_F (SequencerFixture, NoMidiWhileTheOutputIsOffOrWithoutABuffer)
{
    addSample ("s", {}, 50);
    addTrack ("s", 0.01, 2.0);
    engine.start();

    std::vector<MidiEvent> events;
    // One pass of 64 blocks triggers the track once.
    EXPECT_EQ (runBlocks (64, &events), 1);
    EXPECT_TRUE (events.empty());

    engine.setMidiOutputEnabled (true);
    mix.setSize (2, blockSize, false, false, true);
    const uint64_t startsBefore = sVoiceStartCounter.load();
    // The playhead is back at 0 after one full pass, so this block holds the start at 0.01 s
    // again.
    engine.processBlock (mix); // no buffer: no notes
    EXPECT_EQ (sVoiceStartCounter.load() - startsBefore, 1u) << "the track triggers all the same";
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);
}

TEST_F (SequencerFixture, ARetriggeredNoteEndsTheSoundingOneFirst)
{
    addSample ("s", {}, 50);
    // 0.01 s is 10.24 samples, which rounds down to offset 10 in the first block of each
    // one-second pass (8 blocks).
    addTrack ("s", 0.01, 3.0); // three seconds in a one-second loop, 10 samples into the block
    engine.setLoopLength (1.0);
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    runBlocks (3 * 8, &events);

    // 24 blocks are three passes: a note-on in the first, then in each later pass a note-off at
    // once followed by the new note-on.
    ASSERT_EQ (events.size(), 5u);
    EXPECT_TRUE (events[0].isNoteOn());
    for (int pass = 1; pass < 3; ++pass)
    {
        const auto& off = events[(size_t) (2 * pass - 1)];
        const auto& on = events[(size_t) (2 * pass)];
        EXPECT_TRUE (off.isNoteOff());
        EXPECT_TRUE (on.isNoteOn());
        EXPECT_EQ (off.block, 8 * pass);
        EXPECT_EQ (on.block, 8 * pass);
        EXPECT_EQ (off.position, 10);
        EXPECT_EQ (on.position, 10);
    }
    // The last note-on's end is still owed, since its 3 s run past the last block.
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 1);
}

// Two tracks on one note that start in one block, in lane order and against
// it: the notes go out in time order, so each note-on has its one note-off.
struct SameNoteCase
{
    const char* what;
    // Block length in samples for this case.
    int blockSize;
    // Both tracks share the sample and MIDI note 60. Starts and duration are in seconds; a
    // duration of 0 means the default length.
    double firstLaneStart, secondLaneStart, duration;
    // Blocks to run.
    int numBlocks;
    std::vector<std::tuple<bool, int, int>> events; // note-on?, block, position
};

class TwoTracksOnOneNote : public SequencerFixture, public ::testing::WithParamInterface<SameNoteCase>
{};

TEST_P (TwoTracksOnOneNote, InOneBlockGiveBalancedPairsInTimeOrder)
{
    const auto& c = GetParam();
    addSample ("s", {}, 50);
    addTrack ("s", c.firstLaneStart, c.duration);
    addTrack ("s", c.secondLaneStart, c.duration);
    blockSize = c.blockSize;
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    runBlocks (c.numBlocks, &events);
    ASSERT_EQ (events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto [on, block, position] = c.events[i];
        EXPECT_EQ (events[i].isNoteOn(), on) << i;
        EXPECT_EQ (events[i].isNoteOff(), ! on) << i;
        EXPECT_EQ (events[i].block, block) << i;
        EXPECT_EQ (events[i].position, position) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Lanes, TwoTracksOnOneNote,
    ::testing::Values (SameNoteCase { "InLaneOrder", 128, 0.0, 0.0625, 1.0, 32, { { true, 0, 0 }, { false, 0, 64 }, { true, 0, 64 }, { false, 8, 64 } } },
                       SameNoteCase { "AgainstLaneOrder", 256, 240.0 / 1024.0, 48.0 / 1024.0, 0.0, 8, { { true, 0, 48 }, { false, 0, 240 }, { true, 0, 240 }, { false, 2, 240 } } }),
    [] (const auto& info) { return std::string (info.param.what); });

// Many blocks of random length over tracks in random lanes on two notes of
// two channels, with seeks, loop changes, removals and additions, stops and
// starts: every note-on is followed by exactly one note-off of its channel
// and note before the next note-on of it, and nothing sounds after a stop.
TEST_F (SequencerFixture, RandomRunsKeepTheMidiStreamBalanced)
{
    juce::Random random (20240611);
    const char* names[] = { "s0", "s1", "s2" };
    for (const auto* name : names)
        addSample (name, {}, 64);

    // Each random track gets a random sample, a start below 3 s, either the default length or 0.01
    // to 2.51 s, note 60 or 61, and channel 1 or 2, so tracks often share a note.
    auto addRandomTrack = [&] {
        const int lane = addTrack (names[random.nextInt (3)], random.nextDouble() * 3.0,
                                   random.nextBool() ? 0.0 : 0.01 + random.nextDouble() * 2.5, 60 + random.nextInt (2));
        const int channel = 1 + random.nextInt (2);
        engine.editTrack (lane, [channel] (SequencerTrack& track) { track.midiChannel = channel; });
    };

    for (int i = 0; i < 16; ++i)
        addRandomTrack();

    // The loop is 2 s while starts go up to 3 s, so some tracks lie outside it until a loop change
    // brings them in.
    engine.setLoopLength (2.0);
    engine.setMidiOutputEnabled (true);
    engine.start();

    // One flag per channel and note, indexed by status low nibble × 128 + note, showing whether
    // that note is sounding.
    std::array<bool, SequencerEngine::numMidiKeys> sounding {};
    int noteOnCount = 0;
    int stopsChecked = 0;
    bool checkSilenceAfterThisBlock = false;

    for (int b = 0; b < 6000; ++b)
    {
        // Random block lengths of 1 to 256 samples, all within the buffer's 1024 frames.
        blockSize = 1 + random.nextInt (256);
        std::vector<MidiEvent> events;
        runBlock (&events);

        for (const auto& e : events)
        {
            const auto key = (size_t) ((e.status & 0x0f) * 128 + e.note);
            ASSERT_TRUE (e.isNoteOn() || e.isNoteOff());
            // A note-on of a sounding note or a note-off of a silent one breaks the pairing.
            ASSERT_NE (sounding[key], e.isNoteOn()) << "block " << b << " position " << e.position
                                                    << (e.isNoteOn() ? ": a note-on while the note sounds"
                                                                     : ": a note-off of a note that is not sounding");
            sounding[key] = e.isNoteOn();
            noteOnCount += e.isNoteOn() ? 1 : 0;
        }

        // Set when the previous iteration stopped the engine, so this block is the first after the
        // stop and must have ended every note.
        if (checkSilenceAfterThisBlock)
        {
            ASSERT_EQ (std::count (sounding.begin(), sounding.end(), true), 0) << "block " << b << ", after a stop";
            ++stopsChecked;
            checkSilenceAfterThisBlock = false;
        }

        // In each block, each of the five actions below happens with a chance of 1 in 40.
        switch (random.nextInt (40))
        {
            case 0: engine.setPosition (random.nextDouble() * 4.0); break;
            case 1: engine.setLoopLength (1.0 + random.nextDouble() * 3.0); break;
            case 2:
                if (engine.getNumTracks() > 0)
                    engine.removeTrack (random.nextInt (engine.getNumTracks()));
                addRandomTrack();
                break;
            case 3:
                engine.stop();
                checkSilenceAfterThisBlock = true;
                break;
            case 4: engine.start(); break;
            default: break;
        }
    }

    // A final stop: its block may only send note-offs, and after them nothing may sound or stay
    // pending.
    engine.stop();
    std::vector<MidiEvent> events;
    runBlock (&events);
    for (const auto& e : events)
    {
        ASSERT_TRUE (e.isNoteOff());
        sounding[(size_t) ((e.status & 0x0f) * 128 + e.note)] = false;
    }

    EXPECT_EQ (std::count (sounding.begin(), sounding.end(), true), 0);
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);
    // Guards against a run that passes only because few notes were played.
    EXPECT_GT (noteOnCount, 1000);
    EXPECT_GT (stopsChecked, 50);
}

enum class Ending
{
    stop,
    hardStop,
    midiOff,
    removeTrack,
    removeOtherTrack,
    clearAll,
    releaseResources
};

struct EndingCase
{
    const char* what;
    Ending ending;
};

class PendingNoteOff : public SequencerFixture, public ::testing::WithParamInterface<EndingCase>
{};

// Each way of ending playback or the track sends the owed note-off in the very next block, at
// offset 0, and only once. This holds even when the removed track is the other one, or when
// resources are released and prepared again.
TEST_P (PendingNoteOff, IsSentAtOnceSoThatNoNoteHangs)
{
    addSample ("s", {}, 50);
    addSample ("t", {}, 50);
    // Track 0's note 70 lasts 2 s, so it is still owed after four blocks. Track 1's start at 7.0 s
    // has not been reached, so it sends nothing yet.
    addTrack ("s", 0.0, 2.0, 70);
    addTrack ("t", 7.0, 0.5, 71);
    engine.setMidiOutputEnabled (true);
    engine.start();

    std::vector<MidiEvent> events;
    runBlocks (4, &events);
    ASSERT_EQ (events.size(), 1u);
    ASSERT_EQ (engine.getNumPendingNoteOffs(), 1);

    switch (GetParam().ending)
    {
        case Ending::stop: engine.stop(); break;
        case Ending::hardStop:
            engine.gracefulStop = 0;
            engine.stop();
            break;
        case Ending::midiOff: engine.setMidiOutputEnabled (false); break;
        case Ending::removeTrack: engine.removeTrack (0); break;
        case Ending::removeOtherTrack: engine.removeTrack (1); break;
        case Ending::clearAll: engine.clearAllTracks(); break;
        case Ending::releaseResources:
            engine.releaseResources();
            engine.prepare (rate, 1024);
            break;
    }

    events.clear();
    runBlock (&events);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (events[0].isNoteOff());
    EXPECT_EQ (events[0].note, 70);
    EXPECT_EQ (events[0].position, 0);
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);

    events.clear();
    // Over the next 20 blocks no second note-off of note 70 follows.
    runBlocks (20, &events);
    EXPECT_TRUE (noteOffs (events).empty()) << "the note ends once";
}

INSTANTIATE_TEST_SUITE_P (
    Endings, PendingNoteOff,
    ::testing::Values (EndingCase { "GracefulStop", Ending::stop }, EndingCase { "HardStop", Ending::hardStop },
                       EndingCase { "MidiOutputOff", Ending::midiOff }, EndingCase { "RemoveTrack", Ending::removeTrack },
                       EndingCase { "RemoveAnotherTrack", Ending::removeOtherTrack },
                       EndingCase { "ClearAllTracks", Ending::clearAll },
                       EndingCase { "ReleaseResources", Ending::releaseResources }),
    [] (const auto& info) { return std::string (info.param.what); });

TEST_F (SequencerFixture, NotesThatDoNotFitTheBufferWaitForTheNextBlock)
{
    addSample ("s", {}, 50);
    for (int i = 0; i < 3; ++i)
        addTrack ("s", 0.0, 4.0, 80 + i);
    engine.setMidiOutputEnabled (true);
    engine.start();
    runBlock();
    ASSERT_EQ (engine.getNumPendingNoteOffs(), 3);
    engine.stop();

    // Something else already fills the buffer up to one event short of the size.
    mix.setSize (2, blockSize, false, false, true);
    midi.clear();
    const juce::uint8 cc[3] { 0xb0, 1, 0 };
    // Control-change events are added while two more events would still fit, which leaves room for
    // exactly one. The stop block can send one note-off; the other two wait.
    while (midi.data.size() + 2 * SequencerEngine::bytesPerMidiEvent <= SequencerEngine::midiBufferBytes)
        midi.addEvent (cc, 3, 0);
    const int before = midi.getNumEvents();
    engine.processBlock (mix, midi);
    // One note-off was added and the buffer stayed within its size.
    EXPECT_EQ (midi.getNumEvents(), before + 1);
    EXPECT_LE (midi.data.size(), SequencerEngine::midiBufferBytes);
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 2);

    std::vector<MidiEvent> events;
    runBlock (&events);
    EXPECT_EQ (noteOffs (events).size(), 2u);
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);
}

//==============================================================================
// The busiest MIDI a block can see: a pending note-off on every channel and
// note, 512 triggers that each retrigger a sounding note, then all notes ended.
TEST_F (SequencerFixture, BlockWorkAllocatesNothingAndMidiStaysWithinTheReservedSize)
{
    // The test is skipped unless allocation counting is available in this build.
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    addSample ("s", { 0, 4, 7 }, 100);
    // 512 tracks at 0 with 100-second notes, so every note is still sounding when its track
    // triggers again.
    for (int i = 0; i < 512; ++i)
        addTrack ("s", 0.0, 100.0, i);
    engine.onScaleChanged (cMajor);
    engine.onChordChanged ({ 0, 4, 7 });
    engine.setMidiOutputEnabled (true);
    engine.start();
    runBlocks (2); // first use of the voices' buffers and the release queue

    // The sets and the chord reach the engine through vectors that already exist before the guard
    // is created.
    std::vector<int> cycled { 2, 6, 9 };
    cycled.reserve (12);
    int maxEvents = 0;
    {
        const NoAllocationGuard guard ("sequencer blocks");
        for (int pass = 0; pass < 5; ++pass)
        {
            // Pass p maps track i to key 512 × (p % 4) + i, that is channel key / 128 + 1 and note
            // key % 128. The four passes 0 to 3 cover 16 channels × 128 notes, and pass 4 repeats
            // pass 0's keys, retriggering notes that are sounding.
            engine.editAllTracks ([pass] (int i, SequencerTrack& track) {
                if (i >= 512)
                    return;

                const int key = (512 * (pass % 4) + i);
                track.midiChannel = key / 128 + 1;
                track.midiNote = key % 128;
            });
            // Seeking to 0 clears the trigger times, so all 512 tracks trigger again in the next
            // block.
            engine.setPosition (0.0);
            midi.clear();
            mix.clear();
            engine.processBlock (mix, midi);
            maxEvents = std::max (maxEvents, midi.getNumEvents());
            // Scale changes alternate between two sets, so each pass refits tracks and voices
            // inside the guard.
            engine.onScaleChanged (pass % 2 == 0 ? cycled : cMajor);
            engine.setMasterVolume (0.5f + 0.1f * (float) pass);
            engine.setPortamento (10.0f * (float) pass);
            for (int b = 0; b < 4; ++b)
            {
                midi.clear();
                mix.clear();
                engine.processBlock (mix, midi);
            }
        }
        // After the four distinct mappings, every channel and note has a note-off owed.
        EXPECT_EQ (engine.getNumPendingNoteOffs(), SequencerEngine::numMidiKeys);

        engine.stop();
        midi.clear();
        // The stop block ends every owed note at once. That is numMidiKeys note-offs, the most
        // events any block here sends, and they must fit the reserved buffer.
        engine.processBlock (mix, midi);
        maxEvents = std::max (maxEvents, midi.getNumEvents());
        engine.start();
    }

    EXPECT_EQ (maxEvents, SequencerEngine::numMidiKeys);
    EXPECT_EQ (engine.getNumPendingNoteOffs(), 0);
}
} // namespace
