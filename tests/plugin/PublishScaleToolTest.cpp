// kovra_publish_scale run as its own process, beside other programs that open
// or create the same record.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
    struct stat info {};
    fstat (fd, &info);
    close (fd);
    EXPECT_EQ (info.st_size, 40);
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
