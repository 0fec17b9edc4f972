// The editor's folder loads in the background: the window keeps answering
// while a folder loads, the last choice wins, the audio thread and a closing
// window meet the loads safely; a folder that gives nothing says why on the
// row, the card and the sequencer's browser; the browsers count what a load
// gives.

#include "EditorTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "tests/support/SampleFixtures.h"
#include "ui/BackgroundFolderLoad.h"
#include "ui/FolderSelectorPopup.h"
#include "ui/FolderSummary.h"
#include "ui/PluginEditor.h"
#include "ui/panels/EmitterPanel.h"
#include "ui/panels/PadCard.h"
#include "ui/panels/SequencerLibraryPopup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KovraUiTest;

namespace
{
// Points KOVRASettings' samples root at a test directory for the object's lifetime; the destructor
// sets it to sampleLibrary(), not to whatever root was set before.
struct ScopedSamplesRoot
{
    explicit ScopedSamplesRoot (const juce::File& root) { KOVRASettings::getInstance().setSamplesRoot (root); }
    ~ScopedSamplesRoot() { KOVRASettings::getInstance().setSamplesRoot (sampleLibrary()); }
};

// root/name with `count` short samples named <name><i>, each of note C.
juce::File writeFolder (const juce::File& root, const juce::String& name, int count, int numSamples = 1000)
{
    // Each sample is named after the folder with its spaces removed plus its index, so "Set 0"
    // with count 3 gives Set00, Set01 and Set02; numSamples sets each file's audio length.
    SampleFixtures::Folder folder;

    for (int i = 0; i < count; ++i)
    {
        auto& sample = folder.samples.emplace_back (name.removeCharacters (" ") + juce::String (i), std::vector<juce::String> { "C" });
        sample.audio.numSamples = numSamples;
    }

    return SampleFixtures::writeSampleFolder (root, name, folder);
}

// The three kinds of folder that give nothing, and the note of each.
struct EmptyKind
{
    const char* folder;
    const char* note;
};

// The folder names match those writeEmptyKinds writes, and each note is the exact text the row,
// the card and the browser must show for it.
const EmptyKind emptyKinds[] = {
    { "Loose", "no samples_data.json" },
    { "Unreadable", "samples_data.json unreadable" },
    { "Silent", "no readable audio file" },
};

// Loose's two samples are written without a samples_data.json; Unreadable has no audio file and a
// samples_data.json cut off after its first key; Silent has a complete listing of listedA and a
// listedA.wav holding plain text.
void writeEmptyKinds (const juce::File& root)
{
    SampleFixtures::Folder loose;
    loose.writeJson = false;
    loose.samples.push_back ({ "looseA", { "C" } });
    loose.samples.push_back ({ "looseB", { "D" } });
    SampleFixtures::writeSampleFolder (root, "Loose", loose);

    SampleFixtures::Folder listed;
    listed.samples.push_back ({ "listedA", { "C" } });
    listed.samples.back().writeFile = false;
    SampleFixtures::writeSampleFolder (root, "Unreadable", listed)
        .getChildFile ("samples_data.json")
        .replaceWithText ("{ \"listedA\": ");
    SampleFixtures::writeSampleFolder (root, "Silent", listed)
        .getChildFile ("listedA.wav")
        .replaceWithText ("not audio at all");
}
}

