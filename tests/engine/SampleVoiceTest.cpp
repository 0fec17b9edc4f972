/*
 * Unit tests of SampleVoice cover several areas. Glide curves are evaluated at a set progress, and
 * rendered glides are measured by how far the read position moves per frame. Further tests cover
 * fade-in and release ramps, loop and end-of-sample handling, channel mapping, creative exits with
 * stutter, filter sweep and Doppler drop, the published display state, and the absence of
 * allocation while rendering. Voices are driven through their public calls, plus VoiceTestAccess,
 * which writes glide fields and steps the gain smoother directly. Voices hand finished samples to
 * the shared SampleReleaseQueue instance, so tests drain it at the end, either in VoiceFixture's
 * TearDown or by hand.
 */
#include "engine/SampleReleaseQueue.h"
#include "engine/SampleVoice.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSamples.h"
#include "tests/support/VoiceTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// The pitch classes of C major in semitones above the root, used as the scale for stepped-scale
// glides.
const std::vector<int> cMajor { 0, 2, 4, 5, 7, 9, 11 };

// Renders `numSamples` frames in blocks of `blockSize` into one buffer.
juce::AudioBuffer<float> render (SampleVoice& voice, int numSamples, int numChannels = 2, int blockSize = 512)
{
    // Each block is also cleared before processBlock, so no earlier block's samples remain in it.
    juce::AudioBuffer<float> all (numChannels, numSamples);
    all.clear();
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int done = 0; done < numSamples;)
    {
        // The last block is shorter when numSamples is not a multiple of blockSize: 1000 frames in
        // blocks of 512 give 512 and then 488.
        const int n = std::min (blockSize, numSamples - done);
        // With avoidReallocating set, the block reuses its storage as its length shrinks.
        block.setSize (numChannels, n, false, false, true);
        block.clear();
        voice.processBlock (block);
        for (int c = 0; c < numChannels; ++c)
            all.copyFrom (c, done, block, c, 0, n);
        done += n;
    }

    return all;
}

// Renders one frame and returns how far the read position moved (the rate).
double stepRate (SampleVoice& voice)
{
    // A one-frame block advances the voice by exactly one output frame, so the change in position
    // is the rate in source samples per output frame, for example 44100 / 48000 for a 44.1 kHz
    // file played at 48 kHz.
    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    const double before = voice.getPosition();
    voice.processBlock (one);
    return voice.getPosition() - before;
}

struct VoiceFixture : ::testing::Test
{
    SampleVoice voice;

    void SetUp() override
    {
        // A zero fade time means no ramps, so rendered samples equal the source unless a test sets
        // its own fade.
        voice.setFadeTime (0.0f);
        voice.prepare (48000.0);
    }

    // Voices retire their samples to the shared queue; draining after each test frees them before
    // the next test starts.
    void TearDown() override { SampleReleaseQueue::getInstance().drain(); }
};

//==============================================================================
struct GlideCase
{
    GlideType type;
    // Glide endpoints in semitones, and the progress (0 to 1) at which the pitch is read.
    double from, to, progress;
    std::vector<int> scale;
    // The pitch in semitones that calculateGlidePitch must return, within 1e-9.
    double expected;
};

class GlideCurve : public ::testing::TestWithParam<GlideCase>
{};

TEST_P (GlideCurve, PitchAtProgress)
{
    const auto& c = GetParam();
    SampleVoice voice;
    voice.setGlideType (static_cast<int> (c.type));
    // The endpoints and progress are written directly, so each curve is tested without rendering.
    VoiceTestAccess::glideFrom (voice) = c.from;
    VoiceTestAccess::glideTo (voice) = c.to;
    VoiceTestAccess::glideProgress (voice) = c.progress;
    voice.setScale (c.scale);
    EXPECT_NEAR (voice.calculateGlidePitch(), c.expected, 1e-9);
}

