/*
 * Drives LooperEngine block by block over a SampleLibrary filled with stereo noise samples tagged
 * with pitch classes, at 48 kHz with 256-frame blocks. Pad requests (assignFolder, play, stop,
 * nextSample, crossfadeToSample, updatePadTransposition, setGlideType, setGlobalTranspose) are
 * queued and applied only by the next processBlock, so most tests make calls and then run block().
 * Scale and chord changes, by contrast, take effect as soon as they are made. Each block() also
 * checks that no playing pad that is not silenced lacks sound. TearDown resets every voice and
 * drains the process-wide SampleReleaseQueue so no test's samples carry into the next.
 */
#include "engine/LooperEngine.h"
#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LooperChecks.h"
#include "tests/support/TestSamples.h"
#include "tests/support/TwinLibraries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace
{
// Samples are made at this same rate, so a voice's position moves one frame per output sample: a
// 100-frame block leaves it at 100.
constexpr double rate = 48000.0;
// The prepared size. Pad buffers keep it even through shorter blocks, and a longer block must
// sound like several blocks of this size.
constexpr int blockSize = 256;

// Pitch classes count semitones above C, so {0, 4, 7} is C-E-G and {2, 5, 9} is D-F-A.
const std::vector<int> cMajorTriad { 0, 4, 7 };
const std::vector<int> dMinorTriad { 2, 5, 9 };
const std::vector<int> cMajorScale { 0, 2, 4, 5, 7, 9, 11 };

struct SampleEntry
{
    const char* name;
    std::vector<int> pitchClasses;
};

// Shift that fits the sample's set into the target. With no shift it records a failure and returns
// 0, so the caller's own comparison still runs. Example: {0, 1} against the C major scale gives
// -1.
int expectedShift (const std::vector<int>& sample, const std::vector<int>& target)
{
    const auto shift = TranspositionUtils::findTransposition (sample, target);
    EXPECT_TRUE (shift.has_value());
    return shift.value_or (0);
}

struct LooperFixture : ::testing::Test
{
    // Declared before engine, so it is built first and destroyed last. The engine is handed its
    // address.
    SampleLibrary library;
    LooperEngine engine { &library };
    juce::AudioBuffer<float> mix;
    // Incremented for every sample made, so no two samples get the same noise.
    int seed = 1;

    void SetUp() override
    {
        // Sized by setSize() so that later shorter and full blocks reuse the
        // allocation, as the processor's mix buffers do.
        mix.setSize (2, blockSize);
        // A 1 ms fade-in is 48 frames at 48 kHz, so a started voice reaches full level well inside
        // its first 256-frame block.
        engine.setFadeInTime (0.001f);
        engine.prepare (rate, blockSize);
    }

    void TearDown() override
    {
        // Voices let go of their samples first; the drain then empties the queue that received
        // them.
        engine.resetAllVoices();
        SampleReleaseQueue::getInstance().drain();
    }

    // Puts samples of `length` frames (stereo noise at the output rate) into
    // the library under `folder`, in the given order.
    void addFolder (const juce::String& folder, const std::vector<SampleEntry>& entries, int length = 48000)
    {
        // The same lock the engine only tries on the audio thread. Tests hold it themselves to
        // make a block find the library busy.
        const juce::SpinLock::ScopedLockType sl (library.lock);
        juce::StringArray names;

        for (const auto& entry : entries)
        {
            // Arguments: name, 2 channels, `length` frames, the output rate, the tagged pitch
            // classes and a fresh seed.
            auto sample = TestSamples::makeNoise (entry.name, 2, length, rate, entry.pitchClasses, seed++);
            sample->folder = folder;
            library.samples[entry.name] = std::move (sample);
            names.add (entry.name);
        }

        // The order of names here is the index order that currentIndex uses, so index 1 of {"a",
        // "b", "c"} is "b".
        library.folderContents[folder] = names;
    }

    // One block; after it, every playing pad that is not silenced sounds or
    // waits for the next block to start.
    void block (int numSamples = blockSize)
    {
        // With avoidReallocating true, shrinking to a shorter block reuses the 256-frame
        // allocation and growing back needs none. The allocation test relies on this.
        mix.setSize (2, numSamples, false, false, true);
        mix.clear();
        engine.processBlock (mix);
        // padsPlayingWithoutSound returns a description of any offending pads, or an empty string
        // when there are none.
        EXPECT_EQ (LooperChecks::padsPlayingWithoutSound (engine), "");
    }

    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    // Assigns and starts the pad, applied by one block.
    void startPad (int pad, const juce::String& folder)
    {
        // An ASSERT in a void helper returns only from the helper. The calling test goes on after
        // such a failure.
        ASSERT_TRUE (engine.assignFolder (pad, folder));
        ASSERT_TRUE (engine.play (pad));
        block();
        // isPlaying changes only when the block applies the request, never inside play() itself.
        ASSERT_TRUE (engine.pads[(size_t) pad].isPlaying.load());
    }

    // A crossfade swaps which voice object holds each role, so a reference taken before one may
    // later name the fading voice.
    SampleVoice& current (int pad) { return *engine.voices[(size_t) pad]; }
    SampleVoice& fading (int pad) { return *engine.fadingVoices[(size_t) pad]; }

    // Empty for an inactive voice, so comparing with "" checks that a role is silent.
    static juce::String nameOf (const SampleVoice& voice)
    {
        return voice.isActive() && voice.getSample() != nullptr ? voice.getSample()->name : juce::String();
    }
};

//==============================================================================
TEST_F (LooperFixture, TwelvePadsWithTwoVoicesEachAndTheirDefaults)
{
    // Defaults after prepare(): every pad has two distinct voices, stereo buffers of the prepared
    // size, volume 0.7 and a glide of 0.5 ms.
    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        ASSERT_NE (engine.voices[(size_t) p], nullptr);
        ASSERT_NE (engine.fadingVoices[(size_t) p], nullptr);
        EXPECT_NE (engine.voices[(size_t) p].get(), engine.fadingVoices[(size_t) p].get());
        EXPECT_EQ (engine.padBuffers[(size_t) p].getNumChannels(), 2);
        EXPECT_EQ (engine.padBuffers[(size_t) p].getNumSamples(), blockSize);
        EXPECT_EQ (engine.fadingPadBuffers[(size_t) p].getNumSamples(), blockSize);
        EXPECT_FLOAT_EQ (engine.pads[(size_t) p].volume.load(), 0.7f);
        EXPECT_FLOAT_EQ (engine.pads[(size_t) p].glideMs.load(), 0.5f);
        // The display getter returns the current voice.
        EXPECT_EQ (engine.getCurrentVoiceForDisplay (p), engine.voices[(size_t) p].get());
    }

    EXPECT_EQ (engine.glideType, static_cast<int> (GlideType::SCurve));
    EXPECT_EQ (engine.gracefulStop.load(), 1);
    EXPECT_DOUBLE_EQ (engine.sampleRate, rate);
    EXPECT_EQ (engine.getFolder (0), juce::String());
}

TEST_F (LooperFixture, OnlyFittingSampleOfThreeIsChosenAndPlayedAtItsShift)
{
    // Against the C major triad, a (two adjacent semitones) and c (three) fit under no shift. Only
    // b, a major triad on D, fits.
    addFolder ("F", { { "a", { 0, 1 } }, { "b", { 2, 6, 9 } }, { "c", { 0, 1, 2 } } });
    engine.onScaleChanged (cMajorTriad);

    ASSERT_TRUE (engine.assignFolder (0, "F"));
    // The assignment is still queued: getFolder shows it only after the block.
    EXPECT_EQ (engine.getFolder (0), juce::String()) << "not before the next block";
    block();

    EXPECT_EQ (engine.getFolder (0), "F");
    EXPECT_EQ (engine.getSampleNames (0), juce::StringArray ("a", "b", "c"));
    // Assigning selects the first fitting index and its shift but starts no voice.
    EXPECT_EQ (engine.pads[0].currentIndex.load(), 1);
    EXPECT_EQ (engine.getCurrentSampleName (0), "b");
    const int shift = expectedShift ({ 2, 6, 9 }, cMajorTriad);
    EXPECT_EQ (engine.pads[0].transposition.load(), shift);
    EXPECT_FALSE (current (0).isActive()) << "assigning does not start the pad";

    engine.play (0);
    block();
    EXPECT_TRUE (engine.pads[0].isPlaying.load());
    EXPECT_EQ (nameOf (current (0)), "b");
    EXPECT_EQ (current (0).getTransposition(), shift);
    EXPECT_TRUE (current (0).isLooping()) << "Repeat loops";
    EXPECT_EQ (current (0).getOwnerId(), -1);
    EXPECT_EQ (engine.getCurrentVoiceDisplayState (0).sample->name, "b");
}