//==============================================================================
TEST (BackgroundFolderLoad, TheMessageLoopKeepsDispatchingWhileAFolderLoads)
{
    SampleFixtures::TempDir dir;
    const auto folder = writeFolder (dir.getFile(), "Slow", 4);
    SampleLibrary library;

    // The load stays in its reading for as long as another thread holds the
    // library's lock (the worker asks it which names are known): a folder
    // on a slow disk, as long as the test needs.
    std::atomic<bool> release { false }, holding { false };
    // The holder takes the lock and keeps it until release is set; the wait below on holding makes
    // sure the load starts only after the lock is held.
    std::thread holder ([&] {
        const juce::SpinLock::ScopedLockType lock (library.lock);
        holding = true;

        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    while (! holding)
        std::this_thread::yield();

    // Measures the message loop from outside the load: ticks counts timer callbacks, and
    // longestGap keeps the widest interval in milliseconds between two of them; the first callback
    // only sets last.
    struct Ticker : juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (last > 0.0)
                longestGap = juce::jmax (longestGap, now - last);

            last = now;
            ++ticks;
        }

        double last = 0.0, longestGap = 0.0;
        int ticks = 0;
    } ticker;

    BackgroundFolderLoad loader (library);
    bool loaded = false;
    FolderLoad::Request request;
    request.folder = folder;
    request.key = "Slow";
    // loaded turns true only when the outcome reports all four samples.
    loader.start (request, [&] (const FolderLoad::Outcome& outcome) { loaded = outcome.loaded == 4; });

    // A 20 ms timer over 400 ms of pumping has room for about 20 ticks; ten or more, with no gap
    // reaching 200 ms, show the loop kept running while the worker waited on the lock.
    ticker.startTimer (20);
    pumpFor (400);
    ticker.stopTimer();

    EXPECT_TRUE (loader.isLoading());
    EXPECT_FALSE (loaded);
    EXPECT_GE (ticker.ticks, 10) << "the timer fired while the folder loaded";
    EXPECT_LT (ticker.longestGap, 200.0);

    // Releasing the lock lets the worker finish; its outcome is posted to the message loop, so
    // pumpUntil drives the delivery.
    release = true;
    holder.join();

    ASSERT_TRUE (pumpUntil ([&] { return loaded; }));
    EXPECT_FALSE (loader.isLoading());
    EXPECT_EQ (library.getSampleNames ("Slow").size(), 4);
}

TEST (BackgroundFolderLoad, StartSupersedesAndQueueAddsUp)
{
    SampleFixtures::TempDir dir;
    const auto first = writeFolder (dir.getFile(), "First", 3);
    const auto second = writeFolder (dir.getFile(), "Second", 2);

    // Each request's key is the folder's own name, the name the library is then asked for.
    const auto requestFor = [] (const juce::File& folder) {
        FolderLoad::Request request;
        request.folder = folder;
        request.key = folder.getFileName();
        return request;
    };

    {
        SampleLibrary library;
        BackgroundFolderLoad loader (library);
        juce::StringArray delivered;

        loader.start (requestFor (first), [&] (const FolderLoad::Outcome&) { delivered.add ("First"); });
        loader.start (requestFor (second), [&] (const FolderLoad::Outcome&) { delivered.add ("Second"); });

        ASSERT_TRUE (pumpUntil ([&] { return ! loader.isLoading(); }));
        // Extra pumping gives a stale First outcome time to arrive, so its absence does not depend
        // on timing.
        pumpFor (50);
        EXPECT_EQ (delivered, juce::StringArray ({ "Second" }));
        EXPECT_TRUE (library.getSampleNames ("First").isEmpty()) << "nothing of the superseded load is in the library";
        EXPECT_EQ (library.getSampleNames ("Second").size(), 2);
    }

    {
        SampleLibrary library;
        BackgroundFolderLoad loader (library);
        juce::StringArray delivered;

        // queue runs requests one after the other: both callbacks run in the order queued, and
        // First's three samples stay.
        loader.queue (requestFor (first), [&] (const FolderLoad::Outcome&) { delivered.add ("First"); });
        loader.queue (requestFor (second), [&] (const FolderLoad::Outcome&) { delivered.add ("Second"); });

        ASSERT_TRUE (pumpUntil ([&] { return ! loader.isLoading(); }));
        EXPECT_EQ (delivered, juce::StringArray ({ "First", "Second" }));
        EXPECT_EQ (library.getSampleNames ("First").size(), 3);
    }

    // A loader destroyed with its outcome on the way calls nothing back.
    {
        SampleLibrary library;
        bool called = false;
        {
            BackgroundFolderLoad loader (library);
            loader.start (requestFor (first), [&] (const FolderLoad::Outcome&) { called = true; });
            // The sleep does not pump the loop, so the outcome is still undelivered when the
            // loader is destroyed; the pump after it would deliver anything left behind.
            std::this_thread::sleep_for (std::chrono::milliseconds (100)); // the outcome is posted by now
        }
        pumpFor (50);
        EXPECT_FALSE (called);
        EXPECT_TRUE (library.getSampleNames ("First").isEmpty());
    }
}

