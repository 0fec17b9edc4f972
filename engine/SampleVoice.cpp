#include "engine/SampleVoice.h"

#include "engine/SampleReleaseQueue.h"
#include "engine/TranspositionUtils.h"
#include "engine/voice/MixKernels.h"
#include "engine/voice/GlideCurves.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

std::atomic<uint64_t> sVoiceStartCounter { 0 };

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// For a condition that holds at frame 0 and, once it fails, fails at every
// frame after: the number of frames before the first of n where it fails (n
// when it holds throughout), found by bisection.
template <typename Condition>
int framesWhile (int n, Condition holds) noexcept
{
    if (holds (n - 1))
        return n;

    int same = 1, changed = n - 1; // frame same - 1 holds, frame `changed` does not
    while (same < changed)
    {
        const int middle = (same + changed) / 2;
        if (holds (middle))
            same = middle + 1;
        else
            changed = middle;
    }
    return same;
}

// log2 of the Doppler drop's base (a quarter, always, from an exit's start).
double log2OfBase (float base) noexcept
{
    return base == 0.25f ? -2.0 : std::log2 (static_cast<double> (base));
}

// Frames of a chunk: the stretch that renderChunk() takes a step at a time.
constexpr int chunkFrames = 128;

// log2 of the float 0.01f, the cut-off's factor over a whole filter sweep.
const double log2OfOnePercent = std::log2 (static_cast<double> (0.01f));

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

} // namespace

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
    return GlideCurves::pitchAt (glideType, glideFrom, glideTo, p, scalePitchClasses);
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

void SampleVoice::setLevel (float level) noexcept
{
    targetGain = level;

    if (active && isPlayingOrFadingIn())
        setGainTarget (level);
}

void SampleVoice::setGlideTime (float seconds) noexcept
{
    glideTime = seconds;

    if (glideTime > 0.0f && sampleRate > 0.0)
        glideIncrement = 1.0 / (sampleRate * glideTime);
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
    bool useScaleSteps; // SteppedScale with a scale: nearest steps from the table
    int scaleSteps[12]; // nearestScaleStep() of each pitch class, for this block

    // The float rate the voice advances by for a rate 2^(pitch/12).
    forcedinline float toRate (double rate) const noexcept
    {
        const float r = static_cast<float> (rate);
        return applyRatio ? static_cast<float> (r * ratio) : r;
    }
};

SampleVoice::RateCache SampleVoice::makeRateCache (const SampleData& s) const noexcept
{
    RateCache cache;
    cache.stepped = GlideCurves::isStepped (glideType);
    cache.applyRatio = s.sampleRate > 0.0 && sampleRate > 0.0;
    cache.ratio = cache.applyRatio ? s.sampleRate / sampleRate : 1.0;
    // The last rate of the previous block, when the file and output rates
    // are the same as then: a steady voice needs no exp2 from block to block.
    const bool sameRatio = cache.ratio == rateMemo.ratio;
    cache.lastSemitones = sameRatio ? rateMemo.semitones : std::numeric_limits<double>::quiet_NaN();
    cache.lastRate = sameRatio ? rateMemo.rate : 0.0f;
    cache.useScaleSteps = glideType == static_cast<int> (GlideType::SteppedScale) && ! scalePitchClasses.empty();

    if (cache.useScaleSteps)
        for (int c = 0; c < 12; ++c)
            cache.scaleSteps[c] = GlideCurves::nearestScaleStep (c, scalePitchClasses);

    return cache;
}

// The block's audio: the sample's channels and the output's.
struct SampleVoice::Source
{
    VoiceRendering::Channels ch;
    int numIn;    // C
    int length;   // L
    double grain; // sums below the last frame that are exact (VoiceRendering::sumGrain())
};

// Per-frame values of one stretch of at most `size` frames, computed a step
// of the algorithm at a time.
struct SampleVoice::Chunk
{
    static constexpr int size = chunkFrames;

    bool gliding;              // a glide runs (else the progress stays as it is)
    double progress[size + 1]; // glide progress at frame k, and after the last
    float rates[size];         // position advance of frame k (Doppler included)
    float exitProgress[size];  // exit progress of frame k
    float doppler[size];       // Doppler factor of frame k
    float cutoff[size];        // filter cut-off of frame k
    double positions[size];    // read position of frame k
    float gains[size];         // gain of frame k (unless it is constant)
    int irregular[size];       // frames that read the last and the first sample
    int numIrregular;
    double endPosition; // the position where fillPositions() stopped
    VoiceRendering::StepRun runs[size];
};

