// The sequencer page: its layout, the zoom that fits the loop into the
// viewport, lanes that scroll, the playhead's time, the ruler's seek, audio
// files becoming tracks under their folder key, and callbacks that arrive
// after the page is gone.

#include "tests/ui/panels/SequencerTestSupport.h"

#include "tests/support/SampleFixtures.h"
#include "ui/KOVRALookAndFeel.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;
using namespace SequencerTest;

namespace
{
// Panel heights around a viewport: bar 36, margins 2 x 8, label row 30
// and its gap 8, ruler 30, list 120 and its gap 8.
constexpr int heightAround = 248;
constexpr int widthAround = 16;

class Page : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel->setLookAndFeel (&lookAndFeel);
        panel->setVisible (true);
    }
    void TearDown() override
    {
        if (panel != nullptr)
            panel->setLookAndFeel (nullptr);
    }

    void viewportOf (int w, int h) { panel->setSize (w + widthAround, h + heightAround); }

    KOVRALookAndFeel lookAndFeel;
    KOVRAAudioProcessor processor;
    std::unique_ptr<SequencerPanel> panel = std::make_unique<SequencerPanel> (processor);
};

// One sample of `frames` at 44.1 kHz with the note names C and E.
SampleFixtures::Sample sample (const char* name, int frames = 1000)
{
    SampleFixtures::Sample s (name, { "C", "E" });
    s.audio.numSamples = frames;
    return s;
}
}

TEST_F (Page, LaysOutBarLabelRulerViewportAndList)
{
    using R = juce::Rectangle<int>;
    panel->setSize (900, 614);
    EXPECT_EQ (panel->controlsBar.getBounds(), R (0, 0, 900, 36));
    EXPECT_EQ (panel->positionLabel.getBounds(), R (812, 44, 80, 30));
    EXPECT_EQ (panel->ruler->getY(), 82);
    EXPECT_EQ (panel->ruler->getHeight(), 30);
    EXPECT_EQ (panel->viewport.getBounds(), R (8, 112, 884, 366));
    EXPECT_EQ (panel->activeSamplesList->getBounds(), R (8, 486, 884, 120));
    EXPECT_EQ (panel->canvas->getBounds(), R (0, 0, 884, 366));

    // Narrower than the two margins: every child below the bar is 0 wide.
    panel->setSize (10, 614);
    EXPECT_EQ (panel->controlsBar.getWidth(), 10);
    for (juce::Component* child : { (juce::Component*) &panel->positionLabel, (juce::Component*) panel->ruler.get(),
                                    (juce::Component*) &panel->viewport, (juce::Component*) panel->activeSamplesList.get() })
        EXPECT_EQ (child->getWidth(), 0);

    // Too low: the later pieces shrink to nothing first.
    panel->setSize (900, 100);
    EXPECT_EQ (panel->positionLabel.getHeight(), 30);
    EXPECT_EQ (panel->activeSamplesList->getHeight(), 10);
    EXPECT_EQ (panel->viewport.getHeight(), 0);
}

TEST_F (Page, ZoomFitsTheLoopIntoTheViewportsWidth)
{
    viewportOf (800, 300);
    EXPECT_FLOAT_EQ (panel->canvas->pixelsPerSecond, 100.0f);
    EXPECT_FLOAT_EQ (panel->ruler->pixelsPerSecond, 100.0f);
    EXPECT_EQ (panel->ruler->totalLength, 8.0);

    // 8 s to 16 s through the bar's button.
    for (int i = 0; i < 8; ++i)
        click (panel->controlsBar, panel->controlsBar.lengthUpButton.getBounds().getCentre());

    EXPECT_EQ (processor.sequencerEngine.loopLength.load(), 16.0);
    EXPECT_FLOAT_EQ (panel->canvas->pixelsPerSecond, 50.0f);
    EXPECT_FLOAT_EQ (panel->ruler->pixelsPerSecond, 50.0f);
    EXPECT_EQ (panel->ruler->totalLength, 16.0);
    EXPECT_EQ (panel->canvas->getWidth(), 800);
    EXPECT_EQ (panel->canvas->getHeight(), 300);
}