TEST_F (LooperFixture, ChordChangeCrossfadesToTheNextFittingSampleThatNoOtherPadPlays)
{
    // a fits only C major; b (pad 1's sample) fits both chords; c fits
    // neither; d fits D minor at a shift of its own.
    addFolder ("F", { { "a", { 0, 4, 7 } }, { "b", { 0, 7 } }, { "c", { 1, 5, 8 } }, { "d", { 0, 3 } } });
    // Both pads fit their samples to the chord instead of the scale.
    engine.pads[0].noteSource = static_cast<int> (NoteSource::Chord);
    engine.pads[1].noteSource = static_cast<int> (NoteSource::Chord);
    engine.onScaleChanged (cMajorScale);
    engine.onChordChanged (cMajorTriad);

    // Pad 0 takes a, the first sample that fits. Pad 1 then skips a because pad 0 plays it and
    // takes b.
    startPad (0, "F");
    startPad (1, "F");
    ASSERT_EQ (nameOf (current (0)), "a");
    ASSERT_EQ (nameOf (current (1)), "b") << "the second pad skips the sample the first one plays";
    SampleVoice* before = &current (0);
    blocks (2);

    // D minor {2, 5, 9}: a no longer fits, b belongs to pad 1, c fits no minor triad, and d (a
    // minor third) does, so pad 0 moves to index 3. This happens at once, with no block in
    // between.
    engine.onChordChanged (dMinorTriad);

    EXPECT_EQ (engine.pads[0].currentIndex.load(), 3);
    EXPECT_EQ (nameOf (current (0)), "d");
    EXPECT_EQ (current (0).getTransposition(), expectedShift ({ 0, 3 }, dMinorTriad));
    EXPECT_EQ (engine.pads[0].transposition.load(), expectedShift ({ 0, 3 }, dMinorTriad));
    EXPECT_EQ (current (0).getState(), static_cast<int> (VoiceState::FadingIn));
    // The voice that held a moves into the fading role and releases while the other voice fades d
    // in.
    EXPECT_EQ (&fading (0), before) << "the old voice fades out in the fading role";
    EXPECT_EQ (nameOf (fading (0)), "a") << "one crossfade only: the old sample still fades out";
    EXPECT_EQ (fading (0).getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_FALSE (engine.pads[0].silenced.load());

    // Pad 1's b still fits, so its voice keeps its sample and only changes pitch.
    EXPECT_EQ (nameOf (current (1)), "b") << "b still fits: pad 1 glides";
    EXPECT_EQ (current (1).getTransposition(), expectedShift ({ 0, 7 }, dMinorTriad));

    block();
    EXPECT_EQ (engine.getCurrentVoiceDisplayState (0).sample->name, "d");
}

struct ExitCase
{
    const char* name;
    ExitModes modes;
    VoiceState endingState;
};

// Lets gtest print a case by its label.
void PrintTo (const ExitCase& c, std::ostream* os) { *os << c.name; }

class SilencedPad : public LooperFixture, public ::testing::WithParamInterface<ExitCase>
{
};

TEST_P (SilencedPad, EndsWithTheExitEffectStaysPlayingAndWakesOnAFittingChord)
{
    addFolder ("G", { { "x", { 0, 4, 7 } }, { "y", { 0, 4 } } });
    engine.pads[0].noteSource = static_cast<int> (NoteSource::Chord);
    engine.exitModes = GetParam().modes;
    engine.exitDuration = 0.02f;
    engine.onChordChanged (cMajorTriad);
    startPad (0, "G");
    ASSERT_EQ (nameOf (current (0)), "x");

    // A tritone {0, 6} fits neither x (a major triad) nor y (a major third). The pad is silenced
    // at once but still counts as playing.
    engine.onChordChanged ({ 0, 6 }); // neither sample fits a tritone
    EXPECT_EQ (current (0).getState(), static_cast<int> (GetParam().endingState));
    EXPECT_TRUE (engine.pads[0].isPlaying.load());
    EXPECT_TRUE (engine.pads[0].silenced.load());

    // Ten blocks are 2560 frames, beyond the 0.02 s exit (960 frames), so both voices have ended.
    blocks (10);
    EXPECT_FALSE (current (0).isActive());
    EXPECT_FALSE (fading (0).isActive());
    EXPECT_TRUE (engine.pads[0].isPlaying.load()) << "a silenced pad still counts as playing";

    // D major fits x at a shift of its own, and the pad wakes at once onto x.
    engine.onChordChanged ({ 2, 6, 9 });
    EXPECT_FALSE (engine.pads[0].silenced.load());
    EXPECT_EQ (nameOf (current (0)), "x");
    EXPECT_EQ (current (0).getTransposition(), expectedShift ({ 0, 4, 7 }, { 2, 6, 9 }));
}

INSTANTIATE_TEST_SUITE_P (Looper, SilencedPad,
                          ::testing::Values (ExitCase { "plain fade", ExitModes {}, VoiceState::Releasing },
                                             ExitCase { "stutter", ExitModes { true, false, false }, VoiceState::CreativeExit },
                                             ExitCase { "filter and Doppler", ExitModes { false, true, true }, VoiceState::CreativeExit }));

//==============================================================================
// A folder in which exactly one sample fits each chord: p only the major
// sevenths, q only the minor sevenths, r neither; nothing fits a tritone.
const std::vector<int> cMajorSeventh { 0, 4, 7, 11 };
const std::vector<int> fMajorSeventh { 5, 9, 0, 4 };
const std::vector<int> dMinorSeventh { 2, 5, 9, 0 };
const std::vector<int> tritone { 0, 6 };
const std::vector<int> otherTritone { 1, 7 };
const std::vector<int> sevenths[] = { { 0, 4, 7, 11 }, { 0, 3, 7, 10 }, { 0, 1, 2 } };

struct WakeCase
{
    bool ontoOtherSample; // sounding q, woken onto p; else sounding p, woken onto p at another shift
    LoopMode mode;
    bool busyOnWakingBlock;
    bool exitStillRuns; // the silenced voice's exit has not ended when the chord wakes the pad
};

// Concatenates letters only, because gtest needs parameter names that are valid identifiers.
std::string caseName (const WakeCase& c)
{
    return std::string (c.ontoOtherSample ? "OtherSample" : "SameSample") + (c.mode == LoopMode::Repeat ? "Repeat" : "Iterate")
           + (c.busyOnWakingBlock ? "LockBusy" : "LockFree") + (c.exitStillRuns ? "DuringExit" : "AfterExit");
}

void PrintTo (const WakeCase& c, std::ostream* os) { *os << caseName (c); }

class WakingPad : public LooperFixture, public ::testing::WithParamInterface<WakeCase>
{
};

TEST_P (WakingPad, SoundsItsFittingSampleAtItsShift)
{
    const auto& c = GetParam();
    addFolder ("W", { { "p", sevenths[0] }, { "q", sevenths[1] }, { "r", sevenths[2] } });
    engine.pads[0].noteSource = static_cast<int> (NoteSource::Chord);
    engine.pads[0].loopMode = static_cast<int> (c.mode);
    // A 0.5 s exit is 24000 frames, about 94 blocks, so it is still running after the 4 blocks
    // below. An empty ExitModes gives a short release that ends within the 10 blocks.
    engine.exitModes = c.exitStillRuns ? ExitModes { true, false, true } : ExitModes {};
    engine.exitDuration = 0.5f;

    engine.onChordChanged (cMajorSeventh);
    startPad (0, "W");
    ASSERT_EQ (nameOf (current (0)), "p");

    // In the other-sample case the pad first moves to q on D minor seventh, so the wake has to
    // switch samples. Otherwise the wake only re-pitches p.
    if (c.ontoOtherSample)
    {
        engine.onChordChanged (dMinorSeventh);
        ASSERT_EQ (nameOf (current (0)), "q");
        ASSERT_EQ (current (0).getTransposition(), expectedShift (sevenths[1], dMinorSeventh));
    }
    blocks (2);

    engine.onChordChanged (tritone);
    ASSERT_TRUE (engine.pads[0].silenced.load());
    ASSERT_TRUE (engine.pads[0].isPlaying.load());
    // Four blocks are about 21 ms into the 500 ms exit.
    blocks (c.exitStillRuns ? 4 : 10);

    if (c.exitStillRuns)
    {
        // A second chord that fits nothing: the exit goes on where it was.
        const float progress = current (0).getExitProgress();
        ASSERT_GT (progress, 0.0f);
        engine.onChordChanged (otherTritone);
        EXPECT_EQ (current (0).getState(), static_cast<int> (VoiceState::CreativeExit));
        EXPECT_FLOAT_EQ (current (0).getExitProgress(), progress);
        block();
        ASSERT_TRUE (current (0).isEnding());
    }
    else
    {
        ASSERT_FALSE (current (0).isActive());
    }

    // The waking chord and its block run together. When busy, this thread holds the library lock,
    // so the engine's try during that block fails.
    auto wakingBlock = [&] {
        engine.onChordChanged (fMajorSeventh);
        block();
    };

    if (c.busyOnWakingBlock)
    {
        const juce::SpinLock::ScopedLockType held (library.lock);
        wakingBlock();
    }
    else
    {
        wakingBlock();
    }

    bool sounded = false;
    // Up to three more blocks for a start that the busy lock made the engine skip. Any nonzero
    // magnitude on channel 0 counts as sound.
    for (int b = 0; b < 3 && ! sounded; ++b)
    {
        block();
        sounded = mix.getMagnitude (0, 0, mix.getNumSamples()) > 0.0f;
    }

    EXPECT_TRUE (sounded) << "the pad sounds within a few blocks";
    EXPECT_FALSE (engine.pads[0].silenced.load());
    EXPECT_TRUE (engine.pads[0].isPlaying.load());
    EXPECT_EQ (engine.getCurrentSampleName (0), "p");
    ASSERT_EQ (nameOf (current (0)), "p");
    EXPECT_FALSE (current (0).isEnding());
    EXPECT_EQ (current (0).isLooping(), c.mode == LoopMode::Repeat);
    EXPECT_EQ (current (0).getTransposition(), expectedShift (sevenths[0], fMajorSeventh));
    EXPECT_EQ (engine.pads[0].transposition.load(), current (0).getTransposition());
    // The engine must report sounding, not a start still pending.
    EXPECT_EQ (engine.getCurrentVoiceStatus (0), LooperEngine::VoiceStatus::sounding);

    if (c.exitStillRuns)
    {
        // In the during-exit case the silenced voice sits in the fading role and keeps ending
        // beside the new one.
        EXPECT_TRUE (fading (0).isEnding()) << "the exit of the silenced voice goes on beside the new one";
    }
}

// Every combination of the four flags, sixteen cases in all.
std::vector<WakeCase> allWakeCases()
{
    std::vector<WakeCase> cases;
    for (const bool other : { false, true })
        for (const auto mode : { LoopMode::Repeat, LoopMode::Iterate })
            for (const bool busy : { false, true })
                for (const bool exitRuns : { false, true })
                    cases.push_back ({ other, mode, busy, exitRuns });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Looper, WakingPad, ::testing::ValuesIn (allWakeCases()),
                          [] (const auto& info) { return caseName (info.param); });

//==============================================================================
struct IterateCase
{
    const char* name;
    std::vector<SampleEntry> folder;
    // Names in the order their starts are seen. They repeat because a pad wraps around to the
    // first fitting sample after the last.
    std::vector<juce::String> expectedOrder;
};

void PrintTo (const IterateCase& c, std::ostream* os) { *os << c.name; }

class IteratePad : public LooperFixture, public ::testing::WithParamInterface<IterateCase>
{
};

TEST_P (IteratePad, PlaysEachFittingSampleOnceInTurn)
{
    // 600-frame samples last about 2.3 blocks each, so the pad moves on every few blocks and 200
    // blocks cover the expected starts many times over.
    addFolder ("I", GetParam().folder, 600);
    engine.onScaleChanged (cMajorTriad);
    engine.pads[0].loopMode = static_cast<int> (LoopMode::Iterate);
    startPad (0, "I");

    std::vector<juce::String> order;
    const SampleVoice* lastVoice = nullptr;
    uint64_t lastStart = 0;

    for (int b = 0; b < 200 && order.size() < GetParam().expectedOrder.size(); ++b)
    {
        // A start counts as new when the current voice object changes or its start order changes.
        // The second test covers back-to-back starts of one sample on the same voice.
        if (current (0).isActive() && (&current (0) != lastVoice || current (0).getStartOrder() != lastStart))
        {
            lastVoice = &current (0);
            lastStart = current (0).getStartOrder();
            order.push_back (current (0).getSample()->name);
            EXPECT_FALSE (current (0).isLooping());
            // It started at most one block ago, so its position cannot exceed one block.
            EXPECT_LE (current (0).getPosition(), (double) blockSize) << "each sample starts from its beginning";
        }
        block();
    }

    EXPECT_EQ (order, GetParam().expectedOrder);
}

// Against C major: in the first folder a {0} and b {4, 7} fit, and c, with no classes, fits too,
// so all three play in turn. In the second only q {0, 4} fits, since {0, 1} and {1, 2} hold
// semitone steps, so q plays over and over.
INSTANTIATE_TEST_SUITE_P (Looper, IteratePad, ::testing::Values (IterateCase { "three fitting", { { "a", { 0 } }, { "b", { 4, 7 } }, { "c", {} } }, { "a", "b", "c", "a", "b", "c", "a" } }, IterateCase { "one fitting", { { "p", { 0, 1 } }, { "q", { 0, 4 } }, { "r", { 1, 2 } } }, { "q", "q", "q", "q" } }));

TEST_F (LooperFixture, SilencedIteratePadDoesNotRestartWhenItsLastVoiceEnds)
{
    addFolder ("I", { { "a", { 0, 4, 7 } }, { "b", { 0, 4 } } });
    engine.onScaleChanged (cMajorTriad);
    engine.pads[0].loopMode = static_cast<int> (LoopMode::Iterate);
    startPad (0, "I");

    // The pad follows the scale, and nothing fits a tritone.
    engine.onScaleChanged ({ 0, 6 });
    ASSERT_TRUE (engine.pads[0].silenced.load());
    // 40 blocks are 10240 frames, ample for the last voice to end; no next sample starts after it.
    blocks (40);

    EXPECT_FALSE (current (0).isActive());
    EXPECT_FALSE (fading (0).isActive());
    EXPECT_TRUE (engine.pads[0].isPlaying.load());
}

//==============================================================================
struct SharedFolderCase
{
    const char* description;
    std::vector<SampleEntry> folder;
    bool firstPadPlays;
    int expectedSecondIndex;
};

TEST_F (LooperFixture, TwoPadsOnOneFolderPreferDifferentSamples)
{
    // Each case uses its own folder named by its description, so samples from earlier cases never
    // compete. In the second case b2 and c2 hold semitone steps and do not fit, so pad 1 has only
    // a2 left. In the third pad 0 is not playing, so pad 1 also takes index 0.
    const SharedFolderCase cases[] = {
        { "both fit: the second takes the one not playing", { { "a1", { 0 } }, { "b1", { 4 } }, { "c1", { 0, 1 } } }, true, 1 },
        { "only the first fits: shared", { { "a2", { 0 } }, { "b2", { 0, 1 } }, { "c2", { 1, 2 } } }, true, 0 },
        { "a stopped pad plays nothing", { { "a3", { 0 } }, { "b3", { 4 } } }, false, 0 },
    };

    engine.onScaleChanged (cMajorTriad);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const juce::String folder (c.description);
        addFolder (folder, c.folder);

        // All three requests are queued and applied by the single block below.
        engine.assignFolder (0, folder);
        if (c.firstPadPlays)
            engine.play (0);
        engine.assignFolder (1, folder);
        block();

        EXPECT_EQ (engine.pads[0].currentIndex.load(), 0);
        EXPECT_EQ (engine.pads[1].currentIndex.load(), c.expectedSecondIndex);
        EXPECT_EQ (engine.isSamplePlayingInOtherPad (1, c.folder[0].name), c.firstPadPlays);
        EXPECT_FALSE (engine.isSamplePlayingInOtherPad (0, c.folder[0].name)) << "a pad's own sample does not count";

        // Pad 0 is stopped before the next case, so that case starts from a stopped pad.
        engine.stop (0);
        block();
    }
}