double SampleVoice::semitonesAt (const RateCache& cache, double progress) const noexcept
{
    double g;

    if (cache.useScaleSteps && progress < 1.0)
    {
        // glidePitchAt() for SteppedScale, with the scale searched once per block.
        const double f = std::floor (glideFrom + (glideTo - glideFrom) * progress);
        const int c = GlideCurves::pitchClassOf (f);
        g = static_cast<unsigned> (c) < 12u ? f + cache.scaleSteps[c] : glidePitchAt (progress);
    }
    else
    {
        g = glidePitchAt (progress);
    }

    return cache.stepped ? std::round (g) : g;
}

float SampleVoice::rateFor (RateCache& cache, double semitones) const noexcept
{
    if (semitones == cache.lastSemitones)
        return cache.lastRate;

    const float r = cache.toRate (std::exp2 (semitones / 12.0));
    cache.lastSemitones = semitones;
    cache.lastRate = r;
    return r;
}

float SampleVoice::computeRate (RateCache& cache, double progress) const noexcept
{
    return rateFor (cache, semitonesAt (cache, progress));
}

// The rates of frames [from, to) of a stepped glide (progress below 1). The
// step is a monotonic function of the progress (a rounded or scale-snapped
// line), so a stretch whose first and last frames share a step holds it
// throughout.
void SampleVoice::fillSteppedRates (RateCache& rates, Chunk& c, int from, int to) const noexcept
{
    const double first = semitonesAt (rates, c.progress[from]);

    if (semitonesAt (rates, c.progress[to - 1]) == first)
    {
        std::fill (c.rates + from, c.rates + to, rateFor (rates, first));
        return;
    }

    if (to - from <= 2)
    {
        for (int k = from; k < to; ++k)
            c.rates[k] = computeRate (rates, c.progress[k]);
        return;
    }

    const int middle = (from + to) / 2;
    fillSteppedRates (rates, c, from, middle);
    fillSteppedRates (rates, c, middle, to);
}

//==============================================================================
namespace
{
using GlideCurves::CurvePiece;
using GlideCurves::logRatePerSemitone;

// How far past its end a segment's quintic keeps within the tolerance, as a
// share of its span (see CurvePiece::span()).
constexpr double segmentOverreach = 0.2;

// How far the read position may drift, in source samples, over one glide
// because its rate is interpolated: each frame's relative rate error is kept
// below this times the glide's progress per frame, so that the errors of all
// of a glide's frames add up to at most about this.
constexpr double glideDriftBudget = 1.0e-6;
} // namespace

bool SampleVoice::glideSegmentCovers (double progress) const noexcept
{
    const auto& s = glideSegment;
    return s.type == glideType && s.from == glideFrom && s.to == glideTo && progress >= s.start && progress < s.end;
}

void SampleVoice::makeGlideSegment (double progress) noexcept
{
    auto& s = glideSegment;
    const double tolerance = juce::jlimit (1.0e-13, 1.0e-7, glideDriftBudget * glideIncrement);

    // A frame just after the last segment of the same piece starts the next
    // one at that segment's end, whose rate and derivatives are known.
    const bool sameGlide = s.type == glideType && s.from == glideFrom && s.to == glideTo;
    double start = progress;
    auto piece = CurvePiece::at (glideType, glideFrom, glideTo, progress);
    bool follows = sameGlide && ! s.exact && s.piece == static_cast<int> (piece.kind) && progress >= s.end
                   && progress < 2.0 * s.end - s.start;

    if (follows)
    {
        start = s.end;
        piece = CurvePiece::at (glideType, glideFrom, glideTo, start);
    }

    auto spanOf = [&s, tolerance] (const CurvePiece& c) noexcept {
        if (c.bend != s.rootBend || tolerance != s.rootTolerance)
        {
            s.rootBend = c.bend;
            s.rootTolerance = tolerance;
            s.root = c.spanRoot (tolerance);
        }
        return c.span (s.root);
    };

    double width = spanOf (piece);
    double end = std::min (piece.end, start + width);

    if (follows && ! (progress < end))
    {
        follows = false;
        start = progress;
        piece = CurvePiece::at (glideType, glideFrom, glideTo, progress);
        width = spanOf (piece);
        end = std::min (piece.end, start + width);
    }

    s.from = glideFrom;
    s.to = glideTo;
    s.type = glideType;
    s.piece = static_cast<int> (piece.kind);
    s.start = start;
    s.end = end;
    s.reach = std::min (piece.end, start + (1.0 + segmentOverreach) * (end - start));

    // Fewer than about two frames left in it: the frames take the exact rate.
    s.exact = ! (end - progress > 2.0 * glideIncrement);
    if (s.exact)
        return;

    // The rate 2^(pitch / 12) and its first two derivatives.
    auto rateAt = [&] (double p, double derivatives[3]) noexcept {
        const auto point = piece.evaluate (glideFrom, glideTo, p);
        const double slope = logRatePerSemitone * point.slope;
        derivatives[0] = std::exp2 (point.pitch / 12.0);
        derivatives[1] = derivatives[0] * slope;
        derivatives[2] = derivatives[0] * (slope * slope + logRatePerSemitone * point.curvature);
    };

    double from[3], to[3];
    if (follows)
        std::copy (s.atEnd, s.atEnd + 3, from);
    else
        rateAt (start, from);
    rateAt (end, to);

    // The quintic in u = (p - start) / width with these values, slopes and
    // curvatures at u = 0 and 1.
    width = end - start;
    const double change = to[0] - from[0];
    const double m0 = from[1] * width, m1 = to[1] * width;
    const double k0 = from[2] * width * width, k1 = to[2] * width * width;

    s.invSpan = 1.0 / width;
    s.c[0] = from[0];
    s.c[1] = m0;
    s.c[2] = 0.5 * k0;
    s.c[3] = 10.0 * change - 6.0 * m0 - 4.0 * m1 - 0.5 * (3.0 * k0 - k1);
    s.c[4] = -15.0 * change + 8.0 * m0 + 7.0 * m1 + 0.5 * (3.0 * k0 - 2.0 * k1);
    s.c[5] = 6.0 * change - 3.0 * m0 - 3.0 * m1 - 0.5 * (k0 - k1);
    std::copy (to, to + 3, s.atEnd);

    // |quintic (u) - c[0]| <= sum of |c[j]| u^j, up to the reach.
    const double farthest = (s.reach - start) * s.invSpan;
    double away = 0.0;
    for (int j = 5; j >= 1; --j)
        away = (away + std::abs (s.c[j])) * farthest;
    s.lowest = s.c[0] - away;
    s.highest = s.c[0] + away;
}

