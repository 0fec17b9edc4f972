#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The routing rules: what a change of a parameter does. Each row of
// KovraParameters (plugin/Parameters.h) names its rule as a Route, and the
// listener runs the rule of the changed parameter's row.
//
// routeFor() reads the rule from an ID's text alone, without building any
// string (any thread, the audio thread included): the rules are tried in
// this order and the first that matches decides; the comparisons are exact
// and case-sensitive. For every row with a rule, its Route is the one its ID
// reads.
namespace ParameterRouting
{
enum class Rule : uint8_t
{
    none,                // no rule: the change does nothing
    syncToCorvisle,      // "syncToCorvisle"
    gracefulStop,        // "gracefulStop"
    masterVolume,        // "masterVolume"
    globalTranspose,     // "globalTranspose"
    rhythmKnob,          // "emitter_rhythmKnob"
    looperGlide,         // "looper_glide"
    sequencerVolume,     // "seq_volume"
    sequencerPortamento, // "seq_portamento"
    looperMasterVolume,  // "looper_masterVolume"
    padPlaying,          // "looper_pad_" <n> "_playing"
    allPadsPlaying,      // "looper_allPlaying"
    emitterPlaying,      // "emitter_" <n> "_playing"
    allEmittersPlaying,  // "emitter_allPlaying"
    padSetting,          // "looper_pad" <n> "_" <key>
    emitterSetting,      // "emitter_" <n> "_" <key>
    exitMode,            // "exit_..."
    fadeIn,              // "fade_in"
    glideType,           // "glide_type"
    sequencerPlaying     // "sequencer_playing"
};

enum class PadKey : uint8_t
{
    other,
    volume,
    noteSource
};

// The keys of an emitter's own parameters, in the order they stand for each
// emitter in the parameter list (KovraParameters::EmitterSetting is this
// list); `other` for an ID that names none of them.
enum class EmitterKey : uint8_t
{
    volume,
    humanize,
    maxParticles,
    mode,
    rhythm,
    glide,
    midiNote,
    other
};

// The rule and, for the indexed rules, the index as written in the ID and
// the key of a setting. The index is the ID's leading decimal number at
// that place (an optional minus sign, then digits; no digits read as 0),
// not yet checked against the number of pads or emitters; an emitter
// setting whose text after "emitter_" does not start with a digit has
// index -1 and is handled by doing nothing.
struct Route
{
    Rule rule = Rule::none;
    int index = -1;
    PadKey padKey = PadKey::other;
    EmitterKey emitterKey = EmitterKey::other;
};

// Any thread; never allocates.
Route routeFor (const juce::String& parameterID) noexcept;

// The key of a per-emitter setting ("volume", "humanize", "maxParticles",
// "mode", "rhythm", "glide", "midiNote"); `other` for anything else.
EmitterKey emitterKeyFor (const juce::String& key) noexcept;
}
