#include "engine/SampleVoice.h"

#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

std::atomic<uint64_t> sVoiceStartCounter { 0 };

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// 1 - e^-5 and e^5 - 1, the normalisers of the exponential and logarithmic curves.
constexpr double exponentialNorm = 0.9932620530009145;
constexpr double logarithmicScale = 147.4131591025766;

// Seconds of the five stutter segments.
constexpr double stutterSegmentSeconds[5] = { 0.1, 0.05, 0.025, 0.012, 0.006 };

// Ramp length in steps for a time in seconds: floor(seconds x rate), kept in
// the range of an int. Below 1 step the gain jumps.
int rampSteps (double seconds, double rate) noexcept
{
    const double steps = std::floor (seconds * rate);

    if (std::isnan (steps))
        return 0;

    return static_cast<int> (juce::jlimit (static_cast<double> (INT_MIN), static_cast<double> (INT_MAX), steps));
}

bool isStepped (int type) noexcept
{
    return type == static_cast<int> (GlideType::SteppedChromatic)
        || type == static_cast<int> (GlideType::SteppedScale);
}

forcedinline float interpolate (const float* x, int j, int j2, float w) noexcept
{
    return x[j] + (x[j2] - x[j]) * w;
}

forcedinline float onePole (float& memory, float coeff, float input) noexcept
{
    memory = coeff * memory + (1.0f - coeff) * input;
    return memory;
}

// The pitch class 0..11 of a whole number of semitones held in a double.
forcedinline int pitchClassOf (double semitones) noexcept
{
    return static_cast<int> (semitones - 12.0 * std::floor (semitones / 12.0));
}

// Semitones from pitch class c to the scale pitch class nearest to it round
// the circle (the first in the set's order on ties), within -6..+6.
int nearestScaleStep (int c, const std::vector<int>& scale) noexcept
{
    int best = 0;
    int bestDistance = INT_MAX;

    for (const int pitchClass : scale)
    {
        const int s = pitchClass >= 0 && pitchClass < 12 ? pitchClass : TranspositionUtils::wrapPitchClass (pitchClass);
        const int diff = std::abs (s - c);
        const int distance = std::min (diff, 12 - diff);

        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = s;
        }
    }

    int delta = best - c;
    if (delta > 6)
        delta -= 12;
    else if (delta < -6)
        delta += 12;

    return delta;
}
} // namespace

// The audio of the block: the sample's channels and the output's.
struct SampleVoice::Source
{
    const float* const* in;
    int numIn;      // C
    int length;     // L
    float* const* out;
    int numOut;     // K
    int numMixed;   // n = min(C, K)
    bool monoToStereo; // one source channel, two or more output channels
};

SampleVoice::SampleVoice()
{
    scalePitchClasses.reserve (12);
    SampleReleaseQueue::getInstance(); // created now, not at the first release on the audio thread
}

//==============================================================================
void SampleVoice::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    gain.reset (rampSteps (fadeTime, sampleRate));
    gain.setCurrentAndTargetValue (1.0f);
    filterState[0] = filterState[1] = 0.0f;
    displayDirty = true;
}

void SampleVoice::startPlaying (SamplePtr newSample, int semitones, bool shouldLoop, int newOwnerId)
{
    if (newSample == nullptr || newSample->audio == nullptr)
    {
        SampleReleaseQueue::getInstance().retire (newSample);
        return;
    }

    SamplePtr previous = std::move (sample);
    sample = std::move (newSample);
    SampleReleaseQueue::getInstance().retire (previous);

    loop = shouldLoop;
    ownerId = newOwnerId;
    position = 0.0;
    transposition = semitones;
    startOrder = sVoiceStartCounter.fetch_add (1);

    glideFrom = glideTo = semitones;
    glideProgress = 1.0;

    gain.reset (rampSteps (fadeTime, sampleRate));
    gain.setCurrentAndTargetValue (0.0f);
    setGainTarget (targetGain);

    state = static_cast<int> (VoiceState::FadingIn);
    exitModes = {};
    exitProgress = 0.0f;
    stutterSegment = 0;
    filterCoeff = 1.0f;
    filterState[0] = filterState[1] = 0.0f;
    filterCutoff = 20000.0f;
    dopplerFactor = 1.0f;
    active = true;
    displayDirty = true;
}

