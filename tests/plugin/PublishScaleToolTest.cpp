// kovra_publish_scale run as its own process, as a user runs it: against a
// record of this test process only, and beside other programs that open or
// create the same record.
#include "PluginTestSupport.h"
#include "support/RunProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KOVRA_PUBLISH_SCALE_TOOL
 #error "KOVRA_PUBLISH_SCALE_TOOL must name the built kovra_publish_scale"
#endif

namespace
{
using KovraTest::RawRecord;
using KovraTest::TemporaryObjectName;

std::unique_ptr<juce::ChildProcess> startTool (const char* objectName, std::initializer_list<const char*> options)
{
    juce::StringArray arguments { KOVRA_PUBLISH_SCALE_TOOL, "--object", objectName };

    for (const auto* option : options)
        arguments.add (option);

    auto tool = std::make_unique<juce::ChildProcess>();

    if (! tool->start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return nullptr;

    return tool;
}

// Reads the tool's output up to the end of its first line; empty when it ended without one.
juce::String readLine (juce::ChildProcess& tool)
{
    juce::String line;
    char c = 0;

    while (tool.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;

    return line;
}

// Another program has created the record and has not sized it yet: the tool
// waits for it, then publishes into it.
TEST (PublishScaleTool, WaitsForARecordThatAnotherProgramIsStillSizing)
{
    TemporaryObjectName name;
    const int creator = shm_open (name.get(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (creator, 0);

    auto tool = startTool (name.get(), { "--root", "4", "--scale-class", "2" });
    ASSERT_NE (tool, nullptr);
    const auto first = readLine (*tool);
    EXPECT_TRUE (first.contains ("waiting for")) << first;

    ASSERT_EQ (ftruncate (creator, 80), 0);
    close (creator);

    const auto rest = tool->readAllProcessOutput();
    ASSERT_TRUE (tool->waitForProcessToFinish (60000));
    EXPECT_EQ (tool->getExitCode(), 0u) << rest;
    EXPECT_TRUE (rest.contains ("counter 1,")) << rest;

    RawRecord record (name.get());
    ASSERT_TRUE (record.isMapped());
    EXPECT_EQ (record.record().changeCounter, 1u);
    EXPECT_EQ (record.record().root, 4);
    EXPECT_EQ (record.record().scaleClass, 2);
}

// Tools started at the same moment on a machine without the record: one of
// them creates it, and every publication lands in that one record.
TEST (PublishScaleTool, ToolsStartedTogetherAllPublishIntoOneRecord)
{
    TemporaryObjectName name;
    constexpr int numTools = 8;
    std::vector<std::unique_ptr<juce::ChildProcess>> tools;

    for (int i = 0; i < numTools; ++i)
    {
        tools.push_back (startTool (name.get(), { "--chord-name", "maj" }));
        ASSERT_NE (tools.back(), nullptr);
    }

    for (auto& tool : tools)
    {
        const auto output = tool->readAllProcessOutput();
        ASSERT_TRUE (tool->waitForProcessToFinish (60000));
        EXPECT_EQ (tool->getExitCode(), 0u) << output;
    }

    RawRecord record (name.get());
    ASSERT_TRUE (record.isMapped());
    EXPECT_EQ (record.record().changeCounter, (std::uint64_t) numTools);
    EXPECT_STREQ (record.record().chordName, "maj");
    EXPECT_EQ (record.record().reservedValue, 12000);
}

// A stranger's object shorter than the record is neither resized nor
// written: the tool says what it found and fails at once.
TEST (PublishScaleTool, RefusesAShortObjectOfAnotherProgram)
{
    TemporaryObjectName name;
    const int stranger = shm_open (name.get(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (stranger, 0);
    ASSERT_EQ (ftruncate (stranger, 40), 0);
    close (stranger);

    auto tool = startTool (name.get(), { "--root", "4" });
    ASSERT_NE (tool, nullptr);
    const auto output = tool->readAllProcessOutput();
    ASSERT_TRUE (tool->waitForProcessToFinish (60000));
    EXPECT_EQ (tool->getExitCode(), 1u);
    EXPECT_TRUE (output.contains ("has 40 bytes")) << output;
    EXPECT_FALSE (output.contains ("waiting")) << output;

    const int fd = shm_open (name.get(), O_RDONLY, 0);
    ASSERT_GE (fd, 0);
    struct stat info
    {};
    fstat (fd, &info);
    close (fd);
    EXPECT_EQ (info.st_size, 40);
}

// One run of the tool to its end, with its output and its errors apart.
struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
};

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with the arguments, "{object}" standing for `objectName`.
ToolRun runTool (std::vector<std::string> args, const char* objectName)
{
    for (auto& arg : args)
        if (arg == "{object}")
            arg = objectName;

    char folderTemplate[] = "/tmp/kovra_publish_test_XXXXXX";
    const char* folder = mkdtemp (folderTemplate);
    ToolRun run;

    if (folder == nullptr)
        return run;

    const std::string outPath = std::string (folder) + "/out", errPath = std::string (folder) + "/err";
    run.exitCode = KovraTest::runProcess (KOVRA_PUBLISH_SCALE_TOOL, args, {}, outPath, errPath);
    run.out = readFile (outPath);
    run.err = readFile (errPath);
    std::remove (outPath.c_str());
    std::remove (errPath.c_str());
    rmdir (folder);
    return run;
}

struct RecordFields
{
    std::uint64_t counter = 0;
    SharedScaleSnapshot fields;
};

RecordFields readRecord (const char* objectName)
{
    RecordFields read;
    SharedScaleState record (objectName);
    EXPECT_TRUE (record.isMapped());
    record.readChangeCounter (read.counter);
    record.readFields (read.fields);
    return read;
}

bool sameFields (const RecordFields& a, const RecordFields& b)
{
    return a.counter == b.counter && a.fields.root == b.fields.root && a.fields.scaleClass == b.fields.scaleClass
           && a.fields.chordRoot == b.fields.chordRoot && a.fields.chordMask == b.fields.chordMask
           && std::strcmp (a.fields.chordName, b.fields.chordName) == 0;
}

TEST (PublishScaleTool, WithoutArgumentsItPrintsItsUsageAndPublishesNothing)
{
    // The default record may belong to a running plug-in: the tool prints the
    // record whenever it publishes, so an empty output shows that it did not.
    const auto run = runTool ({}, "");
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (run.out, "");
    EXPECT_NE (run.err.find ("Usage: kovra_publish_scale"), std::string::npos) << run.err;
}

// Each of these refuses, says why on stderr and leaves the record as it was.
TEST (PublishScaleTool, RefusedCallsLeaveTheRecordAlone)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };

    const std::string longName (35, 'x');

    const Case cases[] = {
        { { "--object", "{object}" }, "Usage: kovra_publish_scale" },
        { { "--object", "{object}", "--bogus" }, "unknown option --bogus" },
        { { "--object", "{object}", "--bogus", "1" }, "unknown option --bogus" },
        { { "--object", "{object}", "--root" }, "--root needs a value" },
        { { "--object", "{object}", "--root", "H" }, "invalid value for --root: H" },
        { { "--object", "{object}", "--root", "Bbb" }, "invalid value for --root: Bbb" },
        { { "--object", "{object}", "--root", "C#b" }, "invalid value for --root: C#b" },
        { { "--object", "{object}", "--root", "" }, "invalid value for --root: " },
        { { "--object", "{object}", "--scale-class", "dorian" }, "invalid value for --scale-class: dorian" },
        { { "--object", "{object}", "--chord-notes", "A,,E" }, "invalid value for --chord-notes: A,,E" },
        { { "--object", "{object}", "--scale-class", "7" }, "invalid value for --scale-class: 7" },
        { { "--object", "{object}", "--chord-mask", "0x1000" }, "invalid value for --chord-mask: 0x1000" },
        { { "--object", "{object}", "--chord-mask", "0xffff" }, "invalid value for --chord-mask: 0xffff" },
        { { "--object", "{object}", "--chord-mask", "-1" }, "invalid value for --chord-mask: -1" },
        { { "--object", "{object}", "--chord-notes", "0,4,12" }, "invalid value for --chord-notes: 0,4,12" },
        { { "--object", "{object}", "--chord-name", longName }, "invalid value for --chord-name" },
        { { "--object", "{object}", "--chord-name", "\xff\xfe" }, "invalid value for --chord-name" },
        { { "--object", "{object}", "--show", "--root", "E" }, "--show takes no fields, but --root was given" },
        { { "--object", "{object}", "--root", "D", "--remove" }, "--remove takes no fields, but --root was given" },
        { { "--object", "{object}", "--chord-mask", "0", "--show" }, "--show takes no fields, but --chord-mask was given" },
        { { "--object", "{object}", "--show", "--remove" }, "--show and --remove do not go together" },
        { { "--object", "no-slash", "--root", "D" }, "invalid value for --object: no-slash" },
    };

    TemporaryObjectName name;
    KovraTest::publish (name.get(), 2, 5, 2, 0x244, "maj");
    const auto before = readRecord (name.get());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto run = runTool (c.args, name.get());
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.out, "");
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        ASSERT_TRUE (name.exists());
        EXPECT_TRUE (sameFields (readRecord (name.get()), before));
    }
}

// A sequence of calls on one record: each writes its fields, keeps the
// others, moves the counter on by one and prints the record.
TEST (PublishScaleTool, PublishesTheGivenFieldsAndKeepsTheOthers)
{
    struct Step
    {
        std::vector<std::string> args;
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        const char* name;
        const char* printed;
    };

    const Step steps[] = {
        { { "--root", "D", "--scale-class", "hexatonic" }, 2, 5, 0, 0, "", "root D (2), scale class hexatonic (5)" },
        { { "--chord-root", "D", "--chord-notes", "2,6,9", "--chord-name", "maj" }, 2, 5, 2, 0x244, "maj", "chord mask 0x244 (D F# A), chord name \"maj\"" },
        { { "--chord-root", "E" }, 2, 5, 4, 0x244, "maj", "chord root E (4)" },
        // No chord: the players follow the scale's own chord, and the name of
        // the chord before does not stay behind.
        { { "--chord-mask", "0" }, 2, 5, 4, 0, "", "chord mask 0x000 (no chord: the scale's own D F# A#), chord name \"\"" },
        // A new chord without a root of its own: its first note, not the
        // root of the chord before.
        { { "--chord-notes", "c,e,g", "--chord-name", "maj" }, 2, 5, 0, 0x091, "maj", "chord root C (0), chord mask 0x091 (C E G)" },
        { { "--chord-root", "E" }, 2, 5, 4, 0x091, "maj", "chord root E (4)" },
        { { "--chord-mask", "0x089" }, 2, 5, 0, 0x089, "", "chord mask 0x089 (C D# G), chord name \"\"" },
        { { "--chord-mask", "0", "--chord-name", "sus" }, 2, 5, 0, 0, "sus", "chord name \"sus\"" },
        { { "--chord-mask", "0xfff", "--scale-class", "1" }, 2, 1, 0, 0xfff, "", "scale class diatonic (1)" },
    };

    TemporaryObjectName name;
    std::uint64_t counter = 0;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.printed);
        auto args = step.args;
        args.insert (args.begin(), { "--object", "{object}" });
        const auto run = runTool (args, name.get());

        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        EXPECT_NE (run.out.find (step.printed), std::string::npos) << run.out;

        const auto after = readRecord (name.get());
        EXPECT_EQ (after.counter, ++counter);
        EXPECT_EQ (after.fields.root, step.root);
        EXPECT_EQ (after.fields.scaleClass, step.scaleClass);
        EXPECT_EQ (after.fields.chordRoot, step.chordRoot);
        EXPECT_EQ (after.fields.chordMask, step.mask);
        EXPECT_STREQ (after.fields.chordName, step.name);
        EXPECT_NE (run.out.find ("counter " + std::to_string (counter) + ","), std::string::npos) << run.out;
    }
}

