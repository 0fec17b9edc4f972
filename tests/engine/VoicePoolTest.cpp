/*
 * Drives VoicePool directly on one thread: starting voices on the first idle slot, refusing starts
 * when the pool is full or another owner already plays a sample of the same name, stealing the
 * oldest voice, retransposing voices on scale changes and ending those a change leaves with no
 * fitting shift. Global transpose, glide type and fade-in time are queued as requests that take
 * effect only in applyPendingRequests or prepare, while gain, glide time and exit settings are
 * pool fields read directly. A shared fixture prepares the pool at 48 kHz with 512-sample blocks
 * and a 10 ms fade-in, then resets every voice and drains the release queue after each test.
 */
#include "engine/SampleReleaseQueue.h"
#include "engine/VoicePool.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSamples.h"
#include "tests/support/VoiceTestAccess.h"

#include <gtest/gtest.h>

namespace
{
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };

// A prepared pool plus a 512-sample stereo block; the 10 ms fade-in at 48 kHz is 480 samples, so
// one rendered block completes a fade of that length.
struct PoolFixture : ::testing::Test
{
    VoicePool pool;
    juce::AudioBuffer<float> block { 2, 512 };

    // A C major triad (fits C major at 0, Eb major only at +3) and a sample
    // without pitch information.
    SamplePtr triad = TestSamples::makeNoise ("triad", 2, 48000, 48000.0, { 0, 4, 7 });
    // With no pitch classes this sample fits every shift, so scale changes never end its voices.
    SamplePtr noise = TestSamples::makeNoise ("noise", 2, 48000, 48000.0, {});

    // The fade-in request is queued before prepare, which applies pending requests, so every voice
    // begins each test with a 0.01 s fade.
    void SetUp() override
    {
        pool.setFadeInTime (0.01f);
        pool.prepare (48000.0, 512);
    }

    // Idles every voice, then drains the release queue so that nothing handed to it outlives the
    // test.
    void TearDown() override
    {
        for (auto& v : pool.voices)
            v->reset();
        SampleReleaseQueue::getInstance().drain();
    }

    // Each call renders count blocks of 512 samples, about 10.7 ms each at 48 kHz.
    void renderBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            block.clear();
            pool.processBlock (block);
        }
    }

    // A distinct name and seed per index, mono, one second long and without pitch classes, so
    // these samples never clash on the same-name check.
    SamplePtr numbered (int i)
    {
        return TestSamples::makeNoise (("s" + std::to_string (i)).c_str(), 1, 48000, 48000.0, {}, i + 1);
    }
};

// Apart from the fade time set in SetUp, these are the voice defaults: a 0.5 s glide and a 0.5 s
// exit, with owner -1.
TEST_F (PoolFixture, HasFiveHundredTwelveIdleVoicesWithTheVoiceDefaults)
{
    ASSERT_EQ (pool.voices.size(), 512u);
    EXPECT_EQ (pool.getNumActiveVoices(), 0);
    EXPECT_EQ (pool.voices[7]->getOwnerId(), -1);
    EXPECT_FLOAT_EQ (pool.voices[7]->getGlideTime(), 0.5f);
    EXPECT_FLOAT_EQ (pool.voices[7]->getFadeTime(), 0.01f);
    EXPECT_FLOAT_EQ (pool.voices[7]->getExitDuration(), 0.5f);
}

TEST_F (PoolFixture, StartTakesTheFirstIdleVoiceWithThePoolSettings)
{
    // Gain and glide time are fields read at each start, while the glide type is a request that a
    // start sees only after applyPendingRequests.
    pool.gain = 0.6f;
    pool.glideTimeMs = 250.0f;
    pool.setGlideType (static_cast<int> (GlideType::Velmora));
    pool.applyPendingRequests();
    pool.onScaleChanged (cMajor);

    // The fourth argument is the owner id and the fifth allows a sample already played by another
    // owner; starts fill slots from index 0.
    auto* first = pool.startVoice (triad, 0, false, 3, true);
    auto* second = pool.startVoice (triad, 0, false, 4, true);
    ASSERT_EQ (first, pool.voices[0].get());
    ASSERT_EQ (second, pool.voices[1].get());

    EXPECT_TRUE (second->isActive());
    EXPECT_EQ (second->getOwnerId(), 4);
    EXPECT_FLOAT_EQ (second->getTargetGain(), 0.6f);
    EXPECT_EQ (second->getGlideType(), static_cast<int> (GlideType::Velmora));
    EXPECT_FLOAT_EQ (second->getGlideTime(), 0.25f);
    // 250 ms at 48 kHz is 12000 samples, so the glide advances by 1/12000 per sample.
    EXPECT_DOUBLE_EQ (second->getGlideIncrement(), 1.0 / (48000.0 * 0.25));
    EXPECT_EQ (second->getScale(), cMajor);
    EXPECT_GT (second->getStartOrder(), first->getStartOrder());

    // Resetting voice 0 frees it, and the next start scans from the front again and takes it.
    first->reset();
    EXPECT_EQ (pool.startVoice (noise, 0, false, 5, true), pool.voices[0].get()) << "a freed voice is found first again";
}