namespace
{
// out[k] = float (base^e) for the exit progress e of each frame before `end`,
// given log2 (base): 2^(first * log2Base) * (2^(delta * log2Base))^m along a
// run of progress first + m * delta.
void fillPowers (const VoiceRendering::StepRun* runs, int numRuns, int end, double log2Base, float* out) noexcept
{
    for (int r = 0; r < numRuns && runs[r].begin < end; ++r)
    {
        const auto& run = runs[r];
        // Within 3e-13, which rounds to the same float but for one value in millions.
        constexpr double ln2 = 0.6931471805599453;
        VoiceRendering::geometricToFloat (VoiceRendering::exponential (run.first * log2Base * ln2),
                                          VoiceRendering::exponential (run.delta * log2Base * ln2),
                                          std::min (run.count, end - run.begin), out + run.begin);
    }
}

// How many of the frames pos + k * rate, k = 0 .. maxFrames - 1, read before
// `lastFrame` (so that the next frame is there to interpolate towards).
int framesBefore (double pos, double rate, double lastFrame, int maxFrames) noexcept
{
    if (! (pos < lastFrame))
        return 0;

    int n = static_cast<int> (std::min (static_cast<double> (maxFrames), VoiceRendering::ceilOf (std::min ((lastFrame - pos) / rate, 1.0e9))));
    while (n > 0 && pos + (n - 1) * rate >= lastFrame)
        --n;
    while (n < maxFrames && pos + n * rate < lastFrame)
        ++n;
    return n;
}
} // namespace

void SampleVoice::processBlock (juce::AudioBuffer<float>& out) noexcept
{
    if (! active || sample == nullptr || sample->audio == nullptr)
        return;

    const int numSamples = out.getNumSamples();
    if (numSamples <= 0)
        return;

    const auto& audio = *sample->audio;
    Source src;
    src.ch.in = audio.getArrayOfReadPointers();
    src.ch.out = out.getArrayOfWritePointers();
    src.numIn = audio.getNumChannels();
    src.length = audio.getNumSamples();
    src.ch.numMixed = std::min (src.numIn, out.getNumChannels());
    src.ch.monoToStereo = src.numIn == 1 && out.getNumChannels() >= 2;
    src.grain = VoiceRendering::sumGrain (src.length - 1.0);

    displayDirty = true;
    RateCache rates = makeRateCache (*sample);

    // A Playing voice at a steady gain renders in long runs, at a steady rate
    // or gliding; anything else (fades, creative exits, the stretches of a
    // glide that the runs leave) takes the algorithm's steps for a chunk of
    // frames at a time.
    int i = 0;
    while (i < numSamples && active)
    {
        int chunk = Chunk::size;

        if (state == static_cast<int> (VoiceState::CreativeExit) && glideProgress >= 1.0 && src.length > 1
            && VoiceRendering::mixesExits (src.ch))
        {
            const int next = renderExitStretch (src, rates, i, numSamples);
            if (next > i)
            {
                i = next;
                continue;
            }

            // Where the exit's stretches stop for a moment (its progress or
            // gain crossing into the next binade, a stutter segment or gate,
            // the end of the sample), a few frames a step at a time.
            chunk = 16;
        }
        else if (state == static_cast<int> (VoiceState::Playing) && ! gain.isSmoothing() && src.length > 0)
        {
            const int next = glideProgress >= 1.0 ? renderSteady (src, rates, i, numSamples)
                                                  : renderGliding (src, rates, i, numSamples);
            if (next > i || ! active)
            {
                i = next;
                continue;
            }

            // Where a glide's runs stall for a moment (its progress crossing
            // into the next binade, a segment ending, a steep stretch of the
            // curve), a few frames a step at a time get it going again.
            if (glideProgress < 1.0)
                chunk = 8;
        }

        i = renderChunk (src, rates, i, std::min (numSamples, i + chunk));
    }

    rateMemo = { rates.ratio, rates.lastSemitones, rates.lastRate };
}

