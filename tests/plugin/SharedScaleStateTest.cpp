#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using KovraTest::deliverNotifications;
using KovraTest::dispatchPendingMessages;
using KovraTest::ProcessorWithRecord;
using KovraTest::publish;
using KovraTest::RawRecord;
using KovraTest::TemporaryObjectName;

off_t objectSize (const char* name)
{
    const int fd = shm_open (name, O_RDONLY, 0);

    if (fd < 0)
        return -1;

    struct stat info
    {};
    fstat (fd, &info);
    close (fd);
    return info.st_size;
}

TEST (SharedScaleRecordLayout, FieldsAtTheirOffsets)
{
    EXPECT_EQ (sizeof (SharedScaleRecord), 80u);
    EXPECT_EQ (offsetof (SharedScaleRecord, changeCounter), 0u);
    EXPECT_EQ (offsetof (SharedScaleRecord, root), 8u);
    EXPECT_EQ (offsetof (SharedScaleRecord, scaleClass), 12u);
    EXPECT_EQ (offsetof (SharedScaleRecord, chordRoot), 16u);
    EXPECT_EQ (offsetof (SharedScaleRecord, chordMask), 20u);
    EXPECT_EQ (offsetof (SharedScaleRecord, chordName), 22u);
    EXPECT_EQ (offsetof (SharedScaleRecord, reservedValue), 56u);
    EXPECT_EQ (offsetof (SharedScaleRecord, reservedTail), 60u);
    EXPECT_STREQ (SharedScaleState::defaultObjectName, "/QuorvaneSharedState");
}

TEST (SharedScaleStateOpen, WithoutTheCompanionTheFirstBlockCreatesTheRecord)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    EXPECT_FALSE (name.exists()); // the constructor and prepareToPlay open nothing

    host.processBlock();

    ASSERT_TRUE (host.pluginSide.has_value());
    EXPECT_TRUE (host.pluginSide->isMapped());
    EXPECT_TRUE (host.pluginSide->wasCreated());
    EXPECT_EQ (objectSize (name.get()), 80);

    RawRecord raw (name.get());
    ASSERT_TRUE (raw.isMapped());
    unsigned char expected[80] = {};
    const std::int32_t reserved = 12000;
    std::memcpy (expected + 56, &reserved, 4);
    EXPECT_EQ (std::memcmp (raw.data(), expected, 80), 0);

    // Nothing was copied: still C Diatonic, no chord, nothing to tell the editor.
    EXPECT_EQ (host.processor.lastChangeCounter, 0u);
    EXPECT_EQ (host.processor.currentRoot.load(), 0);
    EXPECT_EQ (host.processor.currentScaleClass.load(), 1);
    EXPECT_EQ (host.processor.currentChordMask.load(), 0);
    EXPECT_FALSE (host.processor.scaleChangePending.load());
    EXPECT_FALSE (host.processor.chordChangePending.load());

    // Opened once for the life of the processor.
    host.processBlock();
    host.processBlock();
    EXPECT_EQ (host.sourceCalls, 1);
}