// Linear from 0 to 5 at 0.5 gives 2.5, and from 2 to -4 at 0.25 gives 2 + 0.25 × (-6) = 0.5.
// Stepped chromatic at 0.3 of 0 to 5 has a linear pitch of 1.5, which rounds to 2; at 0.29 it is
// 1.45, which rounds to 1. Stepped scale expects the scale pitch reached at the end of the glide,
// and the S-curve from 0 to 2 at 0.5 expects 2·sqrt(0.5).
INSTANTIATE_TEST_SUITE_P (Values, GlideCurve, ::testing::Values (GlideCase { GlideType::Linear, 0, 5, 0.5, {}, 2.5 }, GlideCase { GlideType::Linear, 2, -4, 0.25, {}, 0.5 }, GlideCase { static_cast<GlideType> (17), 0, 5, 0.5, {}, 2.5 },                                                                                                                                                                                                                                                                                                                                                                                           // unknown types glide linearly
                                                                 GlideCase { GlideType::SCurve, 0, 5, 1.2, {}, 5 },                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   // progress 1 or more: the target
                                                                 GlideCase { GlideType::Exponential, 0, 1, 0.2, {}, 0.63212055882855767 / 0.9932620530009145 }, GlideCase { GlideType::Exponential, 0, 3, 0.9999999999, {}, 3 },                                                                                                                                                                                                                                                                                                                                                                                                      // the normaliser lands on the target
                                                                 GlideCase { GlideType::Logarithmic, 0, 1, 0.5, {}, std::log (74.70657955128830) / 5 }, GlideCase { GlideType::Logarithmic, 0, 3, 0.9999999999, {}, 3 }, GlideCase { GlideType::SteppedChromatic, 0, 5, 0.3, {}, 2 },                                                                                                                                                                                                                                                                                                                                                 // 1.5 rounds away from zero
                                                                 GlideCase { GlideType::SteppedChromatic, 0, -5, 0.3, {}, -2 },                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       // -1.5 too
                                                                 GlideCase { GlideType::SteppedChromatic, 0, 5, 0.29, {}, 1 }, GlideCase { GlideType::SteppedScale, 0, 6.3, 1.0 - 1e-12, cMajor, 5 },                                                                                                                                                                                                                                                                                                                                                                                                                                 // 6 lies between 5 and 7: 5 comes first
                                                                 GlideCase { GlideType::SteppedScale, 0, 11.6, 1.0 - 1e-12, cMajor, 11 }, GlideCase { GlideType::SteppedScale, 0, 11.6, 1.0 - 1e-12, { 0, 4, 7 }, 12 }, GlideCase { GlideType::SteppedScale, 0, -0.5, 1.0 - 1e-12, { 0, 4, 7 }, 0 }, GlideCase { GlideType::SteppedScale, 0, 6.3, 1.0 - 1e-12, {}, 6 },                                                                                                                                                                                                                                                               // no scale: the whole semitone below
                                                                 GlideCase { GlideType::SCurve, 0, 2, 0.5, {}, 2 * std::sqrt (0.5) }, GlideCase { GlideType::Velmora, 0, 7, 0.1, {}, -0.25 }, GlideCase { GlideType::Velmora, 0, 7, 0.2, {}, 0 }, GlideCase { GlideType::Velmora, 0, 7, 0.6, {}, 7 * std::sqrt (0.5) }, GlideCase { GlideType::Velmora, 0, 7, 1, {}, 7 }, GlideCase { GlideType::Velmora, 0, -3, 0.35, {}, -3.5 * std::sqrt (0.5) }, GlideCase { GlideType::Velmora, 0, -3, 0.7, {}, -3.5 }, GlideCase { GlideType::Velmora, 0, -3, 1, {}, -3 }, GlideCase { GlideType::Velmora, 0, 2, 0.5, {}, 2 * std::sqrt (0.5) } // small moves: the S-curve
                                                                 ));

//==============================================================================
TEST_F (VoiceFixture, LinearGlideOfHalfASecondReachesItsTargetAfter24000Samples)
{
    voice.startPlaying (TestSamples::makeNoise ("long", 2, 100000), 0, false, -1);
    voice.setGlideTime (0.5f);
    voice.setTransposition (5);

    // At 48 kHz a half-second glide takes 24000 frames, so after 12000 the linear glide from 0 to
    // 5 is halfway, at 2.5.
    render (voice, 12000);
    EXPECT_NEAR (voice.calculateGlidePitch(), 2.5, 1e-9);

    // 11999 more frames leave the glide one frame short of its end: progress is still below 1,
    // though the pitch is within 1e-3 of 5.
    render (voice, 11999);
    EXPECT_LT (voice.getGlideProgress(), 1.0);
    EXPECT_NEAR (voice.calculateGlidePitch(), 5.0, 1e-3);

    // The 24000th frame completes the glide; the rate is then 2^(5/12) ≈ 1.335, compared as a
    // float.
    render (voice, 1);
    EXPECT_NEAR (voice.getGlideProgress(), 1.0, 1e-9);
    EXPECT_NEAR (voice.calculateGlidePitch(), 5.0, 1e-9);
    EXPECT_FLOAT_EQ (static_cast<float> (stepRate (voice)), std::exp2 (5.0f / 12.0f));
}

TEST_F (VoiceFixture, SteppedChromaticChangesRateOnlyAtWholeSemitones)
{
    voice.startPlaying (TestSamples::makeNoise ("long", 2, 100000), 0, false, -1);
    voice.setGlideType (static_cast<int> (GlideType::SteppedChromatic));
    voice.setGlideTime (0.5f);
    voice.setTransposition (5);

    // 24100 single-frame steps cover the 24000-frame glide plus 100 frames held at the target.
    std::vector<double> rates;
    for (int i = 0; i < 24100; ++i)
        rates.push_back (stepRate (voice));

    // Collapses each run of equal rates into one entry, leaving one entry per change of rate.
    std::vector<double> distinct;
    for (size_t i = 0; i < rates.size(); ++i)
        if (i == 0 || rates[i] != rates[i - 1])
            distinct.push_back (rates[i]);

    ASSERT_EQ (distinct.size(), 6u) << "one rate per semitone 0..5, each held until the next";
    for (int k = 0; k <= 5; ++k)
        EXPECT_EQ (distinct[(size_t) k], static_cast<double> (static_cast<float> (std::exp2 (k / 12.0))));

    // The step to semitone k comes where the linear pitch passes k - 0.5.
    for (int k = 1; k <= 5; ++k)
    {
        // std::find gives the first frame played at semitone k's rate. The linear pitch is
        // 5·n/24000 at frame n, so it passes k − 0.5 at frame (k − 0.5) / 5 × 24000, for example
        // 2400 for k = 1, with a tolerance of 1.5 frames.
        const auto firstAtK = std::find (rates.begin(), rates.end(), distinct[(size_t) k]) - rates.begin();
        EXPECT_NEAR (static_cast<double> (firstAtK), (k - 0.5) / 5.0 * 24000.0, 1.5) << k;
    }
}