// A Playing voice at a constant rate and gain from `start`: the read
// positions are position + k * rate, exact sums, so they are computed
// directly rather than by adding the rate frame after frame. Returns the
// next frame to render; `start` when the sums would not be exact.
int SampleVoice::renderAtRate (const Source& src, float advance, float h, int start, int end) noexcept
{
    const double rate = advance;
    const int length = src.length;
    int i = start;

    const double grain = VoiceRendering::sumGrain (length + rate + 1.0);

    while (i < end && VoiceRendering::onGrain (position, rate, grain))
    {
        const int n = framesBefore (position, rate, length - 1, end - i);
        VoiceRendering::mixSteady (src.ch, i, n, position, rate, h);
        position += n * rate;
        i += n;

        if (i == end)
            break;

        // Frame i reads at or beyond the last sample.
        if (! loop)
        {
            endVoice();
            return i;
        }

        position = std::fmod (position, static_cast<double> (length));

        if (static_cast<int> (position) + 1 < length)
            continue;

        VoiceRendering::mixFrame (src.ch, i, position, 0, h);
        position += rate;
        ++i;
    }

    return i;
}

int SampleVoice::renderSteady (const Source& src, RateCache& rates, int start, int end) noexcept
{
    // getNextValue() returns the target while no ramp runs.
    return renderAtRate (src, computeRate (rates, glideProgress), gain.getTargetValue(), start, end);
}

// A glide of a Playing voice at a constant gain, in pieces over which the
// progress advances by one exact amount per frame: a stepped curve holds one
// step over a piece, a smooth one follows one glide segment, with the read
// positions added up exactly. Returns the next frame to render; it stops
// where the chunk path has to take over (a steep stretch of a curve, the
// progress at the edge of a binade, the end of the sample within reach).
int SampleVoice::renderGliding (const Source& src, RateCache& rates, int start, int end) noexcept
{
    const float h = gain.getTargetValue();
    int i = start;

    while (i < end && active && glideProgress < 1.0)
    {
        int n = 0;

        if (rates.stepped)
        {
            // A stepped curve's step is a decision on each frame's exact
            // progress: pieces over which it advances by one exact amount.
            double delta = 0.0;
            const int steps = VoiceRendering::arithmeticSteps (glideProgress, glideIncrement, true, end - i, delta);

            if (steps >= 4)
                n = renderSteppedPiece (src, rates, h, i, steps, delta);
        }
        else
        {
            n = renderSmoothPiece (src, rates, h, i, end - i);
        }

        if (n == 0)
            break;

        i += n;
    }

    return i;
}

// Frames of a stepped glide while the step stays what it is at `start`. The
// step is a monotonic function of the progress (a rounded or scale-snapped
// line), so the frame where it changes is found by bisection.
int SampleVoice::renderSteppedPiece (const Source& src, RateCache& rates, float h, int start, int steps, double delta) noexcept
{
    const double p0 = glideProgress;
    const double step = semitonesAt (rates, p0);
    const int n = framesWhile (steps, [&] (int k) { return semitonesAt (rates, p0 + k * delta) == step; });

    const int done = renderAtRate (src, rateFor (rates, step), h, start, start + n) - start;

    // The progress moved on at every frame taken, and at the one where the
    // voice ended.
    glideProgress = p0 + (active ? done : done + 1) * delta;
    return done;
}

