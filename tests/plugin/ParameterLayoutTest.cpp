#include "PluginTestSupport.h"
#include "plugin/ParameterIDs.h"

#include <gtest/gtest.h>

namespace
{
enum class Type { Float, Int, Bool, Choice };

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

Expected flt (juce::String id, juce::String name, float lo, float hi, float def, float interval = 0.0f, float skew = 1.0f, juce::String label = {})
{
    return { id, name, Type::Float, lo, hi, def, interval, skew, {}, label };
}
Expected integer (juce::String id, juce::String name, int lo, int hi, int def) { return { id, name, Type::Int, (float) lo, (float) hi, (float) def, 1.0f, 1.0f, {}, {} }; }
Expected boolean (juce::String id, juce::String name, bool def) { return { id, name, Type::Bool, 0.0f, 1.0f, def ? 1.0f : 0.0f, 1.0f, 1.0f, {}, {} }; }
Expected choice (juce::String id, juce::String name, juce::StringArray texts, int def)
{
    return { id, name, Type::Choice, 0.0f, (float) (texts.size() - 1), (float) def, 1.0f, 1.0f, texts, {} };
}

juce::StringArray midiNoteTexts()
{
    juce::StringArray texts { "Off" };
    const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int k = 0; k < 128; ++k)
        texts.add (juce::String (names[k % 12]) + juce::String (k / 12 - 2) + " (" + juce::String (k) + ")");
    return texts;
}

// The whole layout written out row by row, independently of the code's tables.
std::vector<Expected> expectedLayout()
{
    const juce::StringArray orders { "Random", "Alphanumeric" };
    std::vector<Expected> rows {
        flt     ("masterVolume",         "Master Volume",                 0, 1, 0.8f),
        integer ("globalTranspose",      "Global Transpose",              -8, 8, 0),
        boolean ("syncToCorvisle",       "Sync to Corvisle",              true),
        boolean ("gracefulStop",         "Allow Playing Audio to Finish", true),
        flt     ("emitter_rhythmKnob",   "Emitter Rhythm",                0, 1, 0),
        flt     ("emitter_humanize",     "Emitter Global Humanize",       0, 100, 0),
        integer ("emitter_maxParticles", "Max Particles (Legacy)",        1, 64, 8),
        choice  ("emitter_mode",         "Emitter Mode (Legacy)",         orders, 0),
    };

    for (int n = 0; n < 8; ++n)
    {
        const juce::String id = "emitter_" + juce::String (n) + "_", name = "Emitter " + juce::String (n + 1);
        rows.push_back (flt     (id + "volume",       name + " Volume",        0, 1, 0.7f));
        rows.push_back (flt     (id + "humanize",     name + " Humanize",      0, 100, 0));
        rows.push_back (integer (id + "maxParticles", name + " Max Particles", 1, 64, 8));
        rows.push_back (choice  (id + "mode",         name + " Mode",          orders, 1));
        rows.push_back (choice  (id + "rhythm",       name + " Rhythm",        { "1/8", "1/4", "1/2", "1" }, 0));
        rows.push_back (flt     (id + "glide",        name + " Glide",         0, 5000, 1000));
        rows.push_back (choice  (id + "midiNote",     name + " MIDI Note",     midiNoteTexts(), 0));
    }

    rows.push_back (flt ("looper_masterVolume", "Looper Volume", 0, 1, 0.8f));
    rows.push_back (flt ("looper_glide",        "Looper Glide",  0, 2000, 50));

    for (int n = 0; n < 12; ++n)
    {
        const juce::String id = "looper_pad" + juce::String (n) + "_", name = "Pad " + juce::String (n + 1);
        rows.push_back (flt    (id + "volume",     name + " Volume",      0, 1, 0.7f));
        rows.push_back (choice (id + "repeatMode", name + " Repeat",      { "One", "All" }, 0));
        rows.push_back (choice (id + "noteSource", name + " Note Source", { "Scale", "Chord" }, 1));
        rows.push_back (flt    (id + "portamento", name + " Portamento",  0, 2000, 100));
    }

    for (auto row : { flt     ("seq_volume",     "Sequencer Volume",     0, 1, 0.8f),
                      flt     ("seq_portamento", "Sequencer Portamento", 0, 2000, 50),
                      boolean ("seq_midiOutput", "MIDI Output",          false),
                      boolean ("exit_stutter",   "Exit: Stutter Decay",  false),
                      boolean ("exit_filter",    "Exit: Filter Sweep",   false),
                      boolean ("exit_doppler",   "Exit: Doppler Drop",   false),
                      flt     ("exit_duration",  "Exit Duration",        50, 2000, 500, 1, 0.5f, "ms"),
                      flt     ("fade_in",        "Sample Fade-In",       0, 200, 5, 1, 1, "ms"),
                      choice  ("glide_type",     "Glide Curve Type",
                               { "Linear", "Exponential", "Logarithmic", "Stepped (Chromatic)", "Stepped (Scale)", "S-Curve", "Velmora" }, 5) })
        rows.push_back (row);

    for (int n = 0; n < 12; ++n)
        rows.push_back (boolean ("looper_pad_" + juce::String (n) + "_playing", "Looper Pad " + juce::String (n + 1) + " Playing", false));
    rows.push_back (boolean ("looper_allPlaying", "All Loopers Playing", false));

    for (int n = 0; n < 8; ++n)
        rows.push_back (boolean ("emitter_" + juce::String (n) + "_playing", "Emitter " + juce::String (n + 1) + " Playing", false));
    rows.push_back (boolean ("emitter_allPlaying", "All Emitters Playing", false));
    rows.push_back (boolean ("sequencer_playing",  "Sequencer Playing",    false));
    return rows;
}

