// Folder summaries: what a folder's samples_data.json, its loose audio files
// and its colour tags make of it, the bounds that keep a huge folder from
// stalling the window, and the browsers' filter and order.

#include "FolderTestSupport.h"

#include "ui/FolderSummary.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include <sys/stat.h>

using FolderTest::jsonWithSizes;
using FolderTest::writeJsonFolder;
using FolderTest::writeLooseFolder;

namespace
{
FolderInfo summaryOf (const juce::File& folder)
{
    return readFolderInfo (folder);
}

// Checks all four fields together, so a case that gets the count right but the range or type wrong
// still fails; the arguments go count, minimum, maximum, type.
void expectSummary (const FolderInfo& info, int count, int minimum, int maximum, int type)
{
    EXPECT_EQ (info.sampleCount, count);
    EXPECT_EQ (info.minPitchClasses, minimum);
    EXPECT_EQ (info.maxPitchClasses, maximum);
    EXPECT_EQ (info.libraryType, type);
}

// One row per folder: the JSON written as its samples_data.json, the summary expected from it, and
// rowText, what describeCount should show. For example, "3 (3-5pc)" is three samples spanning 3 to
// 5 pitch classes, "1 (1pc)" is the form when minimum and maximum match, and a folder with no
// samples shows a bare "0".
struct JsonCase
{
    const char* what;
    // A nullptr here makes the test build deeply nested JSON in place of a literal.
    const char* json;
    int count, minimum, maximum, type;
    const char* rowText;
};

// A folder counts the samples a load of it gives: entries whose
// "note_names" name a pitch class and whose audio file exists. Every
// case's folder holds a .wav for each name but "nofile" (one for "_meta"
// too).
const JsonCase jsonCases[] = {
    { "note names make a sample, pitch classes alone do not",
      R"({ "_library_type": "oneshot", "kick": { "pitch_classes": [0, 4, 7] }, "snare": { "note_names": ["D"] } })",
      1, 1, 1, LibraryType::oneshot, "1 (1pc)" },
    { "note names that name nothing, whatever the pitch classes",
      R"({ "a": { "note_names": ["x", ""], "pitch_classes": [0, 4] }, "b": { "note_names": [] } })", 0, 0, 0, LibraryType::none, "0" },
    { "a range", R"({ "a": { "note_names": ["C"], "pitch_classes": [0, 1, 2] }, "b": { "note_names": ["C"], "pitch_classes": [0, 1, 2, 3, 4] },
                         "c": { "note_names": ["C"], "pitch_classes": [0, 1, 2, 3] } })",
      3, 3, 5, LibraryType::none, "3 (3-5pc)" },
    { "the range comes from pitch classes where an entry has both", R"({ "a": { "note_names": ["C", "E"], "pitch_classes": [0, 1, 2] } })",
      1, 3, 3, LibraryType::none, "1 (3pc)" },
    { "different pitch classes are counted", R"({ "a": { "note_names": ["C", "c4", "E"] } })", 1, 2, 2, LibraryType::none, "1 (2pc)" },
    { "no pitch information at all", R"({ "a": {}, "b": { "pitch_classes": "C E G" } })", 0, 0, 0, LibraryType::none, "0" },
    { "an empty array", R"({ "a": { "note_names": ["C"], "pitch_classes": [] }, "b": { "note_names": ["C"], "pitch_classes": [0, 7] } })",
      2, 1, 2, LibraryType::none, "2 (1-2pc)" },
    { "only whole numbers from 0 to 11", R"({ "a": { "note_names": ["C"], "pitch_classes": [99, "x", null, 1.5, 4, 4.0] } })",
      1, 1, 1, LibraryType::none, "1 (1pc)" },
    { "a listed sample without its file", R"({ "a": { "note_names": ["C"] }, "nofile": { "note_names": ["D"] } })",
      1, 1, 1, LibraryType::none, "1 (1pc)" },
    { "values that are no objects are no samples",
      R"({ "_meta": { "note_names": ["C#"] }, "a": 5, "b": "text", "c": [1, 2], "d": null })", 1, 1, 1, LibraryType::none, "1 (1pc)" },
    { "\"_library_type\" in capitals", R"({ "_library_type": "PHRASE", "a": { "note_names": ["C"] } })", 1, 1, 1, LibraryType::phrase, "1 (1pc)" },
    { "\"_library_type\" that is not a string", R"({ "_library_type": 1, "a": {} })", 0, 0, 0, LibraryType::none, "0" },
    { "a top-level array", R"([ { "a": {} } ])", 0, 0, 0, LibraryType::none, "0" },
    { "invalid JSON", R"({ "a": { "pitch_classes": [0, 4 )", 0, 0, 0, LibraryType::none, "0" },
    { "an empty file", "", 0, 0, 0, LibraryType::none, "0" },
    { "nesting beyond the library's limit", nullptr, 0, 0, 0, LibraryType::none, "0" },
};
}

