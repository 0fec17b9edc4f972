// The emitter page used while the audio thread renders with the host's
// transport running: folders chosen in the rows, every emitter started and
// stopped from the bar and the rows' play buttons, note sources changed and
// rows expanded, while the rows and the bar poll the engine. The
// ThreadSanitizer stage runs this (its name starts with Concurrent).

#include "tests/ui/EditorTestSupport.h"

#include "plugin/ParameterIDs.h"
#include "tests/plugin/WiredProcessor.h"
#include "ui/panels/EmitterPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KovraUiTest;

TEST (ConcurrentEmitterPage, RowsAndBarDriveTheEmittersWhileTheAudioThreadRenders)
{
    sampleLibrary();
    KovraTest::WiredProcessor host (256);
    auto& processor = host.processor;
    host.playHead.set (120.0, true);
    processor.setPlayHead (&host.playHead);

    EmitterPanel page (processor);
    page.setSize (884, 640);
    page.setVisible (true);
    auto& bar = *page.controlsBar;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audioThread ([&] {
        while (! stop.load())
        {
            host.midi.clear();
            host.render (256);
            ++blocks;
            std::this_thread::yield();
        }
    });

    const char* folders[] = { "Bells", "Glass Pads", "Marimba Phrases", "Strings" };
    const auto anyPlaying = [&] { return bar.isAnyEmitterPlaying(); };

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        const int r = round % 8;
        auto& row = *page.rows[(size_t) r];
        const char* folder = folders[round % 4];

        row.folderButton->currentFolder = folder;
        row.onFolderSelected (folder);
        ASSERT_TRUE (pumpUntil ([&] { return ! page.loadingOverlay.isVisible(); }));
        EXPECT_EQ (processor.getEmitterFolder (r), folder);

        // Start All: the emitters with a folder start; the bar and the rows
        // follow on their ticks.
        if (anyPlaying())
            click (bar, bar.startAllButton.getBounds().getCentre());
        click (bar, bar.startAllButton.getBounds().getCentre());
        EXPECT_TRUE (processor.emitterEngine.settings[r].playing.load());
        EXPECT_TRUE (pumpUntil ([&] { return bar.startAllButton.getButtonText() == "Stop All" && row.isPlaying; }));

        page.toggleRow (r);
        row.noteSourceCombo.setSelectedId (round % 2 == 0 ? 1 : 2, juce::sendNotificationSync);
        pumpFor (40);

        // This row's play button stops its emitter, then the bar stops the rest.
        click (row, row.playButton.getBounds().getCentre());
        EXPECT_FALSE (processor.emitterEngine.settings[r].playing.load());
        if (anyPlaying())
            click (bar, bar.startAllButton.getBounds().getCentre());
        EXPECT_FALSE (anyPlaying());
        EXPECT_TRUE (pumpUntil ([&] { return bar.startAllButton.getButtonText() == "Start All" && ! row.isPlaying; }));
    }

    stop.store (true);
    audioThread.join();
    EXPECT_GT (blocks.load(), 12);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (processor.parameters.getParameter (KovraParameterIDs::emitterPlaying (i))->getValue(), 0.0f) << i;
        EXPECT_EQ (processor.getEmitterFolder (i), folders[i % 4]) << i;
    }
}