TEST_F (PoolFixture, FullPoolRefusesUntilAStolenVoiceHasFadedOut)
{
    // Fills all 512 voices; a further start returns nullptr rather than stealing by itself.
    for (int i = 0; i < 512; ++i)
        ASSERT_NE (pool.startVoice (noise, 0, false, i % 8, true), nullptr) << i;

    EXPECT_EQ (pool.startVoice (triad, 0, false, 0, true), nullptr);
    // Two blocks take every voice past its 480-sample fade-in before the steal.
    renderBlocks (2);

    pool.stealOldestVoiceGlobal();
    EXPECT_EQ (pool.voices[0]->getState(), static_cast<int> (VoiceState::Releasing)) << "the first started is the oldest";
    EXPECT_EQ (pool.startVoice (triad, 0, false, 0, true), nullptr) << "the stolen voice still sounds";

    renderBlocks (1); // 512 of the 480-sample fade
    EXPECT_FALSE (pool.voices[0]->isActive());
    EXPECT_EQ (pool.startVoice (triad, 0, false, 0, true), pool.voices[0].get());
}

TEST_F (PoolFixture, StealingPicksTheSmallestStartOrderAndTheFirstOnTies)
{
    pool.stealOldestVoiceGlobal(); // nothing sounds: nothing happens
    EXPECT_EQ (pool.getNumActiveVoices(), 0);

    for (int i = 0; i < 4; ++i)
        pool.startVoice (numbered (i), 0, false, -1, true);
    pool.voices[0]->reset();
    // With voice 0 idle, voices 1 and 2 are given the same start order to force a tie for the
    // oldest.
    VoiceTestAccess::startOrder (*pool.voices[2]) = pool.voices[1]->getStartOrder();

    pool.stealOldestVoiceGlobal();
    EXPECT_EQ (pool.voices[1]->getState(), static_cast<int> (VoiceState::Releasing));
    // No block has run, so the voices not stolen are still fading in.
    EXPECT_EQ (pool.voices[2]->getState(), static_cast<int> (VoiceState::FadingIn));
    EXPECT_EQ (pool.voices[3]->getState(), static_cast<int> (VoiceState::FadingIn));
}

TEST_F (PoolFixture, SameSampleIsRefusedAcrossOwnersUnlessAllowed)
{
    ASSERT_NE (pool.startVoice (triad, 0, false, 1, false), nullptr);
    // With the fifth argument false, a start is refused while another owner's voice plays a sample
    // of that name, whatever the shift.
    EXPECT_EQ (pool.startVoice (triad, 2, false, 6, false), nullptr) << "another emitter's voice plays it";
    EXPECT_EQ (pool.startVoice (TestSamples::makeNoise ("triad", 1, 100), 0, false, 6, false), nullptr)
        << "the name decides, not the object";
    // Passing true, here with owner -1, allows the duplicate; a sample of a different name is not
    // refused.
    EXPECT_NE (pool.startVoice (triad, 2, false, -1, true), nullptr);
    EXPECT_NE (pool.startVoice (noise, 0, false, 6, false), nullptr);
}

