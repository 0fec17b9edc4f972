// KOvRA in Ardour 7 (Debian's ardour), which hosts LV2 and VST3 with its own
// code: a headless session (ardour7-lua, tests/host/ardour/kovra_session.lua)
// puts the built bundle on a MIDI track, sets parameters through Ardour,
// saves, reopens and changes one more; this compares what Ardour shows, and
// what the plug-in saved, with the parameter layout. Skipped, saying so,
// where Ardour 7 is not installed (tools/setup.sh --tests installs it).

#include "host/HostState.h"
#include "support/ExpectedParameterLayout.h"
#include "support/RunProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include <unistd.h>

#ifndef KOVRA_ARDOUR_SCRIPT
 #error "KOVRA_ARDOUR_SCRIPT must name the Ardour session script"
#endif

namespace
{
using KovraTest::Expected;

// One control as Ardour describes it.
struct Control
{
    bool toggled = false, integer = false, enumeration = false;
    double lower = 0, upper = 0, normal = 0, value = 0;
};

using Controls = std::map<juce::String, Control>; // by label

struct Setting
{
    const char* id;
    float plain;
};

// Set through Ardour after insertion: a float with skew, a whole number, a
// choice, switches on and one switched off.
const Setting settings[] = {
    { "masterVolume", 0.5f },
    { "globalTranspose", 3.0f },
    { "emitter_0_midiNote", 64.0f },
    { "emitter_0_playing", 1.0f },
    { "sequencer_playing", 1.0f },
    { "syncToCorvisle", 0.0f },
    { "glide_type", 2.0f },
    { "exit_duration", 1000.0f },
};

// Set after the session was reopened.
const Setting change { "globalTranspose", -2.0f };

const std::vector<Expected>& layout()
{
    static const auto rows = KovraTest::expectedLayout();
    return rows;
}

const Expected& row (const char* id)
{
    for (const auto& r : layout())
        if (r.id == id)
            return r;

    static const Expected none {};
    ADD_FAILURE() << "no parameter " << id;
    return none;
}

juce::String findOnPath (const char* program)
{
    const auto path = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});

    for (const auto& folder : path)
        if (const auto file = juce::File (folder).getChildFile (program); file.existsAsFile())
            return file.getFullPathName();

    return {};
}

class ArdourSession : public ::testing::Test
{
protected:
    using Unit = std::function<float (const Expected&, float)>;

    void SetUp() override
    {
        lua = findOnPath ("ardour7-lua");

        if (lua.isEmpty())
            GTEST_SKIP() << "Ardour 7 is not installed (no ardour7-lua on PATH); bash tools/setup.sh --tests installs it";

        char pattern[] = "/tmp/kovra_ardour_XXXXXX";
        ASSERT_NE (mkdtemp (pattern), nullptr);
        work = juce::File (pattern);
    }

    void TearDown() override
    {
        if (work != juce::File())
            work.deleteRecursively();
    }

