// The list of tracks under the timeline: one row per named track, sorted by
// name, with folder, pitch classes and shift; each row's "X" removes its own
// track, also when the removal deletes the row itself; rows take the accent
// at every paint.

#include "tests/ui/panels/SequencerTestSupport.h"

#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;
using namespace SequencerTest;

namespace
{
// Each test gets a SequencerPanel over a fresh KOVRAAudioProcessor, sized and styled with the
// editor's look-and-feel, and reaches the ActiveSamplesList through the panel. Tests put tracks
// into the processor's engine, then call refresh or the panel's timerCallback to rebuild the list.
// They read the rows back as the list box's row components. Removal is checked by clicking a row's
// button and pumping the message loop until the engine holds fewer tracks, because the removal
// arrives in a later message. TearDown detaches the look-and-feel before the members are
// destroyed.
class SamplesList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel.setLookAndFeel (&lookAndFeel);
        panel.setSize (900, 614);
    }

    void TearDown() override { panel.setLookAndFeel (nullptr); }

    ActiveSamplesList& list() { return *panel.activeSamplesList; }

    ActiveSampleRowComponent* row (int index)
    {
        // A row number with no component, or with a component of another type, gives null, so
        // every caller checks the pointer.
        return dynamic_cast<ActiveSampleRowComponent*> (list().listBox.getComponentForRowNumber (index));
    }

    using Rows = std::vector<std::pair<juce::String, int>>;

    // The rows' names and track indices, top down.
    Rows rows()
    {
        Rows shown;
        // Rows whose component is null are skipped, so the result can be shorter than getNumRows.
        for (int i = 0; i < list().getNumRows(); ++i)
            if (auto* r = row (i))
                shown.emplace_back (r->name, r->trackIndex);
        return shown;
    }

    // Presses a row's "X" and lets the message loop deliver the removal.
    void pressRemove (int rowIndex)
    {
        auto* r = row (rowIndex);
        ASSERT_NE (r, nullptr);
        // The count is taken before the click, so the wait ends once the engine holds fewer tracks
        // than this, whichever track went.
        const auto before = processor.sequencerEngine.getTracks().size();
        click (r->removeButton, r->removeButton.getLocalBounds().getCentre());
        EXPECT_TRUE (pumpUntil ([&] { return processor.sequencerEngine.getTracks().size() < before; }));
    }

    KOVRALookAndFeel lookAndFeel;
    KOVRAAudioProcessor processor;
    // Declared after processor, so the panel is built from a live processor and destroyed before
    // it.
    SequencerPanel panel { processor };
};
}

TEST_F (SamplesList, EmptyWithoutTracks)
{
    // The page shows the count from its opening.
    EXPECT_EQ (list().header.getText(), "Active Samples (0)");
    list().refresh();
    EXPECT_EQ (list().header.getText(), "Active Samples (0)");
    EXPECT_EQ (list().getNumRows(), 0);
    EXPECT_EQ (list().listBox.getRowHeight(), 26);
}

TEST_F (SamplesList, RowsAreSortedByNameIgnoringCaseAndSkipUnnamedTracks)
{
    addSample (processor, "snare", { 2, 5 }, 1.0, "Drums");
    addSample (processor, "hat", {}, 1.0, "Drums");
    // The unnamed track at index 2 gets no row, so four tracks give a count of 3; the track "hat"
    // starts at 2.5 s.
    addTracks (processor, { { "snare" }, { "Kick" }, { "" }, { "hat", 2.5 } });
    processor.sequencerEngine.editTrack (0, [] (SequencerTrack& track) { track.transposition = -3; });
    processor.sequencerEngine.editTrack (3, [] (SequencerTrack& track) { track.transposition = 2; });

    list().refresh();
    EXPECT_EQ (list().header.getText(), "Active Samples (3)");
    ASSERT_EQ (list().items.size(), 3u);

    struct Expected
    {
        const char* name;
        const char* folder;
        int trackIndex;
        double start;
        const char* pitchText;
        int shift;
    };
    // Sorting ignores case, giving hat, Kick, snare, while trackIndex keeps each track's engine
    // index; snare's pitch classes 2 and 5 read as "[D, F]".
    const Expected expected[] = {
        { "hat", "Drums", 3, 2.5, "[]", 2 },
        { "Kick", "", 1, 0.0, "[]", 0 }, // not in the library
        { "snare", "Drums", 0, 0.0, "[D, F]", -3 },
    };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto& e = expected[i];
        const auto& item = list().items[(size_t) i];
        EXPECT_EQ (item.name, e.name);
        EXPECT_EQ (item.folder, e.folder);
        EXPECT_EQ (item.trackIndex, e.trackIndex);
        EXPECT_EQ (item.start, e.start);

        auto* r = row (i);
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->name, e.name);
        EXPECT_EQ (r->folder, e.folder);
        EXPECT_EQ (r->trackIndex, e.trackIndex);
        EXPECT_EQ (r->pitchText, e.pitchText);
        EXPECT_EQ (r->transposition, e.shift);
        EXPECT_EQ (r->removeButton.getBounds(), juce::Rectangle<int> (2, 2, 20, 22));
    }
}