TEST_F (PoolFixture, RefusedStartLeavesTheLastShareToTheReleaseQueue)
{
    ASSERT_NE (pool.startVoice (triad, 0, false, 1, false), nullptr);
    auto sameName = TestSamples::makeNoise ("triad", 1, 100);
    // The weak pointer watches the sample without keeping it alive, so expiry shows when its last
    // share is destroyed.
    std::weak_ptr<const SampleData> watch = sameName;

    // The refused start holds the only share; it goes to the release queue rather than being
    // destroyed inside the call, and is freed only by the drain below.
    EXPECT_EQ (pool.startVoice (std::move (sameName), 0, false, 2, false), nullptr);
    EXPECT_FALSE (watch.expired()) << "not freed on the audio thread";
    SampleReleaseQueue::getInstance().drain();
    EXPECT_TRUE (watch.expired());
}

TEST_F (PoolFixture, SampleWithoutAudioStartsNothing)
{
    // A null pointer and a default-constructed SampleData both yield no voice.
    EXPECT_EQ (pool.startVoice (nullptr, 0, false, 0, false), nullptr);
    EXPECT_EQ (pool.startVoice (std::make_shared<SampleData>(), 0, false, 0, false), nullptr);
    EXPECT_EQ (pool.getNumActiveVoices(), 0);
}

TEST_F (PoolFixture, GlobalTransposeIsAddedToStartsAndRetranspositions)
{
    // The transpose stays queued until applyPendingRequests runs.
    pool.setGlobalTranspose (2);
    pool.applyPendingRequests();

    // With no scale set yet, the requested shift -1 plus the global 2 gives 1.
    auto* voice = pool.startVoice (triad, -1, false, 0, true);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getTransposition(), 1);

    pool.onScaleChanged ({ 3, 7, 10 }); // Eb major: the triad fits at +3
    // A scale change retransposes at once: the fitting shift 3 plus the global 2 gives 5, and the
    // requested -1 no longer counts.
    EXPECT_EQ (voice->getTransposition(), 5);

    pool.setGlobalTranspose (0);
    EXPECT_EQ (voice->getTransposition(), 5) << "not before the next block";
    pool.applyPendingRequests();
    EXPECT_EQ (voice->getTransposition(), 3);
    EXPECT_EQ (pool.globalTranspose, 0);
}

TEST_F (PoolFixture, RequestsTakeEffectWithTheNewestValueOfEachSetting)
{
    auto* voice = pool.startVoice (noise, 0, false, 0, true);
    pool.setGlobalTranspose (5);
    pool.setGlideType (static_cast<int> (GlideType::Exponential));
    pool.setGlobalTranspose (-2);
    pool.setGlideType (static_cast<int> (GlideType::SCurve));
    pool.setFadeInTime (0.02f);
    pool.setFadeInTime (0.03f);

    // A newer request for a setting replaces the pending one, so six calls leave three requests
    // and applyPendingRequests reports three applied.
    EXPECT_EQ (pool.getRequestQueue().getNumPending(), 3u) << "one request per setting";
    EXPECT_EQ (pool.applyPendingRequests(), 3);

    EXPECT_EQ (pool.globalTranspose, -2);
    // The noise voice has no pitch classes, so its shift is its requested 0 plus the new global
    // -2.
    EXPECT_EQ (voice->getTransposition(), -2);
    EXPECT_EQ (pool.glideType, static_cast<int> (GlideType::SCurve));
    // Glide type and fade time reach every voice, idle ones included.
    for (auto& v : pool.voices)
    {
        ASSERT_EQ (v->getGlideType(), static_cast<int> (GlideType::SCurve));
        ASSERT_FLOAT_EQ (v->getFadeTime(), 0.03f);
    }
}

TEST_F (PoolFixture, RequestsMadeBeforeAudioRunsWaitForTheFirstBlock)
{
    // All 100 requests are accepted, yet only the newest stays pending and nothing is applied
    // before prepare.
    VoicePool idle (8);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (idle.setGlobalTranspose (i));
    EXPECT_EQ (idle.globalTranspose, 0);
    EXPECT_EQ (idle.getRequestQueue().getNumPending(), 1u);

    idle.prepare (44100.0, 256); // no block runs during prepare: it applies them too
    EXPECT_EQ (idle.globalTranspose, 99);
    EXPECT_EQ (idle.getRequestQueue().getNumDropped(), 0u);
}

