// The sequencer page edited from the message thread while the audio thread
// plays the tracks: files added as tracks, tracks dragged along the loop and
// onto other lanes, shuffled, spread out, deleted and cleared, the loop
// length, the note source and the playhead changed, the canvas and the list
// painted and refreshed, while the companion publishes new scales. The
// ThreadSanitizer stage runs this (its name starts with Concurrent).

#include "tests/ui/panels/SequencerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

using namespace KovraUiTest;
using namespace SequencerTest;

namespace
{
// A point on the bar of `lane`, or nothing when its bar is not on the canvas.
std::optional<juce::Point<float>> onBar (TimelineCanvas& canvas, int lane)
{
    const auto tracks = canvas.processor.sequencerEngine.getTracks();

    if (lane < 0 || lane >= (int) tracks.size())
        return std::nullopt;

    const juce::Point<int> point ((int) (tracks[(size_t) lane].start * canvas.pixelsPerSecond) + 2, 40 * lane + 25);

    if (canvas.trackAt (point) != lane)
        return std::nullopt;

    return point.toFloat();
}
}

// The sequencer page open on the companion's first scale, and the demo
// library's files.
struct ConcurrentSequencerPage : ::testing::Test
{
    void SetUp() override
    {
        files = sampleLibrary().findChildFiles (juce::File::findFiles, true, "*.wav");
        ASSERT_GE (files.size(), 8);
        for (const auto& file : files)
            sampleNames.insert (file.getFileNameWithoutExtension());

        companion.publish (0, 1);
        companion.processBlock();
        editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        editor->tabs.setCurrentTabIndex (2);
    }

    void TearDown() override
    {
        editor.reset();
        pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100);
    }

    juce::Array<juce::File> files;
    std::set<juce::String> sampleNames;
    ProcessorWithCompanion companion;
    KOVRAAudioProcessor& processor = companion.processor();
    SequencerEngine& engine = processor.sequencerEngine;
    std::unique_ptr<KOVRAAudioProcessorEditor> editor;
};

TEST_F (ConcurrentSequencerPage, CanvasEditsTracksWhileTheAudioThreadPlaysThem)
{
    auto& panel = *editor->sequencerPanel;
    auto& canvas = *panel.canvas;
    const std::vector<juce::File> fileList (files.begin(), files.end());
    panel.controlsBar.onAddSamples (fileList);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isLoadingSamples(); }));
    ASSERT_EQ ((int) engine.getTracks().size(), files.size());
    click (panel.controlsBar, panel.controlsBar.playButton.getBounds().getCentre());
    ASSERT_TRUE (engine.isPlaying.load());

    RenderingThread audioThread (companion);

    const int rounds = 120;
    int gestures = 0;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        const int count = (int) engine.getTracks().size();
        const int lane = count > 0 ? round % count : 0;

        // Along the loop, across its end and back into it.
        if (const auto press = onBar (canvas, lane))
        {
            Mouse mouse (canvas);
            mouse.down (*press);
            mouse.drag (*press + juce::Point<float> (40.0f, 2.0f));
            mouse.drag (*press + juce::Point<float> (canvas.pixelsPerSecond * 9.0f, 4.0f));
            mouse.up (*press + juce::Point<float> (canvas.pixelsPerSecond * 9.0f, 4.0f));
            ++gestures;
        }

        // Onto another lane.
        if (const auto press = onBar (canvas, (lane + 1) % juce::jmax (1, count)))
        {
            Mouse mouse (canvas);
            mouse.down (*press);
            mouse.drag ({ press->x, press->y + 20.0f });
            mouse.drag ({ press->x, (float) (40 * ((round * 7) % juce::jmax (1, count)) + 20) });
            mouse.up ({ press->x, (float) (40 * ((round * 7) % juce::jmax (1, count)) + 20) });
            ++gestures;
        }

        canvas.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 'a'));
        canvas.handleMenuResult (round % 2 == 0 ? TimelineCanvas::randomizeItem : TimelineCanvas::distributeItem);

        if (round % 5 == 4)
        {
            canvas.selectedTracks = { lane, lane + 2 };
            canvas.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        }

        if (round % 30 == 29)
            canvas.handleMenuResult (TimelineCanvas::clearItem);

        if (engine.getTracks().size() < 6)
            panel.controlsBar.onAddSamples (fileList);

        if (round % 8 == 0)
        {
            companion.publish ((round / 8) % 12, (round / 8) % 7, 0, (juce::uint16) (round % 16 == 0 ? 0x091 : 0));
            panel.controlsBar.sourceBox.setSelectedId (round % 16 == 0 ? 1 : 2, juce::sendNotificationSync);
        }

        auto& bar = panel.controlsBar;
        click (bar, (round % 3 == 0 ? bar.lengthDownButton : bar.lengthUpButton).getBounds().getCentre());
        Mouse (*panel.ruler).click ({ (float) ((round * 37) % juce::jmax (1, panel.ruler->getWidth())), 10.0f });

        panel.timerCallback();
        const auto visible = panel.viewport.getViewArea();
        const auto image = canvas.createComponentSnapshot (visible, true, 1.0f);
        EXPECT_EQ (image.getWidth(), visible.getWidth());
        panel.activeSamplesList->refresh();
        dispatchPendingMessages();
    }

    // The audio thread has played every round's tracks.
    pumpUntil ([&] { return audioThread.blocks() > rounds; });
    const int blocks = audioThread.stop();

    for (const auto& track : engine.getTracks())
        EXPECT_EQ (sampleNames.count (track.name), 1u) << track.name;
    EXPECT_GT (blocks, rounds);
    EXPECT_GT (gestures, rounds) << "most rounds found bars to drag";
}

