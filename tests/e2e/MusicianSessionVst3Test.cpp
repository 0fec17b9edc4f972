// The whole instrument used as a musician uses it, once more through the
// built VST3: a host program of our own loads the bundle with JUCE's hosting
// code, puts the plug-in's editor into a top-level window of its own under a
// virtual X display that this program starts, and renders audio through the
// hosted instance with a running transport. The plug-in's objects live in the
// bundle's own copy of the code, out of this program's reach, so everything
// is done as a person would do it: real clicks and key presses through the X
// server at the places that kovra_e2e_layout (the same editor, built headless
// from the same code) reports, and checks on what a host sees: the audio, the
// saved state, the screen (the accent colour, and the scale strip against the
// one kovra_e2e_layout painted for each stage). The scale and chord come through the shared record
// that the plug-in reads, the companion's, as in a musician's session; the
// sample library folder is chosen in the Settings page's folder chooser (JUCE's
// own dialog, a window of the plug-in's, clicked and typed into). Screenshots of the four tabs at
// each stage go to KOVRA_E2E_SHOTS (the build folder).

#include "plugin/SharedScaleState.h"
#include "support/DemoLibrary.h"
#include "ui/ScaleUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <unistd.h>

// Last: it brings in Xlib, whose macros clash with JUCE's names.
#include "e2e/MusicianSession.h"

#ifndef KOVRA_VST3_BUNDLE
 #error "KOVRA_VST3_BUNDLE must name the built VST3 bundle"
#endif
#ifndef KOVRA_E2E_LAYOUT
 #error "KOVRA_E2E_LAYOUT must name the kovra_e2e_layout program"
#endif
#ifndef KOVRA_E2E_SHOTS
 #error "KOVRA_E2E_SHOTS must name the folder for the screenshots"
#endif

namespace
{
using namespace MusicianE2E;

// The call-out boxes of the plug-in put their content at this border inside
// their window (JUCE's default look and feel).
constexpr int calloutBorder = 20;

// JUCE's own folder chooser (juce::FileChooserDialogBox, 600 by 500 on this
// screen): where its "file:" box lies from the bottom left corner of its
// window and its "Open" button from the bottom right one.
const juce::Point<int> chooserSize { 600, 500 }, chooserFileBox { 300, -63 }, chooserOpenButton { -55, -24 };

juce::File library() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("library"); }

// The sample library folder that the user's settings file holds.
juce::String samplesRootInSettings()
{
    const auto settings = juce::parseXML (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                              .getChildFile (".config/Quorvane/KOVRA.settings"));
    if (settings != nullptr)
        for (auto* value : settings->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "samplesRoot")
                return value->getStringAttribute ("val");
    return {};
}

// What kovra_e2e_layout wrote: each control's area by name.
class Layout
{
public:
    bool read (const juce::File& file)
    {
        juce::StringArray lines;
        file.readLines (lines);

        for (const auto& line : lines)
        {
            auto tokens = juce::StringArray::fromTokens (line, " ", "");
            if (tokens.size() < 5)
                continue;
            const juce::Rectangle<int> area (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue());
            tokens.removeRange (0, 4);
            areas[tokens.joinIntoString (" ")] = area;
        }

        return ! areas.empty();
    }

    juce::Rectangle<int> operator[] (const juce::String& name) const
    {
        const auto found = areas.find (name);
        EXPECT_TRUE (found != areas.end()) << "no " << name << " in the layout";
        return found != areas.end() ? found->second : juce::Rectangle<int>();
    }

private:
    std::map<juce::String, juce::Rectangle<int>> areas;
};