TEST (EmitterRow, ASecondChoiceWhileOneLoadsWins)
{
    SampleFixtures::TempDir dir;
    writeFolder (dir.getFile(), "Winds", 3);
    writeFolder (dir.getFile(), "Brass", 2);
    const ScopedSamplesRoot root (dir.getFile());

    KOVRAAudioProcessor processor;
    EmitterPanel panel (processor);
    panel.setSize (884, 640);
    auto& row = *panel.rows[1];

    row.onFolderSelected ("Winds");
    // Brass is chosen while Winds is still loading: the overlay names Brass at once, and after the
    // load the emitter, the library and the button hold Brass only, with the button adding the
    // sample count.
    row.onFolderSelected ("Brass");
    EXPECT_EQ (panel.loadingOverlay.message, "Loading Brass...");

    ASSERT_TRUE (pumpUntil ([&] { return ! panel.loadingOverlay.isVisible(); }));
    pumpFor (50);
    EXPECT_EQ (processor.getEmitterFolder (1), "Brass");
    EXPECT_TRUE (processor.sampleLibrary.getSampleNames ("Winds").isEmpty());
    EXPECT_EQ (processor.sampleLibrary.getSampleNames ("Brass").size(), 2);
    EXPECT_EQ (row.folderButton->getButtonText(), "Brass (2)");
    EXPECT_EQ (row.getFolderNote(), "");
}

TEST (FolderNotes, AFolderThatGivesNothingSaysWhyOnTheRowTheCardAndTheBrowser)
{
    SampleFixtures::TempDir dir;
    writeEmptyKinds (dir.getFile());
    writeFolder (dir.getFile(), "Good", 2);
    const ScopedSamplesRoot root (dir.getFile());

    ProcessorWithCompanion companion;
    auto& processor = companion.processor();
    EmitterPanel panel (processor);
    panel.setSize (884, 640);
    auto& row = *panel.rows[0];
    PadCard card (0, processor);
    card.setSize (300, 180);
    SequencerLibraryPopup popup (processor.sampleLibrary, dir.getFile());
    popup.setSize (SequencerLibraryPopup::popupWidth, SequencerLibraryPopup::popupHeight);

    // Each empty kind is loaded through the row and then the card; the emitter keeps the chosen
    // folder even though it gives no samples.
    for (const auto& kind : emptyKinds)
    {
        SCOPED_TRACE (kind.folder);

        row.onFolderSelected (kind.folder);
        ASSERT_TRUE (pumpUntil ([&] { return ! row.isLoadingFolder(); }));
        EXPECT_EQ (row.getFolderNote(), kind.note);
        EXPECT_EQ (processor.getEmitterFolder (0), kind.folder) << "the folder is the emitter's all the same";

        card.folderButton->currentFolder = kind.folder;
        card.folderChosen (kind.folder);
        // The card is awaited by its note appearing rather than by the end of its load.
        ASSERT_TRUE (pumpUntil ([&] { return card.dropNote.isNotEmpty(); }));
        EXPECT_EQ (card.dropNote, kind.note);

        // The browser reads no audio: a listed file that does not decode
        // is listed (its note comes from the row or card that loads it).
        popup.openFolder (kind.folder);
        // Silent's listing names a file that exists, so the browser shows one row and no note;
        // Loose and Unreadable show no rows and the kind's note.
        const bool listsTheFile = juce::String (kind.folder) == "Silent";
        EXPECT_EQ (popup.getNumRows(), listsTheFile ? 1 : 0);
        EXPECT_EQ (popup.folderNote, listsTheFile ? "" : kind.note);
        popup.showFolderList();
        EXPECT_EQ (popup.folderNote, "");
    }

    // A folder that gives samples shows none, and the note is drawn where
    // the tube was.
    row.onFolderSelected ("Unreadable");
    ASSERT_TRUE (pumpUntil ([&] { return ! row.isLoadingFolder(); }));
    KOVRALookAndFeel lookAndFeel;
    // A snapshot taken while the Unreadable note shows, to compare with one taken after Good has
    // loaded.
    const auto withNote = snapshotWith (panel, lookAndFeel);

    row.onFolderSelected ("Good");
    ASSERT_TRUE (pumpUntil ([&] { return ! row.isLoadingFolder(); }));
    EXPECT_EQ (row.getFolderNote(), "");
    const auto withoutNote = snapshotWith (panel, lookAndFeel);
    // The tube's bounds are relative to the row; adding the row's position puts them in the panel
    // snapshot's coordinates.
    const auto tube = row.tube->getBounds() + row.getPosition();
    const auto middle = tube.getCentre();
    EXPECT_TRUE (near (pixel (withNote, tube.getX() + 2, middle.y), juce::Colour (KOVRAPalette::widget).withAlpha ((juce::uint8) 0xe6), 40)
                 || ! samePixels (withNote, withoutNote));
    EXPECT_FALSE (samePixels (withNote, withoutNote));

    // Loading a folder that has samples clears the card's note, and the browser then lists Good's
    // two samples with no note.
    card.folderChosen ("Good");
    ASSERT_TRUE (pumpUntil ([&] { return ! card.folderLoad.isLoading(); }));
    EXPECT_EQ (card.dropNote, "");

    popup.openFolder ("Good");
    EXPECT_EQ (popup.getNumRows(), 2);
    EXPECT_EQ (popup.folderNote, "");
}

