// The sequencer's library popup: the folder view's summaries, counts,
// filters and orders; the samples view's file lookup, natural order, counts
// and filters; rows reused within a view and replaced across a switch;
// "Add Sample", "Add Library" and "Add Entire Library" reaching the page's
// tracks; the Library button's box; and a popup that outlives its page.

#include "tests/ui/FolderTestSupport.h"
#include "tests/ui/panels/SequencerTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "tests/support/SampleFixtures.h"
#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;
using FolderTest::jsonWithSizes;
using FolderTest::writeJsonFolder;

namespace
{
// One samples_data.json entry of a popup fixture: its key (with a note
// name), the size of its "pitch_classes" array (negative: none) and the audio file written
// for it (empty: none).
struct Entry
{
    // The JSON key of the entry, which is also the name the popup looks up an audio file for.
    const char* key;
    // The number of entries in the "pitch_classes" array, 0 to n - 1; a negative value writes only
    // "note_names".
    int pitchClasses;
    // The name of an empty audio file to create; an empty string creates no file, so the entry has
    // no audio.
    const char* file;
};

// root/name with a samples_data.json of these entries (plus "_library_type"
// when given) and empty audio files, in a "samples" sub-folder when asked.
juce::File writeEntryFolder (const juce::File& root, const juce::String& name, std::initializer_list<Entry> entries,
                             bool samplesSubfolder = false, const juce::String& libraryType = {})
{
    const auto folder = root.getChildFile (name);
    // With samplesSubfolder set, the audio files go into "samples" below the folder while the JSON
    // stays at the folder's top.
    const auto audio = samplesSubfolder ? folder.getChildFile ("samples") : folder;
    // Creating the audio directory also creates the folder above it, which the JSON is written
    // into afterwards.
    audio.createDirectory();

    juce::StringArray properties;

    if (libraryType.isNotEmpty())
        properties.add ("\"_library_type\": \"" + libraryType + "\"");

    for (const auto& e : entries)
    {
        juce::StringArray classes;

        // For example, an entry with pitchClasses 3 gets the array [0, 1, 2].
        for (int pc = 0; pc < e.pitchClasses; ++pc)
            classes.add (juce::String (pc));

        properties.add ("\"" + juce::String (e.key) + "\": "
                        + (e.pitchClasses < 0 ? juce::String ("{ \"note_names\": [\"C\"] }")
                                              : "{ \"note_names\": [\"C\"], \"pitch_classes\": [" + classes.joinIntoString (", ") + "] }"));

        if (juce::String (e.file).isNotEmpty())
            audio.getChildFile (e.file).create();
    }

    // All properties are joined into one JSON object, so a library type and the entries sit side
    // by side at the top level.
    folder.getChildFile ("samples_data.json").replaceWithText ("{ " + properties.joinIntoString (", ") + " }");
    return folder;
}

// Twelve folders for the folder view's cases, with their ranges.
juce::File writeTwelveFolders (const juce::File& root)
{
    // The fixtures mix library types, ranges and an empty type so that the filter and sort cases
    // below can each pick out a known subset.
    writeJsonFolder (root, "amb", jsonWithSizes ("oneshot", { 1, 2 }));
    writeJsonFolder (root, "Bass", jsonWithSizes ("phrase", { 4 }));
    // This JSON is cut off and cannot be parsed; its summary is expected to count nothing.
    writeJsonFolder (root, "broken", "{ \"a\": ");
    writeJsonFolder (root, "Choir", jsonWithSizes ("loop", { 8, 12 }));
    // A folder holding audio files but no samples_data.json.
    FolderTest::writeLooseFolder (root, "drumkit", { "kick.wav", "snare.wav" });
    writeJsonFolder (root, "Keys", jsonWithSizes ("", { 2, 5 }));
    writeJsonFolder (root, "Kit 10", jsonWithSizes ("loop", { 5, 7 }));
    writeJsonFolder (root, "Kit 2", jsonWithSizes ("", { 3, 9 }));
    writeJsonFolder (root, "Lead", jsonWithSizes ("", { 4, 6 }));
    writeJsonFolder (root, "Mono", jsonWithSizes ("", { 3 }));
    // Noise's -1 sizes give entries without pitch-class arrays, whose count comes from their note
    // names in the summaries case below.
    writeJsonFolder (root, "Noise", jsonWithSizes ("", { -1, -1 }));
    writeJsonFolder (root, "Strings", jsonWithSizes ("phrase", { 8 }));
    return root;
}

// A folder of samples for the samples view: a "samples" sub-folder, keys
// in several letter cases, one without an audio file, one without an
// array.
juce::File writeKit (const juce::File& root)
{
    // Eight keys, of which "missing" and "_meta" have no audio file; the other six exercise a mix
    // of letter cases, endings and audio types.
    return writeEntryFolder (root, "Kit", {
                                              { "s10", 3, "s10.wav" },
                                              { "s2", 8, "s2.wav" },
                                              { "S1", -1, "S1.mp3" },
                                              { "missing", 2, "" },
                                              { "_meta", 1, "" },
                                              { "hat.WAV", 9, "hat.WAV" },
                                              { "clap.WAV", 1, "clap.wav" },
                                              { "tom", 3, "tom.FLAC" },
                                          },
                             true);
}

juce::StringArray listedSamples (const SequencerLibraryPopup& popup)
{
    juce::StringArray names;

    // The names are read from filteredSamples, so they reflect the current search and filter, in
    // the popup's order.
    for (const auto& sample : popup.filteredSamples)
        names.add (sample.name);

    return names;
}

template <typename Row>
int countRows (juce::Component& component)
{
    // The component counts itself if it is a Row, and the recursion adds the rows found anywhere
    // below it.
    int count = dynamic_cast<Row*> (&component) != nullptr ? 1 : 0;

    for (auto* child : component.getChildren())
        count += countRows<Row> (*child);

    return count;
}

// The search text typed, delivered as the text editor delivers it.
void search (SequencerLibraryPopup& popup, const juce::String& text)
{
    // The second argument sends the change notification, as typing does.
    popup.searchBox.setText (text, true);
    // The notification is delivered asynchronously, so pending messages are dispatched before the
    // popup's lists are read.
    dispatchPendingMessages();
}

class LibraryPopup : public ::testing::Test
{
protected:
    std::unique_ptr<SequencerLibraryPopup> makePopup (const juce::File& root)
    {
        // Every popup shares the fixture's SampleLibrary and is sized to the popup's own
        // constants, so the layouts match those the Library button gives.
        auto popup = std::make_unique<SequencerLibraryPopup> (library, root);
        popup->setSize (SequencerLibraryPopup::popupWidth, SequencerLibraryPopup::popupHeight);
        popup->setVisible (true);
        return popup;
    }

