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
#include "tests/support/TestSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
void referenceProcessBlock (SampleVoice& v, juce::AudioBuffer<float>& out)
{
    if (! v.active || v.sample == nullptr || v.sample->audio == nullptr || out.getNumSamples() == 0)
        return;

    const auto& x = *v.sample->audio;
    const int L = x.getNumSamples();
    const int C = x.getNumChannels();
    const int K = out.getNumChannels();
    const int n = std::min (C, K);
    const double segmentSeconds[5] = { 0.1, 0.05, 0.025, 0.012, 0.006 };

    auto end = [&v] {
        v.active = false;
        SampleReleaseQueue::getInstance().retire (v.sample);
    };

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // 1. pitch
        const double g = v.calculateGlidePitch();
        const bool stepped = v.glideType == static_cast<int> (GlideType::SteppedChromatic)
                          || v.glideType == static_cast<int> (GlideType::SteppedScale);
        float r = static_cast<float> (std::exp2 ((stepped ? std::round (g) : g) / 12.0));
        if (v.sample->sampleRate > 0.0 && v.sampleRate > 0.0)
            r = static_cast<float> (r * (v.sample->sampleRate / v.sampleRate));

        // 2. glide
        if (v.glideProgress < 1.0)
            v.glideProgress = std::min (1.0, v.glideProgress + v.glideIncrement);

        // 3. gain
        const float h = v.gain.getNextValue();

        // 4. state
        const bool exiting = v.state == static_cast<int> (VoiceState::CreativeExit);
        if (v.state == static_cast<int> (VoiceState::FadingIn))
        {
            if (! v.gain.isSmoothing())
                v.state = static_cast<int> (VoiceState::Playing);
        }
        else if (v.state == static_cast<int> (VoiceState::Releasing))
        {
            if (! v.gain.isSmoothing())
                return end();
        }
        else if (exiting)
        {
            v.exitProgress = static_cast<float> (v.exitProgress + 1.0 / (static_cast<double> (v.exitDuration) * v.sampleRate));
            if (v.exitProgress >= 1.0f)
                return end();

            if (v.exitModes.dopplerDrop)
            {
                v.dopplerFactor = std::pow (v.dopplerBase, v.exitProgress);
                r *= v.dopplerFactor;
            }
            if (v.exitModes.stutter)
            {
                const int k = std::min (static_cast<int> (v.exitProgress * 5.0f), 4);
                if (k != v.stutterSegment)
                {
                    v.stutterSegment = k;
                    v.stutterStart = v.position;
                    v.stutterLength = v.sampleRate * segmentSeconds[k];
                }
                if (v.position - v.stutterStart >= v.stutterLength)
                    v.position = v.stutterStart;
            }
            if (v.exitModes.filterSweep)
            {
                v.filterCutoff = 20000.0f * std::pow (0.01f, v.exitProgress);
                v.filterCoeff = static_cast<float> (std::exp (-2.0 * juce::MathConstants<double>::pi * v.filterCutoff / v.sampleRate));
            }
        }

        // 5. end of sample
        if (L == 0)
            return end();
        int j = static_cast<int> (v.position);
        if (j >= L - 1)
        {
            if (! v.loop && ! exiting)
                return end();
            v.position = std::fmod (v.position, static_cast<double> (L));
            j = std::max (0, static_cast<int> (v.position));
        }

        // 6. interpolation
        const int j2 = (j + 1) % L;
        const float w = static_cast<float> (v.position - j);
        const bool filtering = exiting && v.exitModes.filterSweep;
        for (int k = 0; k < n; ++k)
        {
            const float* src = x.getReadPointer (k);
            float s = src[j] + (src[j2] - src[j]) * w;
            if (filtering && k < 2)
            {
                v.filterState[k] = v.filterCoeff * v.filterState[k] + (1.0f - v.filterCoeff) * s;
                s = v.filterState[k];
            }
            out.getWritePointer (k)[i] += s * h;
        }
        if (C == 1 && K >= 2)
        {
            const float* src = x.getReadPointer (0);
            float s = src[j] + (src[j2] - src[j]) * w;
            if (filtering)
            {
                v.filterState[1] = v.filterCoeff * v.filterState[1] + (1.0f - v.filterCoeff) * s;
                s = v.filterState[1];
            }
            out.getWritePointer (1)[i] += s * h;
        }

        // 7. advance
        v.position += r;
    }
}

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
    ASSERT_EQ (a.active, b.active) << "block " << block;
    ASSERT_EQ (a.state, b.state) << "block " << block;
    ASSERT_NEAR (a.position, b.position, maxPositionDifference) << "block " << block;
    ASSERT_EQ (a.glideProgress, b.glideProgress) << "block " << block;
    ASSERT_EQ (a.exitProgress, b.exitProgress) << "block " << block;
    ASSERT_EQ (a.gain.getCurrentValue(), b.gain.getCurrentValue()) << "block " << block;
    ASSERT_EQ (a.gain.isSmoothing(), b.gain.isSmoothing()) << "block " << block;
    ASSERT_EQ (a.stutterSegment, b.stutterSegment) << "block " << block;
    ASSERT_NEAR (a.filterState[0], b.filterState[0], maxSampleDifference) << "block " << block;
    ASSERT_NEAR (a.filterState[1], b.filterState[1], maxSampleDifference) << "block " << block;
    ASSERT_NEAR (a.dopplerFactor, b.dopplerFactor, 1.0e-6f) << "block " << block;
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

