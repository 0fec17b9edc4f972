// The whole instrument used as a musician uses it, in a real window under a
// virtual X display that this program starts itself: the processor and its
// editor in a top-level window, as the Standalone shows them, driven by real
// mouse clicks synthesised with xdotool (and, where a native dialog would
// open, through the chooser's callback). Along the way it renders audio with
// a running host transport, publishes scale and chord changes through a
// shared scale record of its own, saves the state, closes and reopens the
// window, and restores the state into a fresh instance. Screenshots of the
// four tabs at each stage go to KOVRA_E2E_SHOTS (the build folder).
//
// A program that shows windows must be a JUCE application: the test runs
// from the application's message loop.

#include "plugin/KOVRASettings.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"
#include "support/DemoLibrary.h"
#include "ui/PluginEditor.h"
#include "ui/ScaleUtils.h"
#include "ui/CallOutLaunch.h"
#include "ui/FolderSelectorButton.h"
#include "ui/FolderSelectorPopup.h"
#include "ui/panels/SequencerLibraryPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// Last: it brings in Xlib, whose macros clash with JUCE's names.
#include "e2e/MusicianSession.h"

#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

#ifndef KOVRA_E2E_SHOTS
 #error "KOVRA_E2E_SHOTS must name the folder for the screenshots"
#endif

namespace
{
using namespace MusicianE2E;

// A real click at the centre of `component` on screen (it must be showing).
void clickOnScreen (juce::Component& component)
{
    clickAt (component.getScreenBounds().getCentre());
}

// The top-level window the Standalone puts the editor in.
class PluginWindow : public juce::DocumentWindow
{
public:
    explicit PluginWindow (KOVRAAudioProcessor& processor)
        : juce::DocumentWindow ("KOvRA", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        editor = dynamic_cast<KOVRAAudioProcessorEditor*> (processor.createEditorIfNeeded());
        setContentNonOwned (editor, true);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }

    ~PluginWindow() override
    {
        clearContentComponent();
        delete editor;
    }

    KOVRAAudioProcessorEditor* editor = nullptr;
};

// The whole session; one instance of the test fixture.
class MusicianSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen.isOpen()) << "no X display";
        library = juce::File::createTempFile ("").getParentDirectory().getChildFile ("kovra_e2e_library_" + juce::String (getpid()));
        ASSERT_TRUE (DemoLibrary::writeTo (library));
        shots = juce::File (KOVRA_E2E_SHOTS);
        shots.createDirectory();
        ASSERT_TRUE (record.isMapped());
    }

    void TearDown() override
    {
        window.reset();
        runFor (50);
        library.deleteRecursively();
        shm_unlink (recordName.toRawUTF8());
    }

    std::unique_ptr<KOVRAAudioProcessor> makeProcessor()
    {
        auto p = std::make_unique<KOVRAAudioProcessor>();
        p->setSharedScaleStateSource ([this]() -> SharedScaleState& { return record; });
        p->setPlayHead (&transport);
        p->setPlayConfigDetails (0, 2, sampleRate, blockSize);
        p->prepareToPlay (sampleRate, blockSize);
        return p;
    }

    void openWindow (KOVRAAudioProcessor& p)
    {
        window = std::make_unique<PluginWindow> (p);
        ASSERT_NE (window->editor, nullptr);
        ASSERT_TRUE (runUntil ([&] { return window->editor->isShowing() && window->getPeer() != nullptr
                                            && ! window->editor->loadingOverlay->isVisible(); }, 10000));
        runFor (200);
    }

    KOVRAAudioProcessorEditor& editor() { return *window->editor; }

    void showTab (int index)
    {
        clickOnScreen (*editor().tabs.getTabbedButtonBar().getTabButton (index));
        ASSERT_TRUE (runUntil ([&] { return editor().tabs.getCurrentTabIndex() == index; }, 5000)) << "tab " << index;
        runFor (150);
    }

    // The four tabs as the screen shows them, each clicked to the front.
    void screenshotTabs (const juce::String& stage)
    {
        const int before = editor().tabs.getCurrentTabIndex();

        for (int tab = 0; tab < 4; ++tab)
        {
            showTab (tab);
            writePng (screen.grab (editor().getScreenBounds()), shots.getChildFile ("e2e-" + stage + "-" + tabNames[tab] + ".png"));
        }

        showTab (before);
    }

    std::vector<float> render (KOVRAAudioProcessor& p, int blocks)
    {
        return MusicianE2E::render (transport, blocks, [&p] (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) {
            p.processBlock (audio, midi);
        });
    }

    void publish (int root, int scaleClass, int chordRoot = 0, std::uint16_t mask = 0, const char* name = "")
    {
        MusicianE2E::publish (record, root, scaleClass, chordRoot, mask, name);
    }

    ScreenReader screen;
    Transport transport;
    const juce::String recordName { "/kovra_e2e_" + juce::String (getpid()) };
    SharedScaleState record { recordName.toRawUTF8() };
    juce::File library, shots;
    std::unique_ptr<PluginWindow> window;
};