TEST (FolderSummary, ReadsSamplesDataJsonAsTheBrowsersShowIt)
{
    SampleFixtures::TempDir dir;
    // Each case gets its own folder, "Folder 0", "Folder 1" and so on, so no case reads another's
    // files.
    int index = 0;

    for (const auto& c : jsonCases)
    {
        SCOPED_TRACE (c.what);
        // The nullptr case becomes { "a": [[[...]]] } with 100 brackets each way, 101 levels with
        // the outer object, and must read as empty.
        const auto json = c.json != nullptr ? juce::String (c.json)
                                            : "{ \"a\": " + juce::String::repeatedString ("[", 100) + juce::String::repeatedString ("]", 100) + " }";
        const auto folder = writeJsonFolder (dir.getFile(), "Folder " + juce::String (index++), json);

        // The "_meta" case expects one sample, so its entry needs a file like any other; a leading
        // underscore alone does not exclude it.
        folder.getChildFile ("_meta.wav").create();
        // Runs for every case; it leaves the "nofile" entry without audio, and the case expects it
        // not to be counted.
        folder.getChildFile ("nofile.wav").deleteFile();

        const auto info = summaryOf (folder);

        expectSummary (info, c.count, c.minimum, c.maximum, c.type);
        // The same case also fixes the browser row text, so the count and its wording are checked
        // together.
        EXPECT_EQ (FolderSummary::describeCount (info), c.rowText);
    }
}

TEST (FolderSummary, AFolderWithoutJsonCountsNoSampleHoweverManyAudioFilesItHolds)
{
    SampleFixtures::TempDir dir;
    // Audio extensions in mixed case sit beside other names; none of them may count without a
    // samples_data.json.
    const auto folder = writeLooseFolder (dir.getFile(), "Loose",
                                          { "kick.wav", "SNARE.WAV", "Hat.Aiff", "notes.txt", "cover.png", "wav", "fake.wav/",
                                            "samples/" });

    // Audio one level down must not count either.
    for (int i = 0; i < 5; ++i)
        folder.getChildFile ("samples").getChildFile ("s" + juce::String (i) + ".wav").create();

    // A load of it gives nothing: the browsers say so.
    const auto info = summaryOf (folder);
    expectSummary (info, 0, 0, 0, LibraryType::none);
    EXPECT_EQ (FolderSummary::describeCount (info), "0");

    // A samples_data.json that is a folder is no file.
    folder.getChildFile ("samples_data.json").createDirectory();
    // The directory with the JSON's name must not be taken for the file.
    EXPECT_EQ (summaryOf (folder).sampleCount, 0);
}