// The window the host puts the plug-in's editor in.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioPluginInstance& instance)
        : juce::DocumentWindow ("KOvRA (VST3)", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        editor.reset (instance.createEditorIfNeeded());
        if (editor != nullptr)
            setContentNonOwned (editor.get(), true);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }

    ~HostWindow() override
    {
        clearContentComponent();
        editor.reset();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The plug-in's own state inside what the host saves for it: JUCE's VST3
// host keeps the component's stream in base 64, and the plug-in's blob in it
// holds one line of XML.
std::unique_ptr<juce::XmlElement> pluginStateOf (const juce::MemoryBlock& hostState)
{
    const auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (host == nullptr)
        return {};

    juce::MemoryBlock component;
    if (auto* stream = host->getChildByName ("IComponent"); stream == nullptr || ! component.fromBase64Encoding (stream->getAllSubText()))
        return {};

    // The XML runs from its declaration to the blob's zero byte.
    const auto* begin = static_cast<const char*> (component.getData());
    const auto* end = begin + component.getSize();
    const char declaration[] = "<?xml";
    const auto* start = std::search (begin, end, declaration, declaration + 5);
    if (start == end)
        return {};
    return juce::parseXML (juce::String::fromUTF8 (start, (int) (std::find (start, end, '\0') - start)));
}

float savedValue (const juce::XmlElement& state, const juce::String& id)
{
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            return (float) param->getDoubleAttribute ("value");
    ADD_FAILURE() << "no PARAM " << id;
    return -1.0f;
}

std::map<int, juce::String> savedFolders (const juce::XmlElement& state, const char* list = "EmitterFolders", const char* tag = "Folder")
{
    std::map<int, juce::String> folders;
    if (auto* element = state.getChildByName (list))
        for (auto* folder : element->getChildWithTagNameIterator (tag))
            folders[folder->getIntAttribute ("index")] = folder->getStringAttribute ("name");
    return folders;
}

// The saved sequencer tracks, in lane order: sample, folder and start.
std::vector<juce::String> savedTracks (const juce::XmlElement& state)
{
    std::vector<juce::String> tracks;
    if (auto* sequencer = state.getChildByName ("Sequencer"))
        for (auto* track : sequencer->getChildWithTagNameIterator ("Track"))
            tracks.push_back (track->getStringAttribute ("name") + " in " + track->getStringAttribute ("folder")
                              + " at " + track->getStringAttribute ("start"));
    return tracks;
}

// How many of the opaque pixels of `reference` differ in `screen` (of the
// same size) by more than a little in a channel; -1 when the sizes differ.
int differingPixels (const juce::Image& screen, const juce::Image& reference)
{
    if (screen.getBounds() != reference.getBounds())
        return -1;

    int count = 0;
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const auto want = reference.getPixelAt (x, y), got = screen.getPixelAt (x, y);
            if (want.getAlpha() == 255
                && (std::abs (want.getRed() - got.getRed()) > 8 || std::abs (want.getGreen() - got.getGreen()) > 8
                    || std::abs (want.getBlue() - got.getBlue()) > 8))
                ++count;
        }
    return count;
}