    // As in the window: the editor's look and feel makes Inter the
    // default look and feel's typeface, in which the popup draws.
    KOVRALookAndFeel editorLookAndFeel;
    // A temporary directory that serves as the library root for each test.
    SampleFixtures::TempDir dir;
    SampleLibrary library;
};
}

TEST_F (LibraryPopup, FolderViewCountsFiltersAndOrders)
{
    auto popup = makePopup (writeTwelveFolders (dir.getFile()));

    struct Case
    {
        const char* search;
        int pcFilterId;
        int sortId;
        juce::StringArray listed;
        const char* count;
    };

    // Sort ID 1 is plain case-insensitive A-Z, so "Kit 10" comes before "Kit 2". Sort ID 2 puts
    // type-less folders first, then loop, phrase and one-shot, with each group in A-Z order. The
    // count reads "N folders" when unfiltered and "shown/total" otherwise.
    const Case cases[] = {
        { "", 1, 1, { "amb", "Bass", "broken", "Choir", "drumkit", "Keys", "Kit 10", "Kit 2", "Lead", "Mono", "Noise", "Strings" }, "12 folders" },
        { "KIT", 1, 1, { "drumkit", "Kit 10", "Kit 2" }, "3/12" },
        { "", 9, 1, { "Choir", "Kit 2", "Strings" }, "3/12" }, // 8+: largest count 8 or more
        { "", 4, 1, { "Keys", "Kit 2", "Mono" }, "3/12" },     // 3 PCs: 2-5 yes, 4-6 no
        { "", 1, 2, { "broken", "drumkit", "Keys", "Kit 2", "Lead", "Mono", "Noise", "Choir", "Kit 10", "Bass", "Strings", "amb" }, "12 folders" },
        { "k", 4, 2, { "Keys", "Kit 2" }, "2/12" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.search) + " " + juce::String (c.pcFilterId) + " " + juce::String (c.sortId));
        search (*popup, c.search);
        // The filter and sort boxes notify synchronously, so the lists are up to date before they
        // are checked.
        popup->pcFilterBox.setSelectedId (c.pcFilterId, juce::sendNotificationSync);
        popup->sortBox.setSelectedId (c.sortId, juce::sendNotificationSync);

        EXPECT_EQ (popup->filteredFolders, c.listed);
        // The list model's row count equals the number of folders shown.
        EXPECT_EQ (popup->getNumRows(), c.listed.size());
        EXPECT_EQ (popup->countLabel.getText(), c.count);
    }
}