// The popup of type Popup in an open call-out box on the desktop.
template <typename Popup>
Popup* openPopup()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* popup = CallOutLaunch::contentOf<Popup> (dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i))))
            return popup;
    return nullptr;
}

// A click on `button` on screen, then one on the row of `folder` in the
// folder popup that opens.
void chooseFolderOnScreen (FolderSelectorButton& button, const juce::String& folder)
{
    clickOnScreen (button);
    FolderSelectorPopup* popup = nullptr;
    ASSERT_TRUE (runUntil ([&] { popup = openPopup<FolderSelectorPopup>(); return popup != nullptr && popup->isShowing(); }, 5000));
    runFor (200);
    const int row = popup->filteredFolders.indexOf (folder);
    ASSERT_GE (row, 0) << folder;
    popup->list.scrollToEnsureRowIsOnscreen (row);
    clickAt (popup->list.getScreenPosition() + popup->list.getRowPosition (row, true).getCentre());
    EXPECT_TRUE (runUntil ([] { return openPopup<FolderSelectorPopup>() == nullptr; }, 5000)) << "the popup closes";
}

// The tab bar's accent pixel, as on screen: the top left of the front tab.
juce::uint32 accentOnScreen (const ScreenReader& screen, KOVRAAudioProcessorEditor& e)
{
    return screen.pixelAt (e.getScreenPosition() + juce::Point<int> (8, 62));
}

