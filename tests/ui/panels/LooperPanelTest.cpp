// The looper page: the grid of pad cards for every count and at a narrow
// size, a count change under the overlay (and the same count changing
// nothing, and a page deleted before the overlay goes), and the controls
// bar's start/stop of all twelve pads, shown or not.

#include "tests/ui/EditorTestSupport.h"

#include "ui/KOVRALookAndFeel.h"
#include "ui/panels/LooperPanel.h"

#include <gtest/gtest.h>

#include <set>

using namespace KovraUiTest;

namespace
{
// The page below the tabs of a 900 x 700 window.
constexpr int pageWidth = 900, pageHeight = 636;

class LooperPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (sampleLibrary().isDirectory());
        panel = std::make_unique<LooperPanel> (processor());
        panel->setSize (pageWidth, pageHeight);
        panel->setVisible (true); // as the front tab's page
    }

    void TearDown() override
    {
        panel.reset();
        dispatchPendingMessages();
    }

    // Lets the last deferred hides come due before JUCE shuts down.
    static void TearDownTestSuite() { pumpFor (LooperPanel::overlayDurationMs + 100); }

    KOVRAAudioProcessor& processor() { return companion.processor(); }

    // Pad `pad` plays the first sample of the demo folder "Bells" (its
    // switch left off, as after a drop), from the next block on.
    void startPadDirectly (int pad)
    {
        auto& library = processor().sampleLibrary;
        library.loadFolder (sampleLibrary().getChildFile ("Bells"), "Bells");
        ASSERT_TRUE (processor().looperEngine.assignFolder (pad, "Bells"));
        processor().looperEngine.play (pad);
        companion.processBlock();
        ASSERT_TRUE (processor().looperEngine.pads[(size_t) pad].isPlaying.load());
    }

    float switchValue (int pad)
    {
        return processor().parameters.getParameter ("looper_pad_" + juce::String (pad) + "_playing")->getValue();
    }

    int playingPads()
    {
        int count = 0;
        for (const auto& pad : processor().looperEngine.pads)
            count += pad.isPlaying.load() ? 1 : 0;
        return count;
    }

    ProcessorWithCompanion companion;
    std::unique_ptr<LooperPanel> panel;
};
}

TEST_F (LooperPage, StartsWithFourCardsUnderTheBarAndNoOverlay)
{
    ASSERT_EQ (panel->pads.size(), 4u);
    EXPECT_EQ (panel->padCount, 4);
    EXPECT_EQ (panel->controlsBar.getBounds(), juce::Rectangle<int> (0, 0, pageWidth, 36));
    EXPECT_FALSE (panel->loadingOverlay.isVisible());

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (panel->pads[(size_t) k]->padIndex, k);

    // Two by two: (900 - 16 - 8) / 2 = 438 wide, (636 - 36 - 16 - 8) / 2 = 288 high.
    EXPECT_EQ (panel->pads[0]->getBounds(), juce::Rectangle<int> (8, 44, 438, 288));
    EXPECT_EQ (panel->pads[3]->getBounds(), juce::Rectangle<int> (454, 340, 438, 288));
}

TEST_F (LooperPage, GridFollowsTheTableForEveryCount)
{
    struct Case
    {
        int cards, columns, rows;
    };
    const Case cases[] = { { 1, 1, 1 }, { 2, 2, 1 }, { 3, 3, 1 }, { 5, 3, 2 }, { 6, 3, 2 }, { 7, 4, 2 }, { 8, 4, 2 }, { 9, 3, 3 }, { 10, 4, 3 }, { 11, 4, 3 }, { 12, 4, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cards);
        panel->setPadCount (c.cards);
        ASSERT_EQ (panel->pads.size(), (size_t) c.cards);

        const int cellWidth = (pageWidth - 16 - 8 * c.columns + 8) / c.columns;
        const int cellHeight = (pageHeight - 36 - 16 - 8 * c.rows + 8) / c.rows;
        std::set<int> xs, ys;

        for (int k = 0; k < c.cards; ++k)
        {
            const auto bounds = panel->pads[(size_t) k]->getBounds();
            const int row = k / c.columns, column = k % c.columns;
            EXPECT_EQ (bounds, juce::Rectangle<int> (8 + column * (cellWidth + 8), 44 + row * (cellHeight + 8),
                                                     cellWidth, cellHeight))
                << "card " << k;
            xs.insert (bounds.getX());
            ys.insert (bounds.getY());
        }

        EXPECT_EQ ((int) xs.size(), c.columns);
        EXPECT_EQ ((int) ys.size(), c.rows);
    }

    // One card fills the area below the bar with 8-pixel margins.
    panel->setPadCount (1);
    EXPECT_EQ (panel->pads[0]->getBounds(), juce::Rectangle<int> (8, 44, pageWidth - 16, pageHeight - 52));

    // Seven leave the last cell of the second row empty.
    panel->setPadCount (7);
    EXPECT_EQ (panel->pads[6]->getBounds().getX(), panel->pads[2]->getBounds().getX());
    EXPECT_EQ (panel->pads[6]->getBounds().getY(), panel->pads[3]->getBounds().getBottom() + 8);
}