// A host restoring projects on its own thread while the page shows and edits
// the tracks: every copy the page draws from is one of a project's lists
// whole (or the empty list between the clear and the new tracks), and once
// the host stops the canvas and the list show its last project.
TEST_F (ConcurrentSequencerPage, AHostRestoreOnItsOwnThreadReplacesTheTracksThePageShowsAndEdits)
{
    auto& panel = *editor->sequencerPanel;
    auto& canvas = *panel.canvas;

    // Two projects of the same samples: all eight tracks, and the first three.
    panel.controlsBar.onAddSamples ({ files.begin(), files.begin() + 8 });
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isLoadingSamples(); }));
    ASSERT_EQ (engine.getNumTracks(), 8);
    juce::MemoryBlock large, small;
    processor.getStateInformation (large);
    for (int i = 7; i >= 3; --i)
        engine.removeTrack (i);
    processor.getStateInformation (small);
    ASSERT_EQ (trackNames (processor).size(), 3);

    RenderingThread audioThread (companion);
    std::atomic<int> restores { 0 };
    std::atomic<bool> stopHost { false };
    std::thread host ([&] {
        for (int i = 0; ! stopHost.load() || i < 10; ++i)
        {
            const auto& project = i % 2 == 0 ? large : small;
            processor.setStateInformation (project.getData(), (int) project.getSize());
            restores = i + 1;
        }
    });

    int rounds = 0;
    for (; rounds < 400 && (rounds < 40 || restores.load() < 20); ++rounds)
    {
        SCOPED_TRACE (rounds);
        panel.timerCallback();
        const auto& shown = canvas.shownTracks();
        EXPECT_TRUE (shown.empty() || shown.size() == 3 || shown.size() == 8) << shown.size();
        for (const auto& track : shown)
            EXPECT_EQ (sampleNames.count (track.name), 1u) << track.name;

        // Edits by lane that a restore may have made stale in the meantime.
        canvas.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 'a'));
        canvas.handleMenuResult (rounds % 2 == 0 ? TimelineCanvas::randomizeItem : TimelineCanvas::distributeItem);
        if (! shown.empty())
        {
            Mouse mouse (canvas);
            const juce::Point<float> press ((float) (shown[0].start * canvas.pixelsPerSecond) + 2.0f, 25.0f);
            mouse.down (press);
            mouse.drag (press + juce::Point<float> (30.0f, 2.0f));
            mouse.up (press + juce::Point<float> (30.0f, 2.0f));
        }

        const auto visible = panel.viewport.getViewArea();
        const auto image = canvas.createComponentSnapshot (visible, true, 1.0f);
        EXPECT_EQ (image.getWidth(), visible.getWidth());
        panel.activeSamplesList->refresh();
        dispatchPendingMessages();
    }

    stopHost = true;
    host.join();
    audioThread.stop();

    // The host's last project: the large one after an odd count of restores.
    const auto last = restores.load() % 2 == 1 ? 8 : 3;
    EXPECT_EQ (engine.getNumTracks(), last);
    panel.timerCallback();
    panel.activeSamplesList->refresh();
    EXPECT_EQ ((int) canvas.shownTracks().size(), last);
    EXPECT_EQ ((int) panel.activeSamplesList->items.size(), last);
    juce::StringArray shownNames;
    for (const auto& track : canvas.shownTracks())
        shownNames.add (track.name);
    EXPECT_EQ (shownNames, trackNames (processor));
    EXPECT_GT (rounds, 0);
}