TEST_F (VoiceFixture, SteppedScaleGlidesThroughScalePitchesOnly)
{
    voice.startPlaying (TestSamples::makeNoise ("long", 2, 100000), 0, false, -1);
    voice.setGlideType (static_cast<int> (GlideType::SteppedScale));
    voice.setScale ({ 0, 4, 7 });
    voice.setGlideTime (0.5f);
    voice.setTransposition (12);

    // The set keeps each distinct rate once. The glide from 0 to 12 over the scale {0, 4, 7} may
    // play only the rates of 0, 4 and 7 and of the target 12.
    std::set<double> seen;
    for (int i = 0; i < 24100; ++i)
        seen.insert (stepRate (voice));

    std::set<double> expected;
    for (int semitone : { 0, 4, 7, 12 })
        expected.insert (static_cast<float> (std::exp2 (semitone / 12.0)));
    EXPECT_EQ (seen, expected);
}

class RedirectedGlide : public ::testing::TestWithParam<GlideType>
{};

TEST_P (RedirectedGlide, ContinuesFromTheCurrentPitch)
{
    SampleVoice voice;
    voice.setFadeTime (0.0f);
    voice.prepare (48000.0);
    voice.startPlaying (TestSamples::makeNoise ("long", 2, 100000), 0, false, -1);
    voice.setGlideType (static_cast<int> (GetParam()));
    voice.setScale (cMajor);
    voice.setGlideTime (0.5f);
    voice.setTransposition (7);
    // 7000 frames lands partway into the 24000-frame glide, so the redirect comes mid-curve.
    render (voice, 7000);

    const double before = voice.calculateGlidePitch();
    // The redirect restarts the glide from the pitch reached so far: its start becomes that pitch
    // and its progress 0, so the pitch does not jump.
    voice.setTransposition (-3);

    EXPECT_DOUBLE_EQ (voice.getGlideFrom(), before);
    EXPECT_EQ (voice.getGlideProgress(), 0.0);
    EXPECT_NEAR (voice.calculateGlidePitch(), before, 1e-12) << "no jump at the redirect";
    EXPECT_EQ (voice.getTransposition(), -3);

    // 24001 frames is one more than the half-second glide needs at 48 kHz, so the glide to -3 has
    // ended.
    render (voice, 24001);
    EXPECT_NEAR (voice.calculateGlidePitch(), -3.0, 1e-9);
    SampleReleaseQueue::getInstance().drain();
}

INSTANTIATE_TEST_SUITE_P (AllCurves, RedirectedGlide, ::testing::Values (GlideType::Linear, GlideType::Exponential, GlideType::Logarithmic, GlideType::SteppedChromatic, GlideType::SteppedScale, GlideType::SCurve, GlideType::Velmora));

TEST_F (VoiceFixture, TranspositionJumpsWithoutGlideTime)
{
    voice.startPlaying (TestSamples::makeNoise ("long", 2, 1000), 0, false, -1);
    voice.setGlideTime (0.0f);
    // With zero glide time the new transposition applies at once: progress is 1, and an octave up
    // doubles the rate to 2.
    voice.setTransposition (12);
    EXPECT_EQ (voice.getGlideProgress(), 1.0);
    EXPECT_FLOAT_EQ (static_cast<float> (stepRate (voice)), 2.0f);
}

TEST_F (VoiceFixture, RateFollowsTheSampleRateOfTheFile)
{
    // A 44.1 kHz file played at 48 kHz advances 44100 / 48000 = 0.91875 source samples per output
    // frame.
    voice.startPlaying (TestSamples::makeNoise ("cd", 2, 1000, 44100.0), 0, false, -1);
    EXPECT_FLOAT_EQ (static_cast<float> (stepRate (voice)), static_cast<float> (44100.0 / 48000.0));
}

//==============================================================================
TEST_F (VoiceFixture, FadeInRampsOverTheFadeTimeThenPlays)
{
    voice.setFadeTime (0.015625f); // 750 steps
    voice.setLevel (0.5f);
    voice.startPlaying (TestSamples::make ("dc", 1, 10000, 48000.0, {}, [] (int, int) { return 1.0f; }), 0, false, -1);
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::FadingIn));

    // After 749 samples the ramp is one step short of its end. On a source that is constantly 1,
    // the first sample already has 1/750 of the level 0.5, and sample 374, the 375th, has 375/750
    // of it, which is 0.25.
    const auto out = render (voice, 749);
    EXPECT_NEAR (out.getSample (0, 0), 0.5f / 750.0f, 1e-6);
    EXPECT_NEAR (out.getSample (0, 374), 0.25f, 1e-5);
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::FadingIn));

    // The 750th sample reaches the full level and moves the voice to Playing.
    const auto last = render (voice, 1);
    EXPECT_FLOAT_EQ (last.getSample (0, 0), 0.5f);
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::Playing));
}

