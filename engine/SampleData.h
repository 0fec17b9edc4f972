#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// One loaded sample. Immutable once it is in the library: voices share it
// through std::shared_ptr<const SampleData> and read it without locks.
struct SampleData
{
    juce::String name;                               // file name without extension; the library key
    juce::String folder;                             // folder key it was loaded under
    std::vector<int> pitchClasses;                   // empty = no pitch information
    std::unique_ptr<juce::AudioBuffer<float>> audio; // whole file: channels x length
    double sampleRate = 44100.0;                     // the file's rate
    int numChannels = 2;                             // the file's channel count
    std::vector<float> waveform;                     // 200 peaks, empty for a file of length 0
};

using SamplePtr = std::shared_ptr<const SampleData>;