    // Runs the session with the bundle of `format` ("lv2" or "vst3"), the
    // values given in the controls' own unit, and reads what Ardour showed.
    // `toSet` is set after insertion, `toChange` after reopening; with
    // `reopenAgain` the snapshot saved then is opened once more.
    void runSession (const juce::String& format, const Unit& unit,
                     const std::vector<Setting>& toSet = std::vector<Setting> (std::begin (settings), std::end (settings)),
                     const std::vector<Setting>& toChange = { change }, bool reopenAgain = false)
    {
        // The test's HOME (see main) holds ~/.lv2 with the LV2 bundle. Ardour
        // finds a VST3 through its scanner's cache of ~/.vst3.
        const juce::File home (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
        const auto out = work.getChildFile ("ardour.out"), err = work.getChildFile ("ardour.err");

        if (format == "vst3")
        {
            const juce::File scanner ("/usr/lib/ardour7/ardour-vst3-scanner");
            ASSERT_TRUE (scanner.existsAsFile()) << "Ardour 7 without its VST3 scanner";

            const auto vst3 = home.getChildFile (".vst3").getChildFile ("KOvRA.vst3");
            ASSERT_TRUE (vst3.getParentDirectory().createDirectory());
            ASSERT_TRUE (vst3.isDirectory() || juce::File (KOVRA_VST3_BUNDLE).createSymbolicLink (vst3, false));
            ASSERT_EQ (KovraTest::runProcess (scanner.getFullPathName().toStdString(), { "-f", vst3.getFullPathName().toStdString() },
                                              { "LD_LIBRARY_PATH=/usr/lib/ardour7" },
                                              out.getFullPathName().toStdString(), err.getFullPathName().toStdString()),
                       0)
                << err.loadFileAsString();
        }

        auto list = [&unit] (const std::vector<Setting>& values) {
            juce::String text;
            for (const auto& s : values)
                text << row (s.id).name << "=" << juce::String (unit (row (s.id), s.plain), 9) << ";";
            return text.toStdString();
        };

        const auto dump = work.getChildFile ("controls.txt");
        const int exitCode = KovraTest::runProcess (lua.toStdString(), { KOVRA_ARDOUR_SCRIPT, format.toStdString() },
                                                    { "KOVRA_ARDOUR_DIR=" + work.getFullPathName().toStdString(),
                                                      "KOVRA_ARDOUR_DUMP=" + dump.getFullPathName().toStdString(),
                                                      "KOVRA_ARDOUR_SET=" + list (toSet),
                                                      "KOVRA_ARDOUR_CHANGE=" + list (toChange),
                                                      std::string ("KOVRA_ARDOUR_REOPEN=") + (reopenAgain ? "1" : "0") },
                                                    out.getFullPathName().toStdString(), err.getFullPathName().toStdString());

        ASSERT_EQ (exitCode, 0) << out.loadFileAsString() << err.loadFileAsString();
        ASSERT_TRUE (out.loadFileAsString().contains ("done")) << out.loadFileAsString() << err.loadFileAsString();

        juce::StringArray lines;
        dump.readLines (lines);

        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});

            if (fields.size() != 9)
                continue;

            auto& c = phases[fields[0]][fields[1]];
            c.toggled = fields[2] == "1";
            c.integer = fields[3] == "1";
            c.enumeration = fields[4] == "1";
            c.lower = fields[5].getDoubleValue();
            c.upper = fields[6].getDoubleValue();
            c.normal = fields[7].getDoubleValue();
            c.value = fields[8].getDoubleValue();
        }
    }

    const Control& control (const juce::String& phase, const Expected& want)
    {
        static const Control none;
        const auto& controls = phases[phase];
        const auto it = controls.find (want.name);

        if (it == controls.end())
        {
            ADD_FAILURE() << "Ardour shows no control " << want.name << " (" << phase << ")";
            return none;
        }

        return it->second;
    }

    // The plug-in's parameter values in the LV2 state of a saved snapshot.
    std::map<juce::String, float> lv2StateValues (const juce::String& snapshot) const
    {
        const auto session = work.getChildFile ("sess-lv2");
        const auto xml = session.getChildFile (snapshot + ".ardour").loadFileAsString();
        const auto stateDir = xml.fromFirstOccurrenceOf ("state-dir=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        std::map<juce::String, float> values;

        for (const auto& plugin : session.getChildFile ("plugins").findChildFiles (juce::File::findDirectories, false))
        {
            const auto turtle = plugin.getChildFile (stateDir).getChildFile ("state.ttl").loadFileAsString();

            if (turtle.isEmpty())
                continue;

            const KovraTest::HostState state (juce::MemoryBlock (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8()), false);

            if (const auto own = state.ownXml())
                for (const auto* param : own->getChildWithTagNameIterator ("PARAM"))
                    values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
        }

        return values;
    }

    juce::String lua;
    juce::File work;
    std::map<juce::String, Controls> phases; // by phase
};

