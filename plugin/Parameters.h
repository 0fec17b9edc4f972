#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/ParameterIDs.h"
#include "plugin/ParameterRouting.h"

#include <memory>

// The host parameters: one enum and one row per parameter, in the order of the
// processor's parameter list. A row holds everything known about its
// parameter (ID, name, range, default, choices, and the routing rule a change
// of it runs), so the layout, the listener, the routing's value cells and the
// editor's combo boxes all read the same place. The rows themselves are written
// out in Parameters.cpp.
namespace KovraParameters
{
using KovraParameterIDs::numEmitters;
using KovraParameterIDs::numPads;

// The keys of the per-emitter and per-pad families, in the order their
// parameters appear for each index. An emitter's keys are the routing's.
using EmitterSetting = ParameterRouting::EmitterKey;
enum class PadSetting : int
{
    volume,
    repeatMode,
    noteSource,
    portamento,
    count
};

constexpr int numEmitterSettings = (int) EmitterSetting::other;
constexpr int numPadSettings = (int) PadSetting::count;

// The index of a parameter in the processor's parameter list. The
// families are laid out index-major (every key of emitter 0, then every
// key of emitter 1, ...); reach their members through the functions below.
enum Param : int
{
    masterVolume,
    globalTranspose,
    syncToCorvisle,
    gracefulStop,
    emitterRhythmKnob,
    legacyEmitterHumanize,
    legacyEmitterMaxParticles,
    legacyEmitterMode,
    firstEmitterSetting,
    looperMasterVolume = firstEmitterSetting + numEmitters * numEmitterSettings,
    looperGlide,
    firstPadSetting,
    sequencerVolume = firstPadSetting + numPads * numPadSettings,
    sequencerPortamento,
    sequencerMidiOutput,
    exitStutter,
    exitFilter,
    exitDoppler,
    exitDuration,
    fadeIn,
    glideType,
    firstPadPlaying,
    allPadsPlaying = firstPadPlaying + numPads,
    firstEmitterPlaying,
    allEmittersPlaying = firstEmitterPlaying + numEmitters,
    sequencerPlaying,
    count
};

static_assert (count == 146, "the number of host parameters is part of saved projects and LV2 port lists");

constexpr Param emitterSetting (int emitter, EmitterSetting key) noexcept
{
    return Param (firstEmitterSetting + emitter * numEmitterSettings + (int) key);
}

constexpr Param padSetting (int pad, PadSetting key) noexcept
{
    return Param (firstPadSetting + pad * numPadSettings + (int) key);
}

constexpr Param padPlaying (int pad) noexcept { return Param (firstPadPlaying + pad); }
constexpr Param emitterPlaying (int emitter) noexcept { return Param (firstEmitterPlaying + emitter); }

enum class Kind : uint8_t
{
    Float,
    Int,
    Bool,
    Choice
};

struct Row
{
    Kind kind = Kind::Float;
    juce::String id;
    juce::String name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float interval = 0.0f;
    float skew = 1.0f;
    juce::String label;
    juce::StringArray choices;

    // What a narrow editor box shows for each choice; the choices
    // themselves where no shorter text is given.
    juce::StringArray shortChoices;

    // What a change does; Rule::none for a parameter the routing does not
    // listen to (its value is read where it is needed).
    ParameterRouting::Route route;

    bool isRouted() const noexcept { return route.rule != ParameterRouting::Rule::none; }
};

// The number of rows whose route is not Rule::none.
constexpr int numRouted = 118;

// Every row, indexed by Param. Built once, on first use; any thread after that.
const Row& row (int index) noexcept;

// The ID of a parameter, as the tree and the host know it.
inline const juce::String& idOf (Param parameter) noexcept { return row (parameter).id; }

// The row index of an ID, -1 when no parameter has it. Any thread; neither
// allocates nor waits (one hash of the ID's bytes, then a comparison).
int find (const juce::String& parameterID) noexcept;

// The parameter a row describes, with version hint 1.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Row& row);

// Every parameter, in the order of the table.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();
}