TEST_F (VoiceFixture, StopFadesOutAndEndsAtZero)
{
    voice.setFadeTime (0.015625f);
    voice.startPlaying (TestSamples::make ("dc", 1, 10000, 48000.0, {}, [] (int, int) { return 1.0f; }), 0, false, -1);
    // 1000 frames is past the 750-sample fade-in, so the release starts from full level.
    render (voice, 1000);
    voice.stop();
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::Releasing));

    // The release steps down by 1/750 per sample, so the first rendered sample is 749/750. The
    // voice ends at sample 749, where the ramp reaches zero, and it lets go of its sample there.
    const auto out = render (voice, 800);
    EXPECT_NEAR (out.getSample (0, 0), 749.0f / 750.0f, 1e-5);
    EXPECT_GT (out.getSample (0, 748), 0.0f);
    EXPECT_EQ (out.getSample (0, 749), 0.0f) << "the sample at which the ramp is done is not rendered";
    EXPECT_FALSE (voice.isActive());
    EXPECT_EQ (voice.getSample(), nullptr);
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::Releasing)) << "the state stays until the next start";
}

TEST_F (VoiceFixture, StopWithAGainTargetOfZeroEndsOnTheNextSample)
{
    voice.setFadeTime (0.015625f);
    // With level 0 the gain already sits at the release target, so stop ends the voice at once and
    // all four rendered samples are silent.
    voice.setLevel (0.0f);
    voice.startPlaying (TestSamples::makeNoise ("n", 2, 1000), 0, false, -1);
    voice.stop();

    const auto out = render (voice, 4);
    EXPECT_FALSE (voice.isActive());
    EXPECT_EQ (out.getMagnitude (0, 4), 0.0f);
}

TEST_F (VoiceFixture, ResetSilencesAtOnceAndHandsTheSampleToTheReleaseQueue)
{
    auto s = TestSamples::makeNoise ("n", 2, 1000);
    std::weak_ptr<const SampleData> watch = s;
    // std::move hands the voice the test's only reference, so the weak pointer can expire only
    // once the queue lets go.
    voice.startPlaying (std::move (s), 0, true, 3);
    render (voice, 10);
    voice.stop();
    // reset right after stop ends the voice without a release ramp; the state it reports then is
    // Playing.
    voice.reset();

    EXPECT_FALSE (voice.isActive());
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::Playing));
    EXPECT_EQ (voice.getSample(), nullptr);
    // Publishing here leaves no reference in the display state: the sample lives on only in the
    // queue until the drain.
    voice.publishDisplayState();
    EXPECT_FALSE (watch.expired()) << "freed by the queue's drain, not by the voice";
    SampleReleaseQueue::getInstance().drain();
    EXPECT_TRUE (watch.expired());
}

TEST_F (VoiceFixture, StartWithoutAudioChangesNothing)
{
    auto empty = std::make_shared<SampleData>();
    // The start counter is read before and after, to show that neither a sample without audio nor
    // a null pointer takes a start number.
    const auto counter = sVoiceStartCounter.load();
    // A default-constructed SampleData has no audio, so, like nullptr, it is refused, and the
    // voice keeps transposition 0 and owner -1.
    voice.startPlaying (empty, 4, true, 2);
    voice.startPlaying (nullptr, 4, true, 2);
    EXPECT_FALSE (voice.isActive());
    EXPECT_EQ (voice.getTransposition(), 0);
    EXPECT_EQ (voice.getOwnerId(), -1);
    EXPECT_EQ (sVoiceStartCounter.load(), counter);
}

TEST_F (VoiceFixture, EveryStartTakesTheNextCounterValue)
{
    auto s = TestSamples::makeNoise ("n", 2, 1000);
    voice.startPlaying (s, 0, false, -1);
    // Each start, on either voice, takes the counter's current value and advances it. Start orders
    // therefore rise across voices, and the counter stays ahead of the latest one.
    const auto first = voice.getStartOrder();
    SampleVoice other;
    other.startPlaying (s, 0, false, -1);
    voice.startPlaying (s, 0, false, -1);
    EXPECT_LT (first, other.getStartOrder());
    EXPECT_LT (other.getStartOrder(), voice.getStartOrder());
    EXPECT_GT (sVoiceStartCounter.load(), voice.getStartOrder());
    // other is reset so that its sample goes to the release queue, which the fixture drains.
    other.reset();
}

//==============================================================================
// Position i of the 100-sample file holds i + 1.
std::shared_ptr<SampleData> hundredSamples (int numChannels = 1, double rate = 48000.0)
{
    // Position i holds i + 1, so a rendered value names the source position it came from: 1 at
    // position 0, 100 at position 99.
    return TestSamples::make ("hundred", numChannels, 100, rate, {}, [] (int, int i) { return static_cast<float> (i + 1); });
}

