#pragma once

#include "engine/SampleData.h"

#include <functional>
#include <memory>
#include <vector>

// In-memory samples for engine tests: no files involved.
namespace TestSamples
{
// A sample of `length` frames whose channel c, frame i holds value (c, i).
inline std::shared_ptr<SampleData> make (const char* name, int numChannels, int length, double sampleRate,
                                         std::vector<int> pitchClasses,
                                         const std::function<float (int, int)>& value)
{
    auto s = std::make_shared<SampleData>();
    s->name = name;
    s->pitchClasses = std::move (pitchClasses);
    s->audio = std::make_unique<juce::AudioBuffer<float>> (numChannels, length);
    s->sampleRate = sampleRate;
    s->numChannels = numChannels;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            s->audio->setSample (c, i, value (c, i));

    return s;
}

// A sample of pseudo-random values in -1..1, different per channel and seed.
inline std::shared_ptr<SampleData> makeNoise (const char* name, int numChannels, int length, double sampleRate = 48000.0,
                                              std::vector<int> pitchClasses = {}, int seed = 1)
{
    juce::Random random (seed);
    return make (name, numChannels, length, sampleRate, std::move (pitchClasses),
                 [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}
}