class MusicianSessionVst3 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen.isOpen()) << "no X display";
        ASSERT_TRUE (record.isMapped());
        recordWasThere = ! record.wasCreated() && record.readFields (recordBefore);
        ASSERT_TRUE (layout.read (layoutFile()));
        shots.createDirectory();

        formats.addFormat (new juce::VST3PluginFormat());
        formats.getFormat (0)->findAllTypesForFile (found, KOVRA_VST3_BUNDLE);
        ASSERT_EQ (found.size(), 1) << "no plug-in found at " << KOVRA_VST3_BUNDLE;
    }

    void TearDown() override
    {
        window.reset();
        runFor (50);
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        runFor (50);

        // The companion's record as it was: other programs read it too.
        if (recordWasThere)
            record.publish (recordBefore);
        else
            shm_unlink (SharedScaleState::defaultObjectName);
    }

    static juce::File layoutFile() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("layout.txt"); }

    void makeInstance()
    {
        juce::String error;
        instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->setPlayHead (&transport);
        instance->setPlayConfigDetails (0, 2, sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    void openWindow()
    {
        window = std::make_unique<HostWindow> (*instance);
        ASSERT_NE (window->editor, nullptr);
        ASSERT_TRUE (runUntil ([&] { return window->editor->isShowing() && window->getPeer() != nullptr
                                            && window->editor->getWidth() == 900; }, 10000));
        // The start-up overlay is gone once the front tab shows the accent.
        ASSERT_TRUE (runUntil ([&] { return accentOnScreen() == (ROOT_COLOURS[currentRoot] & 0xffffffu); }, 30000))
            << std::hex << accentOnScreen();
        runFor (200);
    }

    void closeWindow()
    {
        window.reset();
        runFor (200);
    }

    juce::Point<int> origin() const { return window->editor->getScreenPosition(); }

    // The tab bar's accent pixel on screen: the top left of the front tab.
    juce::uint32 accentOnScreen() const { return screen.pixelAt (origin() + juce::Point<int> (8, 62)); }

    // The scale strip on screen looks as kovra_e2e_layout painted it for
    // stage `stage` (0: C diatonic, then each change), and unlike the stage
    // before.
    void expectBadgeOfStage (int stage)
    {
        auto reference = [] (int n) {
            return juce::ImageFileFormat::loadFrom (layoutFile().getSiblingFile ("badge-" + juce::String (n) + ".png"));
        };
        const auto area = layout["badge"] + origin();
        const auto want = reference (stage);
        ASSERT_TRUE (want.isValid());
        int differing = -1;
        const bool same = runUntil ([&] {
            differing = differingPixels (screen.grab (area), want);
            return differing >= 0 && differing <= area.getWidth() * area.getHeight() / 200;
        },
                                    5000);
        EXPECT_TRUE (same) << differing << " pixels of the scale strip differ at stage " << stage;
        if (stage > 0)
        {
            EXPECT_GT (differingPixels (screen.grab (area), reference (stage - 1)), differing + 50) << "stage " << stage;
        }
    }

    void clickControl (const juce::String& name) { clickAt (origin() + layout[name].getCentre()); }

    void showTab (int index)
    {
        clickControl ("tab." + juce::String (index));
        runFor (250);
    }

    void screenshotTabs (const juce::String& stage)
    {
        for (int tab = 0; tab < 4; ++tab)
        {
            showTab (tab);
            writePng (screen.grab ({ origin().x, origin().y, 900, 700 }),
                      shots.getChildFile ("e2e-vst3-" + stage + "-" + tabNames[tab] + ".png"));
        }
        showTab (0);
    }

    // Clicks `button` and waits for the plug-in's call-out box whose content
    // is `contentWidth` wide; the content's top left on screen.
    juce::Point<int> openPopup (const juce::String& button, int contentWidth)
    {
        const auto before = screen.shownWindows();
        clickControl (button);
        juce::Rectangle<int> box;
        const bool opened = runUntil ([&] {
            for (const auto& area : screen.shownWindows())
                if (area.getWidth() == contentWidth + 2 * calloutBorder && std::find (before.begin(), before.end(), area) == before.end())
                    box = area;
            return ! box.isEmpty();
        },
                                      5000);
        EXPECT_TRUE (opened) << "no popup from " << button;
        runFor (300);
        return box.getPosition() + juce::Point<int> (calloutBorder, calloutBorder);
    }

    bool popupIsOpen (int contentWidth) const
    {
        for (const auto& area : screen.shownWindows())
            if (area.getWidth() == contentWidth + 2 * calloutBorder)
                return true;
        return false;
    }

    void chooseFolder (const juce::String& button, const juce::String& folder)
    {
        const auto popup = openPopup (button, layout["folderPopup"].getWidth());
        clickAt (popup + layout["folderPopup.row." + folder].getCentre());
        EXPECT_TRUE (runUntil ([&] { return ! popupIsOpen (layout["folderPopup"].getWidth()); }, 5000)) << "the popup closes";
    }

    std::unique_ptr<juce::XmlElement> savedState()
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return pluginStateOf (state);
    }

    std::vector<float> render (int blocks)
    {
        return MusicianE2E::render (transport, blocks, [this] (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) {
            instance->processBlock (audio, midi);
        });
    }

    void publish (int root, int scaleClass, int chordRoot = 0, std::uint16_t mask = 0, const char* name = "")
    {
        MusicianE2E::publish (record, root, scaleClass, chordRoot, mask, name);
        currentRoot = root;
    }

    ScreenReader screen;
    Transport transport;
    // The companion's record, which the plug-in reads.
    SharedScaleState record { SharedScaleState::defaultObjectName };
    bool recordWasThere = false;
    SharedScaleSnapshot recordBefore;
    int currentRoot = 0;
    Layout layout;
    const juce::File shots { KOVRA_E2E_SHOTS };
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> found;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<HostWindow> window;
};