TEST_F (VoiceFixture, NonLoopingVoiceEndsAtTheLastSampleWithoutRenderingIt)
{
    voice.startPlaying (hundredSamples(), 0, false, -1);
    const auto out = render (voice, 200, 1);

    // At rate 1 each output frame reads one source position. Positions 0 to 98 are rendered, and
    // the voice stops on reaching 99, the last index, which leaves that frame silent and the
    // position at 99.
    for (int i = 0; i < 99; ++i)
        ASSERT_FLOAT_EQ (out.getSample (0, i), static_cast<float> (i + 1)) << i;
    EXPECT_EQ (out.getSample (0, 99), 0.0f);
    EXPECT_FALSE (voice.isActive());
    EXPECT_DOUBLE_EQ (voice.getPosition(), 99.0);
}

TEST_F (VoiceFixture, LoopingVoiceRendersTheLastSampleTowardsTheFirstAndGoesOnAtZero)
{
    voice.startPlaying (hundredSamples(), 0, true, -1);
    const auto out = render (voice, 250, 1);

    // While looping, position 99 is rendered as 100 and the next frame wraps to position 0, value
    // 1. Frame 249 reads position 249 − 200 = 49, value 50.
    EXPECT_FLOAT_EQ (out.getSample (0, 99), 100.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 100), 1.0f) << "on at position 0";
    EXPECT_FLOAT_EQ (out.getSample (0, 249), 50.0f);
    EXPECT_TRUE (voice.isActive());

    // At three quarters of the speed the frame between the last and the first
    // sample is interpolated towards the first.
    SampleVoice slow;
    slow.setFadeTime (0.0f);
    slow.prepare (48000.0);
    // A 36 kHz file played at 48 kHz advances 0.75 per frame. Frame 132 therefore sits exactly on
    // position 99, and frame 133 is at 99.75, which interpolates 75% of the way from the last
    // value, 100, to the first, 1.
    slow.startPlaying (hundredSamples (1, 36000.0), 0, true, -1);
    const auto slowOut = render (slow, 134, 1);
    EXPECT_DOUBLE_EQ (132 * 0.75, 99.0);
    EXPECT_FLOAT_EQ (slowOut.getSample (0, 132), 100.0f);
    EXPECT_FLOAT_EQ (slowOut.getSample (0, 133), 100.0f + (1.0f - 100.0f) * 0.75f);
    slow.reset();
}

TEST_F (VoiceFixture, MonoSampleSoundsEquallyInBothChannels)
{
    // A mono sample transposed up 2 semitones still reaches both output channels bit for bit
    // alike.
    voice.startPlaying (TestSamples::makeNoise ("mono", 1, 5000), 2, false, -1);
    const auto out = render (voice, 4000);
    EXPECT_GT (out.getMagnitude (0, 0, 4000), 0.1f);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
}

TEST_F (VoiceFixture, StereoSampleIntoAMonoBufferUsesItsFirstChannel)
{
    // The left channel is 0.25 and the right 0.75, so 0.25 at frame 50 shows that only the first
    // channel reaches a one-channel buffer.
    auto s = TestSamples::make ("lr", 2, 1000, 48000.0, {}, [] (int c, int) { return c == 0 ? 0.25f : 0.75f; });
    voice.startPlaying (s, 0, false, -1);
    const auto out = render (voice, 100, 1);
    EXPECT_FLOAT_EQ (out.getSample (0, 50), 0.25f);
}

class ZeroLengthSample : public ::testing::TestWithParam<int>
{};

TEST_P (ZeroLengthSample, EndsAtTheFirstRenderedSample)
{
    SampleVoice voice;
    voice.prepare (48000.0);
    // A sample of zero frames gives the voice no position to read.
    auto s = TestSamples::makeNoise ("empty", 2, 0);
    const int mode = GetParam(); // 0 plain, 1 looping, 2 looping in a creative exit
    voice.startPlaying (s, 0, mode >= 1, -1);
    if (mode == 2)
        voice.stopWithCreativeExit ({ true, true, true }, 0.5f);

    const auto out = render (voice, 64);
    EXPECT_FALSE (voice.isActive());
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    SampleReleaseQueue::getInstance().drain();
}

INSTANTIATE_TEST_SUITE_P (Modes, ZeroLengthSample, ::testing::Values (0, 1, 2));

//==============================================================================
TEST_F (VoiceFixture, CreativeExitWithoutFlagsIsAPlainStop)
{
    // Two voices set up alike: one stops plainly and the other asks for a creative exit with no
    // effects. Both must then render identical samples and end together.
    SampleVoice other;
    for (auto* v : { &voice, &other })
    {
        v->setFadeTime (0.02f);
        v->prepare (48000.0);
        v->startPlaying (TestSamples::makeNoise ("n", 2, 5000), 1, true, -1);
    }
    render (voice, 300);
    render (other, 300);

    voice.stop();
    // Every ExitModes flag is false here, over 0.3 s; the reported exit duration must still equal
    // the plain stop's.
    other.stopWithCreativeExit ({}, 0.3f);

    EXPECT_EQ (other.getState(), voice.getState());
    EXPECT_EQ (other.getExitDuration(), voice.getExitDuration());
    const auto a = render (voice, 2000);
    const auto b = render (other, 2000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i));
    EXPECT_FALSE (voice.isActive());
    EXPECT_FALSE (other.isActive());
}

