/*
 * Builds the processor's host parameters from short tables of Definitions, each recording a kind,
 * ID, name, range and default, plus an interval, skew, label or choice list where the kind uses
 * them. Helper makers fill in a Definition, and add turns each one into the matching JUCE
 * parameter and appends it. addFamily stamps one FamilyKey shape per index with a generated ID and
 * name, and addPlaySwitches makes the per-index bool switches. The order of the calls in
 * createParameterLayout is the processor's parameter order, which also sets the LV2 control port
 * numbers, so inserting or reordering a call shifts every later parameter.
 */
#include "plugin/PluginProcessor.h"

#include "plugin/ParameterIDs.h"
#include "ui/ScaleUtils.h"

#include <initializer_list>

// The 146 host parameters, in the order of the processor's parameter list.
// Each family is one table; the per-emitter and per-pad families are built
// index-major (every key of emitter 0, then every key of emitter 1, ...).

namespace
{
    // Selects which JUCE parameter class add constructs for a Definition.
    enum class Kind { Float, Int, Bool, Choice };

    // Int and Bool kinds keep their range and default as floats, which add casts back. Interval,
    // skew and label are read only for Float, and choices only for Choice.
    struct Definition
    {
        Kind kind = Kind::Float;
        juce::String id;
        juce::String name;
        float minimum = 0.0f;
        float maximum = 1.0f;
        float defaultValue = 0.0f;
        float interval = 0.0f;
        float skew = 1.0f;
        juce::StringArray choices;
        juce::String label;
    };

    // Fields not set here keep their defaults: interval 0 gives a continuous range and skew 1 a
    // linear one.
    Definition makeDefinition (Kind kind, juce::String id, juce::String name, float minimum, float maximum, float defaultValue)
    {
        Definition definition;
        definition.kind = kind;
        definition.id = std::move (id);
        definition.name = std::move (name);
        definition.minimum = minimum;
        definition.maximum = maximum;
        definition.defaultValue = defaultValue;
        return definition;
    }

    // The trailing arguments go straight into NormalisableRange. For example, exit_duration's 1.0
    // interval and 0.5 skew give whole-millisecond steps, with more of the knob's travel spent on
    // short durations.
    Definition floatParam (juce::String id, juce::String name, float minimum, float maximum, float defaultValue,
                     float interval = 0.0f, float skew = 1.0f, juce::String label = {})
    {
        auto definition = makeDefinition (Kind::Float, std::move (id), std::move (name), minimum, maximum, defaultValue);
        definition.interval = interval;
        definition.skew = skew;
        definition.label = std::move (label);
        return definition;
    }

    // Whole numbers this small are exact as floats, so the cast back in add recovers them
    // unchanged.
    Definition intParam (juce::String id, juce::String name, int minimum, int maximum, int defaultValue)
    {
        return makeDefinition (Kind::Int, std::move (id), std::move (name), (float) minimum, (float) maximum, (float) defaultValue);
    }

    Definition boolParam (juce::String id, juce::String name, bool defaultValue)
    {
        // The default is stored as 1 or 0, and add reads it back with a 0.5 threshold.
        return makeDefinition (Kind::Bool, std::move (id), std::move (name), 0.0f, 1.0f, defaultValue ? 1.0f : 0.0f);
    }

    Definition choiceParam (juce::String id, juce::String name, juce::StringArray choices, int defaultIndex)
    {
        // The range runs over choice indices. For example, the four rhythms give 0 to 3, and the
        // default is an index, not a text.
        auto definition = makeDefinition (Kind::Choice, std::move (id), std::move (name), 0.0f, (float) (choices.size() - 1), (float) defaultIndex);
        definition.choices = std::move (choices);
        return definition;
    }

    // "Off", then every MIDI note as name, octave (note 60 is C3) and number:
    // "C-2 (0)" ... "C3 (60)" ... "G8 (127)".
    juce::StringArray midiNoteChoices()
    {
        // Index 0 is "Off", so note n sits at index n + 1 and the list holds 129 entries; the
        // routing subtracts 1 to get the note back.
        juce::StringArray texts { "Off" };

        // Octave is note / 12 - 2. For example, note 127 gives 127 / 12 = 10, then 10 - 2 = 8,
        // with name index 127 % 12 = 7.
        for (int note = 0; note < 128; ++note)
            texts.add (juce::String (NOTE_NAMES[note % 12]) + juce::String (note / 12 - 2)
                       + " (" + juce::String (note) + ")");

        return texts;
    }