TEST_F (MusicianSessionVst3, SetsUpPlaysFollowsTheScaleAndComesBackAfterSaveAndRestore)
{
    // The record may hold what an earlier session published.
    publish (0, 1);
    makeInstance();
    openWindow();
    expectBadgeOfStage (0);
    screenshotTabs ("1-opened");

    // 1. Settings: "Browse..." opens JUCE's own folder chooser (the machine has
    //    no zenity or kdialog): the library's path typed into its "file:" box,
    //    Return (the chooser goes there), then "Open". The settings file holds
    //    it, and the popups below list its folders.
    showTab (3);
    {
        const auto before = screen.shownWindows();
        clickControl ("settings.browse");
        juce::Rectangle<int> dialog;
        ASSERT_TRUE (runUntil ([&] {
            for (const auto& area : screen.shownWindows())
                if (area.getWidth() == chooserSize.x && area.getHeight() == chooserSize.y
                    && std::find (before.begin(), before.end(), area) == before.end())
                    dialog = area;
            return ! dialog.isEmpty();
        },
                               5000))
            << "no folder chooser";
        runFor (500);
        clickAt (dialog.getBottomLeft() + chooserFileBox);
        typeOnScreen (library().getFullPathName());
        ASSERT_EQ (std::system ("xdotool key Return"), 0);
        runFor (500);
        clickAt (dialog.getBottomRight() + chooserOpenButton);
        EXPECT_TRUE (runUntil ([&] { return samplesRootInSettings() == library().getFullPathName(); }, 5000))
            << samplesRootInSettings();
        runFor (300);
    }

    // 2. Two emitter rows get folders chosen in their popups, and are started.
    showTab (0);
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE ("row " + juce::String (row));
        chooseFolder ("emitter." + juce::String (row) + ".folder", emitterFolders[row]);
        EXPECT_TRUE (runUntil ([&] { auto state = savedState(); return state != nullptr && savedFolders (*state)[row] == emitterFolders[row]; }, 10000));
        runFor (800); // the loading overlay
        clickControl ("emitter." + juce::String (row) + ".play");
        EXPECT_TRUE (runUntil ([&] { auto state = savedState(); return state != nullptr && savedValue (*state, "emitter_" + juce::String (row) + "_playing") == 1.0f; }, 5000));
    }

    // ... and two pads.
    showTab (1);
    for (int pad = 0; pad < 2; ++pad)
    {
        SCOPED_TRACE ("pad " + juce::String (pad));
        chooseFolder ("pad." + juce::String (pad) + ".folder", padFolders[pad]);
        runFor (300);
        clickControl ("pad." + juce::String (pad) + ".play");
        EXPECT_TRUE (runUntil ([&] { auto state = savedState(); return state != nullptr && savedValue (*state, "looper_pad_" + juce::String (pad) + "_playing") == 1.0f; }, 5000));
    }
    render (4);

    // 3. Three sequencer tracks from the library popup, found by typing
    //    "stri" into its search box; then play.
    showTab (2);
    const int libraryWidth = layout["libraryPopup"].getWidth();
    const auto library = openPopup ("sequencer.library", libraryWidth);
    clickAt (library + layout["libraryPopup.search"].getCentre());
    typeOnScreen ("stri");
    runFor (300);
    clickAt (library + layout["libraryPopup.folder.Strings"].getCentre());
    runFor (400);
    for (int sample = 0; sample < 3; ++sample)
        clickAt (library + layout["libraryPopup.add." + juce::String (sample)].getCentre());
    clickControl ("sequencer.play");
    EXPECT_TRUE (runUntil ([&] { auto state = savedState(); return state != nullptr && savedValue (*state, "sequencer_playing") == 1.0f; }, 5000));
    screenshotTabs ("2-playing");

    // 4. The host transport runs; the instrument sounds and follows two
    //    scale changes and a chord change.
    transport.playing = true;
    const auto firstAudio = render (200);
    EXPECT_TRUE (allFinite (firstAudio));
    EXPECT_GT (peak (firstAudio), 0.01f);
    std::vector<int> chordBefore { 0, 4, 7, 11 };

    int stage = 0;
    for (const auto& change : changes())
    {
        SCOPED_TRACE (change.scaleText);
        ++stage;
        publish (change.root, change.scaleClass, change.chordRoot, change.mask, change.name);
        // The first blocks take the change; the next ones are measured.
        render (20);
        expectSoundOn (render (100), change.chord, chordBefore, change.scaleText);
        chordBefore = change.chord;
        showTab (0);
        EXPECT_TRUE (runUntil ([&] { return accentOnScreen() == (ROOT_COLOURS[change.root] & 0xffffffu); }, 5000))
            << std::hex << accentOnScreen();
        expectBadgeOfStage (stage);
        screenshotTabs (juce::String ("3-root-") + juce::String (change.root) + (change.mask != 0 ? "-chord" : ""));
    }

    // 5. Saved through the host, the window closed and opened again.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    const auto saved = pluginStateOf (state);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (savedFolders (*saved), (std::map<int, juce::String> { { 0, emitterFolders[0] }, { 1, emitterFolders[1] } }));
    EXPECT_EQ (savedFolders (*saved, "LooperPads", "Pad"), (std::map<int, juce::String> { { 0, padFolders[0] }, { 1, padFolders[1] } }));
    EXPECT_EQ (savedTracks (*saved).size(), 3u);
    closeWindow();
    EXPECT_TRUE (allFinite (render (20)));
    openWindow();
    expectBadgeOfStage (3);
    const auto reopenedAudio = render (100);
    EXPECT_TRUE (allFinite (reopenedAudio));
    EXPECT_GT (peak (reopenedAudio), 0.01f);
    screenshotTabs ("4-reopened");
    closeWindow();
    instance->releaseResources();
    instance.reset();
    runFor (100);

    // A fresh instance restored from the saved state: the emitters' folders
    // come back and the emitters saved playing play.
    makeInstance();
    instance->setStateInformation (state.getData(), (int) state.getSize());
    // The first blocks read the companion's record.
    render (4);
    openWindow();
    expectBadgeOfStage (3);
    const auto restored = savedState();
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (savedFolders (*restored), savedFolders (*saved));
    EXPECT_EQ (savedFolders (*restored, "LooperPads", "Pad"), savedFolders (*saved, "LooperPads", "Pad"));
    EXPECT_EQ (savedTracks (*restored), savedTracks (*saved));
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ (savedValue (*restored, "emitter_" + juce::String (row) + "_playing"), 1.0f);
    const auto restoredAudio = render (200);
    EXPECT_TRUE (allFinite (restoredAudio));
    EXPECT_GT (peak (restoredAudio), 0.01f);
    EXPECT_GT (shareOn (chroma (restoredAudio), changes().back().chord), 0.5) << describe (chroma (restoredAudio));
    screenshotTabs ("5-restored");
}
}

