#pragma once

// The tests' door to a SampleVoice's private state (it is the voice's friend):
// fixtures that need a state no operation leads to (a voice shown as
// exiting, a glide at a given progress, two equal start orders), and the
// per-frame reference algorithm that the run-at-a-time rendering is checked
// against. Engines go through the voice's operations.
#include "engine/SampleVoice.h"

struct VoiceTestAccess
{
    static SamplePtr& sample (SampleVoice& v) noexcept { return v.sample; }
    static bool& active (SampleVoice& v) noexcept { return v.active; }
    static bool& loop (SampleVoice& v) noexcept { return v.loop; }
    static int& ownerId (SampleVoice& v) noexcept { return v.ownerId; }
    static uint64_t& startOrder (SampleVoice& v) noexcept { return v.startOrder; }
    static double& position (SampleVoice& v) noexcept { return v.position; }
    static int& transposition (SampleVoice& v) noexcept { return v.transposition; }
    static double& sampleRate (SampleVoice& v) noexcept { return v.sampleRate; }
    static int& glideType (SampleVoice& v) noexcept { return v.glideType; }
    static float& glideTime (SampleVoice& v) noexcept { return v.glideTime; }
    static double& glideFrom (SampleVoice& v) noexcept { return v.glideFrom; }
    static double& glideTo (SampleVoice& v) noexcept { return v.glideTo; }
    static double& glideProgress (SampleVoice& v) noexcept { return v.glideProgress; }
    static double& glideIncrement (SampleVoice& v) noexcept { return v.glideIncrement; }
    static std::vector<int>& scalePitchClasses (SampleVoice& v) noexcept { return v.scalePitchClasses; }
    static GainRamp& gain (SampleVoice& v) noexcept { return v.gain; }
    static float& targetGain (SampleVoice& v) noexcept { return v.targetGain; }
    static int& state (SampleVoice& v) noexcept { return v.state; }
    static float& fadeTime (SampleVoice& v) noexcept { return v.fadeTime; }
    static ExitModes& exitModes (SampleVoice& v) noexcept { return v.exitModes; }
    static float& exitDuration (SampleVoice& v) noexcept { return v.exitDuration; }
    static float& exitProgress (SampleVoice& v) noexcept { return v.exitProgress; }
    static int& stutterSegment (SampleVoice& v) noexcept { return v.stutterSegment; }
    static double& stutterStart (SampleVoice& v) noexcept { return v.stutterStart; }
    static double& stutterLength (SampleVoice& v) noexcept { return v.stutterLength; }
    static float& filterCoeff (SampleVoice& v) noexcept { return v.filterCoeff; }
    static float* filterState (SampleVoice& v) noexcept { return v.filterState; }
    static const float* filterState (const SampleVoice& v) noexcept { return v.filterState; }
    static float& filterCutoff (SampleVoice& v) noexcept { return v.filterCutoff; }
    static float& dopplerFactor (SampleVoice& v) noexcept { return v.dopplerFactor; }
    static float& dopplerBase (SampleVoice& v) noexcept { return v.dopplerBase; }

    // The voice's per-frame algorithm, sample by sample in the plainest form,
    // on the voice's own state (tests/support/voice/VoiceReference.cpp).
    static void referenceProcessBlock (SampleVoice& v, juce::AudioBuffer<float>& out);
};