TEST (FolderSummary, HugeOrUnreadableFoldersReadAsEmpty)
{
    SampleFixtures::TempDir dir;

    // A samples_data.json above the summary's bound, though valid.
    {
        const auto folder = writeJsonFolder (dir.getFile(), "Huge JSON", "");
        juce::FileOutputStream out (folder.getChildFile ("samples_data.json"));
        // A juce::FileOutputStream on an existing file starts at its end, so rewinding and
        // truncating drops what writeJsonFolder wrote.
        out.setPosition (0);
        out.truncate();
        out << "{ \"a\": { \"note_names\": [\"C\"] }";
        // One chunk is 1 << 20 = 1,048,576 spaces, whitespace the JSON allows.
        const std::string padding (1 << 20, ' ');

        // Using <= writes one chunk past the bound. For a bound of exactly 2 MiB, chunks go out at
        // 0, 1 and 2 MiB, giving 3 MiB plus the object text.
        for (juce::int64 written = 0; written <= FolderSummary::maxJsonBytes; written += (juce::int64) padding.size())
            out.write (padding.data(), padding.size());

        // The closing brace keeps the document valid, so only its size can make the folder read as
        // empty.
        out << "}";
        out.flush();
        // Without this file the entry would not count even if read, and the case would prove
        // nothing.
        folder.getChildFile ("a.wav").create();
        // Stops the case if the padding failed to pass the bound, since the expectation below
        // would then test nothing.
        ASSERT_GT (folder.getChildFile ("samples_data.json").getSize(), FolderSummary::maxJsonBytes);
        expectSummary (summaryOf (folder), 0, 0, 0, LibraryType::none);
    }

    // No such folder, and a folder whose JSON cannot be opened.
    expectSummary (summaryOf (dir.getFile().getChildFile ("Missing")), 0, 0, 0, LibraryType::none);
    // A default juce::File has an empty path.
    expectSummary (summaryOf ({}), 0, 0, 0, LibraryType::none);

    // A samples_data.json that cannot be opened.
    const auto locked = writeJsonFolder (dir.getFile(), "Locked", R"({ "a": { "note_names": ["C"] } })");
    locked.getChildFile ("a.wav").create();
    const auto lockedJson = locked.getChildFile ("samples_data.json");
    // Mode 0 removes every permission; the ASSERT stops the test if chmod fails.
    ASSERT_EQ (chmod (lockedJson.getFullPathName().toRawUTF8(), 0), 0);

    // Root can still read the file, so the case is reported and skipped rather than failed.
    if (lockedJson.loadFileAsString().isNotEmpty())
        std::cout << "[ NOTE     ] this user reads any file (root): the unreadable samples_data.json is not checked\n";
    else
        expectSummary (summaryOf (locked), 0, 0, 0, LibraryType::none);
}

namespace
{
// bytes is a std::string so embedded zero bytes and binary data keep their full length.
struct TagBytesCase
{
    const char* what;
    std::string bytes;
    int type;
};

// A tag list as macOS stores it: a binary property list of "Name\nN".
std::string macTagList (std::initializer_list<const char*> tags)
{
    // The tags follow fixed leading bytes. Each is appended as its name, "\n", "7" and three more
    // bytes, so a name is always followed by non-letter bytes.
    std::string plist ("bplist00\xa1\x01\x5f\x10");

    for (const char* tag : tags)
        plist += std::string (tag) + "\n" + "7" + std::string ("\x08\xd2\xff", 3);

    return plist;
}
}