// A host that calls no audio callback for a while (an idle plug-in, a
// Standalone without an audio device) while the user moves the controls.
TEST_F (PoolFixture, AFloodOfChangesWithoutABlockLosesNoNewestValue)
{
    auto* voice = pool.startVoice (noise, 0, false, 0, true);
    // 300000 requests with no block between them; each is accepted, and the queue holds at most
    // one per setting.
    for (int i = 0; i < 100000; ++i)
    {
        ASSERT_TRUE (pool.setGlideType (i % 7));
        ASSERT_TRUE (pool.setGlobalTranspose (i % 5));
        ASSERT_TRUE (pool.setFadeInTime (0.001f * (float) (i % 9)));
    }
    ASSERT_TRUE (pool.setGlobalTranspose (4));
    EXPECT_LE (pool.getRequestQueue().getNumPending(), 3u);

    pool.applyPendingRequests();
    // These are the loop's last values: 99999 % 7 is 4 and 99999 % 9 is 0, so the fade time ends
    // at 0, and the explicit transpose of 4 follows the loop's own last value.
    EXPECT_EQ (pool.glideType, 99999 % 7);
    EXPECT_EQ (pool.globalTranspose, 4);
    EXPECT_EQ (voice->getTransposition(), 4);
    EXPECT_FLOAT_EQ (pool.voices[7]->getFadeTime(), 0.001f * (float) (99999 % 9));
    EXPECT_EQ (pool.getRequestQueue().getNumDropped(), 0u);
}

TEST_F (PoolFixture, FadeInChangeKeepsRunningRampsAndAppliesFromTheNextStart)
{
    auto* voice = pool.startVoice (noise, 0, false, 0, true); // 480-step fade
    // Setting the fade to 0 while voice 0 is mid-ramp leaves that ramp running.
    pool.setFadeInTime (0.0f);
    pool.applyPendingRequests();
    EXPECT_TRUE (voice->getGain().isSmoothing()) << "the running fade-in goes on";

    // Stop then reset frees voice 0, so the next start takes it again with the zero fade and
    // begins at full gain.
    voice->stop();
    voice->reset();
    voice = pool.startVoice (noise, 0, false, 0, true);
    EXPECT_FALSE (voice->getGain().isSmoothing());
    EXPECT_FLOAT_EQ (voice->getGain().getCurrentValue(), 1.0f);
}

// A parameter row: the pool's exit modes and the state a voice with no fitting shift should enter;
// any set mode gives CreativeExit, none a plain Releasing fade.
struct ScaleChangeCase
{
    const char* name;
    ExitModes modes;
    VoiceState expectedState;
};

class ScaleChangeThatFitsNothing : public PoolFixture, public ::testing::WithParamInterface<ScaleChangeCase>
{};

TEST_P (ScaleChangeThatFitsNothing, EndsPitchedVoicesWhileUnpitchedOnesSoundOn)
{
    const auto& c = GetParam();
    // Exit modes and duration are pool fields, copied onto a voice when its exit starts.
    pool.exitModes = c.modes;
    pool.exitDuration = 0.2f;

    // Two pitched triads with different owners and shifts, and one unpitched voice at shift 2; two
    // blocks finish all fade-ins.
    auto* pitched = pool.startVoice (triad, 0, false, 1, true);
    auto* alsoPitched = pool.startVoice (triad, 4, false, -1, true);
    auto* unpitched = pool.startVoice (noise, 2, false, 1, true);
    renderBlocks (2);
    ASSERT_EQ (unpitched->getState(), static_cast<int> (VoiceState::Playing));

    pool.onScaleChanged ({ 1, 6 }); // no shift maps the triad into two pitch classes

    for (auto* v : { pitched, alsoPitched })
    {
        EXPECT_EQ (v->getState(), static_cast<int> (c.expectedState));
        if (c.modes.any())
        {
            EXPECT_EQ (v->getExitModes(), c.modes);
            EXPECT_FLOAT_EQ (v->getExitDuration(), 0.2f);
        }
    }
    // The unpitched voice keeps its shift 2 and starts no glide, so its progress stays at 1.
    EXPECT_EQ (unpitched->getState(), static_cast<int> (VoiceState::Playing));
    EXPECT_EQ (unpitched->getTransposition(), 2);
    EXPECT_EQ (unpitched->getGlideProgress(), 1.0);
    // The new scale is stored on the pool and copied to every voice, idle ones such as voices[300]
    // too.
    EXPECT_EQ (pool.scalePitchClasses, (std::vector<int> { 1, 6 }));
    EXPECT_EQ (pool.voices[300]->getScale(), (std::vector<int> { 1, 6 }));

    renderBlocks (20); // 0.2 s
    // 20 blocks are 10240 samples, past the 9600 of a 0.2 s exit, while the one-second unpitched
    // sample still plays.
    EXPECT_FALSE (pitched->isActive());
    EXPECT_FALSE (alsoPitched->isActive());
    EXPECT_TRUE (unpitched->isActive());
}