class ParameterLayout : public ::testing::Test
{
protected:
    juce::String idAt (int position) const   // 1-based, as in the parameter list
    {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[position - 1])->getParameterID();
    }

    KOVRAAudioProcessor processor;
};

TEST_F (ParameterLayout, HoldsEveryParameterInOrderWithItsAttributes)
{
    const auto expected = expectedLayout();
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (expected.size(), 146u);
    ASSERT_EQ (parameters.size(), 146);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& want = expected[(size_t) i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr) << i;
        SCOPED_TRACE (want.id.toStdString());

        EXPECT_EQ (ranged->getParameterID(), want.id);
        EXPECT_EQ (ranged->getName (100), want.name);
        EXPECT_EQ (ranged->getLabel(), want.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (parameters[i], processor.parameters.getParameter (want.id));

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, want.minimum);
        EXPECT_FLOAT_EQ (range.end, want.maximum);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (want.id)->load(), want.defaultValue);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), want.defaultValue);

        switch (want.type)
        {
            case Type::Float:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                EXPECT_FLOAT_EQ (range.interval, want.interval);
                EXPECT_FLOAT_EQ (range.skew, want.skew);
                EXPECT_FALSE (range.symmetricSkew);
                break;
            case Type::Int:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr);
                break;
            case Type::Bool:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
            case Type::Choice:
                if (auto* choiceParameter = dynamic_cast<juce::AudioParameterChoice*> (ranged))
                    EXPECT_EQ (choiceParameter->choices, want.choices);
                else
                    ADD_FAILURE() << "not a choice parameter";
                break;
        }
    }
}

TEST_F (ParameterLayout, LandmarkPositions)
{
    struct Case { int position; const char* id; };
    for (const auto c : { Case { 1, "masterVolume" }, Case { 9, "emitter_0_volume" }, Case { 16, "emitter_1_volume" },
                          Case { 64, "emitter_7_midiNote" }, Case { 65, "looper_masterVolume" }, Case { 67, "looper_pad0_volume" },
                          Case { 114, "looper_pad11_portamento" }, Case { 115, "seq_volume" }, Case { 123, "glide_type" },
                          Case { 124, "looper_pad_0_playing" }, Case { 136, "looper_allPlaying" }, Case { 137, "emitter_0_playing" },
                          Case { 146, "sequencer_playing" } })
        EXPECT_EQ (idAt (c.position), c.id) << c.position;
}

