// The editor opened and closed again and again while the audio thread
// renders and the companion publishes new scales: every notification that
// reaches an open editor recolours it, none reaches a closed one. The
// ThreadSanitizer stage runs this (its name starts with Concurrent).

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

TEST (ConcurrentEditor, OpensAndClosesFiftyTimesWhileTheAudioThreadRenders)
{
    sampleLibrary();
    ProcessorWithCompanion companion;
    auto& processor = companion.processor();

    // The record exists, and the processor has opened it, before the audio
    // thread starts.
    companion.publish (0, 1);
    companion.processBlock();

    RenderingThread audioThread (companion);

    for (int i = 0; i < 50; ++i)
    {
        SCOPED_TRACE (i);
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());

        // A new root from the companion, picked up by the audio thread and
        // delivered here; every other round the window closes before that.
        const int root = (i * 5) % 12;
        companion.publish (root, i % 7);

        if (i % 2 == 0)
        {
            EXPECT_TRUE (pumpUntil ([&] { return editor->lookAndFeel.accentRoot == root; }));
            EXPECT_EQ (editor->emitterPanel->rows[7]->rootNote, root);
        }
        else
        {
            pumpFor (i % 4 == 1 ? 0 : 40);
        }

        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        EXPECT_FALSE ((bool) processor.onScaleChangedCallback);
        EXPECT_FALSE ((bool) processor.onChordChangedCallback);
    }

    // Notifications still on their way, and deferred hides coming due, find
    // no editor.
    companion.publish (3, 1);
    pumpFor (600);

    EXPECT_GT (audioThread.stop(), 50);
}