void SampleVoice::stop()
{
    if (! active)
        return;

    setGainTarget (0.0f);
    state = static_cast<int> (VoiceState::Releasing);
    displayDirty = true;
}

void SampleVoice::stopWithCreativeExit (const ExitModes& modes, float seconds)
{
    // An exit starts only from fading in or playing. Restarting the ramp of
    // an ending voice would make its level jump to the old target (0) and
    // leave it silent, but still active, until the new exit ran out.
    if (! active || isEnding())
        return;

    if (! modes.any())
    {
        stop();
        return;
    }

    exitModes = modes;
    exitDuration = seconds;
    exitProgress = 0.0f;
    state = static_cast<int> (VoiceState::CreativeExit);

    if (modes.stutter)
    {
        stutterSegment = 0;
        stutterStart = position;
        stutterLength = sampleRate * stutterSegmentSeconds[0];
    }

    if (modes.filterSweep)
    {
        filterCutoff = 20000.0f;
        filterCoeff = 1.0f;
    }

    if (modes.dopplerDrop)
    {
        dopplerFactor = 1.0f;
        dopplerBase = 0.25f;
    }

    // The reset makes the current value the old target first: the exit ramp
    // starts from the level the voice was heading for.
    gain.reset (rampSteps (seconds, sampleRate));
    setGainTarget (0.0f);
    displayDirty = true;
}

void SampleVoice::setTransposition (int semitones)
{
    transposition = semitones;

    if (glideTime > 0.0f)
    {
        glideFrom = glideProgress >= 1.0 ? glideTo : calculateGlidePitch();
        glideTo = semitones;
        glideProgress = 0.0;

        if (sampleRate > 0.0)
            glideIncrement = 1.0 / (sampleRate * glideTime);
        else
            glideProgress = 1.0;
    }
    else
    {
        glideTo = semitones;
        glideProgress = 1.0;
    }

    displayDirty = true;
}

double SampleVoice::calculateGlidePitch() const noexcept
{
    return glidePitchAt (glideProgress);
}

double SampleVoice::glidePitchAt (double p) const noexcept
{
    const double a = glideFrom;
    const double b = glideTo;
    const double d = b - a;

    if (p >= 1.0)
        return b;

    switch (static_cast<GlideType> (glideType))
    {
        case GlideType::Exponential:
            return a + d * (1.0 - std::exp (-5.0 * p)) / exponentialNorm;

        case GlideType::Logarithmic:
            return a + d * std::log (1.0 + logarithmicScale * p) / 5.0;

        case GlideType::SteppedChromatic:
            return std::round (a + d * p);

        case GlideType::SteppedScale:
        {
            const double f = std::floor (a + d * p);

            if (scalePitchClasses.empty())
                return f;

            return f + nearestScaleStep (pitchClassOf (f), scalePitchClasses);
        }

        case GlideType::SCurve:
            return a + d * std::sin (p * pi / 2.0);

        case GlideType::Velmora:
            if (d >= 4.0)
            {
                if (p < 0.2)
                    return a + 0.25 * std::sin (-5.0 * p * pi);
                return a + d * std::sin ((p - 0.2) / 0.8 * pi / 2.0);
            }
            if (d <= -1.0)
            {
                const double t = b - 0.5;
                if (p < 0.7)
                    return a + (t - a) * std::sin (p / 0.7 * pi / 2.0);
                return t + 0.5 * std::sin ((p - 0.7) / 0.3 * pi / 2.0);
            }
            return a + d * std::sin (p * pi / 2.0);

        case GlideType::Linear:
        default:
            return a + d * p;
    }
}