// Frames of a smooth glide within the glide segment at the progress of
// `start`, their rates from the segment's quintic as a function of the frame,
// while every read stays before the last sample and every sum is exact.
//
// The curves are continuous in the progress, so the rates may take the
// progress of frame k as p0 + k * increment, a few units in its last place
// off the progress that the frames' additions give; the progress itself
// moves on exactly, and the glide's last frame is exactly the one before the
// progress reaches 1.
int SampleVoice::renderSmoothPiece (const Source& src, RateCache& rates, float h, int start, int maxFrames) noexcept
{
    const double p0 = glideProgress;

    if (! glideSegmentCovers (p0))
        makeGlideSegment (p0);

    const auto& s = glideSegment;
    if (s.exact)
        return 0;

    const double increment = glideIncrement;
    // The frames k whose progress p0 + k * increment lies before the end.
    double inSegment = VoiceRendering::ceilOf (std::min (std::max (0.0, (s.end - p0) / increment), 1.0e9));

    // A run that the segment's end cuts off takes up to three frames past
    // it (within the segment's reach) to end on a whole group of four frames
    // for the mixing loop; the next segment starts at this one's end all the
    // same.
    const double grouped = inSegment + static_cast<double> ((4 - static_cast<int> (inSegment) % 4) % 4);
    if (grouped <= maxFrames && p0 + (grouped - 1.0) * increment < s.reach)
        inSegment = grouped;

    // The rates within the segment's bounds on its quintic; the float rates
    // keep within a millionth of them.
    const double scale = rates.applyRatio ? rates.ratio : 1.0;
    const double highest = s.highest * scale * (1.0 + 1.0e-6);
    const double lowest = s.lowest * scale * 0.5;
    const double lastFrame = src.length - 1.0;
    const double room = position < lastFrame ? VoiceRendering::floorOf (std::min ((lastFrame - position) / highest, 1.0e9)) : 0.0;

    int n = static_cast<int> (std::min ({ static_cast<double> (maxFrames), room, inSegment }));

    if (n < 1 || ! VoiceRendering::onGrain (position, lowest, src.grain))
        return 0;

    double after = p0;
    n = VoiceRendering::advanceWhileBelowOne (after, increment, n);

    // The quintic in u = u0 + k du, as a quintic in the frame k: its Taylor
    // coefficients at u0, times du^j.
    const double u0 = (p0 - s.start) * s.invSpan;
    const double du = increment * s.invSpan;
    double poly[6];
    std::copy (s.c, s.c + 6, poly);
    for (int j = 0; j < 6; ++j)
        for (int i = 4; i >= j; --i)
            poly[i] += u0 * poly[i + 1];
    double power = 1.0;
    for (int j = 0; j < 6; ++j, power *= du)
        poly[j] *= power;

    position = VoiceRendering::mixGliding (src.ch, start, n, position, poly, rates.applyRatio, rates.ratio, h);
    glideProgress = after;
    return n;
}

// Steps 1 and 2 for the frames of a chunk: each frame's rate from the glide
// progress it reads, and the progress after it. Stepped curves take each
// frame's exact rate (a few operations, and an exp2 only where the step
// changes); smooth curves interpolate within glide segments.
void SampleVoice::fillRates (RateCache& rates, Chunk& c, int n) noexcept
{
    c.progress[0] = glideProgress;
    c.gliding = glideProgress < 1.0;

    if (! c.gliding)
    {
        std::fill (c.rates, c.rates + n, computeRate (rates, glideProgress));
        return;
    }

    VoiceRendering::accumulate (glideProgress, glideIncrement, true, c.progress + 1, n, c.runs);

    int k = 0;
    while (k < n)
    {
        const double p = c.progress[k];

        if (p >= 1.0)
        {
            c.rates[k++] = computeRate (rates, p);
            continue;
        }

        if (rates.stepped)
        {
            int m = k + 1;
            while (m < n && c.progress[m] < 1.0)
                ++m;
            fillSteppedRates (rates, c, k, m);
            k = m;
            continue;
        }

        if (! glideSegmentCovers (p))
            makeGlideSegment (p);

        const auto& s = glideSegment;

        if (s.exact)
        {
            c.rates[k++] = computeRate (rates, p);
            continue;
        }

        int m = k + 1;
        while (m < n && c.progress[m] < s.end)
            ++m;
        VoiceRendering::evaluateQuintic (c.progress + k, m - k, s.start, s.invSpan, s.c,
                                         rates.applyRatio, rates.ratio, c.rates + k);
        k = m;
    }
}