// Per the cases, the type comes from a fixed priority of Purple, then Green, then Yellow, not from
// position: "Yellow,Green" gives phrase and "Green,Purple" gives loop. Matching ignores case,
// finds names inside words, stops at the first zero byte and steps over bytes above 127.
TEST (FolderSummary, TagTypeIsTheFirstOfPurpleGreenYellowInTheAttributeText)
{
    const TagBytesCase cases[] = {
        { "Purple", "Purple", LibraryType::loop },
        { "green in lower case", "green", LibraryType::phrase },
        { "YELLOW", "YELLOW", LibraryType::oneshot },
        { "Linux file managers' list", "Work,Green,Important", LibraryType::phrase },
        { "green and purple: a loop folder", "Green,Purple", LibraryType::loop },
        { "yellow and green", "Yellow,Green", LibraryType::phrase },
        { "macOS property list", macTagList ({ "Yellow" }), LibraryType::oneshot },
        { "macOS property list with two tags", macTagList ({ "Yellow", "Green" }), LibraryType::phrase },
        { "inside another word", "Greenhouse", LibraryType::phrase },
        { "other colours", "Red,Blue,Orange,Gray", LibraryType::none },
        { "after a zero byte", std::string ("Red\0Purple", 10), LibraryType::none },
        { "before a zero byte", std::string ("Purple\0Green", 12), LibraryType::loop },
        { "bytes above 127", "\xe9\xff"
                             "Yellow",
          LibraryType::oneshot },
        { "nothing", "", LibraryType::none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FolderSummary::tagTypeFromBytes (c.bytes.data(), c.bytes.size()), c.type) << c.what;

    // A null pointer with a non-zero size must give none without reading.
    EXPECT_EQ (FolderSummary::tagTypeFromBytes (nullptr, 4), LibraryType::none);
}

TEST (FolderSummary, TagsAreReadFromTheFoldersUserAttributes)
{
    SampleFixtures::TempDir dir;
    // Skips the test where the temporary directory's file system takes no user attributes.
    KOVRA_SKIP_WITHOUT_USER_ATTRIBUTES (dir.getFile());

    // Creates the named directory under the temporary one and returns it.
    const auto folder = [&dir] (const char* name) {
        const auto f = dir.getFile().getChildFile (name);
        f.createDirectory();
        return f;
    };

    const auto untagged = folder ("Untagged");
    EXPECT_EQ (getFinderTagType (untagged), LibraryType::none);

    const auto linuxTagged = folder ("Linux");
    ASSERT_TRUE (FolderTest::setAttribute (linuxTagged, FolderTest::xdgTags, "Green,Purple"));
    EXPECT_EQ (getFinderTagType (linuxTagged), LibraryType::loop);

    // A folder copied from a Mac: its own attribute wins over the Linux list.
    const auto fromMac = folder ("Mac");
    // The macOS list and the Linux list name different types, so the result shows which attribute
    // is read first.
    ASSERT_TRUE (FolderTest::setAttribute (fromMac, FolderTest::macTags, macTagList ({ "Yellow" })));
    ASSERT_TRUE (FolderTest::setAttribute (fromMac, FolderTest::xdgTags, "Purple"));
    EXPECT_EQ (getFinderTagType (fromMac), LibraryType::oneshot);

    // Links are followed.
    const auto link = dir.getFile().getChildFile ("Link");
    // The second argument lets an existing "Link" be replaced; the link's own attributes are never
    // set, so loop can only come from its target.
    ASSERT_TRUE (linuxTagged.createSymbolicLink (link, true));
    EXPECT_EQ (getFinderTagType (link), LibraryType::loop);

    // A missing folder and an empty path both read as untagged.
    EXPECT_EQ (getFinderTagType (dir.getFile().getChildFile ("Missing")), LibraryType::none);
    EXPECT_EQ (getFinderTagType ({}), LibraryType::none);
}

TEST (FolderSummary, LibraryTypeTextWinsOverTheTagAndAnyOtherTextFallsBackToIt)
{
    SampleFixtures::TempDir dir;
    KOVRA_SKIP_WITHOUT_USER_ATTRIBUTES (dir.getFile());

    struct Case
    {
        const char* what;
        const char* json; // nullptr: no samples_data.json, one audio file
        const char* tags;
        int type;
    };

    // The text is matched without case against the known types. Any other word, a non-string or
    // unreadable JSON leaves the choice to the tag.
    const Case cases[] = {
        { "LOOP in capitals over a green tag", R"({ "_library_type": "LOOP", "a": {} })", "Green", LibraryType::loop },
        { "another word takes the tag", R"({ "_library_type": "drums", "a": {} })", "Green", LibraryType::phrase },
        { "a number takes the tag", R"({ "_library_type": 3, "a": {} })", "Yellow", LibraryType::oneshot },
        { "no text takes the tag", R"({ "a": {} })", "Purple", LibraryType::loop },
        { "invalid JSON takes the tag", R"({ "a": )", "Yellow", LibraryType::oneshot },
        { "no JSON takes the tag", nullptr, "Purple", LibraryType::loop },
        { "oneshot without a tag", R"({ "_library_type": "OneShot" })", "", LibraryType::oneshot },
    };

    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = "Folder " + juce::String (index++);
        const auto folder = c.json != nullptr ? writeJsonFolder (dir.getFile(), name, c.json)
                                              : writeLooseFolder (dir.getFile(), name, { "a.wav" });

        // An empty tag string writes no attribute, leaving the folder untagged.
        if (*c.tags != 0)
        {
            ASSERT_TRUE (FolderTest::setAttribute (folder, FolderTest::xdgTags, c.tags));
        }

        EXPECT_EQ (summaryOf (folder).libraryType, c.type);
    }
}