// The names users type, and what a call keeps: each case is one call on a
// record that was published into before (root D, hexatonic, chord D F# A
// named "maj"), or on one that nothing was published into yet, as the
// plug-in creates it (zeroes), where the fields not given are the plug-in's
// start (C diatonic, no chord) rather than the zeroes' acoustic scale.
TEST (PublishScaleTool, TakesTheNamesUsersTypeAndKeepsWhatItSays)
{
    struct Case
    {
        bool published;
        std::vector<std::string> args;
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        const char* name;
    };

    const Case cases[] = {
        { true, { "--root", "Bb" }, 10, 5, 2, 0x244, "maj" },
        { true, { "--root", "eb" }, 3, 5, 2, 0x244, "maj" },
        { true, { "--root", "Db" }, 1, 5, 2, 0x244, "maj" },
        { true, { "--root", "D\xe2\x99\xad" }, 1, 5, 2, 0x244, "maj" },
        { true, { "--root", "f\xe2\x99\xaf" }, 6, 5, 2, 0x244, "maj" },
        { true, { "--root", "Cb" }, 11, 5, 2, 0x244, "maj" },
        { true, { "--root", "B#" }, 0, 5, 2, 0x244, "maj" },
        { true, { "--root", "b" }, 11, 5, 2, 0x244, "maj" },
        { true, { "--scale-class", "major" }, 2, 1, 2, 0x244, "maj" },
        { true, { "--scale-class", "Minor" }, 2, 3, 2, 0x244, "maj" },
        { true, { "--scale-class", "Harmonic Major" }, 2, 2, 2, 0x244, "maj" },
        { true, { "--scale-class", "whole_tone" }, 2, 6, 2, 0x244, "maj" },
        { true, { "--scale-class", "ACOUSTIC" }, 2, 0, 2, 0x244, "maj" },
        { true, { "--chord-root", "Ab" }, 2, 5, 8, 0x244, "maj" },
        // A new chord takes its root from its first note, or from the one given.
        { true, { "--chord-notes", "0,4,7", "--chord-name", "maj" }, 2, 5, 0, 0x091, "maj" },
        { true, { "--chord-notes", "A,C,E", "--chord-name", "m" }, 2, 5, 9, 0x211, "m" },
        { true, { "--chord-notes", "Bb,D,F" }, 2, 5, 10, 0x424, "" },
        { true, { "--chord-notes", "0,4,7", "--chord-root", "G" }, 2, 5, 7, 0x091, "" },
        { true, { "--chord-mask", "0x091" }, 2, 5, 0, 0x091, "" },
        { true, { "--chord-mask", "0x890", "--chord-name", "maj" }, 2, 5, 4, 0x890, "maj" },
        { true, { "--chord-mask", "0" }, 2, 5, 2, 0, "" },
        { false, { "--root", "D" }, 2, 1, 0, 0, "" },
        { false, { "--chord-name", "maj" }, 0, 1, 0, 0, "maj" },
        { false, { "--chord-notes", "E,G,B" }, 0, 1, 4, 0x890, "" },
        { false, { "--scale-class", "octatonic" }, 0, 4, 0, 0, "" },
    };

    for (const auto& c : cases)
    {
        std::string call;
        for (const auto& arg : c.args)
            call += arg + " ";
        SCOPED_TRACE (call + (c.published ? "(published before)" : "(nothing published yet)"));

        TemporaryObjectName name;
        {
            // Created as the plug-in creates it.
            SharedScaleState creator (name.get());
            ASSERT_TRUE (creator.isMapped());
        }

        if (c.published)
            KovraTest::publish (name.get(), 2, 5, 2, 0x244, "maj");

        auto args = c.args;
        args.insert (args.begin(), { "--object", "{object}" });
        const auto run = runTool (args, name.get());
        EXPECT_EQ (run.exitCode, 0) << run.err;

        const auto after = readRecord (name.get());
        EXPECT_EQ (after.counter, c.published ? 2u : 1u);
        EXPECT_EQ (after.fields.root, c.root);
        EXPECT_EQ (after.fields.scaleClass, c.scaleClass);
        EXPECT_EQ (after.fields.chordRoot, c.chordRoot);
        EXPECT_EQ (after.fields.chordMask, c.mask);
        EXPECT_STREQ (after.fields.chordName, c.name);
    }
}