TEST_F (MusicianSession, SetsUpPlaysFollowsTheScaleAndComesBackAfterSaveAndRestore)
{
    auto processor = makeProcessor();
    openWindow (*processor);
    screenshotTabs ("1-opened");
    EXPECT_EQ (accentOnScreen (screen, editor()), ROOT_COLOURS[0] & 0xffffffu);

    // 1. Settings: "Browse..." clicked; the chooser answers with the library.
    showTab (3);
    std::function<void (const juce::File&)> answer;
    editor().settingsPanel->chooserLauncher = [&answer] (juce::FileChooser&, int, std::function<void (const juce::File&)> onChosen) {
        answer = std::move (onChosen);
    };
    clickOnScreen (editor().settingsPanel->browseButton);
    ASSERT_TRUE (answer != nullptr) << "the click did not launch the chooser";
    answer (library);
    runFor (100);
    EXPECT_EQ (processor->getSamplesRoot(), library);
    EXPECT_TRUE (editor().settingsPanel->pathLabel.getText().contains (library.getFileName()))
        << editor().settingsPanel->pathLabel.getText();

    // 2. Two emitter rows and two pads get folders and are started by clicks.
    showTab (0);
    for (int row = 0; row < 2; ++row)
    {
        chooseFolderOnScreen (*editor().emitterPanel->rows[(size_t) row]->folderButton, emitterFolders[row]);
        ASSERT_TRUE (runUntil ([&] { return processor->getEmitterFolder (row) == emitterFolders[row]
                                            && ! editor().emitterPanel->loadingOverlay.isVisible(); }, 10000)) << "row " << row;
    }
    runFor (100);
    for (int row = 0; row < 2; ++row)
    {
        clickOnScreen (editor().emitterPanel->rows[(size_t) row]->playButton);
        EXPECT_TRUE (editor().emitterPanel->rows[(size_t) row]->isPlaying) << "row " << row;
    }

    showTab (1);
    for (int pad = 0; pad < 2; ++pad)
    {
        auto& card = *editor().looperPanel->pads[(size_t) pad];
        chooseFolderOnScreen (*card.folderButton, padFolders[pad]);
        ASSERT_TRUE (runUntil ([&] { return card.currentFolder == padFolders[pad]; }, 10000)) << "pad " << pad;
    }
    runFor (100);
    for (int pad = 0; pad < 2; ++pad)
    {
        clickOnScreen (editor().looperPanel->pads[(size_t) pad]->playButton);
    }
    // The pads start in the next audio block; the cards show it.
    render (*processor, 4);
    for (int pad = 0; pad < 2; ++pad)
    {
        EXPECT_TRUE (processor->looperEngine.pads[(size_t) pad].isPlaying.load()) << "pad " << pad;
        EXPECT_TRUE (runUntil ([&] { return editor().looperPanel->pads[(size_t) pad]->isPlaying; }, 5000)) << "pad " << pad;
    }

    // 3. Three sequencer tracks from the library popup: the folder row and
    //    each sample's "Add Sample" clicked on screen; then play.
    showTab (2);
    clickOnScreen (editor().sequencerPanel->controlsBar.libraryButton);
    SequencerLibraryPopup* popup = nullptr;
    ASSERT_TRUE (runUntil ([&] { popup = openPopup<SequencerLibraryPopup>(); return popup != nullptr && popup->isShowing(); }, 5000));
    runFor (200);
    // The search box clicked and typed into: only "Strings" is left.
    clickOnScreen (popup->searchBox);
    typeOnScreen ("stri");
    EXPECT_TRUE (runUntil ([&] { return popup->filteredFolders == juce::StringArray { "Strings" }; }, 5000))
        << popup->filteredFolders.joinIntoString (", ") << " for '" << popup->searchBox.getText() << "'";
    const int stringsRow = popup->filteredFolders.indexOf ("Strings");
    ASSERT_GE (stringsRow, 0);
    auto* folderRow = popup->list.getComponentForRowNumber (stringsRow);
    ASSERT_NE (folderRow, nullptr);
    clickOnScreen (*folderRow);
    ASSERT_TRUE (runUntil ([&] { return popup->currentView == 1 && popup->filteredSamples.size() == 5; }, 5000));
    runFor (100);
    for (int sample = 0; sample < 3; ++sample)
    {
        auto* sampleRow = dynamic_cast<SampleRowComponent*> (popup->list.getComponentForRowNumber (sample));
        ASSERT_NE (sampleRow, nullptr) << "sample " << sample;
        clickOnScreen (sampleRow->addButton);
        ASSERT_TRUE (runUntil ([&] { return processor->sequencerEngine.getTracks().size() == (size_t) sample + 1; }, 5000)) << "sample " << sample;
    }
    clickOnScreen (editor().sequencerPanel->controlsBar.playButton);
    EXPECT_TRUE (runUntil ([&] { return processor->sequencerEngine.isPlaying.load(); }, 5000));
    screenshotTabs ("2-playing");

    // 4. The host transport runs; the instrument sounds.
    transport.playing = true;
    const auto firstAudio = render (*processor, 200);
    EXPECT_TRUE (allFinite (firstAudio));
    EXPECT_GT (peak (firstAudio), 0.01f);
    std::vector<int> chordBefore = processor->getCurrentChordPitchClasses();
    std::printf ("chroma at C, chord %s: %s\n", describeSet (chordBefore).toRawUTF8(), describe (chroma (firstAudio)).toRawUTF8());

    // Two scale changes and a chord change through the shared record.
    for (const auto& change : changes())
    {
        SCOPED_TRACE (change.scaleText);
        publish (change.root, change.scaleClass, change.chordRoot, change.mask, change.name);
        const auto audio = render (*processor, 100);
        ASSERT_TRUE (runUntil ([&] { return processor->currentRoot.load() == change.root; }, 5000));
        // The sound moved onto the notes of the new chord.
        auto chord = processor->getCurrentChordPitchClasses();
        std::sort (chord.begin(), chord.end());
        EXPECT_EQ (chord, change.chord);
        expectSoundOn (audio, chord, chordBefore, change.scaleText);
        chordBefore = chord;
        runFor (200);
        EXPECT_EQ (editor().scaleBadge->scaleText, change.scaleText);
        EXPECT_EQ (editor().scaleBadge->chordText, change.chordText);
        EXPECT_EQ (editor().emitterPanel->controlsBar->accentRoot, change.root);
        showTab (0);
        EXPECT_EQ (accentOnScreen (screen, editor()), ROOT_COLOURS[change.root] & 0xffffffu) << std::hex << accentOnScreen (screen, editor());
        screenshotTabs (juce::String ("3-root-") + juce::String (change.root) + (change.mask != 0 ? "-chord" : ""));
    }

    // 5. Save, close, reopen.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    window.reset();
    runFor (200);
    EXPECT_TRUE (allFinite (render (*processor, 20)));
    openWindow (*processor);
    // The reopened window shows what the instance still holds.
    for (int row = 0; row < 2; ++row)
    {
        EXPECT_EQ (editor().emitterPanel->rows[(size_t) row]->folderButton->currentFolder, emitterFolders[row]);
        EXPECT_TRUE (editor().emitterPanel->rows[(size_t) row]->isPlaying) << "row " << row;
    }
    for (int pad = 0; pad < 2; ++pad)
    {
        EXPECT_TRUE (runUntil ([&] { return editor().looperPanel->pads[(size_t) pad]->currentFolder == padFolders[pad]; }, 5000))
            << "pad " << pad << ": " << editor().looperPanel->pads[(size_t) pad]->currentFolder;
        EXPECT_TRUE (runUntil ([&] { return editor().looperPanel->pads[(size_t) pad]->isPlaying; }, 5000)) << "pad " << pad;
    }
    EXPECT_EQ (processor->sequencerEngine.getTracks().size(), 3u);
    EXPECT_EQ (editor().sequencerPanel->activeSamplesList->listBox.getModel()->getNumRows(), 3);
    EXPECT_EQ (editor().scaleBadge->scaleText, "G harmonic minor");
    EXPECT_EQ (editor().scaleBadge->chordText, "A m7");
    EXPECT_TRUE (allFinite (render (*processor, 20)));
    screenshotTabs ("4-reopened");
    std::vector<juce::String> tracksBefore;
    for (const auto& track : processor->sequencerEngine.getTracks())
        tracksBefore.push_back (track.name + " in " + track.folder + " at " + juce::String (track.start));
    window.reset();
    runFor (100);
    processor->releaseResources();
    processor.reset();

    // A fresh instance restored from the saved state.
    auto restored = makeProcessor();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    openWindow (*restored);
    for (int row = 0; row < 2; ++row)
    {
        EXPECT_EQ (restored->getEmitterFolder (row), emitterFolders[row]);
        EXPECT_EQ (editor().emitterPanel->rows[(size_t) row]->folderButton->currentFolder, emitterFolders[row]);
    }
    // The emitters and pads saved playing play again, without a click, and
    // the sequencer has its tracks.
    for (int row = 0; row < 2; ++row)
    {
        EXPECT_TRUE (restored->emitterEngine.settings[row].playing.load()) << "row " << row;
        EXPECT_TRUE (runUntil ([&] { return editor().emitterPanel->rows[(size_t) row]->isPlaying; }, 5000)) << "row " << row;
    }
    std::vector<juce::String> tracksAfter;
    for (const auto& track : restored->sequencerEngine.getTracks())
        tracksAfter.push_back (track.name + " in " + track.folder + " at " + juce::String (track.start));
    EXPECT_EQ (tracksAfter, tracksBefore);
    EXPECT_EQ (editor().sequencerPanel->activeSamplesList->listBox.getModel()->getNumRows(), 3);
    const auto restoredAudio = render (*restored, 100);
    // The pads take their folders with the first blocks.
    for (int pad = 0; pad < 2; ++pad)
    {
        EXPECT_TRUE (runUntil ([&] { return editor().looperPanel->pads[(size_t) pad]->currentFolder == padFolders[pad]; }, 5000))
            << "pad " << pad << ": " << editor().looperPanel->pads[(size_t) pad]->currentFolder;
        EXPECT_TRUE (runUntil ([&] { return editor().looperPanel->pads[(size_t) pad]->isPlaying; }, 5000)) << "pad " << pad;
    }
    EXPECT_TRUE (allFinite (restoredAudio));
    EXPECT_GT (peak (restoredAudio), 0.01f);
    EXPECT_EQ (restored->currentRoot.load(), 7);
    runFor (200);
    EXPECT_EQ (editor().scaleBadge->scaleText, "G harmonic minor");
    screenshotTabs ("5-restored");
    window.reset();
    runFor (100);
    restored->releaseResources();
}