TEST_F (SamplesList, PitchTextNamesEachPitchClassInItsOrder)
{
    struct Case
    {
        std::vector<int> pitchClasses;
        const char* text;
    };
    // The last case maps -1 to B, 13 to C# and 24 to C: classes wrap modulo 12, negatives
    // included, and keep their given order unsorted.
    const Case cases[] = {
        { { 0, 4, 7 }, "[C, E, G]" },
        { {}, "[]" },
        { { 11, 1 }, "[B, C#]" },
        { { -1, 13, 24 }, "[B, C#, C]" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ActiveSamplesList::pitchText (c.pitchClasses), c.text);
}

TEST_F (SamplesList, EachRemoveButtonRemovesItsOwnTrackEvenTheLastRows)
{
    addSample (processor, "kick", { 0 });
    addTracks (processor, { { "kick", 0.0 }, { "snare" }, { "kick", 5.0 } });
    // The panel's callback is called directly, so the rows are built without waiting for its
    // timer.
    panel.timerCallback();

    // Both kicks sort before snare, and row 1 is the kick at engine index 2, the one starting at 5
    // s.
    ASSERT_EQ (rows(), (Rows { { "kick", 0 }, { "kick", 2 }, { "snare", 1 } }));

    // The second "kick" row removes the track at 5 s.
    pressRemove (1);
    ASSERT_EQ (processor.sequencerEngine.getTracks().size(), 2u);
    EXPECT_EQ (processor.sequencerEngine.getTracks()[0].start, 0.0);
    EXPECT_EQ (trackNames (processor), juce::StringArray ({ "kick", "snare" }));
    EXPECT_EQ (rows(), (Rows { { "kick", 0 }, { "snare", 1 } }));
    EXPECT_EQ (list().header.getText(), "Active Samples (2)");

    // The last row's button deletes its own row.
    pressRemove (1);
    EXPECT_EQ (trackNames (processor), juce::StringArray ({ "kick" }));
    pressRemove (0);
    EXPECT_TRUE (processor.sequencerEngine.getTracks().empty());
    EXPECT_EQ (list().getNumRows(), 0);
    EXPECT_EQ (list().header.getText(), "Active Samples (0)");
}

TEST_F (SamplesList, ARemovalArrivingAfterTheListIsGoneDoesNothing)
{
    addTracks (processor, { { "a" }, { "b" } });
    // A list of its own, outside the panel, so the test can destroy it while its removal is still
    // queued.
    auto gone = std::make_unique<ActiveSamplesList> (processor);
    int removals = 0;
    gone->onRemoveTrack = [&removals] (int) { ++removals; };
    gone->setSize (400, 120);
    gone->refresh();

    auto* r = dynamic_cast<ActiveSampleRowComponent*> (gone->listBox.getComponentForRowNumber (0));
    ASSERT_NE (r, nullptr);
    click (r->removeButton, r->removeButton.getLocalBounds().getCentre());
    // Destroyed after the click but before the pump, so the queued removal finds no list: removals
    // stays 0 and both tracks remain.
    gone.reset();
    pumpFor (50);
    EXPECT_EQ (removals, 0);
    EXPECT_EQ (processor.sequencerEngine.getTracks().size(), 2u);
}

TEST_F (SamplesList, RowsTakeTheAccentAtEveryPaint)
{
    ActiveSampleRowComponent r (list());
    r.name = "kick";
    r.transposition = 2;
    r.pitchText = "[C]";
    r.isSelected = true;
    r.setSize (400, 26);

    const juce::Colour surface (0xff1a1a24);
    // Counts pixels in the shift column, x 365 to 395, where red exceeds blue by more than 60, or
    // blue exceeds red by more than 60.
    const auto shiftPixels = [] (const juce::Image& image, bool reddish) {
        int count = 0;
        for (int y = 0; y < 26; ++y)
            for (int x = 365; x < 396; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                count += reddish ? (p.getRed() > p.getBlue() + 60 ? 1 : 0) : (p.getBlue() > p.getRed() + 60 ? 1 : 0);
            }
        return count;
    };

    for (const int accent : { 0, 4, 12 })
    {
        SCOPED_TRACE (accent);
        list().accentRoot = accent;
        const auto colour = ScaleUtils::rootColour (accent);
        const auto image = snapshotWith (r, lookAndFeel, surface);
        // A selected row's background at (25, 13) is the surface overlaid with the accent colour
        // at alpha 0x33.
        EXPECT_TRUE (near (pixel (image, 25, 13), surface.overlaidWith (colour.withAlpha ((juce::uint8) 0x33))));
        // Accents 0 and 12 are both 0 mod 12 and expect only reddish shift ink. Accent 4 expects
        // only bluish ink.
        const bool red = accent % 12 == 0;
        EXPECT_GT (shiftPixels (image, red), 0);
        EXPECT_EQ (shiftPixels (image, ! red), 0);
    }

    r.isSelected = false;
    // Unselected, the row leaves the surface colour at the same pixel.
    EXPECT_EQ (pixel (snapshotWith (r, lookAndFeel, surface), 25, 13), surface);
}

TEST_F (SamplesList, AFolderWiderThanTheNameColumnIsCutAtItsEnd)
{
    ActiveSampleRowComponent r (list());
    r.name = "kick";
    r.folder = "A folder whose name is far wider than the name column of a row that is only four hundred pixels wide";
    r.pitchText = "[C]";
    r.setSize (400, 26);

    // Name column: x 28 to 291; the pitch text is right-aligned before 365.
    const juce::Colour surface (0xff1a1a24);
    const auto image = snapshotWith (r, lookAndFeel, surface);
    // Ink between x 200 and 290 shows the folder is drawn in the name column. No ink from 291 to
    // 340 shows it is cut at the column's end, before the pitch text.
    EXPECT_GT (countPixelsNotOf (image, { 200, 0, 91, 26 }, surface), 0);
    EXPECT_EQ (countPixelsNotOf (image, { 291, 0, 50, 26 }, surface), 0);
}