// Step 4 of a creative exit for the frames of a chunk: each frame's exit
// progress, and for the frames before the one where it reaches 1 (returned;
// n when none does), the Doppler factor applied to the rate and the filter's
// cut-off and coefficient.
int SampleVoice::fillExit (Chunk& c, int n) noexcept
{
    const double exitSamples = static_cast<double> (exitDuration) * sampleRate;
    // A non-positive exit length ends the voice at once, as a zero length does.
    const double exitStep = exitSamples > 0.0 ? 1.0 / exitSamples : std::numeric_limits<double>::infinity();
    const int numRuns = VoiceRendering::accumulate (exitProgress, exitStep, false, c.exitProgress, n, c.runs);

    // The progress only grows: the last frame tells whether it reaches 1.
    int end = n;
    if (n > 0 && c.exitProgress[n - 1] >= 1.0f)
        for (end = 0; c.exitProgress[end] < 1.0f; ++end)
        {}

    if (exitModes.dopplerDrop)
    {
        fillPowers (c.runs, numRuns, end, log2OfBase (dopplerBase), c.doppler);
        for (int k = 0; k < end; ++k)
            c.rates[k] *= c.doppler[k];
    }

    if (exitModes.filterSweep)
    {
        fillPowers (c.runs, numRuns, end, log2OfOnePercent, c.cutoff);
        for (int k = 0; k < end; ++k)
            c.cutoff[k] = 20000.0f * c.cutoff[k];
    }

    return end;
}

// Steps 4 (the stutter) and 5 for frames [0, n): where each frame reads, from
// the position and the rates. Returns the frame at which the voice reached
// the end of the sample (n when it did not), and leaves the position there in
// endPosition.
int SampleVoice::fillPositions (const Source& src, Chunk& c, int n, bool exiting) noexcept
{
    const int length = src.length;
    const bool stutter = exiting && exitModes.stutter;
    double pos = position;
    c.numIrregular = 0;

    // Usually no frame of the chunk reaches the last sample, no stutter
    // segment begins or jumps back, and the sums are exact: then the positions
    // are the rates added up in any grouping. (The positions only grow, and
    // the segment with the exit progress, so the last frame tells.)
    auto segmentAt = [&c] (int k) { return juce::jlimit (0, 4, static_cast<int> (c.exitProgress[k] * 5.0f)); };

    if (n > 0 && length > 1 && VoiceRendering::onGrain (pos, c.rates, n, src.grain)
        && (! stutter || (segmentAt (0) == stutterSegment && segmentAt (n - 1) == stutterSegment)))
    {
        double end = pos;
        VoiceRendering::addUp (end, c.rates, n, c.positions);
        const double last = c.positions[n - 1];

        if (last < length - 1.0 && (! stutter || last - stutterStart < stutterLength))
        {
            c.endPosition = end;
            return n;
        }
    }

    for (int k = 0; k < n; ++k)
    {
        if (stutter)
        {
            const int segment = segmentAt (k);

            if (segment != stutterSegment)
            {
                stutterSegment = segment;
                stutterStart = pos;
                stutterLength = sampleRate * stutterSegmentSeconds[segment];
            }

            if (pos - stutterStart >= stutterLength)
                pos = stutterStart;
        }

        if (length == 0 || (static_cast<int> (pos) >= length - 1 && ! loop && ! exiting))
        {
            c.endPosition = pos;
            return k;
        }

        if (static_cast<int> (pos) >= length - 1)
        {
            // A creative exit wraps a non-looping sample too.
            pos = std::fmod (pos, static_cast<double> (length));
            if (std::max (0, static_cast<int> (pos)) + 1 >= length)
                c.irregular[c.numIrregular++] = k;
        }

        c.positions[k] = pos;
        pos += c.rates[k];
    }

    c.endPosition = pos;
    return n;
}

// Steps 3 and 4 (fades and releases) for frames [0, n). Returns the frame at
// which a release ended (n when none did); `constant` tells that no ramp ran,
// so that every frame's gain is the target.
int SampleVoice::fillGains (Chunk& c, int n, bool& constant) noexcept
{
    constant = ! gain.isSmoothing();

    if (constant)
    {
        if (state == static_cast<int> (VoiceState::FadingIn))
            state = static_cast<int> (VoiceState::Playing);
        else if (state == static_cast<int> (VoiceState::Releasing))
            return 0;
        return n;
    }

    // On copies in locals, which the stores into the gains cannot touch.
    auto ramp = gain;
    int now = state;
    int end = n;
    int k = 0;

    // The ramp adds its step at every frame but the last, which lands on the
    // target: those frames in runs, as arithmeticRun() finds them from two
    // steps of a copy, with the ramp's state then moved on to the run's end.
    const int plain = std::min (n, ramp.stepsLeft() - 1);

    while (k < plain)
    {
        const double v = ramp.getCurrentValue();
        double delta = 0.0;
        const int run = ramp.equalSteps (plain - k, delta);

        if (run == 0)
        {
            c.gains[k++] = ramp.getNextValue();
            continue;
        }

        for (int m = 1; m <= run; ++m)
            c.gains[k + m - 1] = static_cast<float> (v + m * delta);

        k += run;
        ramp.advance (c.gains[k - 1], run);
    }

    for (; k < n; ++k)
    {
        c.gains[k] = ramp.getNextValue();

        if (now == static_cast<int> (VoiceState::FadingIn))
        {
            if (! ramp.isSmoothing())
                now = static_cast<int> (VoiceState::Playing);
        }
        else if (now == static_cast<int> (VoiceState::Releasing))
        {
            if (! ramp.isSmoothing())
            {
                end = k;
                break;
            }
        }
    }

    gain = ramp;
    state = now;
    return end;
}