TEST (PublishScaleTool, HelpSaysWhatACallKeeps)
{
    const auto run = runTool ({ "--help" }, "");
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_NE (run.out.find ("What a call keeps"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("nothing was published into yet (counter 0)"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("without --chord-root its root is its first note"), std::string::npos) << run.out;
}

TEST (PublishScaleTool, ShowPrintsAndRemoveSaysWhatItRemoved)
{
    TemporaryObjectName name;

    // Nothing to show: the record is not created for it.
    auto run = runTool ({ "--object", "{object}", "--show" }, name.get());
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("there is no record " + std::string (name.get())), std::string::npos) << run.err;
    EXPECT_FALSE (name.exists());

    KovraTest::publish (name.get(), 9, 3, 9, 0, "");
    const auto before = readRecord (name.get());

    run = runTool ({ "--show", "--object", "{object}" }, name.get());
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, std::string (name.get()) + ": counter 1, root A (9), scale class harmonic-minor (3), chord root A (9), "
                                                   "chord mask 0x000 (no chord: the scale's own A C E G#), chord name \"\"\n");
    EXPECT_TRUE (sameFields (readRecord (name.get()), before));

    run = runTool ({ "--object", "{object}", "--remove" }, name.get());
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "removed " + std::string (name.get()) + "\n");
    EXPECT_FALSE (name.exists());

    run = runTool ({ "--object", "{object}", "--remove" }, name.get());
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("cannot remove " + std::string (name.get())), std::string::npos) << run.err;
}

