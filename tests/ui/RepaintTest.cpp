// What the open editor repaints, in a window of the test's own (no display):
// a stopped, empty page asks for nothing over many ticks, and every change
// still reaches the screen: after it the window's backing image, painted only
// where something asked, equals a fresh paint of the whole window.

#include "EditorTestSupport.h"
#include "tests/ui/panels/SequencerTestSupport.h"

#include "tests/support/RecordingWindow.h"
#include "tests/support/VoiceTestAccess.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
enum Tab
{
    emitterTab,
    looperTab,
    sequencerTab,
    settingsTab
};

class Repaints : public ::testing::Test
{
protected:
    void TearDown() override
    {
        window.reset();
        editor.reset();
        dispatchPendingMessages();
    }

    // Opens the editor on `tab` and lets it settle: the start-up overlay
    // gone, the pages' first ticks and the window's first frames past.
    void open (int tab)
    {
        editor = openEditor (processor());
        window = std::make_unique<RecordingWindow> (*editor);
        editor->tabs.setCurrentTabIndex (tab);
        ASSERT_TRUE (pumpUntil ([this] { return ! editor->loadingOverlay->isVisible(); }));
        pumpFor (300);
        ASSERT_TRUE (catchesUp());
        peer().resetCounts();
    }

    RecordingPeer& peer() { return window->peer(); }

    // The screen shows what the editor would paint now.
    bool showsCurrentState() { return samePixels (peer().backing, window->freshPaint()); }

    // Runs the message loop until the screen shows the current state.
    bool catchesUp()
    {
        return pumpUntil ([this] { return showsCurrentState(); }, 5000);
    }

    // A copy of what the screen shows now.
    juce::Image shown() { return peer().backing.createCopy(); }

    // `component`'s area in the window.
    juce::Rectangle<int> areaOf (juce::Component& component)
    {
        return window->getLocalArea (&component, component.getLocalBounds());
    }

    // How much of `area` was asked to be repainted since the last reset.
    juce::int64 repaintedPixelsIn (juce::Rectangle<int> area)
    {
        auto within = peer().repainted;
        within.clipTo (area);
        juce::int64 pixels = 0;
        for (const auto& r : within)
            pixels += (juce::int64) r.getWidth() * r.getHeight();
        return pixels;
    }

    KOVRAAudioProcessor& processor() { return companion.processor(); }
    SequencerEngine& sequencer() { return processor().sequencerEngine; }

    ProcessorWithCompanion companion;
    std::unique_ptr<KOVRAAudioProcessorEditor> editor;
    std::unique_ptr<RecordingWindow> window;
};
}

TEST_F (Repaints, AStoppedEmptyPageAsksForNothing)
{
    for (const int tab : { emitterTab, looperTab, sequencerTab, settingsTab })
    {
        SCOPED_TRACE (tab);
        open (tab);
        pumpFor (500); // about fifteen ticks of every timer
        EXPECT_EQ (peer().repaintCalls, 0);
        TearDown();
    }
}

TEST_F (Repaints, ATrackMovedByAnotherPartShows)
{
    SequencerTest::addSample (processor(), "kick", { 0, 4, 7 });
    SequencerTest::addTracks (processor(), { { "kick", 1.0 }, { "kick", 3.0 } });
    open (sequencerTab);

    const auto before = shown();

    sequencer().setTrackStart (1, 5.5); // as a restore of the host's would move it

    EXPECT_TRUE (catchesUp());
    EXPECT_FALSE (samePixels (before, peer().backing)) << "the change shows";
}

TEST_F (Repaints, ThePlayheadRepaintsItsStripOnly)
{
    SequencerTest::addSample (processor(), "kick", { 0, 4, 7 });
    SequencerTest::addTracks (processor(), { { "kick", 1.0 }, { "kick", 3.0 } });
    open (sequencerTab);
    const auto canvas = areaOf (editor->sequencerPanel->viewport);

    const auto before = shown();
    sequencer().setPosition (4.0);
    EXPECT_TRUE (catchesUp());
    EXPECT_FALSE (samePixels (before, peer().backing)) << "the change shows";

    // The old and the new place, each a strip around the line and its
    // triangle, not the canvas.
    const juce::int64 strips = 2 * 16 * canvas.getHeight();
    EXPECT_GT (repaintedPixelsIn (canvas), 0);
    EXPECT_LE (repaintedPixelsIn (canvas), strips);

    // Standing still again: nothing more.
    peer().resetCounts();
    pumpFor (300);
    EXPECT_EQ (repaintedPixelsIn (canvas), 0);
}