TEST_F (ArdourSession, TheLV2ShowsEveryParameterWithItsKindRangeAndValueAndKeepsWhatWasSet)
{
    ASSERT_NO_FATAL_FAILURE (runSession ("lv2", [] (const Expected&, float plain) { return plain; }));

    auto setValue = [] (const Expected& want) -> float {
        for (const auto& s : settings)
            if (want.id == s.id)
                return s.plain;

        return want.defaultValue;
    };

    // The LV2's control ports, in plain units: switches toggle, choices are
    // lists of whole numbers. Ardour shows the defaults after insertion, and
    // the values set through it after reopening the session.
    for (const auto& want : layout())
    {
        SCOPED_TRACE (want.id.toStdString());
        const auto& c = control ("inserted", want);
        EXPECT_EQ (c.toggled, want.type == KovraTest::Type::Bool);
        EXPECT_EQ (c.integer, want.type == KovraTest::Type::Int || want.type == KovraTest::Type::Choice);
        EXPECT_EQ (c.enumeration, want.type == KovraTest::Type::Choice);
        EXPECT_NEAR (c.lower, want.minimum, 1.0e-4);
        EXPECT_NEAR (c.upper, want.maximum, 1.0e-4);
        EXPECT_NEAR (c.normal, want.defaultValue, 1.0e-4);
        EXPECT_NEAR (c.value, want.defaultValue, 1.0e-4);
        EXPECT_NEAR (control ("set", want).value, setValue (want), 1.0e-4);
        EXPECT_NEAR (control ("reopened", want).value, setValue (want), 1.0e-4);
    }

    EXPECT_NEAR (control ("changed", row (change.id)).value, change.plain, 1.0e-4);

    // The plug-in holds the same values: in its saved state, after the first
    // save and, restored and saved again, in the snapshot after reopening.
    const auto first = lv2StateValues ("kovra-lv2");
    const auto afterReopening = lv2StateValues ("after-reload");
    ASSERT_EQ (first.size(), layout().size());
    ASSERT_EQ (afterReopening.size(), layout().size());

    for (const auto& s : settings)
    {
        SCOPED_TRACE (s.id);
        EXPECT_NEAR (first.at (s.id), s.plain, 1.0e-4);
        EXPECT_NEAR (afterReopening.at (s.id), juce::String (s.id) == change.id ? change.plain : s.plain, 1.0e-4);
    }
}

// Ardour keeps its own values of the LV2's ports, which do not follow what
// the plug-in sets itself while its window is closed: the all-switch turned
// off switches every emitter off, while Ardour still shows them on and saves
// them so. Reopened, the plug-in keeps what its state holds.
TEST_F (ArdourSession, TheLV2KeepsWhatThePlugInSetItselfThroughAReopening)
{
    static const char* const ids[] = { "emitter_0_playing", "emitter_1_playing", "emitter_2_playing", "emitter_3_playing",
                                       "emitter_4_playing", "emitter_5_playing", "emitter_6_playing", "emitter_7_playing" };
    std::vector<Setting> everyEmitterOn { { "emitter_allPlaying", 1.0f } };
    for (const auto* id : ids)
        everyEmitterOn.push_back ({ id, 1.0f });

    ASSERT_NO_FATAL_FAILURE (runSession (
        "lv2", [] (const Expected&, float plain) { return plain; },
        everyEmitterOn, { { "emitter_allPlaying", 0.0f } }, true));

    const auto changed = lv2StateValues ("after-reload");
    const auto reopened = lv2StateValues ("reopened-again");
    ASSERT_EQ (reopened.size(), layout().size());

    for (const auto* id : ids)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (changed.at (id), 0.0f) << "the all-switch switched it off";
        EXPECT_EQ (control ("reopened again", row (id)).value, 1.0f) << "as Ardour saved it";
        EXPECT_EQ (reopened.at (id), 0.0f) << "as the plug-in saved it";
    }
}

TEST_F (ArdourSession, TheVST3ShowsThePlugInsValuesAfterInsertionAndAfterReopening)
{
    ASSERT_NO_FATAL_FAILURE (runSession ("vst3", [] (const Expected& want, float plain) { return KovraTest::normalised (want, plain); }));

    auto setValue = [] (const Expected& want, float setting) -> float {
        for (const auto& s : settings)
            if (want.id == s.id)
                return KovraTest::normalised (want, s.plain);

        return setting;
    };

    // VST3 controls are normalised to 0..1 in Ardour. Every value with one
    // step (the switches, and the choices of two) is a toggle there.
    for (const auto& want : layout())
    {
        SCOPED_TRACE (want.id.toStdString());
        const auto defaultValue = KovraTest::normalisedDefault (want);
        EXPECT_EQ (control ("inserted", want).toggled, want.maximum - want.minimum == 1.0f && want.type != KovraTest::Type::Float);
        EXPECT_NEAR (control ("inserted", want).value, defaultValue, 1.0e-3);
        EXPECT_NEAR (control ("reopened", want).value, setValue (want, defaultValue), 1.0e-3);
    }

    EXPECT_NEAR (control ("changed", row (change.id)).value, KovraTest::normalised (row (change.id), change.plain), 1.0e-3);
}
}
