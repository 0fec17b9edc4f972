// The parameter table: its rows agree with the processor's parameter list,
// the ID lookup finds every row and nothing else, and each row's rule is the
// one the ID's text reads under the routing rules.

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using ParameterRouting::Rule;

// Builds a real processor, so a row added to the table without a matching parameter, or one added
// in a different place, fails here.
TEST (ParameterTable, RowsAreTheProcessorsParametersInOrder)
{
    KOVRAAudioProcessor processor;
    const auto& list = processor.getParameters();
    // ASSERT rather than EXPECT because the loop below indexes list by table position, and a
    // shorter list would be read past its end.
    ASSERT_EQ (list.size(), KovraParameters::count);

    for (int p = 0; p < KovraParameters::count; ++p)
    {
        // The cast gives null for any parameter that is not ranged, and the assertion stops the
        // test before that null is dereferenced.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (list[p]);
        ASSERT_NE (ranged, nullptr) << p;
        EXPECT_EQ (ranged->getParameterID(), KovraParameters::row (p).id) << p;
        EXPECT_EQ (ranged->getParameterIndex(), p);
    }
}

TEST (ParameterTable, FindGivesEachRowItsIndexAndNothingElse)
{
    for (int p = 0; p < KovraParameters::count; ++p)
        EXPECT_EQ (KovraParameters::find (KovraParameters::row (p).id), p) << KovraParameters::row (p).id;

    // find must match the whole text exactly: emitters stop at 7 and pads at 11, pad settings
    // write "pad0" while pad playing writes "pad_11", and case, a trailing space, a bare prefix or
    // a cut-off name all give -1.
    for (const char* id : { "", "MasterVolume", "emitter_8_volume", "looper_pad12_volume", "looper_pad_0_volume",
                            "emitter_", "exit_", "masterVolume ", "emitter_0_playin" })
        EXPECT_EQ (KovraParameters::find (id), -1) << id;
}

// The named landmarks of the enum sit on the IDs they name.
TEST (ParameterTable, TheEnumNamesTheRowsOfItsIDs)
{
    using namespace KovraParameters;

    // Each numbered group is pinned at both ends (emitter 0 and 7, pad 0 and 11), so an off-by-one
    // stride in emitterSetting or padSetting shows up.
    const std::pair<Param, const char*> cases[] = {
        { masterVolume, "masterVolume" },
        { legacyEmitterMode, "emitter_mode" },
        { emitterSetting (0, EmitterSetting::volume), "emitter_0_volume" },
        { emitterSetting (7, EmitterSetting::midiNote), "emitter_7_midiNote" },
        { looperGlide, "looper_glide" },
        { padSetting (0, PadSetting::volume), "looper_pad0_volume" },
        { padSetting (11, PadSetting::portamento), "looper_pad11_portamento" },
        { sequencerMidiOutput, "seq_midiOutput" },
        { glideType, "glide_type" },
        { padPlaying (11), "looper_pad_11_playing" },
        { allPadsPlaying, "looper_allPlaying" },
        { emitterPlaying (0), "emitter_0_playing" },
        { sequencerPlaying, "sequencer_playing" },
    };

    for (const auto& [parameter, id] : cases)
        EXPECT_EQ (row (parameter).id, id);
}

TEST (ParameterTable, EachRoutedRowRunsTheRuleItsIDReads)
{
    int routed = 0;

    for (int p = 0; p < KovraParameters::count; ++p)
    {
        const auto& row = KovraParameters::row (p);

        // Unrouted rows are skipped but not counted, so the final check confirms that isRouted and
        // numRouted agree.
        if (! row.isRouted())
            continue;

        ++routed;
        // routeFor reads the rule from the ID text alone; each stored route field must equal what
        // that parse gives.
        const auto fromText = ParameterRouting::routeFor (row.id);
        EXPECT_EQ (row.route.rule, fromText.rule) << row.id;
        EXPECT_EQ (row.route.index, fromText.index) << row.id;
        EXPECT_EQ (row.route.padKey, fromText.padKey) << row.id;
        EXPECT_EQ (row.route.emitterKey, fromText.emitterKey) << row.id;
    }

    EXPECT_EQ (routed, KovraParameters::numRouted);
}

// A narrow box's texts stand for the same choices, one for one.
TEST (ParameterTable, ShortChoicesMatchTheChoices)
{
    for (int p = 0; p < KovraParameters::count; ++p)
    {
        const auto& row = KovraParameters::row (p);
        // Holds for every row, including those with no choices, where both sizes are zero.
        EXPECT_EQ (row.shortChoices.size(), row.choices.size()) << row.id;
    }

    const auto& mode = KovraParameters::row (KovraParameters::emitterSetting (0, KovraParameters::EmitterSetting::mode));
    EXPECT_EQ (mode.shortChoices, juce::StringArray ({ "Random", "Alpha" }));

    const auto& note = KovraParameters::row (KovraParameters::emitterSetting (0, KovraParameters::EmitterSetting::midiNote));
    // Index 0 is "Off", so each note sits one place above its number: index 61 holds note 60.
    EXPECT_EQ (note.choices[61], "C3 (60)");
    // The short text keeps the note name and drops the number in brackets.
    EXPECT_EQ (note.shortChoices[61], "C3");
    EXPECT_EQ (note.shortChoices[0], "Off");
}
}