TEST (SharedScaleStateOpen, AnExistingRecordIsCopiedOnTheFirstBlockAndLeftUnmodified)
{
    TemporaryObjectName name;
    {
        RawRecord raw (name.get(), 80);
        ASSERT_TRUE (raw.isMapped());
        auto& record = raw.record();
        record.changeCounter = 5;
        record.root = 2;
        record.scaleClass = 5;
        record.chordRoot = 2;
        record.chordMask = 0;
        std::strcpy (record.chordName, "aug");
        record.reservedValue = 777;
        std::memset (record.reservedTail, 0xab, sizeof (record.reservedTail));
    }

    unsigned char before[80];
    {
        RawRecord raw (name.get());
        std::memcpy (before, raw.data(), 80);
    }

    int scaleCalls = 0, chordCalls = 0;
    ProcessorWithRecord host (name.get());
    host.processor.onScaleChangedCallback = [&] { ++scaleCalls; };
    host.processor.onChordChangedCallback = [&] { ++chordCalls; };
    host.processBlock();
    deliverNotifications (host.processor);

    EXPECT_FALSE (host.pluginSide->wasCreated());
    EXPECT_EQ (host.processor.lastChangeCounter, 5u);
    EXPECT_EQ (host.processor.currentRoot.load(), 2);
    EXPECT_EQ (host.processor.currentScaleClass.load(), 5);
    EXPECT_EQ (host.processor.currentChordRoot.load(), 2);
    EXPECT_EQ (host.processor.getCurrentChordName(), "aug");
    EXPECT_EQ (host.processor.getCurrentScalePitchClasses(), (std::vector<int> { 2, 3, 6, 7, 10, 11 }));
    EXPECT_EQ (scaleCalls, 1);
    EXPECT_EQ (chordCalls, 0); // the mask is still 0, as at the start

    RawRecord raw (name.get());
    EXPECT_EQ (std::memcmp (raw.data(), before, 80), 0);
}

TEST (SharedScaleStatePoll, ACounterThatGoesDownOrWrapsIsAChange)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    host.processBlock();
    RawRecord raw (name.get());
    ASSERT_TRUE (raw.isMapped());
    auto& record = raw.record();

    struct Step
    {
        std::uint64_t counter;
        int root;
        int rootAfter;
    };
    const Step steps[] = {
        { 9, 4, 4 },
        { 3, 6, 6 }, // down
        { 3, 8, 6 }, // the same counter again: not copied
        { ~0ull, 9, 9 },
        { 0, 1, 1 }, // wrapped
    };

    for (const auto& step : steps)
    {
        record.root = step.root;
        record.changeCounter = step.counter;
        host.processBlock();
        EXPECT_EQ (host.processor.currentRoot.load(), step.rootAfter) << step.counter;
        EXPECT_EQ (host.processor.lastChangeCounter, step.counter);
    }
}

TEST (SharedScaleStatePoll, FieldsFromOutsideAreChecked)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    host.processBlock();
    RawRecord raw (name.get());
    auto& record = raw.record();

    const char fullName[35] = "abcdefghijklmnopqrstuvwxyz01234567"; // 34 bytes, no terminator in the record
    struct Case
    {
        const char* what;
        std::int32_t root, scaleClass, chordRoot;
        const char* name;
        std::size_t nameBytes;
        int rootSeen, classSeen, chordRootSeen;
        const char* nameSeen;
    };
    const Case cases[] = {
        { "in range", 3, 2, 4, "min7", 4, 3, 2, 4, "min7" },
        { "root 13 kept as published", 13, 1, 0, "", 0, 13, 1, 0, "" },
        { "negative roots", -1, 1, -13, "", 0, -1, 1, -13, "" },
        { "huge values", INT32_MIN, INT32_MAX, INT32_MAX, "", 0, INT32_MIN, INT32_MAX, INT32_MAX, "" },
        { "scale class 9 kept", 0, 9, 0, "", 0, 0, 9, 0, "" },
        { "scale class -1 kept", 0, -1, 0, "", 0, 0, -1, 0, "" },
        { "name of 34 bytes", 0, 1, 0, fullName, 34, 0, 1, 0, fullName },
        { "UTF-8 name", 0, 1, 0, "m\xc3\xa4j", 4, 0, 1, 0, "m\xc3\xa4j" },
        { "invalid UTF-8 name", 0, 1, 0, "ab\xc3\x28", 4, 0, 1, 0, "" },
        { "cut UTF-8 sequence", 0, 1, 0, "ab\xe2\x82", 4, 0, 1, 0, "" },
        { "overlong encoding", 0, 1, 0, "\xc0\xaf", 2, 0, 1, 0, "" },
    };

    std::uint64_t counter = 100;

    for (const auto& c : cases)
    {
        record.root = c.root;
        record.scaleClass = c.scaleClass;
        record.chordRoot = c.chordRoot;
        std::memset (record.chordName, 0, sizeof (record.chordName));
        std::memcpy (record.chordName, c.name, c.nameBytes);
        record.changeCounter = ++counter;
        host.processBlock();

        EXPECT_EQ (host.processor.currentRoot.load(), c.rootSeen) << c.what;
        EXPECT_EQ (host.processor.currentScaleClass.load(), c.classSeen) << c.what;
        EXPECT_EQ (host.processor.currentChordRoot.load(), c.chordRootSeen) << c.what;
        EXPECT_EQ (host.processor.getCurrentChordName(), juce::String::fromUTF8 (c.nameSeen)) << c.what;
    }

    // The bytes after the name are never read: a value there changes nothing.
    record.reservedValue = -1;
    std::memset (record.reservedTail, 0xff, sizeof (record.reservedTail));
    host.processBlock();
    EXPECT_EQ (host.processor.lastChangeCounter, counter);
}