TEST_F (Page, ThirtyLanesScrollVerticallyWithTheWholeLoopInView)
{
    viewportOf (800, 300);
    std::vector<Placement> thirty (30, Placement { "s" });
    addTracks (processor, thirty);
    panel->timerCallback();

    auto& viewport = panel->viewport;
    EXPECT_EQ (panel->lastTrackCount, 30);
    EXPECT_EQ (panel->canvas->getHeight(), 1200);
    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible());

    // The loop ends where the scroll bar begins.
    EXPECT_EQ (panel->canvas->getWidth(), viewport.getMaximumVisibleWidth());
    EXPECT_EQ (panel->canvas->getWidth(), 800 - lookAndFeel.getDefaultScrollbarWidth());
    EXPECT_FLOAT_EQ (panel->canvas->pixelsPerSecond * 8.0f, (float) panel->canvas->getWidth());
    EXPECT_EQ (panel->ruler->getWidth(), panel->canvas->getWidth());

    viewport.setViewPosition (0, 2000);
    EXPECT_EQ (viewport.getViewPositionY(), 900);
    EXPECT_EQ (panel->activeSamplesList->header.getText(), "Active Samples (30)");

    // Back to a few lanes: the canvas fills the viewport again.
    processor.sequencerEngine.clearAllTracks();
    panel->timerCallback();
    EXPECT_EQ (panel->canvas->getBounds().getHeight(), 300);
    EXPECT_EQ (panel->canvas->getWidth(), 800);
}

TEST_F (Page, PositionLabelShowsThePlayheadWithTwoDecimals)
{
    viewportOf (800, 300);
    auto& engine = processor.sequencerEngine;
    EXPECT_EQ (panel->getTimerInterval(), 33);
    EXPECT_EQ (panel->positionLabel.getText(), "0.00s");

    for (const auto& [seconds, text] : { std::pair { 3.5, "3.50s" }, std::pair { 7.256, "7.26s" }, std::pair { 0.004, "0.00s" } })
    {
        engine.setPosition (seconds);
        panel->timerCallback();
        EXPECT_EQ (panel->positionLabel.getText(), text);
    }

    engine.setPosition (5.0);
    engine.start();
    engine.stop();
    panel->timerCallback();
    EXPECT_EQ (panel->positionLabel.getText(), "0.00s");
}

TEST_F (Page, RulerClickMovesThePlayheadWithinTheLoop)
{
    viewportOf (800, 300);
    auto& engine = processor.sequencerEngine;

    struct Case
    {
        float x;
        double seconds;
    };
    for (const auto& c : { Case { 250.0f, 2.5 }, Case { 0.0f, 0.0 }, Case { 795.0f, 7.95 }, Case { 950.0f, 8.0 }, Case { -20.0f, 0.0 } })
    {
        Mouse (*panel->ruler).click ({ c.x, 10.0f });
        EXPECT_NEAR (engine.position.load(), c.seconds, 1e-9) << c.x;
    }

    // Its labels: whole seconds along the top.
    const auto image = snapshot (*panel->ruler);
    EXPECT_EQ (pixel (image, 1, 1), juce::Colour (0xff12121a));
    EXPECT_GT (countPixelsNotOf (image, { 302, 0, 20, 30 }, juce::Colour (0xff12121a)), 0) << "3s";
    EXPECT_EQ (countPixelsNotOf (image, { 330, 0, 60, 30 }, juce::Colour (0xff12121a)), 0);
}

