#pragma once

#include <juce_core/juce_core.h>

// The ID shapes of the per-emitter and per-pad host parameters (the table in
// plugin/Parameters.cpp builds its family IDs with them). They are part of saved
// projects and differ in shape: a pad's settings have no underscore before the
// index ("looper_pad0_volume"), its play switch has one ("looper_pad_0_playing").
namespace KovraParameterIDs
{
constexpr int numEmitters = 8;
constexpr int numPads = 12;

// "emitter_" + index + "_" + key, e.g. emitter_0_volume, emitter_3_playing.
inline juce::String emitter (int index, const char* key) { return "emitter_" + juce::String (index) + "_" + key; }

// "looper_pad" + index + "_" + key, e.g. looper_pad0_volume.
inline juce::String padSetting (int index, const char* key) { return "looper_pad" + juce::String (index) + "_" + key; }

// "looper_pad_" + index + "_playing", e.g. looper_pad_0_playing.
inline juce::String padPlaying (int index) { return "looper_pad_" + juce::String (index) + "_playing"; }

inline juce::String emitterPlaying (int index) { return emitter (index, "playing"); }
}