TEST_F (LibraryPopup, FolderSummariesCountOnlyJsonEntries)
{
    auto popup = makePopup (writeTwelveFolders (dir.getFile()));

    struct Case
    {
        const char* folder;
        int count, min, max, type;
        const char* text;
    };
    const Case cases[] = {
        { "drumkit", 0, 0, 0, 0, "0" }, // audio files without samples_data.json: none
        { "broken", 0, 0, 0, 0, "0" },
        { "Mono", 1, 3, 3, 0, "1 (3pc)" },
        { "Noise", 2, 1, 1, 0, "2 (1pc)" }, // entries without arrays: their note names
        { "Kit 10", 2, 5, 7, 1, "2 (5-7pc)" },
        { "amb", 2, 1, 2, 3, "2 (1-2pc)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        // Rows are located by name in the unfiltered default order, so each case makes its own row
        // component.
        const int row = popup->filteredFolders.indexOf (c.folder);
        ASSERT_GE (row, 0);

        // The row is built directly from the list model with no existing component to reuse, and
        // the test takes ownership of it.
        std::unique_ptr<juce::Component> made (popup->refreshComponentForRow (row, false, nullptr));
        auto* folderRow = dynamic_cast<FolderRowComponent*> (made.get());
        ASSERT_NE (folderRow, nullptr);
        EXPECT_EQ (folderRow->folderName, c.folder);
        EXPECT_EQ (folderRow->info.sampleCount, c.count);
        EXPECT_EQ (folderRow->info.minPitchClasses, c.min);
        EXPECT_EQ (folderRow->info.maxPitchClasses, c.max);
        EXPECT_EQ (folderRow->info.libraryType, c.type);
        // The count text is the number of entries, with the pitch-class range in brackets: a
        // single value when min equals max, "min-max" otherwise.
        EXPECT_EQ (FolderSummary::describeCount (folderRow->info), c.text);
    }
}

// Each popup lists the root afresh: a folder added after the first popup
// opened shows in the next one.
TEST_F (LibraryPopup, APopupOpenedLaterListsFoldersAddedMeanwhile)
{
    writeEntryFolder (dir.getFile(), "Kit A", { { "a", 2, "a.wav" } });
    // The first popup is destroyed at the end of this statement, and the next one must still see
    // the folder created after it.
    EXPECT_EQ (makePopup (dir.getFile())->allFolders, juce::StringArray ({ "Kit A" }));

    writeEntryFolder (dir.getFile(), "Kit B", { { "b", 3, "b.wav" } });
    auto popup = makePopup (dir.getFile());
    EXPECT_EQ (popup->allFolders, juce::StringArray ({ "Kit A", "Kit B" }));
    EXPECT_EQ (popup->countLabel.getText(), "2 folders");
}

TEST_F (LibraryPopup, MissingRootListsNoFolders)
{
    // Both an empty root and a root that does not exist give zero rows and "0 folders".
    for (const auto& root : { dir.getFile(), dir.getFile().getChildFile ("Missing") })
    {
        auto popup = makePopup (root);
        EXPECT_EQ (popup->getNumRows(), 0);
        EXPECT_EQ (popup->countLabel.getText(), "0 folders");
    }
}

TEST_F (LibraryPopup, AudioFileLookupFollowsTheKeysEndingThenAnyCase)
{
    const auto folder = dir.getFile().getChildFile ("Lookup");
    folder.createDirectory();

    for (const char* file : { "Snare.WAV", "Kick.wav", "Ride.mp3", "Pad.ogg", "Pad.flac", "Bell.WAV", "Tom.wav", "Tom.mp3",
                              "Gong.AIFF", "Hit.wav.wav" })
        folder.getChildFile (file).create();
    // A directory whose name ends in ".wav", to show that a folder is never taken as an audio
    // file.
    folder.getChildFile ("Dir.wav").createDirectory();

    struct Case
    {
        const char* key;
        const char* file;
    };
    // The lookup tries the key's own name first, then the key without its ending plus ".wav", then
    // other audio endings in turn, and finally a match in any letter case.
    const Case cases[] = {
        { "Snare.WAV", "Snare.WAV" }, // the key's own name
        { "Kick.WAV", "Kick.wav" },   // else without its ending, + ".wav"
        { "Ride.WAV", "Ride.mp3" },
        { "Pad", "Pad.ogg" }, // ".ogg" before ".flac"
        { "Tom", "Tom.wav" },
        { "Bell", "Bell.WAV" }, // any letter case, last
        { "gong", "Gong.AIFF" },
        { "Hit.wav", "" }, // the key ends in ".wav": nothing is added to it
        { "Dir", "" },     // a folder is no audio file
        { "../Lookup/Kick", "" },
        { "None", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        // A key with no match gives a default-constructed File, which is what the empty cases
        // compare against.
        const auto found = SequencerLibraryPopup::findAudioFile (folder, c.key);

        if (juce::String (c.file).isEmpty())
            EXPECT_EQ (found, juce::File());
        else
            EXPECT_EQ (found.getFileName(), c.file);
    }
}

TEST_F (LibraryPopup, SamplesViewListsFoundSamplesInNaturalOrderAndFilters)
{
    writeKit (dir.getFile());
    writeEntryFolder (dir.getFile(), "Loose", { { "a", 1, "a.wav" } });
    // Deleting the JSON leaves "Loose" as audio files only, so it can be opened but lists no
    // samples.
    dir.getFile().getChildFile ("Loose/samples_data.json").deleteFile();
    auto popup = makePopup (dir.getFile());

    // Filter ID 9 is set while the folders are shown. It becomes pcFilter 8, that is 8 or more, so
    // in the Kit only hat.WAV with 9 classes and s2 with 8 are left.
    popup->pcFilterBox.setSelectedId (9, juce::sendNotificationSync);
    popup->openFolder ("Kit");
    EXPECT_EQ (popup->currentView, 1);
    EXPECT_EQ (popup->pcFilter, 8) << "the filter survives the switch";
    EXPECT_EQ (listedSamples (*popup), juce::StringArray ({ "hat.WAV", "s2" }));
    // The total is 6, not 8, because the two keys without an audio file are dropped.
    EXPECT_EQ (popup->countLabel.getText(), "2/6");

    popup->pcFilterBox.setSelectedId (1, juce::sendNotificationSync);
    // The order is natural and ignores letter case, so s2 comes before s10 and "S1" sorts among
    // the lower-case names.
    EXPECT_EQ (listedSamples (*popup), juce::StringArray ({ "clap.WAV", "hat.WAV", "S1", "s2", "s10", "tom" }));
    EXPECT_EQ (popup->countLabel.getText(), "6 samples");

    const auto audio = dir.getFile().getChildFile ("Kit/samples");
    // clap.WAV finds "clap.wav" by dropping its ending and adding ".wav"; tom finds "tom.FLAC"
    // only through the any-case step.
    EXPECT_EQ (popup->allSamples[0].file, audio.getChildFile ("clap.wav"));
    EXPECT_EQ (popup->allSamples[5].file, audio.getChildFile ("tom.FLAC"));
    EXPECT_EQ (popup->allSamples[2].numPitchClasses, 1) << "S1 has note names only: the one class a load gives it";
    EXPECT_EQ (popup->allSamples[4].numPitchClasses, 3);

    struct Case
    {
        const char* search;
        int pcFilterId;
        juce::StringArray listed;
        const char* count;
    };
    // Filter ID n selects exactly n - 1 pitch classes: ID 4 keeps the 3-class s10 and tom, and ID
    // 2 keeps the 1-class clap.WAV and S1.
    const Case cases[] = {
        { "S", 1, { "S1", "s2", "s10" }, "3/6" },
        { "", 4, { "s10", "tom" }, "2/6" },     // exactly 3
        { "", 2, { "clap.WAV", "S1" }, "2/6" }, // exactly 1
        { "WAV", 1, { "clap.WAV", "hat.WAV" }, "2/6" },
        { "zzz", 1, {}, "0/6" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.search);
        search (*popup, c.search);
        popup->pcFilterBox.setSelectedId (c.pcFilterId, juce::sendNotificationSync);

        EXPECT_EQ (listedSamples (*popup), c.listed);
        EXPECT_EQ (popup->countLabel.getText(), c.count);
    }

    // Back: the search is gone, the filter stays, the folders are listed.
    popup->backButton.triggerClick();
    dispatchPendingMessages();
    EXPECT_EQ (popup->currentView, 0);
    EXPECT_TRUE (popup->searchBox.isEmpty());
    EXPECT_EQ (popup->filteredFolders, juce::StringArray ({ "Kit", "Loose" }));
    EXPECT_EQ (popup->countLabel.getText(), "2 folders");

    // A folder without samples_data.json has no samples to open.
    popup->openFolder ("Loose");
    EXPECT_EQ (popup->getNumRows(), 0);
    EXPECT_EQ (popup->countLabel.getText(), "0 samples");
}

TEST_F (LibraryPopup, LaysOutEachView)
{
    writeKit (dir.getFile());
    auto popup = makePopup (dir.getFile());
    using R = juce::Rectangle<int>;

    EXPECT_EQ (popup->searchBox.getBounds(), R (4, 4, 100, 24));
    EXPECT_EQ (popup->pcFilterBox.getBounds(), R (108, 4, 70, 24));
    EXPECT_EQ (popup->sortBox.getBounds(), R (182, 4, 65, 24));
    EXPECT_EQ (popup->countLabel.getBounds(), R (251, 4, 145, 24));
    // The list fills the popup below one row of controls: 400 - 8 = 392 wide and 420 - 32 - 4 =
    // 384 high.
    EXPECT_EQ (popup->list.getBounds(), R (4, 32, 392, 384));
    EXPECT_TRUE (popup->sortBox.isVisible());
    EXPECT_FALSE (popup->backButton.isVisible() || popup->addAllButton.isVisible() || popup->folderLabel.isVisible());

    popup->openFolder ("Kit");
    // In the samples view a second row of controls pushes the list down to 60, leaving 420 - 60 -
    // 4 = 356 for it.
    EXPECT_EQ (popup->backButton.getBounds(), R (4, 4, 30, 24));
    EXPECT_EQ (popup->folderLabel.getBounds(), R (38, 4, 254, 24));
    EXPECT_EQ (popup->addAllButton.getBounds(), R (296, 4, 100, 24));
    EXPECT_EQ (popup->searchBox.getBounds(), R (4, 32, 120, 24));
    EXPECT_EQ (popup->pcFilterBox.getBounds(), R (128, 32, 70, 24));
    EXPECT_EQ (popup->countLabel.getBounds(), R (202, 32, 194, 24));
    EXPECT_EQ (popup->list.getBounds(), R (4, 60, 392, 356));
    EXPECT_FALSE (popup->sortBox.isVisible());
    EXPECT_TRUE (popup->backButton.isVisible() && popup->addAllButton.isVisible() && popup->folderLabel.isVisible());
    EXPECT_EQ (popup->folderLabel.getText(), "Kit");
    EXPECT_EQ (popup->folderLabel.getFont().getTypefacePtr(), KOVRAFonts::FontLoader::getInstance().getBoldTypeface())
        << "bold, in the embedded face";

    // Rows: the button at the right end, 2 from the top and bottom.
    auto* sampleRow = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (sampleRow, nullptr);
    EXPECT_EQ (sampleRow->getHeight(), SequencerLibraryPopup::rowHeight);
    // The add button ends 4 pixels short of the row's right edge: the sample row's is 75 wide at
    // width - 79, the folder row's 70 wide at width - 74.
    EXPECT_EQ (sampleRow->addButton.getBounds(), R (sampleRow->getWidth() - 79, 2, 75, 24));

    popup->showFolderList();
    auto* folderRow = dynamic_cast<FolderRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (folderRow, nullptr);
    EXPECT_EQ (folderRow->addButton.getBounds(), R (folderRow->getWidth() - 74, 2, 70, 24));

    // A popup narrower than its pieces gives each at most what is left.
    popup->setSize (150, 100);
    EXPECT_EQ (popup->sortBox.getWidth(), 0);
    EXPECT_EQ (popup->countLabel.getWidth(), 0);
    EXPECT_GE (popup->list.getHeight(), 0);
}

TEST_F (LibraryPopup, RowsPaintTheirTextsWhereTheyBelong)
{
    auto popup = makePopup (dir.getFile());
    const juce::Colour surface (0xff1a1a24);
    // The lambda counts the pixels close to the ink colour that are not also close to the row
    // background, so anti-aliased edges on the background are not counted as ink.
    const auto inkIn = [&surface] (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ink) {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += near (image.getPixelAt (x, y), ink, 40) && ! near (image.getPixelAt (x, y), surface, 8) ? 1 : 0;
        return count;
    };

    FolderRowComponent folderRow (*popup);
    folderRow.setSize (380, 28);
    folderRow.folderName = "Drums";

    struct Case
    {
        int type;
        juce::uint32 badge;
    };
    // Types 1 to 3 each paint a badge in their own colour in the badge area; type 0 has no badge
    // and passes 0 as its colour.
    for (const auto& c : { Case { 1, 0xffaa66ff }, Case { 2, 0xff66cc66 }, Case { 3, 0xffccaa44 }, Case { 0, 0 } })
    {
        SCOPED_TRACE (c.type);
        // The row's info is reset on each pass and only libraryType changes, so only the badge can
        // differ between cases.
        folderRow.info = { 12, 3, 5, 0 };
        folderRow.info.libraryType = c.type;
        const auto image = snapshot (folderRow);
        // The badge area runs from 182 to 132 pixels short of the right edge; the count follows
        // from 128 short.
        const juce::Rectangle<int> badgeArea (380 - 182, 0, 50, 28);
        EXPECT_EQ (inkIn (image, badgeArea, juce::Colour (c.badge)) > 10, c.badge != 0);
        EXPECT_EQ (inkIn (image, badgeArea, juce::Colours::white), 0);
        EXPECT_GT (inkIn (image, { 4, 0, 60, 28 }, juce::Colours::white), 20) << "the name";
        EXPECT_GT (countPixelsNotOf (image, { 380 - 128, 0, 50, 28 }, surface), 20) << "the count";
        EXPECT_TRUE (near (pixel (image, 150, 2), surface));
    }

    SampleRowComponent sampleRow (*popup);
    sampleRow.setSize (380, 28);
    sampleRow.name = "kick";
    // A pitch-class count of 0 draws nothing in the count area; 4 draws text there.
    const juce::Rectangle<int> countArea (380 - 113, 0, 30, 28);

    for (const int pitchClasses : { 0, 4 })
    {
        sampleRow.numPitchClasses = pitchClasses;
        const auto image = snapshot (sampleRow);
        EXPECT_EQ (countPixelsNotOf (image, countArea, surface) > 10, pitchClasses > 0) << pitchClasses;
    }

    sampleRow.isSelected = true;
    // A selected row paints a translucent overlay on the background, checked at a pixel clear of
    // any text.
    EXPECT_TRUE (near (pixel (snapshot (sampleRow), 150, 2), surface.overlaidWith (juce::Colour (0x4c222222u))));
}

// Clicking a folder row opens the folder while that row is deleted by the
// list; rows of the view left behind are deleted, those of the same kind
// are reused (the leak detector and the ASan stage run this).
TEST_F (LibraryPopup, RowsAreReusedWithinAViewAndReplacedAcrossViews)
{
    writeKit (dir.getFile());

    // Twenty more folders make the list taller than its 384 pixels, so only some rows have
    // components.
    for (int i = 0; i < 20; ++i)
        writeEntryFolder (dir.getFile(), "Folder " + juce::String (i), { { "x", 2, "x.wav" } });

    auto popup = makePopup (dir.getFile());
    const int visibleFolders = countRows<FolderRowComponent> (*popup);
    // At 28 pixels a row, 384 / 28 is about 13.7, so at least 13 folder rows are built.
    EXPECT_GE (visibleFolders, 13);
    EXPECT_EQ (countRows<SampleRowComponent> (*popup), 0);

    // Within a view, each row number keeps its component.
    auto* firstRow = popup->list.getComponentForRowNumber (0);
    // Re-sorting the list keeps the component for row 0; it is refilled, not rebuilt.
    popup->sortBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (popup->list.getComponentForRowNumber (0), firstRow);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const int kitRow = popup->filteredFolders.indexOf ("Kit");
        ASSERT_GE (kitRow, 0);
        // After a re-sort, Kit's row may be below the fold, so it is scrolled into view before its
        // component is taken.
        popup->list.scrollToEnsureRowIsOnscreen (kitRow);
        auto* row = popup->list.getComponentForRowNumber (kitRow);
        ASSERT_NE (row, nullptr);

        // Beside the row's button, as a real click reaches it.
        const auto at = popup->getLocalPoint (row, juce::Point<int> (20, row->getHeight() / 2));
        // The click must land on the row itself, and opening the folder deletes that row while its
        // click is still being handled.
        EXPECT_EQ (click (*popup, at), row);

        EXPECT_EQ (popup->currentView, 1);
        EXPECT_EQ (popup->currentFolder, "Kit");
        EXPECT_EQ (countRows<FolderRowComponent> (*popup), 0);
        // Switching views deletes every folder row and builds one sample row for each of the Kit's
        // six samples.
        EXPECT_EQ (countRows<SampleRowComponent> (*popup), 6);

        popup->backButton.triggerClick();
        dispatchPendingMessages();
        EXPECT_EQ (popup->currentView, 0);
        EXPECT_EQ (countRows<SampleRowComponent> (*popup), 0);
        EXPECT_GE (countRows<FolderRowComponent> (*popup), 13);
    }

    // A press on a row's "Add Library" button does not open the folder.
    auto* row = dynamic_cast<FolderRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (row, nullptr);
    const auto onButton = popup->getLocalPoint (row, row->addButton.getBounds().getCentre());
    // The click lands on the button rather than the row, so it adds the library instead of opening
    // the folder.
    EXPECT_EQ (click (*popup, onButton), &row->addButton);
    SequencerTest::Mouse (*row).click (row->addButton.getBounds().getCentre().toFloat());
    EXPECT_EQ (popup->currentView, 0);

    // Clicks on a sample row select it (the list sees them).
    popup->openFolder ("Kit");
    auto* sampleRow = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (1));
    ASSERT_NE (sampleRow, nullptr);
    click (*popup, popup->getLocalPoint (sampleRow, juce::Point<int> (20, 14)));
    EXPECT_TRUE (popup->list.isRowSelected (1));
    // The selection reaches the row component's own isSelected flag, which the row paints from.
    EXPECT_TRUE (dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (1))->isSelected);
}