// Frames [start, end) with every step of the algorithm, a step at a time for
// all of them. Returns the next frame to render: `end`, or the frame at which
// the voice ended.
int SampleVoice::renderChunk (const Source& src, RateCache& rates, int start, int end) noexcept
{
    Chunk c;
    const int n = end - start;
    const bool exiting = state == static_cast<int> (VoiceState::CreativeExit);
    const double startPosition = position;

    fillRates (rates, c, n);
    const int exitEnd = exiting ? fillExit (c, n) : n;
    const int sampleEnd = fillPositions (src, c, exitEnd, exiting); // at most exitEnd

    // The frame at which the voice ends steps its gain as well.
    bool constantGain = false;
    const int releaseEnd = fillGains (c, sampleEnd < n ? sampleEnd + 1 : n, constantGain);
    const int rendered = std::min (sampleEnd, releaseEnd);
    const bool ended = rendered < n;

    // Step 6 for the frames that sound.
    const float* gains = constantGain ? nullptr : c.gains;
    const float h = gain.getTargetValue();

    float lastCoeff = filterCoeff;

    if (exiting && exitModes.filterSweep)
    {
        lastCoeff = VoiceRendering::mixFiltered (src.ch, start, rendered, src.length, c.positions, gains, h,
                                                 c.cutoff, -2.0 * pi / sampleRate, filterState);
    }
    else
    {
        int from = 0;
        for (int q = 0; q < c.numIrregular && c.irregular[q] < rendered; ++q)
        {
            const int k = c.irregular[q];
            VoiceRendering::mixAt (src.ch, start + from, k - from, c.positions + from, gains != nullptr ? gains + from : nullptr, h);
            VoiceRendering::mixFrame (src.ch, start + k, c.positions[k], 0, gains != nullptr ? gains[k] : h);
            from = k + 1;
        }
        VoiceRendering::mixAt (src.ch, start + from, rendered - from, c.positions + from, gains != nullptr ? gains + from : nullptr, h);
    }

    // The voice's values after the last frame it took (the glide progress
    // moved on at the frame where it ended too).
    if (c.gliding)
        glideProgress = c.progress[ended ? rendered + 1 : n];

    if (releaseEnd < sampleEnd) // a release has no stutter: the frame's position as it began
        position = releaseEnd == 0 ? startPosition : c.positions[releaseEnd - 1] + c.rates[releaseEnd - 1];
    else
        position = c.endPosition;

    if (exiting)
    {
        exitProgress = c.exitProgress[ended ? rendered : n - 1];

        // The frame at which the progress reached 1 took no effect.
        const int last = ! ended ? n - 1 : (rendered == exitEnd ? rendered - 1 : rendered);

        if (last >= 0)
        {
            if (exitModes.dopplerDrop)
                dopplerFactor = c.doppler[last];

            if (exitModes.filterSweep)
            {
                // The last frame that sounded, or (the sample has no frames) the
                // one at which the voice ended.
                filterCutoff = c.cutoff[last];
                filterCoeff = last == rendered - 1 ? lastCoeff : VoiceRendering::expToFloat (c.cutoff[last] * (-2.0 * pi / sampleRate));
            }
        }
    }

    if (ended)
        endVoice();

    return start + rendered;
}