//==============================================================================
struct StopCase
{
    const char* description;
    int gracefulStop;
    ExitModes modes;
    VoiceState expectedState;
};

TEST_F (LooperFixture, StopFadesOrRunsTheExitEffectAsGracefulStopSays)
{
    const StopCase cases[] = {
        { "graceful, no effect: plain fade", 1, {}, VoiceState::Releasing },
        { "graceful with stutter: stutter exit", 1, { true, false, false }, VoiceState::CreativeExit },
        { "not graceful: plain fade despite the effect", 0, { true, false, false }, VoiceState::Releasing },
    };

    addFolder ("S", { { "s", {} } });
    engine.onScaleChanged (cMajorTriad);
    // A 0.1 s fade-in is 4800 frames, so a stopped voice is still ending after one 256-frame
    // block.
    engine.setFadeInTime (0.1f); // the fade-out takes the length of the fade-in

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        engine.gracefulStop = c.gracefulStop;
        engine.exitModes = c.modes;
        engine.exitDuration = 0.25f;
        startPad (0, "S");

        engine.stop (0);
        block();

        EXPECT_FALSE (engine.pads[0].isPlaying.load());
        EXPECT_TRUE (current (0).isActive()) << "still ending";
        EXPECT_EQ (current (0).getState(), static_cast<int> (c.expectedState));
        if (c.expectedState == VoiceState::CreativeExit)
        {
            EXPECT_TRUE (current (0).getExitModes().stutter);
            EXPECT_FLOAT_EQ (current (0).getExitDuration(), 0.25f);
        }

        // Clears the ending voice so the next case's startPad starts from silence.
        engine.resetAllVoices();
    }
}