    // One key of a per-emitter or per-pad family: the ID's key, the display
    // name's suffix, and the parameter with the ID and name still to fill in.
    struct FamilyKey
    {
        // Appended after idPrefix + index + "_".
        const char* key;
        const char* nameSuffix;
        // Its id and name are left empty; addFamily overwrites them on a copy for each index.
        Definition shape;
    };

    using Layout = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

    // Every parameter gets version hint 1 in its ParameterID.
    void add (Layout& layout, const Definition& definition)
    {
        const juce::ParameterID id { definition.id, 1 };

        switch (definition.kind)
        {
            case Kind::Float:
                layout.push_back (std::make_unique<juce::AudioParameterFloat> (
                    id, definition.name,
                    juce::NormalisableRange<float> (definition.minimum, definition.maximum, definition.interval, definition.skew),
                    definition.defaultValue,
                    juce::AudioParameterFloatAttributes().withLabel (definition.label)));
                break;

            case Kind::Int:
                layout.push_back (std::make_unique<juce::AudioParameterInt> (
                    id, definition.name, (int) definition.minimum, (int) definition.maximum, (int) definition.defaultValue));
                break;

            case Kind::Bool:
                // Any default above 0.5 starts the switch on.
                layout.push_back (std::make_unique<juce::AudioParameterBool> (id, definition.name, definition.defaultValue > 0.5f));
                break;

            case Kind::Choice:
                layout.push_back (std::make_unique<juce::AudioParameterChoice> (
                    id, definition.name, definition.choices, (int) definition.defaultValue));
                break;
        }
    }

    // Appends in the list's order, which becomes the host's order.
    void add (Layout& layout, std::initializer_list<Definition> definitions)
    {
        for (const auto& definition : definitions)
            add (layout, definition);
    }

    // Every key for index 0, then every key for index 1, and so on. The ID is
    // idPrefix + index + "_" + key, the name namePrefix + (index + 1) + suffix.
    void addFamily (Layout& layout, int count, const char* idPrefix, const char* namePrefix,
                    std::initializer_list<FamilyKey> keys)
    {
        // Index-major: with seven emitter keys, emitter 1's volume is entry 7 of that family,
        // counting from 0.
        for (int index = 0; index < count; ++index)
        {
            for (const auto& key : keys)
            {
                // A copy, so the shared key list keeps its empty ID and name for the next index.
                auto definition = key.shape;
                // For example, the pad family's prefix has no underscore, giving
                // "looper_pad3_volume", the shape that KovraParameterIDs::padSetting also builds.
                definition.id = idPrefix + juce::String (index) + "_" + key.key;
                // Display names count from 1: index 0 becomes "Emitter 1 Volume".
                definition.name = namePrefix + juce::String (index + 1) + key.nameSuffix;
                add (layout, definition);
            }
        }
    }

    // One play switch per index: the ID from makeId, the name
    // namePrefix + (index + 1) + " Playing".
    template <typename MakeId>
    void addPlaySwitches (Layout& layout, int count, MakeId makeId, const char* namePrefix)
    {
        // makeId is padPlaying or emitterPlaying, so these IDs match what the routing parses, for
        // example "looper_pad_0_playing".
        for (int index = 0; index < count; ++index)
            add (layout, boolParam (makeId (index), namePrefix + juce::String (index + 1) + " Playing", false));
    }
}

