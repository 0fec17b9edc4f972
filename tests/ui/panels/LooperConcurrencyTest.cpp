// The looper page used while the audio thread renders: cards choose
// folders, start and stop their pads, step, pick at random, change mode and
// note source, take drops and change in number, and every card paints and
// mirrors its pad on the way. The cards read the looper only through its
// display reads; the ThreadSanitizer stage runs this (its name starts with
// Concurrent).

#include "tests/ui/EditorTestSupport.h"

#include "tests/support/SampleFixtures.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/panels/LooperPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KovraUiTest;

TEST (ConcurrentLooperPage, CardsDriveAndMirrorTheirPadsWhileTheAudioThreadRenders)
{
    const auto& root = sampleLibrary();
    ProcessorWithCompanion companion;
    auto& processor = companion.processor();
    companion.publish (0, 1);
    companion.processBlock();

    SampleFixtures::TempDir dropDir;
    const auto dropped = dropDir.getFile().getChildFile ("Loose");
    dropped.createDirectory();
    for (const char* name : { "one.wav", "two.wav" })
        ASSERT_TRUE (SampleFixtures::writeAudioFile (dropped.getChildFile (name), SampleFixtures::Audio {}));

    KOVRALookAndFeel lookAndFeel;
    auto panel = std::make_unique<LooperPanel> (processor);
    panel->setLookAndFeel (&lookAndFeel);
    panel->setSize (900, 636);
    panel->setVisible (true);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audioThread ([&] {
        while (! stop.load())
        {
            companion.processBlock();
            ++blocks;
            std::this_thread::yield();
        }
    });

    const char* const folders[] = { "Bells", "Glass Pads", "Strings", "Marimba Phrases" };
    auto& looper = processor.looperEngine;

    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE (round);

        if (round % 8 == 7)
            panel->setPadCount (panel->padCount == 4 ? 6 : 4);

        for (int k = 0; k < (int) panel->pads.size(); ++k)
        {
            auto& card = *panel->pads[(size_t) k];

            switch ((round + k) % 6)
            {
                case 0: card.folderButton->onFolderSelected (folders[(round + k) % 4]); break;
                case 1: card.playButton.onClick(); break;
                case 2:
                    card.nextButton.onClick();
                    card.randomButton.onClick();
                    break;
                case 3:
                    card.modeButton.onClick();
                    card.noteSourceCombo.setSelectedId (round % 2 + 1, juce::sendNotificationSync);
                    break;
                case 4: card.filesDropped ({ dropped.getFullPathName() }, 5, 5); break;
                default: card.randomButton.onClick(); break;
            }

            card.updateFromPadState();
        }

        if (round % 3 == 0)
            companion.publish ((round * 7) % 12, round % 7);

        panel->controlsBar.timerCallback();
        snapshot (*panel);
        pumpFor (round % 4 == 0 ? 20 : 0);
    }

    // Once the requests have applied, every card shows what its pad holds.
    ASSERT_TRUE (pumpUntil ([&] {
        for (auto& card : panel->pads)
        {
            card->updateFromPadState();
            if (card->sampleName != looper.getCurrentSampleName (card->padIndex)
                || card->currentFolder != looper.getFolder (card->padIndex)
                || card->isPlaying != looper.pads[(size_t) card->padIndex].isPlaying.load())
                return false;
        }
        return true;
    }));

    panel->controlsBar.startOrStopAll();
    pumpFor (LooperPanel::overlayDurationMs + 50);
    panel->setLookAndFeel (nullptr);
    panel.reset();
    (void) root;

    stop.store (true);
    audioThread.join();
    EXPECT_GT (blocks.load(), 24);
}