void SampleVoice::reset() noexcept
{
    active = false;
    state = static_cast<int> (VoiceState::Playing);
    SampleReleaseQueue::getInstance().retire (sample);
    displayDirty = true;
}

void SampleVoice::setGainTarget (float level) noexcept
{
    if (juce::approximatelyEqual (level, gain.getTargetValue()))
        return;

    gain.setTargetValue (level);
}

void SampleVoice::endVoice() noexcept
{
    active = false;
    SampleReleaseQueue::getInstance().retire (sample);
    displayDirty = true;
}

//==============================================================================
// Rate for the current glide pitch: 2^(pitch/12), on whole semitones for the
// stepped curves, times the sample's rate over the output rate. The last
// result is kept, so a pitch that did not change costs no exp2 (the same
// value either way).
struct SampleVoice::RateCache
{
    bool stepped;
    bool applyRatio;
    double ratio;
    double lastSemitones;
    float lastRate;
    bool useScaleSteps;   // SteppedScale with a scale: nearest steps from the table
    int scaleSteps[12];   // nearestScaleStep() of each pitch class, for this block
};

SampleVoice::RateCache SampleVoice::makeRateCache (const SampleData& s) const noexcept
{
    RateCache cache;
    cache.stepped = isStepped (glideType);
    cache.applyRatio = s.sampleRate > 0.0 && sampleRate > 0.0;
    cache.ratio = cache.applyRatio ? s.sampleRate / sampleRate : 1.0;
    cache.lastSemitones = std::numeric_limits<double>::quiet_NaN();
    cache.lastRate = 0.0f;
    cache.useScaleSteps = glideType == static_cast<int> (GlideType::SteppedScale) && ! scalePitchClasses.empty();

    if (cache.useScaleSteps)
        for (int c = 0; c < 12; ++c)
            cache.scaleSteps[c] = nearestScaleStep (c, scalePitchClasses);

    return cache;
}

float SampleVoice::computeRate (RateCache& cache, double progress) const noexcept
{
    double g;

    if (cache.useScaleSteps && progress < 1.0)
    {
        // glidePitchAt() for SteppedScale, with the scale searched once per block.
        const double f = std::floor (glideFrom + (glideTo - glideFrom) * progress);
        const int c = pitchClassOf (f);
        g = static_cast<unsigned> (c) < 12u ? f + cache.scaleSteps[c] : glidePitchAt (progress);
    }
    else
    {
        g = glidePitchAt (progress);
    }

    const double semitones = cache.stepped ? std::round (g) : g;

    if (semitones == cache.lastSemitones)
        return cache.lastRate;

    float r = static_cast<float> (std::exp2 (semitones / 12.0));
    if (cache.applyRatio)
        r = static_cast<float> (r * cache.ratio);

    cache.lastSemitones = semitones;
    cache.lastRate = r;
    return r;
}

void SampleVoice::processBlock (juce::AudioBuffer<float>& out) noexcept
{
    if (! active || sample == nullptr || sample->audio == nullptr)
        return;

    const int numSamples = out.getNumSamples();
    if (numSamples <= 0)
        return;

    const auto& audio = *sample->audio;
    Source src;
    src.in = audio.getArrayOfReadPointers();
    src.numIn = audio.getNumChannels();
    src.length = audio.getNumSamples();
    src.out = out.getArrayOfWritePointers();
    src.numOut = out.getNumChannels();
    src.numMixed = std::min (src.numIn, src.numOut);
    src.monoToStereo = src.numIn == 1 && src.numOut >= 2;

    displayDirty = true;
    RateCache rates = makeRateCache (*sample);

    // The full per-sample loop runs during a creative exit; a glide has its
    // own loop, with the voice's moving values in locals; otherwise the rate
    // is computed once for the rest of the block. All produce the same samples.
    int i = 0;
    while (i < numSamples && active)
    {
        if (state == static_cast<int> (VoiceState::CreativeExit) || src.length == 0)
            i = renderPerSample (src, rates, i, numSamples);
        else if (glideProgress >= 1.0)
            i = renderSteadyRate (src, rates, i, numSamples);
        else if (src.numMixed == 2)
            i = renderGliding<2> (src, rates, i, numSamples);
        else if (src.monoToStereo)
            i = renderGliding<1> (src, rates, i, numSamples);
        else
            i = renderGliding<0> (src, rates, i, numSamples);
    }
}