TEST_F (Repaints, AChordChangeShowsOnTheTimeline)
{
    // C major, then the chord D major: the triad fits at +2 instead of +0.
    companion.publish (0, 1);
    companion.processBlock();
    SequencerTest::addSample (processor(), "pad", { 0, 4, 7 });
    SequencerTest::addTracks (processor(), { { "pad", 0.5, 2.0 } });
    open (sequencerTab);
    ASSERT_EQ (sequencer().useChord.load(), 1);
    const auto before = shown();

    companion.publish (0, 1, 2, 0x0244, "D");
    companion.processBlock();
    dispatchPendingMessages();

    EXPECT_TRUE (catchesUp());
    const auto lanes = areaOf (editor->sequencerPanel->viewport);
    EXPECT_FALSE (samePixels (before.getClippedImage (lanes), peer().backing.getClippedImage (lanes))) << "the lane shows the chord";
}

TEST_F (Repaints, AVoiceStartedAndEndedShowsInItsTubeOnly)
{
    open (emitterTab);
    auto& tube = *editor->emitterPanel->rows[2]->tube;
    const auto tubeArea = areaOf (tube);
    auto& voice = *processor().emitterEngine.voicePool.voices[7];

    // The test stands in for the audio thread: no block runs meanwhile.
    const auto sample = SequencerTest::addSample (processor(), "bell", { 0, 4, 7 });
    voice.startPlaying (sample, 0, true, 2);
    VoiceTestAccess::position (voice) = 300.0;
    voice.publishDisplayState();

    EXPECT_TRUE (pumpUntil ([&] { return ! tube.particles.empty(); }));
    EXPECT_TRUE (catchesUp());
    EXPECT_GT (repaintedPixelsIn (tubeArea), 0);
    EXPECT_EQ (repaintedPixelsIn (tubeArea), repaintedPixelsIn (window->getLocalBounds())) << "nothing but the tube";

    voice.reset();
    voice.publishDisplayState();
    EXPECT_TRUE (pumpUntil ([&] { return tube.particles.empty(); }));
    EXPECT_TRUE (catchesUp());

    peer().resetCounts();
    pumpFor (300);
    EXPECT_EQ (peer().repaintCalls, 0);
}

TEST_F (Repaints, APlayingRowsPulseRepaintsItsDotOnly)
{
    open (emitterTab);
    auto& row = *editor->emitterPanel->rows[3];

    // The test stands in for the engine's start: no block runs meanwhile.
    processor().emitterEngine.settings[3].playing.store (true);
    ASSERT_TRUE (pumpUntil ([&] { return row.isPlaying; }));
    ASSERT_TRUE (catchesUp());
    peer().resetCounts();

    // Two pulses light and go out; the screen shows each, and nothing of
    // the row but the dot beside its badge asked to be repainted.
    for (int pulse = 0; pulse < 2; ++pulse)
    {
        ASSERT_TRUE (pumpUntil ([&] { return row.pulseOn; }));
        EXPECT_TRUE (catchesUp());
        ASSERT_TRUE (pumpUntil ([&] { return ! row.pulseOn; }));
        EXPECT_TRUE (catchesUp());
    }

    const auto badge = row.getBadgeArea();
    const auto dot = window->getLocalArea (&row, juce::Rectangle<int> (badge.getRight() + 6, badge.getY() + badge.getHeight() / 2 - 3, 6, 6));
    EXPECT_GT (repaintedPixelsIn (dot), 0);
    EXPECT_EQ (repaintedPixelsIn (areaOf (row)), repaintedPixelsIn (dot));
}

TEST_F (Repaints, APlayingPadRepaintsItsWaveformBand)
{
    ASSERT_TRUE (sampleLibrary().isDirectory());
    companion.publish (0, 1);
    companion.processBlock();
    open (looperTab);
    auto& card = *editor->looperPanel->pads[0];

    processor().sampleLibrary.loadFolder (sampleLibrary().getChildFile ("Bells"), "Bells");
    ASSERT_TRUE (processor().looperEngine.assignFolder (0, "Bells"));
    ASSERT_TRUE (processor().looperEngine.play (0));
    companion.processBlock();
    EXPECT_TRUE (pumpUntil ([&] { return card.isPlaying && card.sampleName.isNotEmpty() && card.progress > 0.0f; }));
    EXPECT_TRUE (catchesUp());

    // Only the progress moves now.
    peer().resetCounts();
    companion.processBlock();
    EXPECT_TRUE (pumpUntil ([&] { return peer().repaintCalls > 0; }));
    EXPECT_TRUE (catchesUp());
    const auto band = areaOf (card).getIntersection (card.getWaveformArea().toNearestInt() + areaOf (card).getPosition());
    EXPECT_EQ (repaintedPixelsIn (areaOf (card)), repaintedPixelsIn (band));
}
