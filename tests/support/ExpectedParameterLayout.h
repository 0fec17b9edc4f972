/*
 * Spells out, one row at a time, the parameter layout the plug-in is expected to have, and gives
 * the 0..1 value a host would see for any plain value in it. Four small helpers, one for each
 * Type, fill an Expected with the range rules of that type. expectedLayout appends rows in a fixed
 * order, and loops expand the per-emitter and per-pad groups, so the vector's order is the
 * expected parameter order. normalised and normalisedDefault turn a row and a plain value into the
 * host-side number.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The plug-in's 146 host parameters written out row by row, independently of
// the code's own tables: what the layout tests and the host test compare with.
namespace KovraTest
{
// The type decides which rule normalised applies: only Float rows use interval and skew.
enum class Type
{
    Float,
    Int,
    Bool,
    Choice
};

// One expected parameter: ID, display name, type, range (with interval and
// skew for floats), default (plain value; an index for choices), label.
struct Expected
{
    juce::String id;
    juce::String name;
    Type type;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    float interval = 0.0f, skew = 1.0f;
    juce::StringArray choices;
    juce::String label;
};

// Interval 0 means continuous and skew 1 means linear unless given; exit_duration, for example,
// passes interval 1 and skew 0.5.
inline Expected flt (juce::String id, juce::String name, float lo, float hi, float def, float interval = 0.0f, float skew = 1.0f, juce::String label = {})
{
    return { id, name, Type::Float, lo, hi, def, interval, skew, {}, label };
}
// Integer bounds and default are stored as floats with a step of 1; globalTranspose, for example,
// becomes -8..8 with default 0.
inline Expected integer (juce::String id, juce::String name, int lo, int hi, int def) { return { id, name, Type::Int, (float) lo, (float) hi, (float) def, 1.0f, 1.0f, {}, {} }; }
inline Expected boolean (juce::String id, juce::String name, bool def) { return { id, name, Type::Bool, 0.0f, 1.0f, def ? 1.0f : 0.0f, 1.0f, 1.0f, {}, {} }; }
inline Expected choice (juce::String id, juce::String name, juce::StringArray texts, int def)
{
    // The maximum is the last index, so two texts give 0..1 and the 129 MIDI-note texts give
    // 0..128; the default is an index, not a text.
    return { id, name, Type::Choice, 0.0f, (float) (texts.size() - 1), (float) def, 1.0f, 1.0f, texts, {} };
}

// "Off" comes first, so index 0 is Off and index k+1 is MIDI note k, which makes 129 texts in all.
inline juce::StringArray midiNoteTexts()
{
    juce::StringArray texts { "Off" };
    const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int k = 0; k < 128; ++k)
        texts.add (juce::String (names[k % 12]) + juce::String (k / 12 - 2) + " (" + juce::String (k) + ")");
    return texts;
}

// The whole layout written out row by row, independently of the code's tables.
inline std::vector<Expected> expectedLayout()
{
    // One list serves both modes: the legacy mode defaults to index 0 (Random), and each emitter's
    // mode defaults to index 1 (Alphanumeric).
    const juce::StringArray orders { "Random", "Alphanumeric" };
    std::vector<Expected> rows {
        flt ("masterVolume", "Master Volume", 0, 1, 0.8f),
        integer ("globalTranspose", "Global Transpose", -8, 8, 0),
        boolean ("syncToCorvisle", "Sync to Corvisle", true),
        boolean ("gracefulStop", "Allow Playing Audio to Finish", true),
        flt ("emitter_rhythmKnob", "Emitter Rhythm", 0, 1, 0),
        flt ("emitter_humanize", "Emitter Global Humanize", 0, 100, 0),
        integer ("emitter_maxParticles", "Max Particles (Legacy)", 1, 64, 8),
        choice ("emitter_mode", "Emitter Mode (Legacy)", orders, 0),
    };

    // There are eight emitters with seven rows each; IDs count from 0 ("emitter_0_") and names
    // count from 1 ("Emitter 1").
    for (int n = 0; n < 8; ++n)
    {
        const juce::String id = "emitter_" + juce::String (n) + "_", name = "Emitter " + juce::String (n + 1);
        rows.push_back (flt (id + "volume", name + " Volume", 0, 1, 0.7f));
        rows.push_back (flt (id + "humanize", name + " Humanize", 0, 100, 0));
        rows.push_back (integer (id + "maxParticles", name + " Max Particles", 1, 64, 8));
        rows.push_back (choice (id + "mode", name + " Mode", orders, 1));
        rows.push_back (choice (id + "rhythm", name + " Rhythm", { "1/8", "1/4", "1/2", "1" }, 0));
        rows.push_back (flt (id + "glide", name + " Glide", 0, 5000, 1000));
        rows.push_back (choice (id + "midiNote", name + " MIDI Note", midiNoteTexts(), 0));
    }

    rows.push_back (flt ("looper_masterVolume", "Looper Volume", 0, 1, 0.8f));
    rows.push_back (flt ("looper_glide", "Looper Glide", 0, 2000, 50));

    // There are twelve pads with four rows each, and their IDs have no underscore before the
    // number ("looper_pad0_").
    for (int n = 0; n < 12; ++n)
    {
        const juce::String id = "looper_pad" + juce::String (n) + "_", name = "Pad " + juce::String (n + 1);
        rows.push_back (flt (id + "volume", name + " Volume", 0, 1, 0.7f));
        rows.push_back (choice (id + "repeatMode", name + " Repeat", { "One", "All" }, 0));
        rows.push_back (choice (id + "noteSource", name + " Note Source", { "Scale", "Chord" }, 1));
        rows.push_back (flt (id + "portamento", name + " Portamento", 0, 2000, 100));
    }

    // Each Expected in the braced list is copied into row and then appended, keeping the list's
    // order.
    for (auto row : { flt ("seq_volume", "Sequencer Volume", 0, 1, 0.8f),
                      flt ("seq_portamento", "Sequencer Portamento", 0, 2000, 50),
                      boolean ("seq_midiOutput", "MIDI Output", false),
                      boolean ("exit_stutter", "Exit: Stutter Decay", false),
                      boolean ("exit_filter", "Exit: Filter Sweep", false),
                      boolean ("exit_doppler", "Exit: Doppler Drop", false),
                      flt ("exit_duration", "Exit Duration", 50, 2000, 500, 1, 0.5f, "ms"),
                      flt ("fade_in", "Sample Fade-In", 0, 200, 5, 1, 1, "ms"),
                      choice ("glide_type", "Glide Curve Type",
                              { "Linear", "Exponential", "Logarithmic", "Stepped (Chromatic)", "Stepped (Scale)", "S-Curve", "Velmora" }, 5) })
        rows.push_back (row);

    // These play-state IDs put an underscore before the number ("looper_pad_0_playing"), unlike
    // the pad rows above.
    for (int n = 0; n < 12; ++n)
        rows.push_back (boolean ("looper_pad_" + juce::String (n) + "_playing", "Looper Pad " + juce::String (n + 1) + " Playing", false));
    rows.push_back (boolean ("looper_allPlaying", "All Loopers Playing", false));

    for (int n = 0; n < 8; ++n)
        rows.push_back (boolean ("emitter_" + juce::String (n) + "_playing", "Emitter " + juce::String (n + 1) + " Playing", false));
    rows.push_back (boolean ("emitter_allPlaying", "All Emitters Playing", false));
    rows.push_back (boolean ("sequencer_playing", "Sequencer Playing", false));
    return rows;
}

// A plain value as the plug-in's own parameter normalises it to 0..1 (with
// the skew of a float; LV2 hosts know no skew and normalise linearly).
inline float normalised (const Expected& e, float plain)
{
    // With skew, JUCE raises the linear proportion to the skew's power: exit_duration at 500 gives
    // (450 / 1950)^0.5 ≈ 0.480 rather than 0.231.
    if (e.type == Type::Float)
        return juce::NormalisableRange<float> (e.minimum, e.maximum, e.interval, e.skew).convertTo0to1 (plain);

    // Int, Bool and Choice are linear: glide_type has 7 texts (0..6) and default 5, which gives
    // 5/6 ≈ 0.833. An equal minimum and maximum gives 0 instead of dividing by zero.
    return e.maximum > e.minimum ? (plain - e.minimum) / (e.maximum - e.minimum) : 0.0f;
}

// The default as the host sees it: normalised to 0..1.
inline float normalisedDefault (const Expected& e)
{
    // masterVolume's default of 0.8, for example, on a 0..1 linear range stays 0.8.
    return normalised (e, e.defaultValue);
}
}