//==============================================================================
namespace
{
// A sequencer page on a stage of its own (the box opens inside the stage,
// as inside the editor), with the page's look and feel.
class PopupOnPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stage.setSize (900, 700);
        stage.setVisible (true);
        stage.setLookAndFeel (&lookAndFeel);
        // The panel is a child of the stage, so the box opens within the stage's bounds.
        stage.addAndMakeVisible (*panel);
        panel->setBounds (stage.getLocalBounds());
        // The popup's box is made to open inside the window rather than on the desktop.
        panel->controlsBar.libraryPopupInsideWindow = true;
    }

    void TearDown() override
    {
        // The panel goes first while the stage still has its look and feel, and dispatching
        // messages then removes a box whose dismissal was still pending.
        panel.reset();
        stage.setLookAndFeel (nullptr);
        dispatchPendingMessages(); // a box dismissed last goes
    }

    // The popup as the Library button opens it, but over `root`.
    std::unique_ptr<SequencerLibraryPopup> popupOver (const juce::File& root)
    {
        auto popup = std::make_unique<SequencerLibraryPopup> (processor.sampleLibrary, root);
        // The bar's callbacks are copied into the popup, so adding from it reaches the page just
        // as it does through the Library button.
        popup->onAddSample = panel->controlsBar.onAddSample;
        popup->onAddSamples = panel->controlsBar.onAddSamples;
        popup->setSize (SequencerLibraryPopup::popupWidth, SequencerLibraryPopup::popupHeight);
        popup->setVisible (true);
        return popup;
    }

    // A folder of real (short) WAV files with note names.
    juce::File writeLoadable (const juce::String& name, const juce::StringArray& samples, bool withArrays = true)
    {
        SampleFixtures::Folder folder;
        folder.useSamplesSubfolder = true;

        for (int i = 0; i < samples.size(); ++i)
        {
            auto& s = folder.samples.emplace_back (samples[i], std::vector<juce::String> { "C" });
            // Sample i gets i % 9 + 1 classes, 0 to n - 1: in Drums, kick has 1, snare 2, hat10 3
            // and hat2 4.
            s.pitchClasses.assign ((size_t) (i % 9 + 1), 0);
            for (size_t pc = 0; pc < s.pitchClasses.size(); ++pc)
                s.pitchClasses[pc] = (int) pc;
            s.writePitchClasses = withArrays;
            s.audio.numSamples = 100;
        }

        return SampleFixtures::writeSampleFolder (dir.getFile(), name, folder);
    }

    SampleFixtures::TempDir dir;
    KOVRALookAndFeel lookAndFeel;
    KOVRAAudioProcessor processor;
    juce::Component stage;
    std::unique_ptr<SequencerPanel> panel = std::make_unique<SequencerPanel> (processor);
};
}