TEST (FolderSummary, FolderNamesThatAreNoPlainNameFindNoFolder)
{
    // The folder need not exist; only the paths are compared.
    const juce::File root ("/tmp/library");

    EXPECT_EQ (FolderSummary::folderUnderRoot (root, "Drums").getFullPathName(), "/tmp/library/Drums");
    // A leading "~" is kept as part of the name, not expanded.
    EXPECT_EQ (FolderSummary::folderUnderRoot (root, "~Drums").getFullPathName(), "/tmp/library/~Drums");

    // Every one of these gives the default juce::File, so callers can test for it.
    for (const char* name : { "", ".", "..", "../Drums", "a/b" })
        EXPECT_EQ (FolderSummary::folderUnderRoot (root, name), juce::File()) << name;
}

namespace
{
// The browsers' library for the filter and order cases.
//   name      range   type
//   amb       1-2     oneshot
//   Bass      4       phrase
//   Choir     8-12    loop
//   drumkit   0       none (audio files, no JSON)
//   Kit 2     3-9     none
//   Kit 10    5-7     loop
std::map<juce::String, FolderInfo> browserSummaries()
{
    // Each row is count, minimum, maximum and type, given directly rather than read from disk.
    return { { "amb", { 2, 1, 2, LibraryType::oneshot } },
             { "Bass", { 1, 4, 4, LibraryType::phrase } },
             { "Choir", { 2, 8, 12, LibraryType::loop } },
             { "drumkit", { 2, 0, 0, LibraryType::none } },
             { "Kit 2", { 2, 3, 9, LibraryType::none } },
             { "Kit 10", { 2, 5, 7, LibraryType::loop } } };
}

// The browsers' input order, with "Kit 2" before "Kit 10"; the A-Z case shows the sort does not
// keep it.
const juce::StringArray naturalOrder { "amb", "Bass", "Choir", "drumkit", "Kit 2", "Kit 10" };
}

TEST (FolderSummary, FilterAndOrderOfTheFolderList)
{
    struct Case
    {
        const char* text;
        int pcFilter;
        bool byType;
        juce::StringArray expected;
    };

    // Name sorting and text matching ignore case ("KIT" finds drumkit). Type order breaks ties by
    // name, and a filter of 0 keeps every folder. For filter 7, Kit 10 (5-7) and Kit 2 (3-9)
    // contain 7, while Choir (8-12) does not.
    const Case cases[] = {
        { "", 0, false, { "amb", "Bass", "Choir", "drumkit", "Kit 10", "Kit 2" } }, // characters, not numbers
        { "", 0, true, { "drumkit", "Kit 2", "Choir", "Kit 10", "Bass", "amb" } },  // none, loop, phrase, oneshot
        { "KIT", 0, false, { "drumkit", "Kit 10", "Kit 2" } },
        { "kit", 0, true, { "drumkit", "Kit 2", "Kit 10" } },
        { "", 8, false, { "Choir", "Kit 2" } }, // 8+: a largest count of 8 or more
        { "", 4, false, { "Bass", "Kit 2" } },  // 4 within 3-9, not within 5-7
        { "", 1, false, { "amb" } },
        { "", 7, false, { "Kit 10", "Kit 2" } },
        { "Kit", 5, false, { "Kit 10", "Kit 2" } },
        { "bass", 3, false, {} },
        { "x", 0, false, {} },
    };

    const auto summaries = browserSummaries();

    for (const auto& c : cases)
        EXPECT_EQ (FolderSummary::filterAndSort (naturalOrder, summaries, c.text, c.pcFilter, c.byType), c.expected)
            << "text '" << c.text << "', filter " << c.pcFilter << (c.byType ? ", by type" : ", A-Z");

    // A folder without a summary counts as untyped and fails every pitch-class filter.
    const juce::StringArray withUnknown { "Kit 10", "Unread", "amb" };
    // "Unread" has no summary, so it sorts first among untyped folders in type order.
    EXPECT_EQ (FolderSummary::filterAndSort (withUnknown, summaries, "", 0, true), juce::StringArray ({ "Unread", "Kit 10", "amb" }));
    // Filter 1 keeps amb (1-2) and drops "Unread", whose missing range matches no count.
    EXPECT_EQ (FolderSummary::filterAndSort (withUnknown, summaries, "", 1, false), juce::StringArray ({ "amb" }));
}