// Another writer left values outside the ranges: the tool shows them as they
// are, names the root by its pitch class and the class as unknown, and keeps
// them when it publishes other fields.
TEST (PublishScaleTool, ShowsAndKeepsValuesOutsideTheRanges)
{
    TemporaryObjectName name;
    {
        RawRecord raw (name.get(), 80);
        ASSERT_TRUE (raw.isMapped());
        auto& record = raw.record();
        record.changeCounter = 3;
        record.root = 14;
        record.scaleClass = 9;
        record.chordRoot = -1;
        record.chordMask = 0x0091;
    }

    auto show = startTool (name.get(), { "--show" });
    ASSERT_NE (show, nullptr);
    const auto shown = show->readAllProcessOutput();
    ASSERT_TRUE (show->waitForProcessToFinish (60000));
    EXPECT_EQ (show->getExitCode(), 0u) << shown;
    EXPECT_TRUE (shown.contains ("counter 3, root D (14), scale class unknown (9), chord root B (-1), chord mask 0x091")) << shown;

    auto publish = startTool (name.get(), { "--chord-name", "maj" });
    ASSERT_NE (publish, nullptr);
    const auto published = publish->readAllProcessOutput();
    ASSERT_TRUE (publish->waitForProcessToFinish (60000));
    EXPECT_EQ (publish->getExitCode(), 0u) << published;

    RawRecord raw (name.get());
    ASSERT_TRUE (raw.isMapped());
    EXPECT_EQ (raw.record().changeCounter, 4u);
    EXPECT_EQ (raw.record().root, 14);
    EXPECT_EQ (raw.record().scaleClass, 9);
    EXPECT_EQ (raw.record().chordRoot, -1);
    EXPECT_STREQ (raw.record().chordName, "maj");
}
} // namespace