TEST_F (LooperPage, ANarrowPageGivesCardsOfWidthZero)
{
    panel->setPadCount (12);

    for (const auto size : { juce::Point<int> (10, pageHeight), juce::Point<int> (pageWidth, 20), juce::Point<int> (0, 0) })
    {
        panel->setSize (size.x, size.y);

        for (auto& card : panel->pads)
        {
            EXPECT_GE (card->getWidth(), 0);
            EXPECT_GE (card->getHeight(), 0);
        }

        EXPECT_EQ (panel->controlsBar.getHeight(), juce::jmin (size.y, 36));
        snapshot (*panel); // paints without a fault at any size
    }

    panel->setSize (10, pageHeight);
    EXPECT_EQ (panel->pads[0]->getWidth(), 0);
}

TEST_F (LooperPage, TheComboChangesTheCountUnderTheOverlayForAMoment)
{
    panel->controlsBar.padCountCombo.setSelectedId (9, juce::sendNotificationSync);

    EXPECT_EQ (panel->padCount, 9);
    EXPECT_EQ (panel->pads.size(), 9u);
    EXPECT_TRUE (panel->loadingOverlay.isVisible());

    for (auto& card : panel->pads)
        EXPECT_TRUE (card->isVisible());

    ASSERT_TRUE (pumpUntil ([&] { return ! panel->loadingOverlay.isVisible(); }));
    EXPECT_FALSE (panel->loadingOverlay.isActive());
    EXPECT_EQ (panel->pads.size(), 9u);

    // Counts out of range are clamped.
    panel->setPadCount (40);
    EXPECT_EQ (panel->pads.size(), 12u);
    panel->setPadCount (0);
    EXPECT_EQ (panel->pads.size(), 1u);
}

// The count is the project's: a new page shows the count the processor
// holds (a restored project's), and a count chosen goes into the processor.
TEST_F (LooperPage, ThePageShowsAndKeepsTheProjectsCount)
{
    panel->setPadCount (9);
    EXPECT_EQ (processor().looperPadCount.load(), 9);

    processor().looperPadCount = 6;
    panel.reset();
    pumpFor (LooperPanel::overlayDurationMs + 100);
    panel = std::make_unique<LooperPanel> (processor());
    panel->setSize (pageWidth, pageHeight);
    pumpFor (50); // the combo's start-up notification
    EXPECT_EQ (panel->padCount, 6);
    EXPECT_EQ (panel->pads.size(), 6u);
    EXPECT_EQ (panel->controlsBar.padCountCombo.getSelectedId(), 6);
    EXPECT_FALSE (panel->loadingOverlay.isVisible());
}

TEST_F (LooperPage, ChoosingTheCountShownChangesNothing)
{
    // The combo's own start-up notification asks for the four shown already.
    std::vector<PadCard*> before;
    for (auto& card : panel->pads)
        before.push_back (card.get());

    pumpFor (50);
    panel->controlsBar.padCountCombo.setSelectedId (5, juce::dontSendNotification);
    panel->controlsBar.padCountCombo.setSelectedId (4, juce::sendNotificationSync);
    panel->setPadCount (4);

    std::vector<PadCard*> after;
    for (auto& card : panel->pads)
        after.push_back (card.get());

    EXPECT_EQ (after, before);
    EXPECT_FALSE (panel->loadingOverlay.isVisible());
}

TEST_F (LooperPage, APageDeletedBeforeTheOverlayGoesIsLeftAlone)
{
    for (int count : { 2, 12, 3 })
    {
        panel->setPadCount (count);
        ASSERT_TRUE (panel->loadingOverlay.isVisible());
        panel.reset();
        panel = std::make_unique<LooperPanel> (processor());
        panel->setSize (pageWidth, pageHeight);
    }

    panel.reset();
    pumpFor (LooperPanel::overlayDurationMs + 100); // every deferred hide comes due; none touches a deleted page
}

TEST_F (LooperPage, RebuildingTheCardsLeavesThePadsPlaying)
{
    panel->setPadCount (12);
    startPadDirectly (2);
    startPadDirectly (11);

    panel->setPadCount (2);
    companion.processBlock();
    EXPECT_TRUE (processor().looperEngine.pads[2].isPlaying.load());
    EXPECT_TRUE (processor().looperEngine.pads[11].isPlaying.load());
    EXPECT_EQ (processor().looperEngine.getFolder (11), "Bells");
}