int main (int argc, char** argv)
{
    // The companion's record is one per machine: sessions of this program
    // run one after another.
    const int lock = open ("/tmp/kovra_e2e_vst3.lock", O_CREAT | O_RDWR, 0666);
    if (lock < 0 || flock (lock, LOCK_EX) != 0)
    {
        std::perror ("/tmp/kovra_e2e_vst3.lock");
        return 1;
    }

    return MusicianE2E::runInVirtualDisplay ("kovra_e2e_vst3_tests", argc, argv, [] (const juce::File& home) {
        // Only the programs the session runs on the PATH: where zenity or
        // kdialog is installed, JUCE would open their dialog instead of its
        // own folder chooser, which the test clicks through.
        const auto bin = home.getChildFile ("bin");
        if (! bin.createDirectory())
            return false;
        for (const char* program : { "which", "xdotool", "Xvfb" })
        {
            juce::File found;
            for (const auto& folder : juce::StringArray::fromTokens (std::getenv ("PATH"), ":", ""))
                if (const auto candidate = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (program);
                    found == juce::File() && candidate.existsAsFile())
                    found = candidate;
            if (! found.existsAsFile() || ! found.createSymbolicLink (bin.getChildFile (program), true))
                return false;
        }
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);

        // The library, and the layout of the editor's controls.
        const auto folder = home.getChildFile ("library");
        if (! DemoLibrary::writeTo (folder))
            return false;
        const auto command = "DISPLAY=:65535 '" + juce::String (KOVRA_E2E_LAYOUT) + "' '" + folder.getFullPathName()
                             + "' '" + home.getChildFile ("layout.txt").getFullPathName() + "'";
        return std::system (command.toRawUTF8()) == 0;
    });
}