TEST_F (LooperFixture, ReassigningAPlayingPadStopsItFirst)
{
    addFolder ("A", { { "a", {} } });
    addFolder ("B", { { "b", {} } });
    engine.onScaleChanged (cMajorTriad);
    engine.setFadeInTime (0.1f);
    startPad (0, "A");

    // Reassigning a playing pad releases its voice, stops it and selects the new folder's first
    // sample without starting it.
    engine.assignFolder (0, "B");
    block();

    EXPECT_FALSE (engine.pads[0].isPlaying.load());
    EXPECT_EQ (current (0).getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_EQ (engine.getFolder (0), "B");
    EXPECT_EQ (engine.getCurrentSampleName (0), "b");
}

//==============================================================================
TEST_F (LooperFixture, GlideTypeReachesTheSoundingVoiceAfterSeveralCrossfades)
{
    addFolder ("F", { { "a", {} }, { "b", {} }, { "c", {} } });
    engine.onScaleChanged (cMajorTriad);
    startPad (0, "F");

    for (int crossfades = 1; crossfades <= 3; ++crossfades)
    {
        SCOPED_TRACE (crossfades);
        // Types 1, 2 and 3 differ from each other and from the default, so each round must move a
        // new value into the voices.
        const int type = crossfades; // a different curve each round

        engine.nextSample (0);
        block();
        // Set while a crossfade leaves both voices in use; both must take the type.
        engine.setGlideType (type);
        block();
        EXPECT_EQ (current (0).getGlideType(), type);
        EXPECT_EQ (fading (0).getGlideType(), type);

        // The voice that was fading becomes current again and must still carry the type set in
        // this round.
        engine.nextSample (0); // the other voice becomes the sounding one
        block();
        ASSERT_TRUE (current (0).isActive());
        EXPECT_EQ (current (0).getGlideType(), type);
        EXPECT_EQ (engine.glideType, type);
    }
}

TEST_F (LooperFixture, GlobalTransposeIsAddedToTheFittingShiftOfTheCurrentVoiceOnly)
{
    addFolder ("T", { { "t", { 0, 1 } }, { "u", { 0, 1 } } });
    engine.onScaleChanged (cMajorScale);
    // The pad's stored shift is this fitting shift only. The current voice sounds at the shift
    // plus the global transpose: -1 + 2 = 1.
    ASSERT_EQ (expectedShift ({ 0, 1 }, cMajorScale), -1);

    // 0.1 s is 4800 frames, so after the crossfade below the old voice is still fading when the
    // transpose changes.
    engine.setFadeInTime (0.1f); // the crossfaded voice still sounds when the transpose moves
    engine.setGlobalTranspose (2);
    startPad (0, "T");
    EXPECT_EQ (engine.pads[0].transposition.load(), -1);
    EXPECT_EQ (current (0).getTransposition(), 1);

    engine.nextSample (0);
    block();
    ASSERT_EQ (nameOf (current (0)), "u");
    EXPECT_EQ (current (0).getTransposition(), 1);

    // With the transpose back at 0, the current voice drops to -1 and the fading voice stays at 1.
    engine.setGlobalTranspose (0);
    block();
    EXPECT_EQ (current (0).getTransposition(), -1);
    EXPECT_EQ (fading (0).getTransposition(), 1) << "the voice fading out keeps its pitch";
    EXPECT_EQ (engine.globalTranspose, 0);
}

TEST_F (LooperFixture, NoteSourceChangeRefitsWithThePadsGlideTime)
{
    addFolder ("N", { { "n", { 0, 4, 7 } } });
    engine.onScaleChanged (cMajorScale);
    // Against the C major scale the C major triad fits at 0; against D major it fits at 2.
    engine.onChordChanged ({ 2, 6, 9 });
    // The pad's glide time in milliseconds; the voice receives it in seconds (0.04).
    engine.pads[0].glideMs = 40.0f;
    startPad (0, "N");
    ASSERT_EQ (current (0).getTransposition(), 0);

    engine.pads[0].noteSource = static_cast<int> (NoteSource::Chord);
    // The note-source change is applied only once this refit runs in the next block.
    engine.updatePadTransposition (0);
    block();

    EXPECT_EQ (current (0).getTransposition(), 2);
    EXPECT_FLOAT_EQ (current (0).getGlideTime(), 0.04f);
    // One 256-frame block is about 5.3 ms of the 1920-frame (40 ms) glide, so progress lies
    // strictly between 0 and 1.
    EXPECT_GT (current (0).getGlideProgress(), 0.0);
    EXPECT_LT (current (0).getGlideProgress(), 1.0) << "it glides rather than jumps";
    EXPECT_EQ (engine.getTargetPitchClasses (0), (std::vector<int> { 2, 6, 9 }));
    // Pad 1 still follows the scale.
    EXPECT_EQ (engine.getTargetPitchClasses (1), cMajorScale);
}

//==============================================================================
TEST_F (LooperFixture, NextAndCrossfadeOnAStoppedPadOnlySelectTheSample)
{
    addFolder ("F", { { "a", { 0 } }, { "b", { 0, 1 } }, { "c", { 2, 6, 9 } } });
    engine.onScaleChanged (cMajorTriad);
    engine.assignFolder (0, "F");
    block();

    // From a, next skips b, whose adjacent semitones fit no C major triad, and selects c at its
    // own shift. The pad stays stopped.
    engine.nextSample (0);
    block();
    EXPECT_EQ (engine.pads[0].currentIndex.load(), 2) << "b does not fit";
    EXPECT_EQ (engine.pads[0].transposition.load(), expectedShift ({ 2, 6, 9 }, cMajorTriad));

    engine.crossfadeToSample (0, 0);
    block();
    EXPECT_EQ (engine.pads[0].currentIndex.load(), 0);
    EXPECT_EQ (engine.pads[0].transposition.load(), 0);
    EXPECT_FALSE (current (0).isActive());
    EXPECT_FALSE (fading (0).isActive());
    EXPECT_FALSE (engine.pads[0].isPlaying.load());

    // Index 3 is past the folder's three names; the request changes nothing.
    engine.crossfadeToSample (0, 3); // out of range
    block();
    EXPECT_EQ (engine.pads[0].currentIndex.load(), 0);
}

TEST_F (LooperFixture, PlayStartsNothingWithoutNamesOrSample)
{
    engine.onScaleChanged (cMajorTriad);
    engine.play (0); // no folder
    // Three cases in which play starts nothing: no folder, a folder the library does not list, and
    // a listed name ("ghost") with no sample behind it.
    engine.assignFolder (1, "unknown folder");
    engine.play (1);
    {
        const juce::SpinLock::ScopedLockType sl (library.lock);
        library.folderContents["listed only"] = juce::StringArray ("ghost");
    }
    engine.assignFolder (2, "listed only");
    engine.play (2);
    block();

    for (int p = 0; p < 3; ++p)
    {
        EXPECT_FALSE (engine.pads[(size_t) p].isPlaying.load()) << p;
        EXPECT_FALSE (current (p).isActive()) << p;
    }
}

TEST_F (LooperFixture, PlayOnAPlayingPadKeepsItsVoiceGoing)
{
    addFolder ("P", { { "p", {} } });
    engine.onScaleChanged (cMajorTriad);
    startPad (0, "P");
    blocks (3);
    const SampleVoice* voice = &current (0);
    const uint64_t started = voice->getStartOrder();

    engine.play (0);
    block();

    EXPECT_EQ (&current (0), voice);
    EXPECT_EQ (current (0).getStartOrder(), started) << "not restarted";
    // Five blocks have run on this voice: startPad's block, three more and this one, so 5 × 256
    // frames.
    EXPECT_DOUBLE_EQ (current (0).getPosition(), 5.0 * blockSize);
    EXPECT_FALSE (fading (0).isActive());
}

TEST_F (LooperFixture, RequestsTakeEffectAtTheNextBlockInTheOrderMade)
{
    addFolder ("R", { { "r", {} } });
    engine.onScaleChanged (cMajorTriad);
    engine.assignFolder (0, "R");
    engine.play (0);
    EXPECT_FALSE (engine.pads[0].isPlaying.load());
    // The queued assignment and play wait as a single entry.
    EXPECT_EQ (engine.getRequestQueue().getNumPending(), 1u) << "a pad's operations wait as one request";

    // Play and stop queued before one block leave the pad stopped; stop then play leaves it
    // playing.
    engine.stop (0);
    block();
    EXPECT_FALSE (engine.pads[0].isPlaying.load()) << "play, then stop";

    engine.stop (0);
    engine.play (0);
    block();
    EXPECT_TRUE (engine.pads[0].isPlaying.load()) << "stop, then play";
}

// Operations on one pad with no block in between: the block applies them
// as one command with the effect of applying them in turn.
struct PadOperation
{
    // One operation per kind of pad request.
    enum Kind
    {
        play,
        stop,
        next,
        assignB,
        crossfadeTo2
    } kind;
    // How many times the operation is repeated in a row.
    int times = 1;
};

struct PadOperationsCase
{
    const char* description;
    bool playingBefore;
    std::vector<PadOperation> operations;
    bool playingAfter;
    const char* sampleAfter;
    const char* fadingAfter; // the previous sample fading out, or ""
};

TEST_F (LooperFixture, OperationsWithoutABlockInBetweenAllTakeEffect)
{
    using Op = PadOperation;
    // Folder A has four fitting samples a0 to a3 with no pitch classes, plus x, which never fits.
    // From a0, 3 next steps reach a3, and 99999 steps also reach a3 since 99999 mod 4 = 3. Either
    // way only one crossfade runs, from a0.
    const PadOperationsCase cases[] = {
        { "play, assign, play: plays the new folder", false, { { Op::play }, { Op::assignB }, { Op::play } }, true, "b0", "" },
        { "play, then assign: the assignment stops it", false, { { Op::play }, { Op::assignB } }, false, "b0", "" },
        { "next, then assign: the assignment wins", true, { { Op::next }, { Op::assignB } }, false, "b0", "" },
        { "stop, play: plays on", true, { { Op::stop }, { Op::play } }, true, "a0", "" },
        { "play, stop", false, { { Op::play }, { Op::stop } }, false, "a0", "" },
        { "three next steps: one crossfade", true, { { Op::next, 3 } }, true, "a3", "a0" },
        { "99999 next steps over four fitting samples", true, { { Op::next, 99999 } }, true, "a3", "a0" },
        { "crossfade to 2, then next", true, { { Op::crossfadeTo2 }, { Op::next } }, true, "a3", "a0" },
        { "next, then crossfade to 2", true, { { Op::next }, { Op::crossfadeTo2 } }, true, "a2", "a0" },
        { "next, then play on a stopped pad", false, { { Op::next }, { Op::play } }, true, "a1", "" },
    };

    addFolder ("A", { { "a0", {} }, { "a1", {} }, { "a2", {} }, { "a3", {} }, { "x", { 0, 1 } } }); // x never fits
    addFolder ("B", { { "b0", {} }, { "b1", {} } });
    engine.onScaleChanged (cMajorTriad);
    // 0.5 s is 24000 frames, so the old voice of a crossfade still sounds after the block.
    engine.setFadeInTime (0.5f); // a crossfade's old voice still sounds after the block

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        engine.assignFolder (0, "A");
        if (c.playingBefore)
            engine.play (0);
        block();
        // Clears whatever the previous case left in the fading role, so it holds only what this
        // case's operations put there.
        fading (0).reset();
        ASSERT_EQ (engine.pads[0].isPlaying.load(), c.playingBefore);

        for (const auto& operation : c.operations)
        {
            for (int i = 0; i < operation.times; ++i)
            {
                switch (operation.kind)
                {
                    case Op::play: engine.play (0); break;
                    case Op::stop: engine.stop (0); break;
                    case Op::next: engine.nextSample (0); break;
                    case Op::assignB: engine.assignFolder (0, "B"); break;
                    case Op::crossfadeTo2: engine.crossfadeToSample (0, 2); break;
                }
            }
        }

        // However many operations were made, pad 0 has one pending request.
        EXPECT_EQ (engine.getRequestQueue().getNumPending(), 1u);
        block();

        EXPECT_EQ (engine.pads[0].isPlaying.load(), c.playingAfter);
        EXPECT_EQ (engine.getCurrentSampleName (0), c.sampleAfter);
        // Sample names start with their folder's letter, so "b0" means folder B.
        EXPECT_EQ (engine.getFolder (0), juce::String (c.sampleAfter).substring (0, 1).toUpperCase());
        // Releasing or exiting voices do not count as sounding; only fading-in and playing ones
        // do.
        const bool sounding = current (0).isActive() && (current (0).getState() == static_cast<int> (VoiceState::FadingIn) || current (0).getState() == static_cast<int> (VoiceState::Playing));
        EXPECT_EQ (sounding, c.playingAfter);
        if (c.playingAfter)
        {
            EXPECT_EQ (nameOf (current (0)), c.sampleAfter);
        }
        EXPECT_EQ (nameOf (fading (0)), c.fadingAfter);

        engine.stop (0);
        block();
    }
}