TEST_F (PopupOnPage, LibraryButtonOpensThePopupInABoxAndThePageClosesIt)
{
    sampleLibrary();
    auto& bar = panel->controlsBar;
    EXPECT_EQ (click (stage, stage.getLocalPoint (&bar.libraryButton, bar.libraryButton.getLocalBounds().getCentre())), &bar.libraryButton);

    auto* popup = bar.getOpenLibraryPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getWidth(), 400);
    EXPECT_EQ (popup->getHeight(), 420);
    // The button opens the popup over the root from the settings, unlike popupOver, which takes
    // its root as an argument.
    EXPECT_EQ (popup->rootFolder, KOVRASettings::getInstance().getSamplesRoot());
    EXPECT_GT (popup->allFolders.size(), 0);
    EXPECT_EQ (popup->currentView, 0);
    EXPECT_TRUE ((bool) popup->onAddSample && (bool) popup->onAddSamples);
    EXPECT_NE (popup->findParentComponentOfClass<juce::CallOutBox>(), nullptr);

    // A second click replaces the box.
    juce::Component::SafePointer<SequencerLibraryPopup> first (popup);
    bar.libraryButton.triggerClick();
    dispatchPendingMessages();
    // The old box is removed asynchronously, so messages are pumped until the safe pointer to it
    // is cleared.
    EXPECT_TRUE (pumpUntil ([&] { return first == nullptr; }));
    ASSERT_NE (bar.getOpenLibraryPopup(), nullptr);

    // The page going closes the box.
    juce::Component::SafePointer<SequencerLibraryPopup> second (bar.getOpenLibraryPopup());
    panel.reset();
    EXPECT_TRUE (pumpUntil ([&] { return second == nullptr; }));
}