TEST_F (ParameterLayout, PadIdsHaveTwoShapes)
{
    struct Case { const char* id; bool exists; };
    for (const auto c : { Case { "looper_pad0_volume", true }, Case { "looper_pad_0_playing", true },
                          Case { "looper_pad11_noteSource", true }, Case { "looper_pad_11_playing", true },
                          Case { "looper_pad_0_volume", false }, Case { "looper_pad0_playing", false },
                          Case { "looper_pad12_volume", false }, Case { "emitter_8_volume", false } })
        EXPECT_EQ (processor.parameters.getParameter (c.id) != nullptr, c.exists) << c.id;

    EXPECT_EQ (KovraParameterIDs::padSetting (0, "volume"), "looper_pad0_volume");
    EXPECT_EQ (KovraParameterIDs::padPlaying (11), "looper_pad_11_playing");
    EXPECT_EQ (KovraParameterIDs::emitter (7, "midiNote"), "emitter_7_midiNote");
    EXPECT_EQ (KovraParameterIDs::emitterPlaying (0), "emitter_0_playing");
}

TEST_F (ParameterLayout, DisplayNames)
{
    struct Case { const char* id; const char* name; };
    for (const auto c : { Case { "emitter_0_volume", "Emitter 1 Volume" }, Case { "looper_pad_11_playing", "Looper Pad 12 Playing" },
                          Case { "looper_pad3_repeatMode", "Pad 4 Repeat" }, Case { "emitter_7_playing", "Emitter 8 Playing" } })
        EXPECT_EQ (processor.parameters.getParameter (c.id)->getName (100), c.name) << c.id;
}

TEST_F (ParameterLayout, ExitDurationIsSkewedAndTakesWholeMilliseconds)
{
    auto* exitDuration = processor.parameters.getParameter ("exit_duration");
    const auto& range = exitDuration->getNormalisableRange();

    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.5f), 537.5f);   // 50 + 1950 x 0.5^2
    EXPECT_FLOAT_EQ (range.snapToLegalValue (537.5f), 538.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), 50.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), 2000.0f);

    exitDuration->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("exit_duration")->load(), 538.0f);

    exitDuration->setValueNotifyingHost (exitDuration->convertTo0to1 (123.4f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("exit_duration")->load(), 123.0f);
}

TEST_F (ParameterLayout, MidiNoteChoiceTexts)
{
    auto* note = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("emitter_5_midiNote"));
    ASSERT_NE (note, nullptr);
    ASSERT_EQ (note->choices.size(), 129);

    struct Case { int index; const char* text; };
    for (const auto c : { Case { 0, "Off" }, Case { 1, "C-2 (0)" }, Case { 2, "C#-2 (1)" }, Case { 12, "B-2 (11)" },
                          Case { 13, "C-1 (12)" }, Case { 25, "C0 (24)" }, Case { 61, "C3 (60)" }, Case { 70, "A3 (69)" },
                          Case { 128, "G8 (127)" } })
        EXPECT_EQ (note->choices[c.index], c.text) << c.index;

    EXPECT_EQ (note->getIndex(), 0);
    EXPECT_EQ (note->getCurrentValueAsText(), "Off");
}

TEST_F (ParameterLayout, EveryDefaultTheHostSees)
{
    struct Case { juce::String id; float value; };
    std::vector<Case> cases { { "masterVolume", 0.8f }, { "exit_duration", 500 }, { "fade_in", 5 }, { "glide_type", 5 },
                              { "syncToCorvisle", 1 }, { "gracefulStop", 1 }, { "looper_allPlaying", 0 },
                              { "emitter_allPlaying", 0 }, { "sequencer_playing", 0 } };
    auto addCase = [&] (const juce::String& id, float value) { cases.push_back ({ id, value }); };

    for (int n = 0; n < 8; ++n)
    {
        addCase (KovraParameterIDs::emitter (n, "volume"), 0.7f);
        addCase (KovraParameterIDs::emitter (n, "glide"), 1000);
        addCase (KovraParameterIDs::emitterPlaying (n), 0);
    }

    for (int n = 0; n < 12; ++n)
    {
        addCase (KovraParameterIDs::padSetting (n, "volume"), 0.7f);
        addCase (KovraParameterIDs::padSetting (n, "portamento"), 100);
        addCase (KovraParameterIDs::padPlaying (n), 0);
    }

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (c.id)->load(), c.value) << c.id.toStdString();
}
}