TEST (SharedScaleStatePoll, ANameOnlyChangeUpdatesTheNameAndNothingElse)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    int calls = 0;
    host.processor.onScaleChangedCallback = [&] { ++calls; };
    host.processor.onChordChangedCallback = [&] { ++calls; };
    host.processBlock();

    publish (name.get(), 0, 1, 0, 0, "sus4");
    host.processBlock();
    deliverNotifications (host.processor);

    EXPECT_EQ (host.processor.getCurrentChordName(), "sus4");
    EXPECT_EQ (calls, 0);
    EXPECT_FALSE (host.processor.scaleChangePending.load());
    EXPECT_FALSE (host.processor.chordChangePending.load());
    EXPECT_EQ (host.processor.getCurrentScalePitchClasses(), (std::vector<int> { 0, 2, 4, 5, 7, 9, 11 }));
}

TEST (SharedScaleStatePoll, SyncOffFromTheStartNeverOpensTheObject)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    host.processor.syncToCorvisle = false;

    for (int i = 0; i < 5; ++i)
        host.processBlock();

    EXPECT_EQ (host.sourceCalls, 0);
    EXPECT_FALSE (host.pluginSide.has_value());
    EXPECT_FALSE (name.exists());
}

TEST (SharedScaleStatePoll, SyncOffKeepsTheLastScaleAndOnCatchesUp)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    host.processBlock();

    publish (name.get(), 4, 1, 0, 0);
    host.processBlock();
    EXPECT_EQ (host.processor.currentRoot.load(), 4);

    host.processor.syncToCorvisle = false;
    publish (name.get(), 9, 1, 0, 0);
    host.processBlock();
    EXPECT_EQ (host.processor.currentRoot.load(), 4);

    host.processor.syncToCorvisle = true;
    host.processBlock();
    EXPECT_EQ (host.processor.currentRoot.load(), 9);
}

TEST (SharedScaleStateClose, TheObjectStaysInPlace)
{
    TemporaryObjectName name;
    {
        ProcessorWithRecord host (name.get());
        host.processBlock();
        ASSERT_TRUE (host.pluginSide->wasCreated());
    }

    EXPECT_TRUE (name.exists());
    EXPECT_EQ (objectSize (name.get()), 80);

    // A later process opens it as an existing record.
    SharedScaleState later (name.get());
    EXPECT_TRUE (later.isMapped());
    EXPECT_FALSE (later.wasCreated());
}

TEST (SharedScaleStateOpen, AnObjectShorterThanTheRecordIsLeftAlone)
{
    TemporaryObjectName name;
    const int fd = shm_open (name.get(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, 40), 0);
    close (fd);

    ProcessorWithRecord host (name.get());
    host.processBlock();
    host.processBlock();

    EXPECT_FALSE (host.pluginSide->isMapped());
    EXPECT_EQ (objectSize (name.get()), 40); // not resized: it is not ours
    EXPECT_EQ (host.processor.currentScaleClass.load(), 1);
}