// A creative exit at a steady rate from `start`, for as long as every
// frame's values follow closed forms: the exit progress one run of equal
// steps (so it stays below 1), the gain ramp too (or no ramp), one stutter
// segment, and every read before the last sample and short of the stutter's
// gate. Those decisions, and the positions, come out as frame by frame; the
// Doppler factors, cut-offs and gains are the same values, and the filter's
// coefficients within a few units in the last place. Returns the next frame
// to render (`start` when the chunk path has to take the next frames).
int SampleVoice::renderExitStretch (const Source& src, RateCache& rates, int start, int end) noexcept
{
    constexpr double ln2 = 0.6931471805599453;
    // At most 512 frames: the stretch's chains of Doppler factors and filter
    // coefficients start again from exact values at least that often.
    const int maxFrames = std::min (512, end - start) & ~3;

    if (maxFrames < 4)
        return start;

    const double exitSamples = static_cast<double> (exitDuration) * sampleRate;
    if (! (exitSamples > 0.0))
        return start;

    double delta = 0.0;
    int n = VoiceRendering::arithmeticSteps (exitProgress, 1.0 / exitSamples, false, maxFrames, delta);
    if (n < 4 || ! (delta > 0.0))
        return start;

    // Frame k's exit progress: first + k * delta, exact.
    const double first = static_cast<double> (exitProgress) + delta;
    auto progressAt = [first, delta] (int k) { return static_cast<float> (first + k * delta); };

    if (exitModes.stutter)
    {
        // The frames whose segment is the current one (it only grows with the progress).
        auto segmentAt = [&] (int k) { return juce::jlimit (0, 4, static_cast<int> (progressAt (k) * 5.0f)); };

        if (segmentAt (0) != stutterSegment)
            return start;

        n = framesWhile (n, [&] (int k) { return segmentAt (k) == stutterSegment; });
    }

    // The gain: the ramp's values in a run, or its target.
    double gainFirst = gain.getTargetValue(), gainDelta = 0.0;
    const bool ramping = gain.isSmoothing();

    if (ramping)
    {
        const int plain = std::min (n, gain.stepsLeft() - 1);
        const double v = gain.getCurrentValue();
        const int run = gain.equalSteps (plain, gainDelta);

        if (run < 4)
            return start;

        n = std::min (n, run);
        gainFirst = v + gainDelta;
    }

    const float rate = computeRate (rates, glideProgress);

    if (! (position >= 0.0 && rate > 0.0f))
        return start;

    const double dopplerLog2 = log2OfBase (dopplerBase);
    auto& steps = exitStepMemo;

    if (steps.delta != delta || steps.dopplerBase != dopplerBase)
    {
        steps.delta = delta;
        steps.dopplerBase = dopplerBase;
        steps.dopplerStep = VoiceRendering::exponential (delta * dopplerLog2 * ln2);
        steps.cutoffStep = VoiceRendering::exponential (delta * log2OfOnePercent * ln2);
        steps.cutoffStep4MinusOne = std::expm1 (4.0 * delta * log2OfOnePercent * ln2);
    }

    const double dopplerFirst = exitModes.dopplerDrop ? VoiceRendering::exponential (first * dopplerLog2 * ln2) : 1.0;
    const double dopplerStep = exitModes.dopplerDrop ? steps.dopplerStep : 1.0;

    // Every frame's read lies before the last sample and short of the
    // stutter's gate (position - stutterStart >= stutterLength, an exact
    // difference): frame k reads at most k times the largest rate further
    // on, and the bound keeps a frame's distance from both, so that its
    // rounding cannot matter. (The chunk path takes the frames at either.)
    const double largestFactor = dopplerStep <= 1.0 ? dopplerFirst : VoiceRendering::exponential ((first + (n - 1) * delta) * dopplerLog2 * ln2);
    const double largestRate = rate * largestFactor * (1.0 + 1.0e-6);
    double limit = src.length - 1.0;
    if (exitModes.stutter)
        limit = std::min (limit, stutterStart + stutterLength);
    const double before = (limit - position) / largestRate - 1.0;
    n = static_cast<int> (std::min (static_cast<double> (n), before > 0.0 ? VoiceRendering::floorOf (std::min (before, 1.0e9)) : 0.0));
    n &= ~3;

    if (n < 4)
        return start;

    VoiceRendering::ExitStretch s;
    s.position = position;
    s.rate = rate;
    s.dopplerFirst = dopplerFirst;
    s.dopplerStep = dopplerStep;
    s.gainFirst = gainFirst;
    s.gainDelta = gainDelta;
    s.filter = exitModes.filterSweep;
    s.cutoffFirst = 0.0;
    s.cutoffStep = 1.0;
    s.cutoffStep4MinusOne = 0.0;

    if (s.filter)
    {
        s.cutoffFirst = -2.0 * pi / sampleRate * 20000.0 * VoiceRendering::exponential (first * log2OfOnePercent * ln2);
        s.cutoffStep = steps.cutoffStep;
        s.cutoffStep4MinusOne = steps.cutoffStep4MinusOne;
    }

    s.filterState = filterState;

    VoiceRendering::mixExit (src.ch, start, n, s);

    // The voice's values after the last frame mixed.
    const double last = first + (n - 1) * delta;
    position = s.position;
    exitProgress = static_cast<float> (last);

    if (ramping)
        gain.advance (static_cast<float> (gainFirst + (n - 1) * gainDelta), n);

    if (exitModes.dopplerDrop)
        dopplerFactor = static_cast<float> (VoiceRendering::exponential (last * dopplerLog2 * ln2));

    if (s.filter)
    {
        filterCutoff = 20000.0f * static_cast<float> (VoiceRendering::exponential (last * log2OfOnePercent * ln2));
        filterCoeff = VoiceRendering::expToFloat (filterCutoff * (-2.0 * pi / sampleRate));
    }

    return start + n;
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
        displayActive.store (active, std::memory_order_release);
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