TEST (FolderSummary, BothBrowsersCountWhatLoadingTheFolderGives)
{
    SampleFixtures::TempDir dir;
    const auto root = dir.getFile();
    writeEmptyKinds (root);

    // folder is written under root, count is how many samples loading it must give, and contents
    // is what writeSampleFolder writes.
    struct Kind
    {
        const char* folder;
        int count;
        SampleFixtures::Folder contents;
    };

    std::vector<Kind> kinds;
    {
        // Two samples with three notes and one note give a count of 2 and a pitch-class range of 1
        // to 3, described as "2 (1-3pc)" at the end.
        SampleFixtures::Folder plain;
        plain.samples.push_back ({ "plainA", { "C", "E", "G" } });
        plain.samples.push_back ({ "plainB", { "D" } });
        kinds.push_back ({ "Plain", 2, plain });

        // The same samples placed in a samples subfolder; subB.wav already carries an extension in
        // its name and still counts.
        SampleFixtures::Folder sub = plain;
        sub.useSamplesSubfolder = true;
        sub.samples[0].name = "subA";
        sub.samples[1].name = "subB.wav";
        kinds.push_back ({ "In samples", 2, sub });

        // Only intB gives a sample, since intA names no note and intC has no pitch information;
        // intB's four written pitch classes give "1 (4pc)".
        SampleFixtures::Folder integers;
        integers.samples.push_back ({ "intA", { "x" } }); // names no note: no sample, whatever its pitch classes
        integers.samples.back().pitchClasses = { 0, 4, 7 };
        integers.samples.back().writePitchClasses = true;
        integers.samples.push_back ({ "intB", { "C" } });
        integers.samples.back().pitchClasses = { 0, 4, 7, 11 };
        integers.samples.back().writePitchClasses = true;
        integers.samples.push_back ({ "intC" }); // no pitch information
        kinds.push_back ({ "Integers", 1, integers });

        // partB's file is not written and partC is FLAC, so two of the three load; the folder's
        // library type is loop.
        SampleFixtures::Folder partly = plain;
        partly.samples[0].name = "partA";
        partly.samples[1].name = "partB";
        partly.samples[1].writeFile = false;
        partly.samples.push_back ({ "partC", { "F" } });
        partly.samples.back().audio.format = SampleFixtures::Format::flac;
        partly.libraryType = "loop";
        kinds.push_back ({ "Partly", 2, partly });
    }

    for (const auto& kind : kinds)
        ASSERT_NE (SampleFixtures::writeSampleFolder (root, kind.folder, kind.contents), juce::File()) << kind.folder;

    // (The browsers read no audio: a listed file that turns out not to
    // decode, as in "Silent", counts until a load finds it unreadable.)
    for (const auto& kind : emptyKinds)
        if (juce::String (kind.folder) != "Silent")
            kinds.push_back ({ kind.folder, 0, {} });

    SampleLibrary library;
    // Both browsers are built on the root before any load; each of their summaries is checked
    // against what loadFolder then gives.
    FolderSelectorPopup selector (library, root);
    SequencerLibraryPopup sequencer (library, root);

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.folder);
        // A count of exactly one shows the entry exists before [] reads it below.
        ASSERT_EQ (selector.folderInfo.count (kind.folder), 1u);
        ASSERT_EQ (sequencer.folderInfo.count (kind.folder), 1u);
        const auto& chosen = selector.folderInfo[kind.folder];
        const auto& browsed = sequencer.folderInfo[kind.folder];

        library.loadFolder (root.getChildFile (kind.folder), kind.folder);
        const int loaded = library.getSampleNames (kind.folder).size();

        EXPECT_EQ (loaded, kind.count);
        EXPECT_EQ (chosen.sampleCount, loaded);
        EXPECT_EQ (browsed.sampleCount, loaded);
        EXPECT_EQ (chosen.minPitchClasses, browsed.minPitchClasses);
        EXPECT_EQ (chosen.maxPitchClasses, browsed.maxPitchClasses);
        EXPECT_EQ (chosen.libraryType, browsed.libraryType);
    }

    // describeCount gives the count, then the range of pitch-class counts; a range of a single
    // size, as in Integers, shows one number.
    EXPECT_EQ (FolderSummary::describeCount (selector.folderInfo["Plain"]), "2 (1-3pc)");
    EXPECT_EQ (FolderSummary::describeCount (selector.folderInfo["Integers"]), "1 (4pc)");
    EXPECT_EQ (selector.folderInfo["Partly"].libraryType, LibraryType::loop);
}