TEST_F (LooperPage, StopAllStopsAPadThatNoCardShows)
{
    startPadDirectly (11);
    auto& bar = panel->controlsBar;

    bar.timerCallback();
    EXPECT_TRUE (bar.allPlaying);
    EXPECT_EQ (bar.startStopAllButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xa0 All")));

    ASSERT_EQ (click (*panel, bar.startStopAllButton.getBounds().getCentre()), &bar.startStopAllButton);
    companion.processBlock();

    EXPECT_EQ (playingPads(), 0);
    for (int pad = 0; pad < 12; ++pad)
        EXPECT_EQ (switchValue (pad), 0.0f) << pad;

    bar.timerCallback();
    EXPECT_FALSE (bar.allPlaying);
    EXPECT_EQ (bar.startStopAllButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6 All")));
}

TEST_F (LooperPage, StartAllSetsAllTwelveSwitches)
{
    // Pads 0 and 9 have samples (9 has no card); the others have none and stay silent.
    startPadDirectly (0);
    startPadDirectly (9);
    panel->controlsBar.startOrStopAll(); // both stop
    companion.processBlock();
    ASSERT_EQ (playingPads(), 0);

    auto& bar = panel->controlsBar;
    click (*panel, bar.startStopAllButton.getBounds().getCentre());

    for (int pad = 0; pad < 12; ++pad)
        EXPECT_EQ (switchValue (pad), 1.0f) << pad;

    companion.processBlock();
    EXPECT_TRUE (processor().looperEngine.pads[0].isPlaying.load());
    EXPECT_TRUE (processor().looperEngine.pads[9].isPlaying.load());

    // The next click stops them, switches and all.
    click (*panel, bar.startStopAllButton.getBounds().getCentre());
    companion.processBlock();
    EXPECT_EQ (playingPads(), 0);
    for (int pad = 0; pad < 12; ++pad)
        EXPECT_EQ (switchValue (pad), 0.0f) << pad;
}

TEST_F (LooperPage, BarLayoutAndSliders)
{
    auto& bar = panel->controlsBar;
    EXPECT_EQ (bar.startStopAllButton.getBounds(), juce::Rectangle<int> (4, 4, 55, 28));
    EXPECT_EQ (bar.volumeLabel.getBounds(), juce::Rectangle<int> (64, 4, 28, 28));
    EXPECT_EQ (bar.volumeSlider.getBounds(), juce::Rectangle<int> (94, 4, 68, 28));
    EXPECT_EQ (bar.glideSlider.getBounds(), juce::Rectangle<int> (171, 4, 136, 28));
    EXPECT_EQ (bar.padsLabel.getBounds(), juce::Rectangle<int> (314, 4, 35, 28));
    EXPECT_EQ (bar.padCountCombo.getBounds(), juce::Rectangle<int> (351, 4, 61, 28));
    EXPECT_EQ (bar.padCountCombo.getNumItems(), 12);

    // The sliders move their parameters; the glide reads whole milliseconds.
    bar.volumeSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_NEAR (processor().parameters.getRawParameterValue ("looper_masterVolume")->load(), 0.25f, 1e-4f);
    bar.glideSlider.setValue (120.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor().parameters.getRawParameterValue ("looper_glide")->load(), 120.0f, 0.5f);
    EXPECT_EQ (bar.glideSlider.getTextFromValue (bar.glideSlider.getValue()), "120 ms");

    // Only a hairline along the bottom: the page shows through above it.
    KOVRALookAndFeel lookAndFeel;
    panel->setLookAndFeel (&lookAndFeel);
    const auto image = snapshot (*panel);
    panel->setLookAndFeel (nullptr);
    EXPECT_EQ (pixel (image, 600, 10), juce::Colour (0xff0a0a0f));
    EXPECT_TRUE (near (pixel (image, 600, 35), juce::Colour (0xff0a0a0f).overlaidWith (juce::Colour (0x1affffff))));
}

// A project restored while the page is open brings its pad count: the bar and
// the grid follow it at the bar's next tick.
TEST_F (LooperPage, FollowsThePadCountOfAProjectRestoredWhileItIsOpen)
{
    juce::MemoryBlock project;
    {
        KOVRAAudioProcessor saved;
        saved.looperPadCount = 9;
        saved.getStateInformation (project);
    }

    processor().setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return panel->padCount == 9; }, 2000));
    EXPECT_EQ (panel->pads.size(), 9u);
    EXPECT_EQ (panel->controlsBar.padCountCombo.getSelectedId(), 9);
    pumpFor (LooperPanel::overlayDurationMs + 100);
    EXPECT_FALSE (panel->loadingOverlay.isVisible());
}