TEST_F (Page, FilesBecomeTracksUnderTheirFolderKey)
{
    SampleFixtures::TempDir dir;
    const auto root = dir.getFile();

    // Drums/samples/kick.wav with Drums/samples_data.json; Perc/snare.wav
    // beside its JSON; Loops/Samples/pad.wav, whose folder is not "samples".
    SampleFixtures::Folder drums;
    drums.useSamplesSubfolder = true;
    drums.samples.push_back (sample ("kick", 1000));
    SampleFixtures::writeSampleFolder (root, "Drums", drums);

    SampleFixtures::Folder perc;
    perc.samples.push_back (sample ("snare", 2205));
    SampleFixtures::writeSampleFolder (root, "Perc", perc);

    SampleFixtures::Folder pads;
    pads.samples.push_back (sample ("pad", 4410));
    SampleFixtures::writeSampleFolder (root.getChildFile ("Loops"), "Samples", pads);

    struct Case
    {
        juce::File file;
        const char* name;
        const char* key;
        double seconds;
    };
    const Case cases[] = {
        { root.getChildFile ("Drums/samples/kick.wav"), "kick", "Drums", 1000.0 / 44100.0 },
        { root.getChildFile ("Perc/snare.wav"), "snare", "Perc", 0.05 },
        { root.getChildFile ("Loops/Samples/pad.wav"), "pad", "Samples", 0.1 },
    };

    auto& engine = processor.sequencerEngine;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        EXPECT_EQ (SequencerPanel::folderKeyFor (c.file), c.key);
        ASSERT_TRUE (panel->addFileAsTrack (c.file));

        const auto track = engine.getTracks().back();
        EXPECT_EQ (track.name, c.name);
        EXPECT_EQ (track.start, 0.0);
        EXPECT_NEAR (track.duration, c.seconds, 1e-12);

        const juce::SpinLock::ScopedLockType lock (processor.sampleLibrary.lock);
        const auto& loaded = processor.sampleLibrary.samples.at (c.name);
        EXPECT_EQ (loaded->folder, c.key);
        EXPECT_EQ (loaded->pitchClasses, (std::vector<int> { 0, 4 })) << "from the folder's samples_data.json";
    }

    // A file whose name the library knows from another folder: a track of
    // the sample already loaded.
    SampleFixtures::Folder other;
    other.samples.push_back (sample ("kick", 8000));
    SampleFixtures::writeSampleFolder (root, "Other", other);
    ASSERT_TRUE (panel->addFileAsTrack (root.getChildFile ("Other/kick.wav")));
    EXPECT_EQ (engine.getTracks().back().name, "kick");
    EXPECT_NEAR (engine.getTracks().back().duration, 1000.0 / 44100.0, 1e-12);
    EXPECT_EQ (engine.getTracks().size(), 4u);

    // Through the bar's callback, with a file that cannot be read between
    // two that can: those two are added, and the list shows them.
    const std::vector<juce::File> files { root.getChildFile ("Perc/snare.wav"), root.getChildFile ("Perc/missing.wav"),
                                          root.getChildFile ("Drums/samples_data.json"), root.getChildFile ("Drums/samples/kick.wav") };
    panel->controlsBar.onAddSamples (files);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isLoadingSamples(); }));
    EXPECT_EQ (trackNames (processor), juce::StringArray ({ "kick", "snare", "pad", "kick", "snare", "kick" }));
    EXPECT_EQ (panel->activeSamplesList->header.getText(), "Active Samples (6)");

    panel->controlsBar.onAddSample (root.getChildFile ("Perc/missing.wav"));
    panel->controlsBar.onAddSample (root.getChildFile ("Loops/Samples/pad.wav"));
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isLoadingSamples(); }));
    EXPECT_EQ (engine.getTracks().size(), 7u);
    EXPECT_EQ (panel->activeSamplesList->header.getText(), "Active Samples (7)");
}

TEST_F (Page, CallbacksArrivingAfterThePageIsGoneDoNothing)
{
    SampleFixtures::TempDir dir;
    SampleFixtures::Folder kit;
    kit.samples.push_back (sample ("kick"));
    const auto folder = SampleFixtures::writeSampleFolder (dir.getFile(), "Kit", kit);

    addTracks (processor, { { "a" }, { "b" } });
    viewportOf (800, 300);
    panel->canvas->selectedTracks = { 0, 1 };

    // What the library browser and the context menu keep.
    const auto addSample = panel->controlsBar.onAddSample;
    const auto addSamples = panel->controlsBar.onAddSamples;
    const auto menuResult = panel->canvas->makeMenuResultHandler();

    panel->setLookAndFeel (nullptr);
    panel.reset();

    for (const int item : { TimelineCanvas::randomizeItem, TimelineCanvas::distributeItem, TimelineCanvas::clearItem })
        menuResult (item);
    addSample (folder.getChildFile ("kick.wav"));
    addSamples ({ folder.getChildFile ("kick.wav") });
    pumpFor (50);

    EXPECT_EQ (trackNames (processor), juce::StringArray ({ "a", "b" }));
}

TEST_F (Page, ANewTrackShowsTheShiftItPlaysAt)
{
    SampleFixtures::TempDir dir;
    SampleFixtures::Folder kit;
    kit.samples.push_back (sample ("kick")); // C and E
    kit.samples.push_back ({ "hiss", {} });
    kit.samples.push_back ({ "cluster", { "C", "C#", "D", "D#" } });
    const auto folder = SampleFixtures::writeSampleFolder (dir.getFile(), "Kit", kit);

    // D major's triad: C and E fit two semitones up; the cluster fits no shift.
    setSets (processor, { 2, 6, 9 });

    struct Case
    {
        const char* file;
        int shift;
    };
    for (const auto& c : { Case { "kick.wav", 2 }, Case { "hiss.wav", 0 }, Case { "cluster.wav", 0 } })
    {
        SCOPED_TRACE (c.file);
        ASSERT_TRUE (panel->addFileAsTrack (folder.getChildFile (c.file)));
        EXPECT_EQ ((int) processor.sequencerEngine.getTracks().back().transposition, c.shift);
    }

    panel->activeSamplesList->refresh();
    EXPECT_EQ (panel->activeSamplesList->items[2].name, "kick");
    EXPECT_EQ (panel->activeSamplesList->items[2].transposition, 2);
}