TEST_F (PopupOnPage, AddButtonsTurnSamplesIntoTracks)
{
    writeLoadable ("Drums", { "kick", "snare", "hat10", "hat2" });
    writeLoadable ("Pads", { "warm", "glass" });
    auto popup = popupOver (dir.getFile());
    auto& engine = processor.sequencerEngine;

    // "Add Library" on a row: every sample of the folder, unfiltered, in
    // natural order; the popup stays on the folders.
    popup->pcFilterBox.setSelectedId (3, juce::sendNotificationSync); // 2 PCs: the folder's "snare" alone
    auto* drums = dynamic_cast<FolderRowComponent*> (popup->list.getComponentForRowNumber (popup->filteredFolders.indexOf ("Drums")));
    ASSERT_NE (drums, nullptr);
    drums->addButton.triggerClick();
    dispatchPendingMessages();
    pumpUntil ([&] { return panel == nullptr || ! panel->isLoadingSamples(); });
    // Tracks are added in natural order, so hat2 comes before hat10.
    EXPECT_EQ (SequencerTest::trackNames (processor), juce::StringArray ({ "hat2", "hat10", "kick", "snare" }));
    EXPECT_EQ (popup->currentView, 0);
    EXPECT_EQ (panel->activeSamplesList->header.getText(), "Active Samples (4)");

    // "Add Sample" adds one, and the popup stays open on the folder.
    popup->pcFilterBox.setSelectedId (1, juce::sendNotificationSync);
    // The filter is reset to ID 1 first, so Pads lists glass, with 2 classes, and warm, with 1, in
    // natural order.
    popup->openFolder ("Pads");
    auto* glass = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (glass, nullptr);
    EXPECT_EQ (glass->name, "glass");
    glass->addButton.triggerClick();
    dispatchPendingMessages();
    pumpUntil ([&] { return panel == nullptr || ! panel->isLoadingSamples(); });
    EXPECT_EQ (engine.getTracks().back().name, "glass");
    EXPECT_EQ (engine.getTracks().size(), 5u);
    EXPECT_EQ (popup->currentView, 1);

    // ... and nothing for a file that is gone meanwhile.
    auto* warm = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (1));
    ASSERT_NE (warm, nullptr);
    // The file is deleted after its row was listed; adding it then leaves the track count at 5.
    ASSERT_TRUE (warm->file.deleteFile());
    warm->addButton.triggerClick();
    dispatchPendingMessages();
    pumpUntil ([&] { return panel == nullptr || ! panel->isLoadingSamples(); });
    EXPECT_EQ (engine.getTracks().size(), 5u);
}