// A host that calls no audio callback for a while (an idle plug-in, a
// Standalone without an audio device) while the user works.
TEST_F (LooperFixture, AFloodOfRequestsWithoutABlockLosesNone)
{
    addFolder ("A", { { "a0", {} }, { "a1", {} } });
    addFolder ("B", { { "b0", {} } });
    engine.onScaleChanged (cMajorTriad);
    startPad (0, "A");

    // 100000 rounds of requests of several kinds, with no block in between.
    for (int i = 0; i < 100000; ++i)
    {
        engine.setGlideType (i % 7);
        engine.setFadeInTime (0.001f + 0.0001f * (float) (i % 3));
        engine.setGlobalTranspose (i % 5 - 2);
        engine.updatePadTransposition (i % LooperEngine::numPads);
        engine.nextSample (3);
        if (i % 2 == 0)
            engine.play (4);
        else
            engine.stop (4);
    }

    for (int i = 0; i < 100; ++i)
        engine.assignFolder (2, i % 2 == 0 ? "B" : "A");

    engine.stop (0);
    engine.play (1); // no folder yet
    engine.assignFolder (1, "A");
    engine.play (1);
    engine.assignFolder (2, "B");
    // The pending count stays within numRequestKeys however many calls were made.
    EXPECT_LE (engine.getRequestQueue().getNumPending(), LooperEngine::numRequestKeys);
    block();

    EXPECT_FALSE (engine.pads[0].isPlaying.load());
    EXPECT_TRUE (engine.pads[1].isPlaying.load());
    EXPECT_TRUE (current (1).isActive());
    EXPECT_EQ (engine.getFolder (2), "B");
    EXPECT_FALSE (engine.pads[4].isPlaying.load()) << "the last of its switches was off";
    // The last round has i = 99999. The glide type is 99999 mod 7 = 4 and the transpose 99999 mod
    // 5 − 2 = 2. The fade time is 0.001 + 0.0001 × 0 = 0.001, and i is odd, so pad 4's last
    // request was stop.
    EXPECT_EQ (engine.glideType, 99999 % 7);
    EXPECT_EQ (engine.globalTranspose, 99999 % 5 - 2);
    // a0 has no pitch classes and fits at 0, so pad 1's voice sounds at the global transpose
    // alone.
    EXPECT_EQ (current (1).getTransposition(), 99999 % 5 - 2);
    EXPECT_FLOAT_EQ (current (1).getFadeTime(), 0.001f + 0.0001f * (float) (99999 % 3));
    EXPECT_EQ (engine.getRequestQueue().getNumDropped(), 0u);

    engine.releaseRetiredFolders();
    // Pads 0, 1 and 2 have folders, so three records remain once the replaced ones are released.
    EXPECT_EQ (engine.getNumFolderRecords(), 3) << "the records that a newer assignment replaced are freed";
}

