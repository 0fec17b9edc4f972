#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

// The LV2 gives every parameter a control input port of its own, which every
// LV2 host reads, shows, automates and saves (JUCE's LV2 wrapper alone
// declares them as patch properties, which Ardour, for one, neither reads
// back nor saves). plugin/Lv2ControlPorts.cpp adds the ports around JUCE's
// wrapper; tools/kovra_lv2_metadata.cpp declares them in the bundle.
namespace KovraLv2
{
// JUCE's wrapper numbers its ports: the audio inputs, the audio outputs, then
// the atom input, atom output, latency, free-wheeling and enabled ports. The
// parameters' control ports follow, one per parameter in the processor's
// order, so this is the port of parameter 0.
inline uint32_t firstParameterPort (const juce::AudioProcessor& processor)
{
    return (uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels()) + 5u;
}

// The port's value in the parameter's own units, as the host shows it.
inline float plainValue (const juce::AudioProcessorParameter& parameter)
{
    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
        return ranged->convertFrom0to1 (ranged->getValue());

    return parameter.getValue();
}

// A port's value (in the parameter's own units) as the parameter's 0 to 1 value.
inline float normalisedValue (const juce::AudioProcessorParameter& parameter, float plain)
{
    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
        return ranged->convertTo0to1 (plain);

    return juce::jlimit (0.0f, 1.0f, plain);
}
}

// The processor that createPluginFilter last made on the calling thread (and
// forgets it): the LV2 wrapper reads it right after JUCE's wrapper has made
// an instance.
juce::AudioProcessor* takeProcessorCreatedOnThisThread();
