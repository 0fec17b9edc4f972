// SampleVoice::processBlock renders a run of frames at a time: read positions
// of steady playback in closed form, glide rates interpolated between exact
// values, exit effects along their progress. These tests run it side by side
// with the plain per-sample algorithm in double precision, written here from
// the voice's public members only (the reference), and require every output
// sample within 1e-4 of it (full scale 1), read positions within 1e-5 source
// samples, the same state and progress, and for steady playback the same
// samples bit for bit.
#include "engine/SampleReleaseQueue.h"
#include "engine/SampleVoice.h"
#include "tests/support/VoiceTestAccess.h"
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
struct Scenario
{
    const char* name;
    int sampleChannels;
    int outputChannels;
    int length;
    double fileRate;
    int seed;
};

void PrintTo (const Scenario& sc, std::ostream* os) { *os << sc.name; }

constexpr float maxSampleDifference = 1.0e-4f;
constexpr double maxPositionDifference = 1.0e-5;

// The voice's decisions exactly, its continuous values within the bounds.
void expectSameVoice (const SampleVoice& a, const SampleVoice& b, int block)
{
    ASSERT_EQ (a.isActive(), b.isActive()) << "block " << block;
    ASSERT_EQ (a.getState(), b.getState()) << "block " << block;
    ASSERT_NEAR (a.getPosition(), b.getPosition(), maxPositionDifference) << "block " << block;
    ASSERT_EQ (a.getGlideProgress(), b.getGlideProgress()) << "block " << block;
    ASSERT_EQ (a.getExitProgress(), b.getExitProgress()) << "block " << block;
    ASSERT_EQ (a.getGain().getCurrentValue(), b.getGain().getCurrentValue()) << "block " << block;
    ASSERT_EQ (a.getGain().isSmoothing(), b.getGain().isSmoothing()) << "block " << block;
    ASSERT_EQ (a.getStutterSegment(), b.getStutterSegment()) << "block " << block;
    ASSERT_NEAR (VoiceTestAccess::filterState (a)[0], VoiceTestAccess::filterState (b)[0], maxSampleDifference) << "block " << block;
    ASSERT_NEAR (VoiceTestAccess::filterState (a)[1], VoiceTestAccess::filterState (b)[1], maxSampleDifference) << "block " << block;
    ASSERT_NEAR (a.getDopplerFactor(), b.getDopplerFactor(), 1.0e-6f) << "block " << block;
}

void expectSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int block)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        ASSERT_EQ (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()), 0)
            << "channel " << c << ", block " << block;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float most = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            most = std::max (most, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return most;
}

class FastPathMatchesReference : public ::testing::TestWithParam<Scenario>
{};

// Random operations between blocks of random length: starts, glides on every
// curve, volume ramps, stops and creative exits with every combination of
// effects, on looping and non-looping samples.
TEST_P (FastPathMatchesReference, SampleForSample)
{
    const auto& sc = GetParam();
    auto sample = TestSamples::makeNoise ("ref", sc.sampleChannels, sc.length, sc.fileRate, {}, sc.seed);
    const std::vector<int> scale { 0, 2, 4, 5, 7, 9, 11 };

    SampleVoice fast, reference;
    for (auto* v : { &fast, &reference })
    {
        v->setFadeTime (0.004f);
        v->prepare (48000.0);
        v->setScale (scale);
    }

    juce::Random random (sc.seed);
    juce::AudioBuffer<float> outFast (sc.outputChannels, 700), outRef (sc.outputChannels, 700);
    int starts = 0, exits = 0, glides = 0;

    for (int block = 0; block < 600; ++block)
    {
        const int op = random.nextInt (12);
        const int semitones = random.nextInt (19) - 9;
        const bool loop = random.nextBool();
        const int type = random.nextInt (8); // 7 = an unknown type
        const float glideTime = random.nextBool() ? 0.0f : 0.002f + random.nextFloat() * 0.05f;
        const float level = random.nextFloat();
        const ExitModes modes { random.nextBool(), random.nextBool(), random.nextBool() };
        const float exitSeconds = 0.003f + random.nextFloat() * 0.05f;

        for (auto* v : { &fast, &reference })
        {
            if (! v->isActive() || op == 0)
            {
                v->setLevel (level);
                v->setGlideType (type);
                v->startPlaying (sample, semitones, loop, -1);
                if (v == &fast) ++starts;
            }
            else if (op <= 3)
            {
                v->setGlideTime (glideTime);
                v->setTransposition (semitones);
                if (v == &fast) ++glides;
            }
            else if (op == 4)
            {
                v->setGainTarget (level);
            }
            else if (op == 5)
            {
                v->stop();
            }
            else if (op == 6)
            {
                v->stopWithCreativeExit (modes, exitSeconds);
                if (v == &fast) ++exits;
            }
        }

        const int numSamples = 1 + random.nextInt (block % 7 == 0 ? 3 : 700);
        outFast.setSize (sc.outputChannels, numSamples, false, false, true);
        outRef.setSize (sc.outputChannels, numSamples, false, false, true);
        outFast.clear();
        outRef.clear();

        fast.processBlock (outFast);
        VoiceTestAccess::referenceProcessBlock (reference, outRef);

        ASSERT_LE (maxDifference (outFast, outRef), maxSampleDifference) << "block " << block;
        expectSameVoice (fast, reference, block);
        if (HasFatalFailure())
            return;
    }

    if (sc.length > 0) // an empty sample ends every voice at once
    {
        EXPECT_GT (starts, 20);
        EXPECT_GT (exits, 20);
        EXPECT_GT (glides, 50);
    }
    fast.reset();
    reference.reset();
    SampleReleaseQueue::getInstance().drain();
}