TEST_F (LooperFixture, PadIndicesOutsideTheRangeAreIgnored)
{
    // Below zero, equal to the pad count, and far past it.
    for (const int pad : { -1, 12, 1000 })
    {
        EXPECT_FALSE (engine.assignFolder (pad, "F"));
        EXPECT_FALSE (engine.play (pad));
        EXPECT_FALSE (engine.stop (pad));
        EXPECT_FALSE (engine.nextSample (pad));
        EXPECT_FALSE (engine.crossfadeToSample (pad, 0));
        EXPECT_FALSE (engine.updatePadTransposition (pad));
        EXPECT_EQ (engine.getFolder (pad), juce::String());
        EXPECT_EQ (engine.getCurrentSampleName (pad), juce::String());
        EXPECT_EQ (engine.getCurrentVoiceForDisplay (pad), nullptr);
    }

    // None of the rejected calls left anything in the queue.
    EXPECT_EQ (engine.getRequestQueue().getNumPending(), 0u);
}

//==============================================================================
// The library lock held by another thread during a block: the audio thread
// only tries it and skips the step.
TEST_F (LooperFixture, PlayMeetingABusyLibraryLeavesThePadStopped)
{
    addFolder ("L", { { "l", {} } });
    engine.onScaleChanged (cMajorTriad);
    engine.assignFolder (0, "L");
    block();

    // The play is queued and then meets the busy lock in the next block.
    engine.play (0);
    {
        const juce::SpinLock::ScopedLockType held (library.lock);
        block();
    }
    EXPECT_FALSE (engine.pads[0].isPlaying.load());
    block();
    // Once the lock is free the pad still does not start.
    EXPECT_FALSE (current (0).isActive()) << "a play is not retried";
}

TEST_F (LooperFixture, CrossfadeThatMetABusyLibraryStartsInALaterBlock)
{
    addFolder ("F", { { "a", {} }, { "b", {} } });
    engine.onScaleChanged (cMajorTriad);
    engine.setFadeInTime (0.1f);
    startPad (0, "F");

    {
        // By index, as the pad card's random pick asks: a search for the next
        // sample would find the lock busy before it got to the crossfade.
        engine.crossfadeToSample (0, 1);
        const juce::SpinLock::ScopedLockType held (library.lock);
        block();
        EXPECT_FALSE (current (0).isActive()) << "the start was skipped";
        // Releasing the old voice goes on even though the new start was skipped.
        EXPECT_EQ (nameOf (fading (0)), "a") << "the old sample fades out";
        block();
        EXPECT_FALSE (current (0).isActive()) << "still busy";
    }

    // The lock is free again, and the skipped start of b runs in this block.
    block();
    EXPECT_EQ (nameOf (current (0)), "b");
    EXPECT_TRUE (engine.pads[0].isPlaying.load());
}

TEST_F (LooperFixture, IterateAdvanceThatMetABusyLibraryMovesOnInALaterBlock)
{
    addFolder ("I", { { "a", {} }, { "b", {} } }, 600);
    engine.onScaleChanged (cMajorTriad);
    engine.pads[0].loopMode = static_cast<int> (LoopMode::Iterate);
    startPad (0, "I");
    ASSERT_EQ (nameOf (current (0)), "a");

    {
        const juce::SpinLock::ScopedLockType held (library.lock);
        // With the lock held the 600-frame sample ends within a few blocks, and the advance to the
        // next sample is skipped.
        for (int b = 0; b < 10 && current (0).isActive(); ++b)
            block();
        ASSERT_FALSE (current (0).isActive());
        block();
        EXPECT_FALSE (current (0).isActive());
    }

    block();
    // The skipped advance moves on to b rather than starting a again.
    EXPECT_EQ (nameOf (current (0)), "b") << "the advance, not a replay of a";
    // b started in this block, so its position is at most one block.
    EXPECT_LT (current (0).getPosition(), (double) blockSize + 1.0);
}