// Every step of the algorithm for each output sample. Returns the index of the
// next sample to render: `end`, the sample at which the voice ended, or the
// sample after the one that finished the glide (the caller then continues at
// a steady rate).
int SampleVoice::renderPerSample (const Source& src, RateCache& rates, int start, int end) noexcept
{
    const double exitSamples = static_cast<double> (exitDuration) * sampleRate;
    // A non-positive exit length ends the voice at once, as a zero length does.
    const double exitStep = exitSamples > 0.0 ? 1.0 / exitSamples : std::numeric_limits<double>::infinity();
    const int length = src.length;

    for (int i = start; i < end; ++i)
    {
        // 1. Pitch and rate.
        float r = computeRate (rates, glideProgress);

        // 2. Glide.
        if (glideProgress < 1.0)
            glideProgress = std::min (1.0, glideProgress + glideIncrement);

        // 3. Gain.
        const float h = gain.getNextValue();

        // 4. State.
        bool filtering = false;

        if (state == static_cast<int> (VoiceState::FadingIn))
        {
            if (! gain.isSmoothing())
                state = static_cast<int> (VoiceState::Playing);
        }
        else if (state == static_cast<int> (VoiceState::Releasing))
        {
            if (! gain.isSmoothing())
            {
                endVoice();
                return i;
            }
        }
        else if (state == static_cast<int> (VoiceState::CreativeExit))
        {
            exitProgress = static_cast<float> (exitProgress + exitStep);

            if (exitProgress >= 1.0f)
            {
                endVoice();
                return i;
            }

            if (exitModes.dopplerDrop)
            {
                dopplerFactor = std::pow (dopplerBase, exitProgress);
                r *= dopplerFactor;
            }

            if (exitModes.stutter)
            {
                const int k = juce::jlimit (0, 4, static_cast<int> (exitProgress * 5.0f));

                if (k != stutterSegment)
                {
                    stutterSegment = k;
                    stutterStart = position;
                    stutterLength = sampleRate * stutterSegmentSeconds[k];
                }

                if (position - stutterStart >= stutterLength)
                    position = stutterStart;
            }

            if (exitModes.filterSweep)
            {
                filterCutoff = 20000.0f * std::pow (0.01f, exitProgress);
                filterCoeff = static_cast<float> (std::exp (-2.0 * pi * filterCutoff / sampleRate));
                filtering = true;
            }
        }

        // 5. End of the sample; a creative exit wraps a non-looping sample.
        if (length == 0)
        {
            endVoice();
            return i;
        }

        int j = static_cast<int> (position);

        if (j >= length - 1)
        {
            if (! loop && state != static_cast<int> (VoiceState::CreativeExit))
            {
                endVoice();
                return i;
            }

            position = std::fmod (position, static_cast<double> (length));
            j = std::max (0, static_cast<int> (position));
        }

        // 6. Interpolation. The filter memory has two entries; further output
        // channels are never filtered.
        // j lies in 0..length-1 here: the next frame, or the first after the last.
        const int j2 = j + 1 < length ? j + 1 : 0;
        const float w = static_cast<float> (position - static_cast<double> (j));

        for (int k = 0; k < src.numMixed; ++k)
        {
            float s = interpolate (src.in[k], j, j2, w);
            if (filtering && k < 2)
                s = onePole (filterState[k], filterCoeff, s);
            src.out[k][i] += s * h;
        }

        if (src.monoToStereo)
        {
            float s = interpolate (src.in[0], j, j2, w);
            if (filtering)
                s = onePole (filterState[1], filterCoeff, s);
            src.out[1][i] += s * h;
        }

        // 7. Advance.
        position += r;

        if (glideProgress >= 1.0 && state != static_cast<int> (VoiceState::CreativeExit))
            return i + 1;
    }

    return end;
}