// An empty ExitModes gives a plain release; each row's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P (ExitSettings, ScaleChangeThatFitsNothing, ::testing::Values (ScaleChangeCase { "PlainFade", {}, VoiceState::Releasing }, ScaleChangeCase { "Stutter", { true, false, false }, VoiceState::CreativeExit }, ScaleChangeCase { "AllEffects", { true, true, true }, VoiceState::CreativeExit }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Chords every half second that fit nothing, with an exit of two seconds:
// the exit begun by the first runs on smoothly and frees the voice on time.
class ExitThroughChangesThatFitNothing : public PoolFixture, public ::testing::WithParamInterface<ScaleChangeCase>
{};

TEST_P (ExitThroughChangesThatFitNothing, RunsOnUnchangedAndFreesTheVoiceOnTime)
{
    pool.exitModes = GetParam().modes;
    // Two seconds at 48 kHz is 96000 samples, exactly 200 of the 480-sample blocks below.
    pool.exitDuration = 2.0f;

    // A steady level, so that any jump in gain shows as a step in the output.
    const auto steady = TestSamples::make ("steady", 1, 4 * 48000, 48000.0, { 0, 4, 7 }, [] (int, int) { return 0.5f; });
    auto* voice = pool.startVoice (steady, 0, false, 0, true);
    renderBlocks (2);

    // Four sets of two classes that no shift of the triad fits, applied at blocks 0, 50, 100 and
    // 150.
    const std::vector<int> fitNothing[] = { { 1, 6 }, { 2, 8 }, { 3, 9 }, { 5, 11 } };
    juce::AudioBuffer<float> out (2, 480);
    // previous carries over from block to block, so steps at block boundaries are measured too.
    float previous = 0.0f;
    float largestStep = 0.0f;
    int blocksActive = 0;

    for (int b = 0; b < 250; ++b) // 480-sample blocks: 2.5 seconds
    {
        if (b % 50 == 0 && b < 200)
            pool.onScaleChanged (fitNothing[b / 50]);

        out.clear();
        pool.processBlock (out);

        // From the second block on: the first holds the exit's own onset.
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            if (b > 0)
                largestStep = std::max (largestStep, std::abs (out.getSample (0, i) - previous));
            previous = out.getSample (0, i);
        }

        if (voice->isActive())
            ++blocksActive;
    }

    EXPECT_LT (largestStep, 0.001f) << "no click when a change meets the running exit";
    // The exit begun at block 0 ends after 200 blocks; if a later change restarted it, the voice
    // would stay active to block 250.
    EXPECT_GE (blocksActive, 198) << "the voice sounds through its exit";
    EXPECT_LE (blocksActive, 201) << "and is freed when the first exit ends";
    EXPECT_NE (pool.startVoice (steady, 0, false, 0, false), nullptr) << "the same sample may start again";
}