INSTANTIATE_TEST_SUITE_P (Layouts, FastPathMatchesReference, ::testing::Values (Scenario { "StereoIntoStereo", 2, 2, 3000, 44100.0, 1 }, Scenario { "MonoIntoStereo", 1, 2, 3000, 48000.0, 2 }, Scenario { "StereoIntoMono", 2, 1, 2000, 96000.0, 3 }, Scenario { "MonoIntoMono", 1, 1, 2000, 22050.0, 4 }, Scenario { "ThreeIntoThree", 3, 3, 1500, 48000.0, 5 }, Scenario { "MonoIntoThree", 1, 3, 1500, 44100.0, 6 }, Scenario { "ShortStereo", 2, 2, 2, 48000.0, 7 }, Scenario { "OneSampleMono", 1, 2, 1, 48000.0, 8 }, Scenario { "EmptyStereo", 2, 2, 0, 48000.0, 9 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Long steady stretches: the tight loop over many blocks and loop wraps,
// resampled and transposed, and at the output's rate untransposed (a rate of
// exactly 1), in every channel layout.
TEST (FastPathMatchesReference, LongSteadyLoopingPlayback)
{
    struct Case
    {
        int sampleChannels, outputChannels;
        double fileRate;
        int semitones;
    };

    for (const auto& c : { Case { 1, 2, 44100.0, 3 }, Case { 2, 2, 44100.0, 3 },
                           Case { 1, 2, 48000.0, 0 }, Case { 2, 2, 48000.0, 0 }, Case { 2, 1, 48000.0, 0 },
                           Case { 1, 1, 48000.0, 0 }, Case { 3, 3, 48000.0, 0 } })
    {
        SCOPED_TRACE (testing::Message() << c.sampleChannels << " into " << c.outputChannels << " at "
                                         << c.fileRate << ", " << c.semitones << " semitones");
        auto sample = TestSamples::makeNoise ("steady", c.sampleChannels, 4099, c.fileRate);
        SampleVoice fast, reference;
        for (auto* v : { &fast, &reference })
        {
            v->setFadeTime (0.0f);
            v->prepare (48000.0);
            v->startPlaying (sample, c.semitones, true, -1);
        }

        juce::AudioBuffer<float> a (c.outputChannels, 512), b (c.outputChannels, 512);
        for (int block = 0; block < 200; ++block)
        {
            a.clear();
            b.clear();
            fast.processBlock (a);
            VoiceTestAccess::referenceProcessBlock (reference, b);
            expectSameAudio (a, b, block);
            expectSameVoice (fast, reference, block);
            ASSERT_EQ (fast.getPosition(), reference.getPosition()) << "block " << block;
            if (HasFatalFailure())
                return;
        }

        fast.reset();
        reference.reset();
    }
    SampleReleaseQueue::getInstance().drain();
}
//==============================================================================
// Long glides and creative exits against the reference, on full-scale white
// noise: its neighbouring samples differ the most, so that any drift of the
// read position shows the most.

// Renders both voices in blocks of 512 for `frames` frames; returns the
// largest difference between their samples.
float renderSideBySide (SampleVoice& fast, SampleVoice& reference, int frames)
{
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    float most = 0.0f;

    for (int block = 0; block * 512 < frames; ++block)
    {
        a.clear();
        b.clear();
        fast.processBlock (a);
        VoiceTestAccess::referenceProcessBlock (reference, b);
        most = std::max (most, maxDifference (a, b));
        expectSameVoice (fast, reference, block);
        if (::testing::Test::HasFatalFailure())
            break;
    }

    return most;
}

std::string rateName (double rate) { return std::to_string (static_cast<int> (rate)); }

std::string scientific (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2e", static_cast<double> (value));
    return text;
}

class LongGlide : public ::testing::TestWithParam<std::tuple<double, int>>
{};

// Ten-second glides of the curve up by 1 to 14 semitones and back down, on a
// looping 44.1 kHz sample.
TEST_P (LongGlide, StaysWithinTheBoundOfTheReference)
{
    const double rate = std::get<0> (GetParam());
    const int curve = std::get<1> (GetParam());
    const auto sample = TestSamples::makeNoise ("glide", 2, 44100, 44100.0, {}, 11);
    const int glideFrames = static_cast<int> (10.0 * rate) + 1024;
    float most = 0.0f;

    for (int span = 1; span <= 14 && ! HasFatalFailure(); ++span)
    {
        SampleVoice fast, reference;
        for (auto* v : { &fast, &reference })
        {
            v->setFadeTime (0.0f);
            v->setGlideType (curve);
            v->setGlideTime (10.0f);
            v->setScale ({ 0, 2, 4, 5, 7, 9, 11 });
            v->prepare (rate);
            v->startPlaying (sample, -7, true, -1);
            v->setTransposition (-7 + span);
        }
        most = std::max (most, renderSideBySide (fast, reference, glideFrames));

        for (auto* v : { &fast, &reference })
            v->setTransposition (-7);
        most = std::max (most, renderSideBySide (fast, reference, glideFrames));

        EXPECT_EQ (fast.getGlideProgress(), 1.0) << span;
        EXPECT_LE (most, maxSampleDifference) << "up and down by " << span;
    }

    RecordProperty ("maxDifference", scientific (most));
    SampleReleaseQueue::getInstance().drain();
}

INSTANTIATE_TEST_SUITE_P (RatesAndCurves, LongGlide,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), ::testing::Range (0, (int) GlideCurves::names.size())),
                          [] (const auto& info) { return rateName (std::get<0> (info.param)) + "_curve" + std::to_string (std::get<1> (info.param)); });

class ExitAgainstReference : public ::testing::TestWithParam<std::tuple<double, int>>
{};

// Every combination of effects (0: none, a plain stop), over 0.005 (shorter
// than a block), 0.05, 0.5 and 3 seconds, with and without a glide running,
// from a stereo and a mono sample into two channels: on a non-looping sample
// that the longer exits wrap, and on a looping one.
TEST_P (ExitAgainstReference, StaysWithinTheBoundOfTheReference)
{
    const double rate = std::get<0> (GetParam());
    const int bits = std::get<1> (GetParam());
    const ExitModes modes { (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0 };
    const SamplePtr samples[] = { TestSamples::makeNoise ("exit", 2, 44100, 44100.0, {}, 12),
                                  TestSamples::makeNoise ("mono exit", 1, 44100, 44100.0, {}, 13) };
    float most = 0.0f;

    for (const auto& sample : samples)
        for (const bool loop : { false, true })
            for (const float seconds : { 0.005f, 0.05f, 0.5f, 3.0f })
            {
                for (const bool gliding : { false, true })
                {
                    SCOPED_TRACE (testing::Message() << sample->numChannels << " channels, " << (loop ? "looping, " : "")
                                                     << seconds << " s" << (gliding ? ", gliding" : ""));
                    SampleVoice fast, reference;
                    for (auto* v : { &fast, &reference })
                    {
                        v->setFadeTime (0.01f);
                        v->setGlideType (static_cast<int> (GlideType::SCurve));
                        v->setGlideTime (1.0f);
                        v->prepare (rate);
                        v->startPlaying (sample, -2, loop, -1);
                    }
                    most = std::max (most, renderSideBySide (fast, reference, static_cast<int> (0.3 * rate)));

                    for (auto* v : { &fast, &reference })
                    {
                        if (gliding)
                            v->setTransposition (3);
                        v->stopWithCreativeExit (modes, seconds);
                    }
                    most = std::max (most, renderSideBySide (fast, reference, static_cast<int> (seconds * rate) + 1024));

                    EXPECT_FALSE (fast.isActive());
                    EXPECT_LE (most, maxSampleDifference);
                    if (HasFatalFailure())
                        return;
                }
            }

    RecordProperty ("maxDifference", scientific (most));
    SampleReleaseQueue::getInstance().drain();
}

INSTANTIATE_TEST_SUITE_P (RatesAndEffects, ExitAgainstReference,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), ::testing::Range (0, 8)),
                          [] (const auto& info) {
                              const int bits = std::get<1> (info.param);
                              std::string name = rateName (std::get<0> (info.param));
                              name += bits == 0 ? "_none" : "";
                              name += (bits & 1) != 0 ? "_stutter" : "";
                              name += (bits & 2) != 0 ? "_filter" : "";
                              name += (bits & 4) != 0 ? "_doppler" : "";
                              return name;
                          });
} // namespace