namespace
{
// The steady inner loop: state Playing, constant gain and rate. Layout 2 is a
// stereo sample into two or more channels, 1 a mono sample into two or more,
// 0 anything else. Returns the index of the next sample to render; sets
// `ended` when the voice reached the end of a non-looping sample.
template <int Layout>
int renderSteady (const float* const* in, int numMixed, bool monoToStereo, int length, bool loop,
                  float* const* out, int start, int end, float r, float h, double& positionInOut, bool& ended) noexcept
{
    // Channel pointers in locals: the compiler cannot prove that the stores
    // into the output leave the pointer arrays alone.
    const float* const in0 = in[0];
    const float* const in1 = Layout == 2 ? in[1] : in0;
    float* const out0 = out[0];
    float* const out1 = Layout != 0 ? out[1] : out0;
    const double rate = r;
    const int last = length - 1;
    double pos = positionInOut;
    int i = start;

    for (; i < end; ++i)
    {
        int j = static_cast<int> (pos);
        int j2;

        if (j >= last)
        {
            if (! loop)
            {
                ended = true;
                break;
            }

            pos = std::fmod (pos, static_cast<double> (length));
            j = std::max (0, static_cast<int> (pos));
            j2 = j + 1 < length ? j + 1 : 0;
        }
        else
        {
            j2 = j + 1;
        }

        const float w = static_cast<float> (pos - static_cast<double> (j));

        if constexpr (Layout == 2)
        {
            out0[i] += interpolate (in0, j, j2, w) * h;
            out1[i] += interpolate (in1, j, j2, w) * h;
        }
        else if constexpr (Layout == 1)
        {
            const float s = interpolate (in0, j, j2, w) * h;
            out0[i] += s;
            out1[i] += s;
        }
        else
        {
            for (int k = 0; k < numMixed; ++k)
                out[k][i] += interpolate (in[k], j, j2, w) * h;
            if (monoToStereo)
                out[1][i] += interpolate (in0, j, j2, w) * h;
        }

        pos += rate;
    }

    positionInOut = pos;
    return i;
}
} // namespace

// A glide without a creative exit: the steps of renderPerSample() that apply,
// with the position and the glide progress in locals. Returns like
// renderPerSample(). Layouts as for renderSteady().
template <int Layout>
int SampleVoice::renderGliding (const Source& src, RateCache& rates, int start, int end) noexcept
{
    const int length = src.length;
    const float* const in0 = src.in[0];
    const float* const in1 = Layout == 2 ? src.in[1] : in0;
    float* const out0 = src.out[0];
    float* const out1 = Layout != 0 ? src.out[1] : out0;
    const double increment = glideIncrement;
    double pos = position;
    double progress = glideProgress;
    bool ended = false;
    int i = start;

    for (; i < end; ++i)
    {
        const float r = computeRate (rates, progress);

        if (progress < 1.0)
            progress = std::min (1.0, progress + increment);

        const float h = gain.getNextValue();

        if (state == static_cast<int> (VoiceState::FadingIn))
        {
            if (! gain.isSmoothing())
                state = static_cast<int> (VoiceState::Playing);
        }
        else if (state == static_cast<int> (VoiceState::Releasing))
        {
            if (! gain.isSmoothing())
            {
                ended = true;
                break;
            }
        }

        int j = static_cast<int> (pos);

        if (j >= length - 1)
        {
            if (! loop)
            {
                ended = true;
                break;
            }

            pos = std::fmod (pos, static_cast<double> (length));
            j = std::max (0, static_cast<int> (pos));
        }

        const int j2 = j + 1 < length ? j + 1 : 0;
        const float w = static_cast<float> (pos - static_cast<double> (j));

        if constexpr (Layout == 2)
        {
            out0[i] += interpolate (in0, j, j2, w) * h;
            out1[i] += interpolate (in1, j, j2, w) * h;
        }
        else if constexpr (Layout == 1)
        {
            const float s = interpolate (in0, j, j2, w) * h;
            out0[i] += s;
            out1[i] += s;
        }
        else
        {
            for (int k = 0; k < src.numMixed; ++k)
                src.out[k][i] += interpolate (src.in[k], j, j2, w) * h;
            if (src.monoToStereo)
                src.out[1][i] += interpolate (in0, j, j2, w) * h;
        }

        pos += r;

        if (progress >= 1.0)
        {
            ++i;
            break;
        }
    }

    position = pos;
    glideProgress = progress;

    if (ended)
        endVoice();

    return i;
}