TEST_F (LooperFixture, DirectCrossfadeStartsTheSampleAtItsOwnShiftAlsoAfterABusyLibrary)
{
    // Against a C major triad p fits at 0, q at -2, s at -4; r fits nowhere.
    const std::vector<std::vector<int>> sets { { 0, 4, 7 }, { 2, 6, 9 }, { 0, 1, 2 }, { 4, 8, 11 } };
    addFolder ("X", { { "p", sets[0] }, { "q", sets[1] }, { "r", sets[2] }, { "s", sets[3] } });
    engine.onScaleChanged (cMajorTriad);
    engine.setFadeInTime (0.1f); // the old sample still fades out at the end
    // Every voice sounds one semitone above its pad's fitting shift.
    engine.setGlobalTranspose (1);

    const struct
    {
        const char* description;
        int pick;
        bool busy;
        int expectedIndex;
    } cases[] = {
        { "a fitting pick", 1, false, 1 },
        { "a fitting pick meeting a busy library", 1, true, 1 },
        { "a pick that fits nothing moves on to the next fitting sample", 2, false, 3 },
        { "the same, meeting a busy library", 2, true, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        startPad (0, "X");
        ASSERT_EQ (nameOf (current (0)), "p");

        engine.crossfadeToSample (0, c.pick);
        if (c.busy)
        {
            const juce::SpinLock::ScopedLockType held (library.lock);
            block();
            EXPECT_FALSE (current (0).isActive());
            // While the lock is held the engine reports the start as pending, not as sounding.
            EXPECT_EQ (engine.getCurrentVoiceStatus (0), LooperEngine::VoiceStatus::startPending);
        }
        block();

        const int shift = expectedShift (sets[(size_t) c.expectedIndex], cMajorTriad);
        EXPECT_EQ (engine.pads[0].currentIndex.load(), c.expectedIndex);
        EXPECT_EQ (nameOf (current (0)), engine.getSampleNames (0)[c.expectedIndex]);
        EXPECT_EQ (engine.pads[0].transposition.load(), shift);
        EXPECT_EQ (current (0).getTransposition(), shift + 1);
        EXPECT_EQ (nameOf (fading (0)), "p") << "the old sample fades out; nothing cut it off";
        EXPECT_EQ (fading (0).getState(), static_cast<int> (VoiceState::Releasing));

        engine.stop (0);
        block();
        // Clears the releasing voices so the next case's startPad begins from silence.
        engine.resetAllVoices();
    }
}

TEST_F (LooperFixture, IteratePadSwitchedToRepeatLoopsItsSampleFromItsNextStart)
{
    addFolder ("I", { { "a", {} }, { "b", {} } }, 600);
    engine.onScaleChanged (cMajorTriad);
    engine.pads[0].loopMode = static_cast<int> (LoopMode::Iterate);
    startPad (0, "I");
    ASSERT_FALSE (current (0).isLooping());

    // The mode changes without a request. With 600-frame samples a ends every few blocks; from
    // then on it restarts looping, and no block of the 20 is silent.
    engine.pads[0].loopMode = static_cast<int> (LoopMode::Repeat);
    for (int b = 0; b < 20; ++b)
    {
        block();
        ASSERT_GT (mix.getMagnitude (0, 0, blockSize), 0.0f) << "silent in block " << b;
    }

    EXPECT_EQ (nameOf (current (0)), "a") << "Repeat keeps the current sample";
    EXPECT_TRUE (current (0).isLooping());
    EXPECT_TRUE (engine.pads[0].isPlaying.load());
}

TEST_F (LooperFixture, PlayingPadsSoundAgainInTheBlockAfterTheirVoicesWereReset)
{
    addFolder ("A", { { "a", { 0, 4, 7 } } });
    addFolder ("B", { { "b", { 0, 4 } } });
    engine.onScaleChanged (cMajorTriad);
    startPad (0, "A");
    startPad (1, "B");
    engine.stop (1);
    block();

    // Pad 0 stays playing with its start pending, so the next block restarts its sample.
    engine.resetAllVoices(); // what the processor's releaseResources does
    EXPECT_EQ (engine.getCurrentVoiceStatus (0), LooperEngine::VoiceStatus::startPending);
    block();

    EXPECT_EQ (nameOf (current (0)), "a");
    EXPECT_GT (mix.getMagnitude (0, 0, blockSize), 0.0f);
    EXPECT_FALSE (current (1).isActive()) << "a stopped pad stays stopped";
}

TEST_F (LooperFixture, StoppedPadDoesNotRetryItsSkippedStart)
{
    addFolder ("F", { { "a", {} }, { "b", {} } });
    engine.onScaleChanged (cMajorTriad);
    startPad (0, "F");

    {
        // The crossfade start is skipped under the held lock. Then the pad is stopped before the
        // lock is freed.
        engine.crossfadeToSample (0, 1);
        const juce::SpinLock::ScopedLockType held (library.lock);
        block();
        engine.stop (0);
        block();
    }

    // With the lock free, no block restarts the skipped sample on the stopped pad.
    blocks (2);
    EXPECT_FALSE (current (0).isActive());
    EXPECT_FALSE (engine.pads[0].isPlaying.load());
}

//==============================================================================
TEST_F (LooperFixture, ShortBlocksRenderAndAdvanceByExactlyTheirLength)
{
    addFolder ("S", { { "s", {} } });
    engine.onScaleChanged (cMajorTriad);
    engine.assignFolder (0, "S");
    engine.play (0);

    // No startPad here, so this 100-frame block applies the requests and starts the voice in one
    // go.
    block (100);
    ASSERT_TRUE (current (0).isActive());
    EXPECT_DOUBLE_EQ (current (0).getPosition(), 100.0);
    EXPECT_EQ (engine.padBuffers[0].getNumSamples(), blockSize) << "the buffers keep their prepared size";

    // 100 + 37 = 137 frames.
    block (37);
    EXPECT_DOUBLE_EQ (current (0).getPosition(), 137.0);
}

TEST_F (LooperFixture, BlockLongerThanPreparedEqualsTwoPreparedBlocks)
{
    addFolder ("S", { { "s", {} } });
    engine.onScaleChanged (cMajorTriad);

    // A second engine on the same library, set up like the fixture's, renders one 512-frame block.
    // That block must match two 256-frame blocks from the fixture's engine sample for sample.
    LooperEngine other (&library);
    other.setFadeInTime (0.001f);
    other.prepare (rate, blockSize);
    other.onScaleChanged (cMajorTriad);

    for (auto* e : { &engine, &other })
    {
        e->assignFolder (0, "S");
        e->play (0);
    }

    juce::AudioBuffer<float> longBlock (2, 2 * blockSize);
    longBlock.clear();
    other.processBlock (longBlock);
    EXPECT_EQ (LooperChecks::padsPlayingWithoutSound (other), "");

    block();
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (mix.getSample (1, i), longBlock.getSample (1, i)) << i;
    block();
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (mix.getSample (1, i), longBlock.getSample (1, blockSize + i)) << i;

    // Releases the second engine's voices before it goes out of scope.
    other.resetAllVoices();
}

TEST_F (LooperFixture, PadGainIsVolumeTimesMasterAndRampsWhenItChanges)
{
    addFolder ("S", { { "s", {} } });
    engine.onScaleChanged (cMajorTriad);

    LooperEngine reference (&library);
    reference.setFadeInTime (0.001f);
    reference.prepare (rate, blockSize);
    reference.onScaleChanged (cMajorTriad);
    // The reference pad runs at volume 1 and the default master volume. The engine under test runs
    // at 0.5 × 0.5, so its output must be 0.25 times the reference.
    reference.pads[0].volume = 1.0f;

    engine.pads[0].volume = 0.5f;
    engine.masterVolume = 0.5f;
    // Prepared again so the gain starts at 0.25 instead of ramping there from the old volume.
    engine.prepare (rate, blockSize); // starts from the new gain, as prepareToPlay pushes it

    juce::AudioBuffer<float> expected (2, blockSize);
    auto both = [&] {
        expected.clear();
        reference.processBlock (expected);
        EXPECT_EQ (LooperChecks::padsPlayingWithoutSound (reference), "");
        block();
    };

    for (auto* e : { &engine, &reference })
    {
        e->assignFolder (0, "S");
        e->play (0);
    }

    both();
    both();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_FLOAT_EQ (mix.getSample (c, i), 0.25f * expected.getSample (c, i)) << c << " " << i;

    // The gain ramps from 0.25 to 0.5 across one 256-frame block: at i = 128 it is 0.375.
    engine.pads[0].volume = 1.0f; // gain 0.25 -> 0.5 over the next block
    both();
    for (int i = 0; i < blockSize; ++i)
    {
        const float gain = 0.25f + 0.25f * (float) i / (float) blockSize;
        ASSERT_NEAR (mix.getSample (0, i), gain * expected.getSample (0, i), 1.0e-5f) << i;
    }

    both();
    for (int i = 0; i < blockSize; ++i)
        ASSERT_FLOAT_EQ (mix.getSample (0, i), 0.5f * expected.getSample (0, i)) << i;

    reference.resetAllVoices();
}

TEST_F (LooperFixture, DisplayReadsFollowTheCurrentVoiceAndSets)
{
    addFolder ("F", { { "a", {} }, { "b", {} } });
    // The engine reports sets sorted, whatever order they were given in.
    engine.onScaleChanged ({ 7, 0, 4 });
    engine.onChordChanged ({ 9, 2, 5 });
    EXPECT_EQ (engine.getScalePitchClasses(), (std::vector<int> { 0, 4, 7 }));
    EXPECT_EQ (engine.getChordPitchClasses(), (std::vector<int> { 2, 5, 9 }));

    startPad (0, "F");
    EXPECT_EQ (engine.getCurrentVoiceDisplayState (0).sample->name, "a");

    engine.nextSample (0);
    block();
    // After the crossfade the display follows the voice that now holds the current role.
    EXPECT_EQ (engine.getCurrentVoiceForDisplay (0), &current (0));
    EXPECT_EQ (engine.getCurrentVoiceDisplayState (0).sample->name, "b");
    EXPECT_EQ (engine.getCurrentSampleName (0), "b");
}

TEST_F (LooperFixture, ReplacedFolderRecordsAreFreedOffTheAudioThread)
{
    addFolder ("A", { { "a", {} } });
    addFolder ("B", { { "b", {} } });

    for (int i = 0; i < 50; ++i)
    {
        // Pads 0 to 11 in turn, alternating between folders, with a block after each assignment.
        engine.assignFolder (i % LooperEngine::numPads, i % 2 == 0 ? "A" : "B");
        block();
    }

    // Replaced records stay alive until releaseRetiredFolders runs on this thread. After that only
    // one record per pad is left.
    EXPECT_LE (engine.getNumFolderRecords(), LooperEngine::numPads + 1);
    engine.releaseRetiredFolders();
    EXPECT_EQ (engine.getNumFolderRecords(), LooperEngine::numPads);
}

//==============================================================================
TEST_F (LooperFixture, BlockWorkAllocatesNothing)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    // Samples of 2000 and 3000 frames end during the run, so iterating pads advance and loops wrap
    // inside guarded blocks.
    addFolder ("F", { { "a", { 0, 4, 7 } }, { "b", { 0, 7 } }, { "c", { 1, 5, 8 } }, { "d", { 0, 3 } } }, 2000);
    addFolder ("G", { { "g", {} } }, 3000);
    const std::vector<int> chords[] = { cMajorTriad, dMinorTriad, { 0, 6 }, { 2, 6, 9 } };
    engine.onScaleChanged (cMajorScale);
    engine.onChordChanged (cMajorTriad);
    engine.exitModes = ExitModes { true, true, false };
    engine.exitDuration = 0.01f;

    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        // Alternating note sources, and loop mode 1 on every third pad, as raw ints.
        engine.pads[(size_t) p].noteSource = p % 2;
        engine.pads[(size_t) p].loopMode = p % 3 == 0 ? 1 : 0;
        engine.assignFolder (p, p % 4 == 3 ? "G" : "F");
        engine.play (p);
    }
    {
        const NoAllocationGuard guard ("applying the assignments and starting twelve pads");
        block();
    }

    for (int b = 0; b < 200; ++b)
    {
        // Requests are made outside the guard (other threads make them).
        if (b % 9 == 0)
            engine.nextSample (b % 12);
        if (b % 13 == 0)
            engine.crossfadeToSample ((b + 5) % 12, b % 4);
        if (b % 17 == 0)
            engine.setGlobalTranspose (b % 5 - 2);
        if (b % 19 == 0)
        {
            engine.stop (b % 12);
            engine.play (b % 12);
        }
        if (b % 23 == 0)
            engine.setGlideType (b % 7);
        if (b % 29 == 0)
            engine.assignFolder (b % 12, "F");

        SCOPED_TRACE (b);
        const NoAllocationGuard guard ("block work");
        // Chord changes happen inside the guard, so they must not allocate either.
        if (b % 7 == 0)
            engine.onChordChanged (chords[(b / 7) % 4]);
        if (b % 31 == 0)
        {
            const juce::SpinLock::ScopedTryLockType busy (library.lock); // the lock held: skips and retries
            // Alternating full and 100-frame blocks, which block() sizes without reallocating.
            block (b % 2 == 0 ? blockSize : 100);
        }
        else
        {
            block (b % 2 == 0 ? blockSize : 100);
        }
    }
}
} // namespace