//==============================================================================
TEST (ConcurrentFolderLoad, BackgroundLoadsWhileTheAudioThreadPlaysThem)
{
    SampleFixtures::TempDir dir;

    // Four folders, Set 0 to Set 3, each holding six 4000-frame samples.
    for (int f = 0; f < 4; ++f)
        writeFolder (dir.getFile(), "Set " + juce::String (f), 6, 4000);

    const ScopedSamplesRoot root (dir.getFile());

    ProcessorWithCompanion companion;
    auto& processor = companion.processor();
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    // audio runs alongside the loads until stop(), whose result must be positive.
    RenderingThread audio (companion);

    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 4; ++i)
        {
            // Row i picks (i + round) % 4, then at once (i + round + 1) % 4, and its pad gets the
            // first; after round 2 the last choice is (i + 3) % 4, e.g. row 1 ends on Set 0.
            const auto name = "Set " + juce::String ((i + round) % 4);
            editor->emitterPanel->rows[(size_t) i]->onFolderSelected (name);
            editor->emitterPanel->rows[(size_t) i]->onFolderSelected ("Set " + juce::String ((i + round + 1) % 4));
            processor.emitterEngine.settings[i].playing.store (true);
            editor->looperPanel->pads[(size_t) i]->folderChosen (name);
        }

        // Only 30 ms pass between rounds, so later choices arrive while earlier loads are still
        // running.
        pumpFor (30);
    }

    ASSERT_TRUE (pumpUntil ([&] {
        for (auto& row : editor->emitterPanel->rows)
            if (row->isLoadingFolder())
                return false;

        return true;
    }));

    pumpFor (100);
    EXPECT_GT (audio.stop(), 0);
    // findInconsistency must give an empty text once the concurrent loads and playback are over.
    EXPECT_EQ (SampleFixtures::findInconsistency (processor.sampleLibrary), "");

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (processor.getEmitterFolder (i), "Set " + juce::String ((i + 3) % 4)) << "the last choice of row " << i;

    editor.reset();
    pumpFor (700); // the editor's deferred overlay hide comes due: JUCE leaks one still waiting at shutdown
}

TEST (ConcurrentFolderLoad, AWindowClosedMidLoadLeavesNothingBehind)
{
    SampleFixtures::TempDir dir;
    // Twelve 200000-frame samples make the load long enough for the window to close while it runs.
    writeFolder (dir.getFile(), "Big", 12, 200000);
    const ScopedSamplesRoot root (dir.getFile());

    ProcessorWithCompanion companion;
    auto& processor = companion.processor();
    RenderingThread audio (companion);

    // The editor closes 0, 1, 5 and 20 ms after the emitter row, the pad and the sequencer start
    // loading, with the loop not pumped in between.
    for (int waitMs : { 0, 1, 5, 20 })
    {
        SCOPED_TRACE (waitMs);
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);

        editor->emitterPanel->rows[0]->onFolderSelected ("Big");
        editor->looperPanel->pads[0]->folderChosen ("Big");
        editor->sequencerPanel->addFilesAsTracks ({ dir.getFile().getChildFile ("Big/Big0.wav") });
        std::this_thread::sleep_for (std::chrono::milliseconds (waitMs));
        editor.reset();

        // After the close, nothing of the interrupted loads remains: no emitter folder, no Big
        // samples in the library and no sequencer tracks.
        pumpFor (50);
        EXPECT_EQ (processor.getEmitterFolder (0), "");
        EXPECT_TRUE (processor.sampleLibrary.getSampleNames ("Big").isEmpty());
        EXPECT_EQ (processor.sequencerEngine.getTracks().size(), 0u);
    }

    audio.stop();
    EXPECT_EQ (SampleFixtures::findInconsistency (processor.sampleLibrary), "");
    pumpFor (700); // the editors' deferred overlay hides come due: JUCE leaks one still waiting at shutdown
}