TEST (CreativeExit, HalfASecondAt44100EndsAfter22050SamplesWithStutterStepsAtFifths)
{
    SampleVoice voice;
    voice.setFadeTime (0.0f);
    voice.prepare (44100.0);
    voice.startPlaying (TestSamples::makeNoise ("n", 2, 200000, 44100.0), 0, true, -1);
    render (voice, 1000);
    // Stutter only, for 0.5 s at 44.1 kHz: 22050 samples of exit.
    voice.stopWithCreativeExit ({ true, false, false }, 0.5f);

    std::vector<int> segmentChanges;
    int rendered = 0;
    int lastSegment = voice.getStutterSegment();
    int jumpsBack = 0;
    float lastGain = 1.0f;

    // Frames are rendered one at a time, so that each stutter segment change and each backward
    // jump of the position can be pinned to a frame. The 30000 cap ends the loop if the voice
    // never ends.
    while (voice.isActive() && rendered < 30000)
    {
        const double before = voice.getPosition();
        juce::AudioBuffer<float> one (2, 1);
        one.clear();
        voice.processBlock (one);
        // The frame on which the voice ends is not counted, hence rendered + 1 below.
        if (! voice.isActive())
            break;
        ++rendered;
        lastGain = voice.getGain().getCurrentValue();
        if (voice.getPosition() < before)
            ++jumpsBack;
        if (voice.getStutterSegment() != lastSegment)
        {
            segmentChanges.push_back (rendered);
            lastSegment = voice.getStutterSegment();
        }
    }

    EXPECT_NEAR (rendered + 1, 22050, 2) << "ends at the sample whose progress reaches 1";
    ASSERT_EQ (segmentChanges.size(), 4u);
    // Five equal segments of 22050 / 5 = 4410 frames each, so the segment index changes at 4410,
    // 8820, 13230 and 17640, within 2 frames.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (segmentChanges[(size_t) k], 4410 * (k + 1), 2) << k;
    EXPECT_GT (jumpsBack, 20) << "the segments repeat";
    EXPECT_NEAR (lastGain, 0.0f, 1e-3f);
}

TEST (CreativeExit, GainRampReachesZeroAfterTheExitLength)
{
    SampleVoice voice;
    voice.setFadeTime (0.0f);
    voice.prepare (44100.0);
    voice.startPlaying (TestSamples::makeNoise ("n", 2, 200000, 44100.0), 0, true, -1);
    voice.stopWithCreativeExit ({ false, true, false }, 0.5f);

    // The gain smoother is stepped directly, without rendering. A 0.5 s filter exit at 44.1 kHz
    // ramps to zero in 22050 steps, so 22049 steps leave it still smoothing and the next step
    // lands on 0.
    auto& g = VoiceTestAccess::gain (voice);
    EXPECT_TRUE (g.isSmoothing());
    for (int i = 0; i < 22049; ++i)
        g.getNextValue();
    EXPECT_TRUE (g.isSmoothing());
    EXPECT_EQ (g.getNextValue(), 0.0f);
    EXPECT_FALSE (g.isSmoothing());
    voice.reset();
}

TEST (CreativeExit, StartsFromTheLevelAFadingInVoiceWasHeadingFor)
{
    SampleVoice voice;
    voice.setFadeTime (0.1f);
    voice.setLevel (0.8f);
    voice.prepare (48000.0);
    voice.startPlaying (TestSamples::makeNoise ("n", 2, 200000), 0, true, -1);
    render (voice, 100); // a little way into the fade-in
    voice.stopWithCreativeExit ({ false, false, true }, 0.5f);
    // The exit starts from the fade-in's target of 0.8, not from the partly faded level, and heads
    // for 0.
    EXPECT_FLOAT_EQ (voice.getGain().getCurrentValue(), 0.8f);
    EXPECT_EQ (voice.getGain().getTargetValue(), 0.0f);
    voice.reset();
}

