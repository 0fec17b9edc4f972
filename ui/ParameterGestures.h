#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A change that the window makes to a parameter on the user's behalf, told to
// the host as one gesture, so that automation records it as a single edit.
namespace ParameterGestures
{
inline void set (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

// Switches an on/off parameter to the other state.
inline void toggle (juce::AudioProcessorParameter& parameter)
{
    set (parameter, parameter.getValue() > 0.5f ? 0.0f : 1.0f);
}
}