// Another process creates the record exclusively and only then sizes it; a
// plug-in whose first block comes in between finds an empty object. The test
// holds that window open by making the creator's calls itself.
TEST (SharedScaleStateRetry, AFirstBlockThatMeetsAnUnsizedRecordFollowsItOnceTheMessageThreadRetries)
{
    TemporaryObjectName name;
    const int creator = shm_open (name.get(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (creator, 0);

    ProcessorWithRecord host (name.get());
    host.processBlock();
    ASSERT_TRUE (host.pluginSide.has_value());
    EXPECT_FALSE (host.pluginSide->isMapped());
    EXPECT_EQ (objectSize (name.get()), 0); // the opener leaves another's object alone

    // The creator sizes the record, and the companion publishes.
    ASSERT_EQ (ftruncate (creator, 80), 0);
    close (creator);
    publish (name.get(), 5, 2, 7, 0x091, "maj");

    // The audio thread makes no new attempt of its own.
    for (int i = 0; i < 5; ++i)
        host.processBlock();
    EXPECT_FALSE (host.pluginSide->isMapped());
    EXPECT_EQ (host.processor.currentRoot.load(), 0);

    // The processor's message-thread timer does.
    for (int i = 0; i < 4000 && ! host.pluginSide->isMapped(); ++i)
    {
        dispatchPendingMessages();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_TRUE (host.pluginSide->isMapped());
    EXPECT_FALSE (host.pluginSide->wasCreated());
    EXPECT_EQ (host.sourceCalls, 1);

    host.processBlock();
    EXPECT_EQ (host.processor.lastChangeCounter, 1u);
    EXPECT_EQ (host.processor.currentRoot.load(), 5);
    EXPECT_EQ (host.processor.currentScaleClass.load(), 2);
    EXPECT_EQ (host.processor.currentChordRoot.load(), 7);
    EXPECT_EQ (host.processor.currentChordMask.load(), 0x091);
    EXPECT_EQ (host.processor.getCurrentChordName(), "maj");
}

// The message thread maps the record while the audio thread polls it: the
// blocks see nothing, then the whole record, and from then on follow it.
TEST (SharedScaleStateRetry, ConcurrentRetryWhileTheAudioThreadPolls)
{
    TemporaryObjectName name;
    const int creator = shm_open (name.get(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (creator, 0);

    ProcessorWithRecord host (name.get());
    std::atomic<bool> firstBlockDone { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        // Until the published scale arrives; a processor that never follows
        // it stops at the cap and fails below.
        for (int b = 0; b < 2000000 && host.processor.currentRoot.load() != 5; ++b)
        {
            host.processBlock (64);
            firstBlockDone = true;
            blocks = b + 1;
        }
    });

    while (! firstBlockDone.load())
        std::this_thread::yield();

    ASSERT_EQ (ftruncate (creator, 80), 0);
    close (creator);
    publish (name.get(), 5, 3, 5, 0x091, "maj");

    // What the processor's timer does.
    host.processor.retrySharedScaleRecord();
    audio.join();

    EXPECT_TRUE (host.pluginSide->isMapped());
    EXPECT_EQ (host.processor.currentRoot.load(), 5);
    EXPECT_EQ (host.processor.currentScaleClass.load(), 3);
    EXPECT_EQ (host.processor.lastChangeCounter, 1u);
    EXPECT_EQ (host.processor.getCurrentChordName(), "maj");
    EXPECT_LT (blocks.load(), 2000000);
}

// What a second attempt makes of an object that the first one could not map.
TEST (SharedScaleStateRetry, ASecondAttemptMapsWhatIsThereByThenAndNeverAStrangersShortObject)
{
    enum class Then
    {
        CreatorSizesAndPublishes,
        CreatorGivesUpAndRemovesIt,
        NothingChanges
    };
    struct Case
    {
        const char* what;
        off_t sizeAtFirst;
        Then then;
        bool mapped;
        bool created;
        off_t sizeAfter;
        std::uint64_t counter;
        int root;
    };
    const Case cases[] = {
        { "its creator sizes it and the companion publishes", 0, Then::CreatorSizesAndPublishes, true, false, 80, 3, 7 },
        { "its creator cannot size it and removes it", 0, Then::CreatorGivesUpAndRemovesIt, true, true, 80, 0, 0 },
        { "a stranger's short object", 40, Then::NothingChanges, false, false, 40, 0, 0 },
        { "an empty object that nobody sizes", 0, Then::NothingChanges, false, false, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        TemporaryObjectName name;
        const int creator = shm_open (name.get(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (creator, 0);
        ASSERT_EQ (ftruncate (creator, c.sizeAtFirst), 0);

        SharedScaleState opener (name.get());
        std::uint64_t counter = 0;
        EXPECT_FALSE (opener.isMapped()) << c.what;
        EXPECT_FALSE (opener.readChangeCounter (counter)) << c.what;

        switch (c.then)
        {
            case Then::CreatorSizesAndPublishes:
            {
                ASSERT_EQ (ftruncate (creator, 80), 0);
                RawRecord companion (name.get());
                companion.record().root = c.root;
                companion.record().changeCounter = c.counter;
                break;
            }
            case Then::CreatorGivesUpAndRemovesIt:
                shm_unlink (name.get());
                break;
            case Then::NothingChanges:
                break;
        }

        close (creator);

        EXPECT_EQ (opener.retryOpen(), c.mapped) << c.what;
        EXPECT_EQ (opener.retryOpen(), c.mapped) << c.what; // a mapped record stays as it is
        EXPECT_EQ (opener.isMapped(), c.mapped) << c.what;
        EXPECT_EQ (opener.wasCreated(), c.created) << c.what;
        EXPECT_EQ (objectSize (name.get()), c.sizeAfter) << c.what;

        if (! c.mapped)
            continue;

        SharedScaleSnapshot fields;
        ASSERT_TRUE (opener.readChangeCounter (counter));
        ASSERT_TRUE (opener.readFields (fields));
        EXPECT_EQ (counter, c.counter) << c.what;
        EXPECT_EQ (fields.root, c.root) << c.what;

        // The same record as every other process's: what one publishes the other reads.
        fields.root = 9;
        ASSERT_TRUE (opener.publish (fields));
        RawRecord other (name.get());
        ASSERT_TRUE (other.isMapped());
        EXPECT_EQ (other.record().changeCounter, c.counter + 1) << c.what;
        EXPECT_EQ (other.record().root, 9) << c.what;
        EXPECT_EQ (other.record().reservedValue, c.created ? 12000 : 0) << c.what;
    }
}

TEST (SharedScaleStateOpen, AnInvalidNameMapsNothing)
{
    SharedScaleState state ("/no/such/folder");
    EXPECT_FALSE (state.isMapped());

    std::uint64_t counter = 0;
    SharedScaleSnapshot fields;
    EXPECT_FALSE (state.readChangeCounter (counter));
    EXPECT_FALSE (state.readFields (fields));
    EXPECT_FALSE (state.publish (fields));
}

TEST (SharedScaleStatePublish, PublishingMovesTheCounterOnAndKeepsTheReservedBytes)
{
    TemporaryObjectName name;
    SharedScaleState writer (name.get());
    ASSERT_TRUE (writer.wasCreated());

    SharedScaleSnapshot fields;
    fields.root = 7;
    fields.scaleClass = 3;
    fields.chordRoot = 7;
    fields.chordMask = 0x891;
    std::strcpy (fields.chordName, "maj7");

    std::uint64_t counter = 0;
    ASSERT_TRUE (writer.publish (fields, &counter));
    EXPECT_EQ (counter, 1u);
    ASSERT_TRUE (writer.publish (fields, &counter));
    EXPECT_EQ (counter, 2u);

    RawRecord raw (name.get());
    const auto& record = raw.record();
    EXPECT_EQ (record.changeCounter, 2u);
    EXPECT_EQ (record.root, 7);
    EXPECT_EQ (record.scaleClass, 3);
    EXPECT_EQ (record.chordMask, 0x891);
    EXPECT_STREQ (record.chordName, "maj7");
    EXPECT_EQ (record.reservedValue, 12000);

    SharedScaleState reader (name.get());
    SharedScaleSnapshot read;
    ASSERT_TRUE (reader.readFields (read));
    EXPECT_EQ (read.root, 7);
    EXPECT_EQ (read.chordMask, 0x891);
    EXPECT_STREQ (read.chordName, "maj7");
}
}

namespace
{
// The audio thread copies names while the message thread reads them: every
// name read is one that was published, never a torn or half-built one.
TEST (SharedScaleStateThreads, ChordNamesReadDuringCopiesAreWhole)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get());
    host.processBlock();

    const char* const names[] = { "", "maj7", "min", "dim7 (no 5)", "sus2" };
    std::atomic<bool> done { false };
    std::atomic<bool> readerRunning { false };

    std::thread audio ([&] {
        SharedScaleState companion (name.get());

        // On a loaded machine the reader may not be scheduled before the
        // copies are over; let it start first so the test reads concurrently.
        while (! readerRunning)
            std::this_thread::yield();
        SharedScaleSnapshot fields;

        for (int i = 0; i < 2000; ++i)
        {
            std::memset (fields.chordName, 0, sizeof (fields.chordName));
            std::strcpy (fields.chordName, names[i % 5]);
            fields.root = i % 12;
            companion.publish (fields);
            host.processBlock (64);
        }

        done = true;
    });

    int reads = 0;
    readerRunning = true;

    do
    {
        const auto seen = host.processor.getCurrentChordName();
        EXPECT_TRUE (std::any_of (std::begin (names), std::end (names), [&] (const char* n) { return seen == n; }))
            << seen;
        const int root = host.processor.currentRoot.load();
        EXPECT_TRUE (root >= 0 && root < 12);
        ++reads;
    } while (! done);

    audio.join();
    host.processBlock (64); // a name left waiting for the lock is stored now
    EXPECT_EQ (host.processor.getCurrentChordName(), names[1999 % 5]);
    EXPECT_GT (reads, 0);
}
}

namespace
{
// What another process of the user can do to the record: cut it to a
// size, or recreate it as a companion that opens it with O_TRUNC does.
void resizeObject (const char* name, off_t size)
{
    const int fd = shm_open (name, O_RDWR, 0);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, size), 0);
    close (fd);
}

void recreateWithTruncation (const char* name)
{
    const int fd = shm_open (name, O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, 80), 0);
    close (fd);
}

// The companion's publication written through a descriptor, which a
// shrink in between cannot fault (a mapping would raise SIGBUS in the
// test itself).
void publishByDescriptor (const char* name, std::uint64_t counter, int root, int scaleClass,
                          std::uint16_t mask, const char* chordName)
{
    SharedScaleRecord record {};
    record.changeCounter = counter;
    record.root = root;
    record.scaleClass = scaleClass;
    record.chordRoot = root;
    record.chordMask = mask;
    std::strncpy (record.chordName, chordName, sizeof (record.chordName));

    const int fd = shm_open (name, O_RDWR, 0);

    if (fd < 0)
        return;

    // The fields first, the counter last, as the companion orders them.
    const auto* bytes = reinterpret_cast<const char*> (&record);
    [[maybe_unused]] const auto fields = pwrite (fd, bytes + 8, 48, 8);
    [[maybe_unused]] const auto count = pwrite (fd, bytes, 8, 0);
    close (fd);
}
}

// Another process shrinks or empties the record while the plug-in follows
// it: the blocks keep the last scale and chord (no SIGBUS), and follow the
// record again from the first publication into it once it is whole.
TEST (SharedScaleStateShrink, ACutRecordKeepsTheLastScaleUntilThePublicationsComeBack)
{
    // A companion that recreated the record counts from 1 again; one whose
    // record was only cut goes on counting.
    struct Case
    {
        const char* what;
        off_t size;
        bool recreate;
        std::uint64_t nextCounter;
    };
    const Case cases[] = {
        { "emptied (truncate -s 0)", 0, false, 1 },
        { "shorter than the counter", 4, false, 2 },
        { "counter whole, fields gone", 8, false, 2 },
        { "counter whole, name cut", 40, false, 2 },
        { "one byte short", 79, false, 2 },
        { "recreated with O_TRUNC and sized again", 80, true, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryObjectName name;
        ProcessorWithRecord host (name.get());
        host.processBlock();
        publish (name.get(), 7, 3, 7, 0x091, "maj");
        host.processBlock();
        ASSERT_EQ (host.processor.currentRoot.load(), 7);

        if (c.recreate)
            recreateWithTruncation (name.get());
        else
            resizeObject (name.get(), c.size);

        for (int b = 0; b < 4; ++b)
            host.processBlock();

        EXPECT_EQ (host.processor.currentRoot.load(), 7);
        EXPECT_EQ (host.processor.currentScaleClass.load(), 3);
        EXPECT_EQ (host.processor.currentChordMask.load(), 0x091);
        EXPECT_EQ (host.processor.getCurrentChordName(), "maj");

        // Whole again, zeroes in it: still the last scale.
        resizeObject (name.get(), 80);
        host.processBlock();
        EXPECT_EQ (host.processor.currentRoot.load(), 7);
        EXPECT_EQ (host.processor.getCurrentChordName(), "maj");

        // The companion publishes into it again.
        publishByDescriptor (name.get(), c.nextCounter, 2, 5, 0x044, "aug");
        host.processBlock();
        EXPECT_EQ (host.processor.currentRoot.load(), 2);
        EXPECT_EQ (host.processor.currentScaleClass.load(), 5);
        EXPECT_EQ (host.processor.currentChordMask.load(), 0x044);
        EXPECT_EQ (host.processor.getCurrentChordName(), "aug");
        EXPECT_EQ (host.processor.lastChangeCounter, c.nextCounter);
    }
}

// An audio thread polls while another thread shrinks, regrows and publishes
// into the record as fast as it can: every block completes, and the blocks
// end on the last publication.
TEST (SharedScaleStateShrink, ConcurrentShrinkingWhileTheAudioThreadPolls)
{
    TemporaryObjectName name;
    ProcessorWithRecord host (name.get(), 64);
    host.processBlock (64);
    ASSERT_TRUE (host.pluginSide->isMapped());

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        while (! done.load())
        {
            host.processBlock (64);
            blocks.fetch_add (1);
        }
    });

    const off_t sizes[] = { 0, 8, 40, 79 };
    std::uint64_t counter = 0;

    for (int round = 0; round < 300; ++round)
    {
        resizeObject (name.get(), sizes[round % 4]);
        std::this_thread::yield();
        resizeObject (name.get(), 80);
        const int root = 1 + round % 11;
        publishByDescriptor (name.get(), ++counter, root, root % 7, 0, "");
    }

    const int blocksBefore = blocks.load();
    while (blocks.load() < blocksBefore + 2)
        std::this_thread::yield();

    done = true;
    audio.join();

    // The last publication, whole, is what the blocks hold.
    EXPECT_EQ (host.processor.lastChangeCounter, counter);
    EXPECT_EQ (host.processor.currentRoot.load(), 1 + 299 % 11);
    EXPECT_EQ (host.processor.currentScaleClass.load(), (1 + 299 % 11) % 7);
    EXPECT_GT (blocks.load(), 0);
}