namespace
{
// Pads iterating over a folder whose pitch-class masks the library keeps,
// and over the same folder listed by hand (searched by name): through scale
// and chord changes they move to the same samples at the same shifts, in
// folders where some sample fits each set, where none fits at times and
// where almost none ever fits.
TEST (LooperMasks, PadsThroughMasksMatchPadsThroughLookUps)
{
    struct Case
    {
        int seed, count, minDistinct, maxPitchClasses;
        int fewestSounding; // pad voices summed over the steps exceed this
        bool nothingFitsAtTimes;
    };

    const Case cases[] = {
        { 9, 120, 0, 6, 600, false },
        { 19, 100, 2, 4, 3000, true },
        { 23, 80, 8, 12, -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("seed " + std::to_string (c.seed));
        juce::Random random (c.seed);
        // Two libraries with the same samples drawn from the seeded random: one keeps pitch-class
        // masks, the other lists the folder by hand.
        KovraTest::TwinLibraries twins (random, c.count, 2, c.maxPitchClasses, 0, 12, c.minDistinct);

        // One engine per library, each given the same settings, requests and scale and chord
        // changes below.
        LooperEngine a (&twins.withMasks), b (&twins.byHand);
        juce::AudioBuffer<float> mixA (2, blockSize), mixB (2, blockSize);

        for (auto* engine : { &a, &b })
        {
            engine->setFadeInTime (0.001f);
            engine->prepare (rate, blockSize);
            engine->onScaleChanged (cMajorScale);

            for (int p = 0; p < LooperEngine::numPads; ++p)
            {
                // Mixed loop modes and note sources, so the two engines are compared on Repeat and
                // Iterate pads following the scale and the chord.
                engine->pads[(size_t) p].loopMode = static_cast<int> (p % 3 == 0 ? LoopMode::Repeat : LoopMode::Iterate);
                engine->pads[(size_t) p].noteSource = static_cast<int> (p % 2 == 0 ? NoteSource::Scale : NoteSource::Chord);
                ASSERT_TRUE (engine->assignFolder (p, "F"));
                ASSERT_TRUE (engine->play (p));
            }
        }

        int sounding = 0, setsNothingFits = 0; // changes of scale and chord that leave one of them unfit

        for (int step = 0; step < 600; ++step)
        {
            // New sets every 25 steps, 24 changes over 600 steps, drawn from the same random and
            // given to both engines.
            if (step % 25 == 0)
            {
                std::vector<int> scale, chord;
                KovraTest::TwinLibraries::drawScaleAndChord (random, scale, chord);
                setsNothingFits += twins.anySampleFits (scale, chord) ? 0 : 1;

                for (auto* engine : { &a, &b })
                {
                    engine->onScaleChanged (scale);
                    engine->onChordChanged (chord);
                }
            }

            mixA.clear();
            mixB.clear();
            a.processBlock (mixA);
            b.processBlock (mixB);

            for (int p = 0; p < LooperEngine::numPads; ++p)
            {
                const auto& padA = a.pads[(size_t) p];
                const auto& padB = b.pads[(size_t) p];
                // After every block each pad must have the same index, shift, silenced flag and
                // voice activity in both engines.
                ASSERT_EQ (padA.currentIndex.load(), padB.currentIndex.load()) << "pad " << p << ", step " << step;
                ASSERT_EQ (padA.transposition.load(), padB.transposition.load()) << "pad " << p << ", step " << step;
                ASSERT_EQ (padA.silenced.load(), padB.silenced.load()) << "pad " << p << ", step " << step;
                ASSERT_EQ (a.voices[(size_t) p]->isActive(), b.voices[(size_t) p]->isActive()) << "pad " << p << ", step " << step;
                sounding += a.voices[(size_t) p]->isActive() ? 1 : 0;
            }
        }

        // The third case sets -1, so it passes even when no pad ever sounds.
        EXPECT_GT (sounding, c.fewestSounding) << "pads sounded often enough to compare";
        EXPECT_EQ (setsNothingFits > 0, c.nothingFitsAtTimes) << setsNothingFits << " changes after which no sample fits the scale or the chord";
        a.resetAllVoices();
        b.resetAllVoices();
        // Releases both engines' voices and drains the release queue before the next case builds
        // new libraries.
        SampleReleaseQueue::getInstance().drain();
    }
}
}
