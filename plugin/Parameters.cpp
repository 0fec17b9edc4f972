/*
 * Builds every host parameter's row from compact compile-time specs grouped into sections,
 * expanding each emitter and pad family into one row per index. Compile-time checks make the
 * sections agree with the Param enum's count, its landmarks and numRouted. On first use a Table is
 * built that holds the expanded rows and an open-addressing hash of their IDs. row() and find()
 * read that table, and makeParameter and makeLayout turn its rows into JUCE parameters. Row order
 * comes from `sections`: each section's copies in turn, and each copy's specs in turn, so families
 * are index-major.
 */
#include "plugin/Parameters.h"
#include "engine/voice/GlideCurves.h"

#include "ui/ScaleUtils.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace KovraParameters
{
namespace
{
using ParameterRouting::EmitterKey;
using ParameterRouting::PadKey;
using ParameterRouting::Rule;

// The choice lists some parameters share.
enum class List : uint8_t
{
    // Gives an empty choice list; every row that is not a Choice uses it.
    none,
    sampleOrders,
    rhythms,
    repeatModes,
    noteSources,
    glideCurves,
    midiNotes
};

// One row as written below: for a family, `id` is the key after the
// index and `name` the suffix after the display number.
struct Spec
{
    Kind kind;
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    // Left at none, the row is unrouted and countRows leaves it out of numRouted.
    Rule rule = Rule::none;
    List choices = List::none;
    float interval = 0.0f, skew = 1.0f;
    const char* label = "";
    // Set only through forEmitterKey or forPadKey; the other rows keep `other`.
    EmitterKey emitterKey = EmitterKey::other;
    PadKey padKey = PadKey::other;
};

constexpr Spec floatRow (const char* id, const char* name, float minimum, float maximum, float defaultValue,
                         Rule rule = Rule::none, float interval = 0.0f, float skew = 1.0f, const char* label = "")
{
    return { Kind::Float, id, name, minimum, maximum, defaultValue, rule, List::none, interval, skew, label };
}

// The bounds are stored as floats and cast back to int in makeParameter; the small ranges here are
// exact.
constexpr Spec intRow (const char* id, const char* name, int minimum, int maximum, int defaultValue, Rule rule = Rule::none)
{
    return { Kind::Int, id, name, (float) minimum, (float) maximum, (float) defaultValue, rule };
}

constexpr Spec boolRow (const char* id, const char* name, bool defaultValue, Rule rule = Rule::none)
{
    // A bool's default is stored as 0 or 1; makeParameter reads it back as true when it is above
    // 0.5.
    return { Kind::Bool, id, name, 0.0f, 1.0f, defaultValue ? 1.0f : 0.0f, rule };
}

// The range's top is the last choice's index, filled in with the choices.
constexpr Spec choiceRow (const char* id, const char* name, List choices, int defaultIndex, Rule rule = Rule::none)
{
    // The maximum of 0 is filled in by rowOf from the choice count, e.g. sampleOrders has 2
    // choices, so its top is 1.
    return { Kind::Choice, id, name, 0.0f, 0.0f, (float) defaultIndex, rule, choices };
}

constexpr Spec forEmitterKey (EmitterKey key, Spec spec)
{
    // Marking the spec with emitterSetting makes every copy of it routed; it takes its index from
    // the copy.
    spec.rule = Rule::emitterSetting;
    spec.emitterKey = key;
    return spec;
}

// Only the volume and noteSource pad rows go through this, so repeatMode and portamento stay
// unrouted with padKey `other`.
constexpr Spec forPadKey (PadKey key, Spec spec)
{
    spec.rule = Rule::padSetting;
    spec.padKey = key;
    return spec;
}

//==========================================================================
// The table. Within each section the rows are in the order of the
// parameter list; the sections follow each other in `sections` below.

constexpr Spec firstGlobals[] = {
    floatRow ("masterVolume", "Master Volume", 0.0f, 1.0f, 0.8f, Rule::masterVolume),
    intRow ("globalTranspose", "Global Transpose", -8, 8, 0, Rule::globalTranspose),
    boolRow ("syncToCorvisle", "Sync to Corvisle", true, Rule::syncToCorvisle),
    boolRow ("gracefulStop", "Allow Playing Audio to Finish", true, Rule::gracefulStop),
    floatRow ("emitter_rhythmKnob", "Emitter Rhythm", 0.0f, 1.0f, 0.0f, Rule::rhythmKnob),
    floatRow ("emitter_humanize", "Emitter Global Humanize", 0.0f, 100.0f, 0.0f),
    intRow ("emitter_maxParticles", "Max Particles (Legacy)", 1, 64, 8),
    choiceRow ("emitter_mode", "Emitter Mode (Legacy)", List::sampleOrders, 0),
};

// "emitter_" <n> "_" <key>, named "Emitter " <n + 1> <suffix>.
constexpr Spec emitterKeys[] = {
    forEmitterKey (EmitterKey::volume, floatRow ("volume", " Volume", 0.0f, 1.0f, 0.7f)),
    forEmitterKey (EmitterKey::humanize, floatRow ("humanize", " Humanize", 0.0f, 100.0f, 0.0f)),
    forEmitterKey (EmitterKey::maxParticles, intRow ("maxParticles", " Max Particles", 1, 64, 8)),
    forEmitterKey (EmitterKey::mode, choiceRow ("mode", " Mode", List::sampleOrders, 1)),
    forEmitterKey (EmitterKey::rhythm, choiceRow ("rhythm", " Rhythm", List::rhythms, 0)),
    forEmitterKey (EmitterKey::glide, floatRow ("glide", " Glide", 0.0f, 5000.0f, 1000.0f)),
    forEmitterKey (EmitterKey::midiNote, choiceRow ("midiNote", " MIDI Note", List::midiNotes, 0)),
};

constexpr Spec looperGlobals[] = {
    floatRow ("looper_masterVolume", "Looper Volume", 0.0f, 1.0f, 0.8f, Rule::looperMasterVolume),
    floatRow ("looper_glide", "Looper Glide", 0.0f, 2000.0f, 50.0f, Rule::looperGlide),
};

// "looper_pad" <n> "_" <key>, named "Pad " <n + 1> <suffix>.
constexpr Spec padKeys[] = {
    forPadKey (PadKey::volume, floatRow ("volume", " Volume", 0.0f, 1.0f, 0.7f)),
    choiceRow ("repeatMode", " Repeat", List::repeatModes, 0),
    forPadKey (PadKey::noteSource, choiceRow ("noteSource", " Note Source", List::noteSources, 1)),
    floatRow ("portamento", " Portamento", 0.0f, 2000.0f, 100.0f),
};

constexpr Spec sharedGlobals[] = {
    floatRow ("seq_volume", "Sequencer Volume", 0.0f, 1.0f, 0.8f, Rule::sequencerVolume),
    floatRow ("seq_portamento", "Sequencer Portamento", 0.0f, 2000.0f, 50.0f, Rule::sequencerPortamento),
    boolRow ("seq_midiOutput", "MIDI Output", false),
    boolRow ("exit_stutter", "Exit: Stutter Decay", false, Rule::exitMode),
    boolRow ("exit_filter", "Exit: Filter Sweep", false, Rule::exitMode),
    boolRow ("exit_doppler", "Exit: Doppler Drop", false, Rule::exitMode),
    floatRow ("exit_duration", "Exit Duration", 50.0f, 2000.0f, 500.0f, Rule::exitMode, 1.0f, 0.5f, "ms"),
    floatRow ("fade_in", "Sample Fade-In", 0.0f, 200.0f, 5.0f, Rule::fadeIn, 1.0f, 1.0f, "ms"),
    choiceRow ("glide_type", "Glide Curve Type", List::glideCurves, 5, Rule::glideType),
};

// "looper_pad_" <n> "_playing", named "Looper Pad " <n + 1> " Playing".
constexpr Spec padSwitch[] = { boolRow ("playing", " Playing", false, Rule::padPlaying) };

constexpr Spec allPadsSwitch[] = { boolRow ("looper_allPlaying", "All Loopers Playing", false, Rule::allPadsPlaying) };

// "emitter_" <n> "_playing", named "Emitter " <n + 1> " Playing".
constexpr Spec emitterSwitch[] = { boolRow ("playing", " Playing", false, Rule::emitterPlaying) };

constexpr Spec lastGlobals[] = {
    boolRow ("emitter_allPlaying", "All Emitters Playing", false, Rule::allEmittersPlaying),
    boolRow ("sequencer_playing", "Sequencer Playing", false, Rule::sequencerPlaying),
};

// How a section's IDs and names are made.
enum class Shape : uint8_t
{
    single,
    emitterFamily,
    padFamily,
    padSwitches,
    emitterSwitches
};

struct Section
{
    Shape shape;
    const Spec* specs;
    int numSpecs;
    // countRows, firstRowOf and Table all multiply by this, so a family's specs repeat once per
    // index.
    int copies;             // 1, or one per emitter or pad
    const char* namePrefix; // before the display number of a family
};

// n is deduced from the array, so numSpecs can't drift from the section's length.
template <size_t n>
constexpr Section section (Shape shape, const Spec (&specs)[n], int copies = 1, const char* namePrefix = "")
{
    return { shape, specs, (int) n, copies, namePrefix };
}

// The order of these entries fixes each parameter's place in the host's list, which must match the
// Param enum.
constexpr Section sections[] = {
    section (Shape::single, firstGlobals),
    section (Shape::emitterFamily, emitterKeys, numEmitters, "Emitter "),
    section (Shape::single, looperGlobals),
    section (Shape::padFamily, padKeys, numPads, "Pad "),
    section (Shape::single, sharedGlobals),
    section (Shape::padSwitches, padSwitch, numPads, "Looper Pad "),
    section (Shape::single, allPadsSwitch),
    section (Shape::emitterSwitches, emitterSwitch, numEmitters, "Emitter "),
    section (Shape::single, lastGlobals),
};

//==========================================================================
constexpr int countRows (bool routedOnly)
{
    int total = 0;

    for (const auto& s : sections)
        for (int i = 0; i < s.numSpecs; ++i)
            total += (! routedOnly || s.specs[i].rule != Rule::none) ? s.copies : 0;

    return total;
}

static_assert (countRows (false) == count, "the sections and the Param enum disagree");
static_assert (countRows (true) == numRouted, "the routed rows and numRouted disagree");
static_assert (std::size (emitterKeys) == (size_t) numEmitterSettings && std::size (padKeys) == (size_t) numPadSettings);

// emitterSetting() computes a Param as firstEmitterSetting + emitter * numEmitterSettings + key,
// so row i of emitterKeys must carry key i.
constexpr bool emitterRowsFollowTheirKeys()
{
    for (size_t i = 0; i < std::size (emitterKeys); ++i)
        if (emitterKeys[i].emitterKey != (EmitterKey) i)
            return false;

    return true;
}

static_assert (emitterRowsFollowTheirKeys(), "an emitter's rows stand in the order of its keys");

// The Param enum's landmarks sit where the sections put them.
constexpr int firstRowOf (int sectionIndex)
{
    int row = 0;

    for (int s = 0; s < sectionIndex; ++s)
        row += sections[s].numSpecs * sections[s].copies;

    return row;
}

static_assert (firstRowOf (1) == firstEmitterSetting && firstRowOf (2) == looperMasterVolume
               && firstRowOf (3) == firstPadSetting && firstRowOf (4) == sequencerVolume
               && firstRowOf (5) == firstPadPlaying && firstRowOf (6) == allPadsPlaying
               && firstRowOf (7) == firstEmitterPlaying && firstRowOf (8) == allEmittersPlaying);

//==========================================================================
// "Off", then every MIDI note as name, octave (note 60 is C3) and number:
// "C-2 (0)" ... "C3 (60)" ... "G8 (127)". The short form drops the number.
juce::StringArray midiNoteChoices (bool withNumber)
{
    // "Off" sits at index 0, so note n is choice n + 1: a midiNote default of 0 means Off, and
    // note 60 is choice 61.
    juce::StringArray texts { "Off" };

    for (int note = 0; note < 128; ++note)
        texts.add (juce::String (NOTE_NAMES[note % 12]) + juce::String (note / 12 - 2)
                   + (withNumber ? " (" + juce::String (note) + ")" : juce::String()));

    return texts;
}

juce::StringArray choicesOf (List list)
{
    switch (list)
    {
        case List::sampleOrders: return { "Random", "Alphanumeric" };
        case List::rhythms: return { "1/8", "1/4", "1/2", "1" };
        case List::repeatModes: return { "One", "All" };
        case List::noteSources: return { "Scale", "Chord" };
        case List::glideCurves: return { GlideCurves::names.data(), (int) GlideCurves::names.size() };
        case List::midiNotes: return midiNoteChoices (true);
        case List::none: break;
    }

    return {};
}

// Only sampleOrders and midiNotes have shorter texts; every other list is the same as its full
// form.
juce::StringArray shortChoicesOf (List list)
{
    switch (list)
    {
        case List::sampleOrders: return { "Random", "Alpha" };
        case List::midiNotes: return midiNoteChoices (false);
        default: return choicesOf (list);
    }
}

juce::String idOf (Shape shape, const Spec& spec, int index)
{
    switch (shape)
    {
        // Family IDs are built from the index and the spec's key; the switch shapes ignore spec.id
        // and use only the index.
        case Shape::emitterFamily: return KovraParameterIDs::emitter (index, spec.id);
        case Shape::padFamily: return KovraParameterIDs::padSetting (index, spec.id);
        case Shape::padSwitches: return KovraParameterIDs::padPlaying (index);
        case Shape::emitterSwitches: return KovraParameterIDs::emitterPlaying (index);
        case Shape::single: break;
    }

    return spec.id;
}

Row rowOf (const Section& s, const Spec& spec, int index)
{
    Row row;
    row.kind = spec.kind;
    row.id = idOf (s.shape, spec, index);
    // A family's name counts from 1: emitter index 2 with " Volume" becomes "Emitter 3 Volume".
    row.name = s.shape == Shape::single ? juce::String (spec.name)
                                        : s.namePrefix + juce::String (index + 1) + spec.name;
    row.minimum = spec.minimum;
    row.maximum = spec.maximum;
    row.defaultValue = spec.defaultValue;
    row.interval = spec.interval;
    row.skew = spec.skew;
    row.label = spec.label;
    row.choices = choicesOf (spec.choices);
    row.shortChoices = shortChoicesOf (spec.choices);

    if (spec.kind == Kind::Choice)
        row.maximum = (float) (row.choices.size() - 1);
    row.route.rule = spec.rule;
    // Single rows and unrouted family rows keep -1, the same as Route's default; a routed family
    // row carries its copy's index.
    row.route.index = s.shape == Shape::single || spec.rule == Rule::none ? -1 : index;
    row.route.padKey = spec.padKey;
    row.route.emitterKey = spec.emitterKey;
    return row;
}

// The IDs' bytes hashed into a table of row indices with room to spare,
// so that a lookup probes one or two slots.
constexpr size_t numSlots = 512;
// The power-of-two size lets a mask stand in for a modulo. At least half the slots stay empty, so
// every probe chain ends at an empty slot.
static_assert (numSlots >= 2 * (size_t) count && (numSlots & (numSlots - 1)) == 0);

uint32_t hashOf (std::string_view text) noexcept
{
    // These are the 32-bit FNV-1a offset basis and prime; each byte is xored in, then multiplied.
    uint32_t hash = 2166136261u;

    for (const char c : text)
        hash = (hash ^ (uint8_t) c) * 16777619u;

    return hash;
}

std::string_view textOf (const juce::String& s) noexcept
{
    // Hashing and comparison work on the string's UTF-8 bytes, so an ID matches only byte for
    // byte.
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

struct Table
{
    std::array<Row, count> rows;
    std::array<int16_t, numSlots> slots;

    Table()
    {
        int next = 0;

        for (const auto& s : sections)
            for (int index = 0; index < s.copies; ++index)
                for (int i = 0; i < s.numSpecs; ++i)
                    rows[(size_t) next++] = rowOf (s, s.specs[i], index);

        // -1 marks an empty slot; int16_t holds any row index, since count is 146.
        slots.fill (-1);

        for (int r = 0; r < count; ++r)
        {
            auto slot = hashOf (textOf (rows[(size_t) r].id)) & (numSlots - 1);

            // Linear probing: on a collision the next free slot is taken, wrapping around through
            // the mask.
            while (slots[slot] >= 0)
                slot = (slot + 1) & (numSlots - 1);

            slots[slot] = (int16_t) r;
        }
    }
};

const Table& table()
{
    // The table is built on the first call to table(), which builds every row's strings; later
    // calls only read it.
    static const Table instance;
    return instance;
}
} // namespace

//==============================================================================
const Row& row (int index) noexcept
{
    // This bound is checked only in debug builds.
    jassert (index >= 0 && index < count);
    return table().rows[(size_t) index];
}

int find (const juce::String& parameterID) noexcept
{
    const auto& t = table();
    const auto text = textOf (parameterID);

    // Probing starts at the ID's home slot and goes the same way as insertion, so any stored ID is
    // reached before an empty slot.
    for (auto slot = hashOf (text) & (numSlots - 1);; slot = (slot + 1) & (numSlots - 1))
    {
        const int r = t.slots[slot];

        // An empty slot ends the chain, so an unknown ID returns -1 after one or a few probes.
        if (r < 0)
            return -1;

        // Equal hashes are not enough; the full bytes decide, so a collision only costs one more
        // probe.
        if (textOf (t.rows[(size_t) r].id) == text)
            return r;
    }
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const Row& row)
{
    const juce::ParameterID id { row.id, 1 };

    switch (row.kind)
    {
        case Kind::Float:
            // interval and skew go into the range as they are; for example, exit_duration uses
            // steps of 1 and a skew of 0.5.
            return std::make_unique<juce::AudioParameterFloat> (
                id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.interval, row.skew),
                row.defaultValue, juce::AudioParameterFloatAttributes().withLabel (row.label));

        case Kind::Int:
            return std::make_unique<juce::AudioParameterInt> (id, row.name, (int) row.minimum, (int) row.maximum,
                                                              (int) row.defaultValue);

        case Kind::Bool:
            return std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue > 0.5f);

        case Kind::Choice:
            // A Choice row leaves the switch and is built after it.
            break;
    }

    // For a choice, defaultValue holds the default choice's index.
    return std::make_unique<juce::AudioParameterChoice> (id, row.name, row.choices, (int) row.defaultValue);
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.reserve ((size_t) count);

    // Parameters are added in row order, so the host's parameter list follows the Param enum.
    for (int r = 0; r < count; ++r)
        parameters.push_back (makeParameter (row (r)));

    return { parameters.begin(), parameters.end() };
}
} // namespace KovraParameters