// Keys whose ".wav" is upper case, with files of either case: the popup
// lists each with its pitch classes, the track it adds gets them, and the
// library's own load of the folder finds the same files and sets.
TEST_F (PopupOnPage, UpperCaseWavKeysGiveTheirTracksTheirPitchClasses)
{
    SampleFixtures::Folder folder;
    folder.useSamplesSubfolder = true;
    auto& bell = folder.samples.emplace_back ("BELL.WAV", std::vector<juce::String> { "D", "F#", "A" });
    bell.pitchClasses = { 2, 6, 9 };
    bell.writePitchClasses = true;
    bell.fileName = "BELL.WAV";
    auto& gong = folder.samples.emplace_back ("Gong.WAV", std::vector<juce::String> { "E", "G#", "B" });
    gong.pitchClasses = { 4, 8, 11 };
    gong.writePitchClasses = true;
    // The key keeps an upper-case ".WAV" while the file on disk is lower case, so the lookup must
    // fall through to the ".wav" step to find it.
    gong.fileName = "gong.wav";
    const auto kit = SampleFixtures::writeSampleFolder (dir.getFile(), "Kit", folder);
    ASSERT_NE (kit, juce::File());

    auto popup = popupOver (dir.getFile());
    popup->openFolder ("Kit");
    ASSERT_EQ (listedSamples (*popup), juce::StringArray ({ "BELL.WAV", "Gong.WAV" }));
    EXPECT_EQ (popup->filteredSamples[0].numPitchClasses, 3);
    EXPECT_EQ (popup->filteredSamples[1].file.getFileName(), "gong.wav");

    for (int row = 0; row < 2; ++row)
    {
        auto* sampleRow = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (row));
        ASSERT_NE (sampleRow, nullptr);
        sampleRow->addButton.triggerClick();
        dispatchPendingMessages();
        pumpUntil ([&] { return ! panel->isLoadingSamples(); });
    }

    // Each track takes its name from the file that was found, without its ending: BELL.WAV gives
    // "BELL" and gong.wav gives "gong".
    ASSERT_EQ (SequencerTest::trackNames (processor), juce::StringArray ({ "BELL", "gong" }));

    const auto pitchClassesOf = [] (SampleLibrary& library, const juce::String& name) {
        // The library's map is read under its spin lock. A name that is not found yields {-1},
        // which no expected set can equal.
        const juce::SpinLock::ScopedLockType lock (library.lock);
        const auto found = library.samples.find (name);
        return found != library.samples.end() ? found->second->pitchClasses : std::vector<int> { -1 };
    };

    EXPECT_EQ (pitchClassesOf (processor.sampleLibrary, "BELL"), (std::vector<int> { 2, 6, 9 }));
    EXPECT_EQ (pitchClassesOf (processor.sampleLibrary, "gong"), (std::vector<int> { 4, 8, 11 }));

    // A second library, fresh and separate from the popup, loads the Kit itself, and it must agree
    // with the popup on both names and pitch classes.
    SampleLibrary library;
    ASSERT_TRUE (library.loadFolder (kit, "Kit"));
    EXPECT_EQ (library.getSampleNames ("Kit"), juce::StringArray ({ "BELL", "gong" }));
    EXPECT_EQ (pitchClassesOf (library, "BELL"), (std::vector<int> { 2, 6, 9 }));
    EXPECT_EQ (pitchClassesOf (library, "gong"), (std::vector<int> { 4, 8, 11 }));
}

TEST_F (PopupOnPage, AddEntireLibrarySendsTheListedSamplesAndCloses)
{
    writeLoadable ("Drums", { "kick", "snare", "hat10", "hat2", "tom" });

    struct Case
    {
        const char* search;
        juce::StringArray added;
    };
    const Case cases[] = {
        { "hat", { "hat2", "hat10" } },
        { "", { "hat2", "hat10", "kick", "snare", "tom" } },
        { "nothing", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.search);
        // Tracks are cleared on each pass, so only the samples added in that case are compared.
        processor.sequencerEngine.clearAllTracks();

        // In a box, as the Library button opens it.
        auto& box = juce::CallOutBox::launchAsynchronously (popupOver (dir.getFile()), { 10, 10, 10, 10 }, &stage);
        juce::Component::SafePointer<juce::CallOutBox> safeBox (&box);
        auto* popup = dynamic_cast<SequencerLibraryPopup*> (box.getChildComponent (0));
        ASSERT_NE (popup, nullptr);

        popup->openFolder ("Drums");
        search (*popup, c.search);
        popup->addAllButton.triggerClick();
        dispatchPendingMessages();
        pumpUntil ([&] { return panel == nullptr || ! panel->isLoadingSamples(); });

        // Add Entire Library adds what the search leaves, in natural order; a search that matches
        // nothing adds no track, yet the box still closes.
        EXPECT_EQ (SequencerTest::trackNames (processor), c.added);
        EXPECT_TRUE (pumpUntil ([&] { return safeBox == nullptr; })) << "the box closes";
    }
}