// Group sizes are 8 globals, 8 × 7 emitter settings, 2 looper globals, 12 × 4 pad settings, 9
// sequencer, exit and glide entries, 12 + 1 pad switches, then 8 + 2 emitter and sequencer
// switches.
juce::AudioProcessorValueTreeState::ParameterLayout KOVRAAudioProcessor::createParameterLayout()
{
    using namespace KovraParameterIDs;

    const juce::StringArray sampleOrders { "Random", "Alphanumeric" };
    const juce::StringArray rhythms { "1/8", "1/4", "1/2", "1" };
    const juce::StringArray repeatModes { "One", "All" };
    const juce::StringArray noteSources { "Scale", "Chord" };
    const juce::StringArray glideCurves { "Linear", "Exponential", "Logarithmic", "Stepped (Chromatic)",
                                          "Stepped (Scale)", "S-Curve", "Velmora" };

    Layout layout;

    // The two "(Legacy)" entries remain in the list, so their slots and IDs stay where saved
    // projects expect them.
    add (layout, {
        floatParam  ("masterVolume",         "Master Volume",                 0.0f, 1.0f, 0.8f),
        intParam    ("globalTranspose",      "Global Transpose",              -8, 8, 0),
        boolParam   ("syncToCorvisle",       "Sync to Corvisle",              true),
        boolParam   ("gracefulStop",         "Allow Playing Audio to Finish", true),
        floatParam  ("emitter_rhythmKnob",   "Emitter Rhythm",                0.0f, 1.0f, 0.0f),
        floatParam  ("emitter_humanize",     "Emitter Global Humanize",       0.0f, 100.0f, 0.0f),
        intParam    ("emitter_maxParticles", "Max Particles (Legacy)",        1, 64, 8),
        choiceParam ("emitter_mode",         "Emitter Mode (Legacy)",         sampleOrders, 0),
    });

    // The mode default of 1 is "Alphanumeric" here, while the global emitter_mode defaults to 0,
    // "Random".
    addFamily (layout, numEmitters, "emitter_", "Emitter ", {
        { "volume",       " Volume",        floatParam  ({}, {}, 0.0f, 1.0f, 0.7f) },
        { "humanize",     " Humanize",      floatParam  ({}, {}, 0.0f, 100.0f, 0.0f) },
        { "maxParticles", " Max Particles", intParam    ({}, {}, 1, 64, 8) },
        { "mode",         " Mode",          choiceParam ({}, {}, sampleOrders, 1) },
        { "rhythm",       " Rhythm",        choiceParam ({}, {}, rhythms, 0) },
        { "glide",        " Glide",         floatParam  ({}, {}, 0.0f, 5000.0f, 1000.0f) },
        { "midiNote",     " MIDI Note",     choiceParam ({}, {}, midiNoteChoices(), 0) },
    });

    add (layout, {
        floatParam ("looper_masterVolume", "Looper Volume", 0.0f, 1.0f, 0.8f),
        floatParam ("looper_glide",        "Looper Glide",  0.0f, 2000.0f, 50.0f),
    });

    // Uses padSetting's ID shape; the routing tests the "looper_pad_" play-switch shape before
    // this prefix, since both begin with "looper_pad".
    addFamily (layout, numPads, "looper_pad", "Pad ", {
        { "volume",     " Volume",      floatParam  ({}, {}, 0.0f, 1.0f, 0.7f) },
        { "repeatMode", " Repeat",      choiceParam ({}, {}, repeatModes, 0) },
        { "noteSource", " Note Source", choiceParam ({}, {}, noteSources, 1) },
        { "portamento", " Portamento",  floatParam  ({}, {}, 0.0f, 2000.0f, 100.0f) },
    });

    // exit_duration and fade_in are in milliseconds; the routing divides them by 1000 before the
    // engines get seconds.
    add (layout, {
        floatParam  ("seq_volume",     "Sequencer Volume",      0.0f, 1.0f, 0.8f),
        floatParam  ("seq_portamento", "Sequencer Portamento",  0.0f, 2000.0f, 50.0f),
        boolParam   ("seq_midiOutput", "MIDI Output",           false),
        boolParam   ("exit_stutter",   "Exit: Stutter Decay",   false),
        boolParam   ("exit_filter",    "Exit: Filter Sweep",    false),
        boolParam   ("exit_doppler",   "Exit: Doppler Drop",    false),
        floatParam  ("exit_duration",  "Exit Duration",         50.0f, 2000.0f, 500.0f, 1.0f, 0.5f, "ms"),
        floatParam  ("fade_in",        "Sample Fade-In",        0.0f, 200.0f, 5.0f, 1.0f, 1.0f, "ms"),
        choiceParam ("glide_type",     "Glide Curve Type",      glideCurves, 5),
    });

    // The switches come after every setting, with each "all" switch directly after its family.
    addPlaySwitches (layout, numPads, padPlaying, "Looper Pad ");
    add (layout, boolParam ("looper_allPlaying", "All Loopers Playing", false));

    addPlaySwitches (layout, numEmitters, emitterPlaying, "Emitter ");
    add (layout, {
        boolParam ("emitter_allPlaying", "All Emitters Playing", false),
        boolParam ("sequencer_playing",  "Sequencer Playing",    false),
    });

    // Hands every parameter to the layout in list order.
    return { layout.begin(), layout.end() };
}