// Escape closes either folder browser at once, while the search box has the
// keyboard focus it takes when the box opens; nothing is chosen.
TEST_F (MusicianSession, EscapeClosesTheFolderBrowsers)
{
    KOVRASettings::getInstance().setSamplesRoot (library);
    auto processor = makeProcessor();
    openWindow (*processor);

    auto& row = *editor().emitterPanel->rows[0];
    clickOnScreen (*row.folderButton);
    FolderSelectorPopup* folders = nullptr;
    ASSERT_TRUE (runUntil ([&] { folders = openPopup<FolderSelectorPopup>(); return folders != nullptr && folders->isShowing(); }, 5000));
    runFor (200);
    EXPECT_TRUE (folders->searchBox.hasKeyboardFocus (false)) << "the search box takes the focus";
    pressKeyOnScreen ("Escape");
    EXPECT_TRUE (runUntil ([] { return openPopup<FolderSelectorPopup>() == nullptr; }, 5000)) << "Escape closes the folder popup";
    EXPECT_EQ (processor->getEmitterFolder (0), "");

    showTab (2);
    clickOnScreen (editor().sequencerPanel->controlsBar.libraryButton);
    SequencerLibraryPopup* samples = nullptr;
    ASSERT_TRUE (runUntil ([&] { samples = openPopup<SequencerLibraryPopup>(); return samples != nullptr && samples->isShowing(); }, 5000));
    runFor (200);
    EXPECT_TRUE (samples->searchBox.hasKeyboardFocus (false)) << "the search box takes the focus";
    pressKeyOnScreen ("Escape");
    EXPECT_TRUE (runUntil ([] { return openPopup<SequencerLibraryPopup>() == nullptr; }, 5000)) << "Escape closes the library popup";
    EXPECT_EQ (processor->sequencerEngine.getTracks().size(), 0u);

    window.reset();
    runFor (100);
    processor->releaseResources();
}

}

int main (int argc, char** argv)
{
    return MusicianE2E::runInVirtualDisplay ("kovra_e2e_tests", argc, argv);
}