TEST (CreativeExit, FilterSweepAndDopplerDropFollowTheProgress)
{
    SampleVoice voice;
    voice.setFadeTime (0.0f);
    voice.prepare (48000.0);
    // Nyquist-rate square wave: the falling low-pass takes it away.
    voice.startPlaying (TestSamples::make ("hf", 2, 400000, 48000.0, {}, [] (int, int i) { return (i & 1) ? 1.0f : -1.0f; }),
                        0, true, -1);
    // Filter and Doppler over 1 s at 48 kHz, that is 48000 frames. Halfway through, the cutoff is
    // 20000 × 0.01^0.5 = 2000 Hz and the Doppler factor is 0.25^0.5 = 0.5, which halves the rate.
    voice.stopWithCreativeExit ({ false, true, true }, 1.0f);

    auto out = render (voice, 24000);
    EXPECT_NEAR (voice.getExitProgress(), 0.5f, 2e-3f);
    EXPECT_NEAR (voice.getFilterCutoff(), 2000.0f, 10.0f);
    EXPECT_NEAR (voice.getDopplerFactor(), 0.5f, 2e-3f);
    EXPECT_NEAR (stepRate (voice), 0.5, 2e-3);

    out = render (voice, 23000);
    // Checked against the same exponential curves at whatever progress the voice reports.
    EXPECT_NEAR (voice.getFilterCutoff(), 20000.0f * std::pow (0.01f, voice.getExitProgress()), 0.1f);
    EXPECT_NEAR (voice.getDopplerFactor(), std::pow (0.25f, voice.getExitProgress()), 1e-4f);
    // These 1000 frames lie near the end of the sweep, where the cutoff is down to a few hundred
    // Hz and the alternating ±1 input is all but gone.
    EXPECT_LT (out.getMagnitude (0, 22000, 1000), 0.01f) << "the sweep has filtered out the high tone";
    // 2000 more frames pass the 48000-frame mark, so the exit is over.
    render (voice, 2000);
    EXPECT_FALSE (voice.isActive());
}

TEST (CreativeExit, WrapsANonLoopingSampleInsteadOfEnding)
{
    SampleVoice voice;
    voice.setFadeTime (0.0f);
    voice.prepare (48000.0);
    voice.startPlaying (hundredSamples(), 0, false, -1);
    render (voice, 50);
    // The exit starts at position 50 of a non-looping 100-sample file, so the 480-sample exit runs
    // past the file's end.
    voice.stopWithCreativeExit ({ false, true, false }, 0.01f); // 480 samples
    // 200 frames at rate 1 would pass position 100; instead the voice is still active and its
    // position has wrapped below 100.
    render (voice, 200);
    EXPECT_TRUE (voice.isActive());
    EXPECT_LT (voice.getPosition(), 100.0);
    // 400 more frames pass the end of the 480-sample exit, which ends the voice.
    render (voice, 400);
    EXPECT_FALSE (voice.isActive());
}

TEST (CreativeExit, StopDuringAnExitReleasesAlongTheSameRamp)
{
    SampleVoice voice;
    voice.setFadeTime (0.0f);
    voice.prepare (48000.0);
    voice.startPlaying (TestSamples::makeNoise ("n", 2, 100000), 0, true, -1);
    voice.stopWithCreativeExit ({ true, false, false }, 0.1f); // 4800 samples
    // A quarter of the 4800-sample exit.
    render (voice, 1200);
    // stop switches the state to Releasing but keeps the exit's gain ramp. The voice therefore
    // ends where the exit would have, 4800 − 1200 = 3600 samples on: still active after 3599 and
    // ended within 2 more.
    voice.stop();
    EXPECT_EQ (voice.getState(), static_cast<int> (VoiceState::Releasing));
    render (voice, 3599);
    EXPECT_TRUE (voice.isActive());
    render (voice, 2);
    EXPECT_FALSE (voice.isActive());
}

TEST (CreativeExit, AVoiceAlreadyEndingKeepsItsEndingWhenAskedForAnExit)
{
    // fade carries no effects, so an exit with it behaves as a plain stop.
    const ExitModes fade {}, stutter { true, false, false }, filterAndDoppler { false, true, true }, all { true, true, true };
    const struct
    {
        const char* description;
        ExitModes first, second;
    } cases[] = {
        { "fading out, then an exit", fade, all },
        { "fading out, then a plain one", fade, fade },
        { "in a stutter exit, then another exit", stutter, filterAndDoppler },
        { "in a filter and Doppler exit, then a plain one", filterAndDoppler, fade },
    };

    const auto sample = TestSamples::makeNoise ("n", 2, 100000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);

        // `asked` meets a second change that fits nothing; `untouched` does not.
        SampleVoice asked, untouched;
        for (auto* v : { &asked, &untouched })
        {
            v->setFadeTime (0.05f); // 2400 samples
            v->prepare (48000.0);
            v->startPlaying (sample, 0, true, -1);
            // 3000 frames is past the 2400-sample fade-in, so each first ending starts from full
            // level.
            render (*v, 3000);
            v->stopWithCreativeExit (c.first, 0.1f); // 4800 samples
            // 1000 frames into the first ending: a plain fade-out (2400 samples) has 1400 left,
            // and the 4800-sample exit has 3800 left.
            render (*v, 1000);
        }

        // The second request must change nothing: the state, the modes, the gain target of 0 and
        // the current gain all stay as the untouched voice has them.
        asked.stopWithCreativeExit (c.second, 0.5f);
        EXPECT_EQ (asked.getState(), untouched.getState());
        EXPECT_EQ (asked.getExitModes(), untouched.getExitModes());
        EXPECT_FLOAT_EQ (asked.getGain().getTargetValue(), 0.0f);
        EXPECT_FLOAT_EQ (asked.getGain().getCurrentValue(), untouched.getGain().getCurrentValue()) << "no jump in level";

        // The same sound to the same end, 1400 or 3800 samples on.
        for (int block = 0; block < 10; ++block)
        {
            // Ten blocks of 400 cover 4000 frames, past both 1400 and 3800, with every sample
            // compared exactly.
            const auto a = render (asked, 400);
            const auto b = render (untouched, 400);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 400; ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block << ", sample " << i;
            ASSERT_EQ (asked.isActive(), untouched.isActive()) << "block " << block;
        }
        EXPECT_FALSE (asked.isActive()) << "freed when its first ending is over";
    }
    SampleReleaseQueue::getInstance().drain();
}