INSTANTIATE_TEST_SUITE_P (ExitSettings, ExitThroughChangesThatFitNothing, ::testing::Values (ScaleChangeCase { "Stutter", { true, false, false }, VoiceState::CreativeExit }, ScaleChangeCase { "FilterAndDoppler", { false, true, true }, VoiceState::CreativeExit }, ScaleChangeCase { "AllEffects", { true, true, true }, VoiceState::CreativeExit }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PoolFixture, ScaleChangeGivesSequencerVoicesThePoolGlideTime)
{
    // Both voices start with the 100 ms pool glide; the emitter's glide is then set by hand to 1 s
    // with an increment of 1/48000.
    pool.glideTimeMs = 100.0f;
    auto* emitterVoice = pool.startVoice (triad, 0, false, 2, true);
    auto* sequencerVoice = pool.startVoice (triad, 0, false, -1, true);
    emitterVoice->setGlideTime (1.0f);
    VoiceTestAccess::glideIncrement (*emitterVoice) = 1.0 / 48000.0;
    // Only the pool field changes; voices take it on the next scale change, and only those with
    // owner -1.
    pool.glideTimeMs = 40.0f;

    pool.onScaleChanged ({ 3, 7, 10 });

    EXPECT_EQ (sequencerVoice->getTransposition(), 3);
    EXPECT_FLOAT_EQ (sequencerVoice->getGlideTime(), 0.04f);
    // 40 ms at 48 kHz is 1920 samples, so the increment is 1/1920.
    EXPECT_DOUBLE_EQ (sequencerVoice->getGlideIncrement(), 1.0 / (48000.0 * 0.04f));
    EXPECT_EQ (emitterVoice->getTransposition(), 3);
    EXPECT_FLOAT_EQ (emitterVoice->getGlideTime(), 1.0f) << "emitters set their own glide times";
    EXPECT_DOUBLE_EQ (emitterVoice->getGlideIncrement(), 1.0 / 48000.0);
}

TEST_F (PoolFixture, StopAllForEmitterStopsOnlyThatEmittersVoices)
{
    // Distinct samples keep the same-name check out of play, and with no block rendered b stays in
    // its fade-in.
    auto* a = pool.startVoice (numbered (1), 0, false, 3, true);
    auto* b = pool.startVoice (numbered (2), 0, false, 4, true);
    auto* c = pool.startVoice (numbered (3), 0, false, 3, true);
    pool.stopAllForEmitter (3);
    EXPECT_EQ (a->getState(), static_cast<int> (VoiceState::Releasing));
    EXPECT_EQ (b->getState(), static_cast<int> (VoiceState::FadingIn));
    EXPECT_EQ (c->getState(), static_cast<int> (VoiceState::Releasing));
}

TEST_F (PoolFixture, ProcessBlockRendersSoundingVoicesAndPublishesThem)
{
    // One block renders this voice and publishes the display states read below.
    pool.startVoice (noise, 0, true, 6, true);
    renderBlocks (1);
    EXPECT_GT (block.getMagnitude (0, 512), 0.0f);

    const auto shown = pool.voices[0]->getDisplayState();
    EXPECT_TRUE (shown.active);
    EXPECT_EQ (shown.ownerId, 6);
    EXPECT_EQ (shown.sample, noise);
    EXPECT_FALSE (pool.voices[1]->getDisplayState().active);
}

TEST_F (PoolFixture, StartingStealingRetransposingAndRenderingAllocateNothing)
{
    // Skips unless the build counts heap allocations, which the guard below relies on.
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    // All samples and scale vectors are built before the guard, since constructing them allocates.
    std::vector<SamplePtr> samples;
    for (int i = 0; i < 16; ++i)
        samples.push_back (numbered (i));
    const std::vector<int> eFlat { 3, 7, 10 };
    const std::vector<int> none { 1, 6 };
    pool.exitModes = ExitModes { true, true, true };

    int steals = 0;
    {
        // Any allocation while the guard lives fails the test, covering starts, refusals, steals,
        // scale changes, requests and rendering.
        const NoAllocationGuard guard ("the voice pool");
        pool.onScaleChanged (cMajor);
        for (int round = 0; round < 60; ++round)
        {
            // Eighteen starts a round over 60 rounds far exceed the 512 voices, so starts come to
            // be refused and the oldest voice is stolen.
            for (int i = 0; i < 16; ++i)
                pool.startVoice (samples[(size_t) i], i % 5 - 2, i % 2 == 0, i % 8, i % 5 != 0);
            pool.startVoice (triad, 0, false, 0, true);
            if (pool.startVoice (noise, 0, false, 1, true) == nullptr)
            {
                pool.stealOldestVoiceGlobal();
                ++steals;
            }
            pool.onScaleChanged (round % 2 == 0 ? eFlat : cMajor);
            // Every fifth round a set that fits nothing sends the triad voices into their exits,
            // with all three exit modes on.
            if (round % 5 == 0)
                pool.onScaleChanged (none);
            pool.setGlobalTranspose (round % 4);
            pool.setGlideType (round % 7);
            pool.applyPendingRequests();
            if (round % 10 == 0)
                pool.stopAllForEmitter (round % 8);
            block.clear();
            pool.processBlock (block);
        }
    }
    EXPECT_GT (steals, 0) << "the pool filled up";
}
} // namespace