class FastPathMatchesReference : public ::testing::TestWithParam<Scenario> {};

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
        v->fadeTime = 0.004f;
        v->prepare (48000.0);
        v->scalePitchClasses = scale;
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
            if (! v->active || op == 0)
            {
                v->targetGain = level;
                v->glideType = type;
                v->startPlaying (sample, semitones, loop, -1);
                if (v == &fast) ++starts;
            }
            else if (op <= 3)
            {
                v->glideTime = glideTime;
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
        referenceProcessBlock (reference, outRef);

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

INSTANTIATE_TEST_SUITE_P (Layouts, FastPathMatchesReference, ::testing::Values (
    Scenario { "StereoIntoStereo", 2, 2, 3000, 44100.0, 1 },
    Scenario { "MonoIntoStereo", 1, 2, 3000, 48000.0, 2 },
    Scenario { "StereoIntoMono", 2, 1, 2000, 96000.0, 3 },
    Scenario { "MonoIntoMono", 1, 1, 2000, 22050.0, 4 },
    Scenario { "ThreeIntoThree", 3, 3, 1500, 48000.0, 5 },
    Scenario { "MonoIntoThree", 1, 3, 1500, 44100.0, 6 },
    Scenario { "ShortStereo", 2, 2, 2, 48000.0, 7 },
    Scenario { "OneSampleMono", 1, 2, 1, 48000.0, 8 },
    Scenario { "EmptyStereo", 2, 2, 0, 48000.0, 9 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Long steady stretches: the tight loop over many blocks and loop wraps,
// resampled and transposed, and at the output's rate untransposed (a rate of
// exactly 1), in every channel layout.
TEST (FastPathMatchesReference, LongSteadyLoopingPlayback)
{
    struct Case { int sampleChannels, outputChannels; double fileRate; int semitones; };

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
            v->fadeTime = 0.0f;
            v->prepare (48000.0);
            v->startPlaying (sample, c.semitones, true, -1);
        }

        juce::AudioBuffer<float> a (c.outputChannels, 512), b (c.outputChannels, 512);
        for (int block = 0; block < 200; ++block)
        {
            a.clear();
            b.clear();
            fast.processBlock (a);
            referenceProcessBlock (reference, b);
            expectSameAudio (a, b, block);
            expectSameVoice (fast, reference, block);
            ASSERT_EQ (fast.position, reference.position) << "block " << block;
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
        referenceProcessBlock (reference, b);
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

class LongGlide : public ::testing::TestWithParam<std::tuple<double, int>> {};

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
            v->fadeTime = 0.0f;
            v->glideType = curve;
            v->glideTime = 10.0f;
            v->scalePitchClasses = { 0, 2, 4, 5, 7, 9, 11 };
            v->prepare (rate);
            v->startPlaying (sample, -7, true, -1);
            v->setTransposition (-7 + span);
        }
        most = std::max (most, renderSideBySide (fast, reference, glideFrames));

        for (auto* v : { &fast, &reference })
            v->setTransposition (-7);
        most = std::max (most, renderSideBySide (fast, reference, glideFrames));

        EXPECT_EQ (fast.glideProgress, 1.0) << span;
        EXPECT_LE (most, maxSampleDifference) << "up and down by " << span;
    }

    RecordProperty ("maxDifference", scientific (most));
    SampleReleaseQueue::getInstance().drain();
}

INSTANTIATE_TEST_SUITE_P (RatesAndCurves, LongGlide,
    ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), ::testing::Range (0, 7)),
    [] (const auto& info) { return rateName (std::get<0> (info.param)) + "_curve" + std::to_string (std::get<1> (info.param)); });

class ExitAgainstReference : public ::testing::TestWithParam<std::tuple<double, int>> {};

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
                v->fadeTime = 0.01f;
                v->glideType = static_cast<int> (GlideType::SCurve);
                v->glideTime = 1.0f;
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

            EXPECT_FALSE (fast.active);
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
    [] (const auto& info)
    {
        const int bits = std::get<1> (info.param);
        std::string name = rateName (std::get<0> (info.param));
        name += bits == 0 ? "_none" : "";
        name += (bits & 1) != 0 ? "_stutter" : "";
        name += (bits & 2) != 0 ? "_filter" : "";
        name += (bits & 4) != 0 ? "_doppler" : "";
        return name;
    });
} // namespace