// No glide and no creative exit: one rate for the rest of the block. Samples
// that ramp the gain (fades, volume changes) take the state steps one by one;
// a Playing voice at constant gain runs the tight loop.
int SampleVoice::renderSteadyRate (const Source& src, RateCache& rates, int start, int end) noexcept
{
    const float r = computeRate (rates, glideProgress);
    const int length = src.length;
    int i = start;

    while (i < end)
    {
        if (state == static_cast<int> (VoiceState::Playing) && ! gain.isSmoothing())
        {
            // getNextValue() returns the target while no ramp runs.
            const float h = gain.getTargetValue();
            bool ended = false;

            if (src.numMixed == 2)
                i = renderSteady<2> (src.in, 2, false, length, loop, src.out, i, end, r, h, position, ended);
            else if (src.monoToStereo)
                i = renderSteady<1> (src.in, 1, true, length, loop, src.out, i, end, r, h, position, ended);
            else
                i = renderSteady<0> (src.in, src.numMixed, src.monoToStereo, length, loop, src.out, i, end, r, h, position, ended);

            if (ended)
                endVoice();

            return i;
        }

        const float h = gain.getNextValue();

        if (state == static_cast<int> (VoiceState::FadingIn))
        {
            if (! gain.isSmoothing())
                state = static_cast<int> (VoiceState::Playing);
        }
        else if (state == static_cast<int> (VoiceState::Releasing))
        {
            if (! gain.isSmoothing())
            {
                endVoice();
                return i;
            }
        }

        int j = static_cast<int> (position);

        if (j >= length - 1)
        {
            if (! loop)
            {
                endVoice();
                return i;
            }

            position = std::fmod (position, static_cast<double> (length));
            j = std::max (0, static_cast<int> (position));
        }

        // j lies in 0..length-1 here: the next frame, or the first after the last.
        const int j2 = j + 1 < length ? j + 1 : 0;
        const float w = static_cast<float> (position - static_cast<double> (j));

        for (int k = 0; k < src.numMixed; ++k)
            src.out[k][i] += interpolate (src.in[k], j, j2, w) * h;
        if (src.monoToStereo)
            src.out[1][i] += interpolate (src.in[0], j, j2, w) * h;

        position += r;
        ++i;
    }

    return i;
}

//==============================================================================
VoiceDisplayState SampleVoice::getDisplayState() const
{
    const juce::SpinLock::ScopedLockType lock (displayLock);
    return display;
}

void SampleVoice::publishDisplayState() noexcept
{
    if (! displayDirty)
        return;

    SamplePtr replaced;

    {
        const juce::SpinLock::ScopedTryLockType lock (displayLock);

        if (! lock.isLocked())
            return;

        display.active = active;
        display.position = position;
        display.transposition = transposition;
        display.state = state;
        display.exitProgress = exitProgress;
        display.ownerId = ownerId;

        // An idle voice holds no sample, so the display lets go of it too.
        if (display.sample != sample)
        {
            replaced = std::move (display.sample);
            display.sample = sample;
        }
    }

    SampleReleaseQueue::getInstance().retire (replaced);
    displayDirty = false;
}
