/*
 * Checks the processor's parameter list against a table of expected attributes: 146 parameters in
 * a fixed order, each with its ID, name, label, range, default and JUCE parameter class. Further
 * tests pin down landmark positions, the two shapes of pad IDs, display names, the skewed exit
 * duration, the MIDI note choice texts and the defaults that the value tree state holds. The
 * fixture builds a fresh processor for each test.
 */
#include "PluginTestSupport.h"
#include "plugin/ParameterIDs.h"
#include "support/ExpectedParameterLayout.h"

#include <gtest/gtest.h>

namespace
{
using namespace KovraTest;

class ParameterLayout : public ::testing::Test
{
protected:
    // The cast assumes every entry is a RangedAudioParameter, which the first test asserts for all
    // of them.
    juce::String idAt (int position) const // 1-based, as in the parameter list
    {
        return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[position - 1])->getParameterID();
    }

    KOVRAAudioProcessor processor;
};

TEST_F (ParameterLayout, HoldsEveryParameterInOrderWithItsAttributes)
{
    const auto expected = expectedLayout();
    const auto& parameters = processor.getParameters();
    // Both counts are asserted before the loop, so a length mismatch stops the test rather than
    // indexing past the table.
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
        // The list entry and the value tree state's lookup by ID must be one and the same object.
        EXPECT_EQ (parameters[i], processor.parameters.getParameter (want.id));

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, want.minimum);
        EXPECT_FLOAT_EQ (range.end, want.maximum);
        // The default is checked twice: as the stored raw value, and as the normalised default
        // converted back through the range.
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (want.id)->load(), want.defaultValue);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), want.defaultValue);

        // Interval and skew are compared only for float parameters. For choice parameters, the
        // list of texts is compared instead.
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
    struct Case
    {
        int position;
        const char* id;
    };
    // The positions show the block order. The 8 emitters have 7 settings each at 9..64. The 12
    // pads have 4 settings each at 67..114. The switches are at 124..146: 12 pad switches, the pad
    // all-switch, 8 emitter switches, the emitter all-switch, then the sequencer.
    for (const auto c : { Case { 1, "masterVolume" }, Case { 9, "emitter_0_volume" }, Case { 16, "emitter_1_volume" },
                          Case { 64, "emitter_7_midiNote" }, Case { 65, "looper_masterVolume" }, Case { 67, "looper_pad0_volume" },
                          Case { 114, "looper_pad11_portamento" }, Case { 115, "seq_volume" }, Case { 123, "glide_type" },
                          Case { 124, "looper_pad_0_playing" }, Case { 136, "looper_allPlaying" }, Case { 137, "emitter_0_playing" },
                          Case { 146, "sequencer_playing" } })
        EXPECT_EQ (idAt (c.position), c.id) << c.position;
}

TEST_F (ParameterLayout, PadIdsHaveTwoShapes)
{
    struct Case
    {
        const char* id;
        bool exists;
    };
    // Pad settings use "pad0" with no separator, while pad switches use "pad_0". The crossed forms
    // do not exist, and neither do pad 12 or emitter 8.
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
    struct Case
    {
        const char* id;
        const char* name;
    };
    // Display names count from 1 while IDs count from 0.
    for (const auto c : { Case { "emitter_0_volume", "Emitter 1 Volume" }, Case { "looper_pad_11_playing", "Looper Pad 12 Playing" },
                          Case { "looper_pad3_repeatMode", "Pad 4 Repeat" }, Case { "emitter_7_playing", "Emitter 8 Playing" } })
        EXPECT_EQ (processor.parameters.getParameter (c.id)->getName (100), c.name) << c.id;
}

TEST_F (ParameterLayout, ExitDurationIsSkewedAndTakesWholeMilliseconds)
{
    auto* exitDuration = processor.parameters.getParameter ("exit_duration");
    const auto& range = exitDuration->getNormalisableRange();

    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.5f), 537.5f); // 50 + 1950 x 0.5^2
    // snapToLegalValue rounds to the 1 ms interval, so 537.5 becomes 538.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (537.5f), 538.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), 50.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), 2000.0f);

    exitDuration->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("exit_duration")->load(), 538.0f);

    // Setting 123.4 through the normalised value stores 123, so the host can never leave a
    // fractional millisecond.
    exitDuration->setValueNotifyingHost (exitDuration->convertTo0to1 (123.4f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("exit_duration")->load(), 123.0f);
}

TEST_F (ParameterLayout, MidiNoteChoiceTexts)
{
    auto* note = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("emitter_5_midiNote"));
    ASSERT_NE (note, nullptr);
    // The first choice is "Off" and the rest are MIDI notes 0..127, so choice index = note + 1.
    // Note 60 is named C3, which makes note 0 C-2.
    ASSERT_EQ (note->choices.size(), 129);

    struct Case
    {
        int index;
        const char* text;
    };
    for (const auto c : { Case { 0, "Off" }, Case { 1, "C-2 (0)" }, Case { 2, "C#-2 (1)" }, Case { 12, "B-2 (11)" },
                          Case { 13, "C-1 (12)" }, Case { 25, "C0 (24)" }, Case { 61, "C3 (60)" }, Case { 70, "A3 (69)" },
                          Case { 128, "G8 (127)" } })
        EXPECT_EQ (note->choices[c.index], c.text) << c.index;

    // A new emitter's note starts at "Off".
    EXPECT_EQ (note->getIndex(), 0);
    EXPECT_EQ (note->getCurrentValueAsText(), "Off");
}

TEST_F (ParameterLayout, EveryDefaultTheHostSees)
{
    struct Case
    {
        juce::String id;
        float value;
    };
    std::vector<Case> cases { { "masterVolume", 0.8f }, { "exit_duration", 500 }, { "fade_in", 5 }, { "glide_type", 5 }, { "syncToCorvisle", 1 }, { "gracefulStop", 1 }, { "looper_allPlaying", 0 }, { "emitter_allPlaying", 0 }, { "sequencer_playing", 0 } };
    auto addCase = [&] (const juce::String& id, float value) { cases.push_back ({ id, value }); };

    // The per-emitter and per-pad defaults are added in loops, so every index is checked, not just
    // a sample of them.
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