TEST (CreativeExit, ANonPositiveLengthEndsTheVoiceAtOnce)
{
    // Zero and a negative length both leave no exit to run, so the voice must end, silent, within
    // 16 frames.
    for (const float seconds : { 0.0f, -1.0f })
    {
        SampleVoice voice;
        voice.prepare (48000.0);
        voice.startPlaying (TestSamples::makeNoise ("n", 2, 100000), 0, true, -1);
        voice.stopWithCreativeExit ({ true, true, true }, seconds);
        const auto out = render (voice, 16);
        EXPECT_FALSE (voice.isActive()) << seconds;
        EXPECT_EQ (out.getMagnitude (0, 16), 0.0f);
    }
    SampleReleaseQueue::getInstance().drain();
}

//==============================================================================
TEST_F (VoiceFixture, DisplayStateIsPublishedAfterTheBlock)
{
    auto s = TestSamples::makeNoise ("shown", 2, 10000, 48000.0, { 0, 4, 7 });
    // Transposition 3 and owner 5 are set so that they can be read back from the display state.
    voice.startPlaying (s, 3, false, 5);
    EXPECT_FALSE (voice.getDisplayState().active) << "nothing is published before the owner publishes";

    render (voice, 256);
    // The display state changes only when publishDisplayState is called after a block.
    voice.publishDisplayState();
    auto shown = voice.getDisplayState();
    EXPECT_TRUE (shown.active);
    EXPECT_EQ (shown.sample, s);
    EXPECT_DOUBLE_EQ (shown.position, voice.getPosition());
    EXPECT_EQ (shown.transposition, 3);
    EXPECT_EQ (shown.ownerId, 5);
    EXPECT_EQ (shown.state, static_cast<int> (VoiceState::Playing));

    voice.stopWithCreativeExit ({ true, false, false }, 0.1f);
    // 2400 frames of the 4800-sample exit is halfway, so progress is 0.5.
    render (voice, 2400);
    voice.publishDisplayState();
    shown = voice.getDisplayState();
    EXPECT_EQ (shown.state, static_cast<int> (VoiceState::CreativeExit));
    EXPECT_NEAR (shown.exitProgress, 0.5f, 1e-3f);

    // 2500 more frames pass the end of the exit, so the published state shows an inactive voice.
    render (voice, 2500);
    voice.publishDisplayState();
    shown = voice.getDisplayState();
    EXPECT_FALSE (shown.active);
    EXPECT_EQ (shown.sample, nullptr) << "the display lets go of an ended voice's sample";
}

TEST_F (VoiceFixture, RenderingStartingAndRetransposingAllocateNothing)
{
    KOVRA_SKIP_UNLESS_COUNTING_ALLOCATIONS();

    auto stereo = TestSamples::makeNoise ("st", 2, 20000);
    auto mono = TestSamples::makeNoise ("mo", 1, 20000);
    juce::AudioBuffer<float> out (2, 512);
    voice.setScale (cMajor);
    voice.setFadeTime (0.005f);

    // The samples and the output buffer are created before the guard, so only the voice's own
    // calls fall under it.
    const NoAllocationGuard guard ("the voice");
    // Glide types 0 to 6, alternating stereo and mono samples, each run through a start,
    // retransposing up and down, an exit with every effect, a stop and publishing.
    for (int type = 0; type < 7; ++type)
    {
        voice.setGlideType (type);
        voice.startPlaying (type % 2 == 0 ? stereo : mono, 0, true, -1);
        voice.processBlock (out);
        voice.setTransposition (5);
        voice.processBlock (out);
        voice.setTransposition (-4);
        voice.processBlock (out);
        voice.stopWithCreativeExit ({ true, true, true }, 0.02f);
        voice.processBlock (out);
        voice.publishDisplayState();
        voice.stop();
        voice.processBlock (out);
        voice.processBlock (out);
        voice.publishDisplayState();

        // An exit at a steady rate, which renders in stretches of its own.
        voice.startPlaying (type % 2 == 0 ? stereo : mono, 2, true, -1);
        voice.processBlock (out);
        // 0.05 s at 48 kHz is 2400 samples, and six blocks of 512 (3072 frames) run past it.
        voice.stopWithCreativeExit ({ true, true, true }, 0.05f);
        for (int block = 0; block < 6; ++block)
            voice.processBlock (out);
        voice.publishDisplayState();
    }
    // reset hands the last sample to the release queue, which the fixture's TearDown drains.
    voice.reset();
}
} // namespace