// The list's shift column shows the fit the timeline draws: after a chord
// change (the panel's timer notices it) a track that fits nowhere reads
// "muted" in both, and after a shuffle each row follows its sample.
TEST_F (Page, ListShiftsFollowTheTimelinesFitsAfterAChordChange)
{
    panel->setSize (900, 600);
    addSample (processor, "fifth", { 0, 7 });
    addSample (processor, "third", { 0, 4 });
    addSample (processor, "cluster", { 0, 1, 2, 3 });
    addTracks (processor, { { "fifth" }, { "third" }, { "cluster" } });
    processor.sequencerEngine.setUseChord (true);

    const auto expectListAsCanvas = [&] (const char* when) {
        SCOPED_TRACE (when);
        const auto& list = *panel->activeSamplesList;
        const auto target = panel->canvas->currentTargetSet();
        ASSERT_EQ (list.items.size(), 3u);

        for (size_t row = 0; row < list.items.size(); ++row)
        {
            const auto& item = list.items[row];
            const auto track = processor.sequencerEngine.getTracks()[(size_t) item.trackIndex];
            ASSERT_EQ (track.name, item.name);
            const auto lane = panel->canvas->lookUpLane (track, target);
            EXPECT_EQ (item.transposition, lane.shift.value_or (0)) << item.name;
            EXPECT_EQ (item.muted, ! lane.fits) << item.name;

            auto* shown = dynamic_cast<ActiveSampleRowComponent*> (list.listBox.getComponentForRowNumber ((int) row));
            ASSERT_NE (shown, nullptr);
            EXPECT_EQ (shown->name, item.name);
            EXPECT_EQ (shown->transposition, item.transposition) << item.name;
            EXPECT_EQ (shown->muted, item.muted) << item.name;
        }
    };

    const auto itemOf = [&] (const char* name) {
        for (const auto& item : panel->activeSamplesList->items)
            if (item.name == name)
                return item;
        return ActiveSamplesList::SampleInfo {};
    };

    // C major's triad, then D minor's.
    setSets (processor, { 0, 2, 4, 5, 7, 9, 11 }, { 0, 4, 7 });
    panel->timerCallback();
    expectListAsCanvas ("C major");
    EXPECT_EQ (itemOf ("fifth").transposition, 0);
    EXPECT_FALSE (itemOf ("third").muted);
    EXPECT_TRUE (itemOf ("cluster").muted);

    setSets (processor, { 0, 2, 4, 5, 7, 9, 11 }, { 2, 5, 9 });
    panel->timerCallback();
    expectListAsCanvas ("D minor");
    EXPECT_NE (itemOf ("fifth").transposition, 0);
    EXPECT_FALSE (itemOf ("third").muted);

    // The note source back on the scale: the cluster still fits nowhere.
    processor.sequencerEngine.setUseChord (false);
    panel->timerCallback();
    expectListAsCanvas ("the scale");

    // A shuffle of the lanes: each row keeps its own sample's fit.
    panel->canvas->selectedTracks = { 0, 1, 2 };
    for (int i = 0; i < 5; ++i)
    {
        panel->canvas->randomizeSelectedTrackOrder();
        expectListAsCanvas ("after a shuffle");
    }
}

// Behind another tab (a hidden parent) the page leaves its position as it
// was; the first tick after it is shown again shows the playhead's place.
TEST_F (Page, BehindAnotherTabWaitsAndCatchesUpWhenShown)
{
    viewportOf (800, 300);
    juce::Component tabs;
    tabs.addAndMakeVisible (*panel);
    tabs.setVisible (false);

    processor.sequencerEngine.setPosition (3.5);
    panel->timerCallback();
    EXPECT_EQ (panel->positionLabel.getText(), "0.00s");

    tabs.setVisible (true);
    panel->timerCallback();
    EXPECT_EQ (panel->positionLabel.getText(), "3.50s");
    tabs.removeChildComponent (panel.get());
}