// A library of 50 folders of 11 samples: every folder added through its
// row. The page stops at the engine's 512 tracks, beyond which none would
// sound.
TEST_F (PopupOnPage, AddingEveryFolderOfALargeLibraryStopsAtTheTrackLimit)
{
    // 50 folders of 11 give 550 samples, 38 more than the limit of 512.
    for (int f = 0; f < 50; ++f)
    {
        juce::StringArray names;

        for (int s = 0; s < 11; ++s)
            names.add ("f" + juce::String (f).paddedLeft ('0', 2) + "s" + juce::String (s).paddedLeft ('0', 2));

        ASSERT_NE (writeLoadable ("Folder " + juce::String (f), names), juce::File());
    }

    auto popup = popupOver (dir.getFile());
    EXPECT_EQ (popup->countLabel.getText(), "50 folders");
    ASSERT_EQ (popup->getNumRows(), 50);

    for (int row = 0; row < popup->getNumRows(); ++row)
    {
        // Each row is scrolled into view first, because only visible rows have components to
        // click.
        popup->list.scrollToEnsureRowIsOnscreen (row);
        auto* folderRow = dynamic_cast<FolderRowComponent*> (popup->list.getComponentForRowNumber (row));
        ASSERT_NE (folderRow, nullptr);
        EXPECT_EQ (folderRow->info.sampleCount, 11);
        folderRow->addButton.triggerClick();
        dispatchPendingMessages();
        pumpUntil ([&] { return panel == nullptr || ! panel->isLoadingSamples(); });
    }

    const auto names = SequencerTest::trackNames (processor);
    ASSERT_EQ (names.size(), SequencerEngine::maxTriggeredTracks);
    // In A-Z order ("Folder 0", "Folder 1", "Folder 10" ...), each folder's samples in turn.
    EXPECT_EQ (names[0], "f00s00");
    EXPECT_EQ (names[10], "f00s10");
    // Sample 11 is the first of "Folder 1", which comes second in the A-Z order of folders.
    EXPECT_EQ (names[11], "f01s00");
    EXPECT_EQ (panel->activeSamplesList->header.getText(), "Active Samples (512)");
}

// "Add Library" two tracks short of the limit: two samples become tracks
// and a note on the page says how many were left out, then goes.
TEST_F (PopupOnPage, AddLibraryNearTheTrackLimitSaysHowManyWereLeftOut)
{
    writeLoadable ("Drums", { "kick", "snare", "hat", "tom", "ride" });
    auto& engine = processor.sequencerEngine;

    // 510 tracks are added first, leaving room for only 2 of the 5 Drums samples, so 3 are left
    // out.
    for (int i = 0; i < SequencerEngine::maxTriggeredTracks - 2; ++i)
        engine.addTrack ("earlier");

    auto popup = popupOver (dir.getFile());
    auto* drums = dynamic_cast<FolderRowComponent*> (popup->list.getComponentForRowNumber (popup->filteredFolders.indexOf ("Drums")));
    ASSERT_NE (drums, nullptr);
    EXPECT_FALSE (panel->limitNoteLabel.isVisible());
    drums->addButton.triggerClick();
    dispatchPendingMessages();
    pumpUntil ([&] { return ! panel->isLoadingSamples(); });

    EXPECT_EQ ((int) engine.getTracks().size(), SequencerEngine::maxTriggeredTracks);
    EXPECT_TRUE (panel->limitNoteLabel.isVisible());
    EXPECT_EQ (panel->limitNoteLabel.getText(), "3 samples left out: 512 tracks at most");
    EXPECT_TRUE (panel->getLocalBounds().contains (panel->limitNoteLabel.getBounds()));
    // The note stays within the page and clear of the position label.
    EXPECT_FALSE (panel->limitNoteLabel.getBounds().intersects (panel->positionLabel.getBounds()));

    // One more, alone: the same note, in the singular.
    popup->openFolder ("Drums");
    auto* kick = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (kick, nullptr);
    // At the limit, the kick alone is left out, so the note now counts one sample in the singular.
    kick->addButton.triggerClick();
    dispatchPendingMessages();
    pumpUntil ([&] { return ! panel->isLoadingSamples(); });
    EXPECT_EQ (panel->limitNoteLabel.getText(), "1 sample left out: 512 tracks at most");

    // After limitNoteTicks ticks of the page's timer the note is hidden.
    for (int tick = 0; tick < SequencerPanel::limitNoteTicks; ++tick)
        panel->timerCallback();
    EXPECT_FALSE (panel->limitNoteLabel.isVisible()) << "the note goes after a while";
}

TEST_F (PopupOnPage, CallbacksDoNothingOnceThePageIsGone)
{
    writeLoadable ("Drums", { "kick", "snare" });
    auto popup = popupOver (dir.getFile());
    popup->openFolder ("Drums");
    auto* kick = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (kick, nullptr);

    // The page is destroyed before any button is pressed, so the callbacks the popup copied from
    // its bar must have no effect.
    panel.reset();

    kick->addButton.triggerClick();
    popup->addAllButton.triggerClick();
    popup->showFolderList();
    auto* drums = dynamic_cast<FolderRowComponent*> (popup->list.getComponentForRowNumber (0));
    ASSERT_NE (drums, nullptr);
    drums->addButton.triggerClick();
    dispatchPendingMessages();
    pumpUntil ([&] { return panel == nullptr || ! panel->isLoadingSamples(); });

    // None of the three add paths creates a track once the page is gone.
    EXPECT_EQ (processor.sequencerEngine.getTracks().size(), 0u);
}
