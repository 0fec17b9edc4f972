// The plain per-sample algorithm of SampleVoice, in double precision where
// the voice's own steps are, written from the description of the voice's
// steps (pitch, glide, gain, state, end of sample, interpolation, advance):
// the reference that tests/engine/SampleVoiceReferenceTest.cpp holds the
// voice's run-at-a-time rendering to.
#include "tests/support/VoiceTestAccess.h"

#include "engine/SampleReleaseQueue.h"

#include <algorithm>
#include <cmath>

// Adds one output frame per pass to out without clearing it, while advancing the voice's glide,
// gain, state and position; once the voice ends, the remaining frames are left as they were.
void VoiceTestAccess::referenceProcessBlock (SampleVoice& v, juce::AudioBuffer<float>& out)
{
    if (! v.active || v.sample == nullptr || v.sample->audio == nullptr || out.getNumSamples() == 0)
        return;

    const auto& x = *v.sample->audio;
    const int L = x.getNumSamples();
    const int C = x.getNumChannels();
    const int K = out.getNumChannels();
    // Only channels present in both the sample and the output are rendered here; a mono sample
    // into a stereo or wider output also feeds channel 1 below.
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
        // Semitones become a rate: g = 12 gives 2 and g = -12 gives 0.5, and stepped glides round
        // g first, so 3.4 plays as 3; a file at 44100 played at 48000 then scales by 0.91875.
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
            // A release ends once the gain stops smoothing, so the frame whose gain was just taken
            // is not written.
            if (! v.gain.isSmoothing())
                return end();
        }
        else if (exiting)
        {
            // Exit progress reaches 1 after about exitDuration * sampleRate frames, e.g. 24000 for
            // 0.5 at 48000, and the voice ends before writing that frame.
            v.exitProgress = static_cast<float> (v.exitProgress + 1.0 / (static_cast<double> (v.exitDuration) * v.sampleRate));
            if (v.exitProgress >= 1.0f)
                return end();

            if (v.exitModes.dopplerDrop)
            {
                v.dopplerFactor = std::pow (v.dopplerBase, v.exitProgress);
                // Only this frame's local rate is scaled; the factor is recomputed from
                // exitProgress each frame rather than compounded.
                r *= v.dopplerFactor;
            }
            if (v.exitModes.stutter)
            {
                // Fifths of exit progress pick segments 0 to 4 of shrinking length, e.g. 0.45
                // gives segment 2, 0.025 s or 1200 frames at 48000; each new segment starts at the
                // current position and jumps back to it once that length has played.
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
                // The cutoff falls from 20000 at progress 0 through 2000 at 0.5 to 200 at 1, and
                // the one-pole coefficient follows from it.
                v.filterCutoff = 20000.0f * std::pow (0.01f, v.exitProgress);
                v.filterCoeff = static_cast<float> (std::exp (-2.0 * juce::MathConstants<double>::pi * v.filterCutoff / v.sampleRate));
            }
        }

        // 5. end of sample
        if (L == 0)
            return end();
        int j = static_cast<int> (v.position);
        // The last frame has no next frame to blend with, so a voice that neither loops nor exits
        // ends here; otherwise position wraps into the sample, e.g. L = 1000 and 1000.3 give 0.3.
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
        // Channel 1's mono copy repeats channel 0's blend but filters through the second state
        // slot, so it keeps its own filter history.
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
