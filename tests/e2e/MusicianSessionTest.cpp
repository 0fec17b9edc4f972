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

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"
#include "support/DemoLibrary.h"
#include "support/MessageLoop.h"
#include "support/TestApplication.h"
#include "support/VirtualDisplay.h"
#include "ui/PluginEditor.h"
#include "ui/ScaleUtils.h"
#include "ui/panels/SequencerLibraryPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KOVRA_E2E_SHOTS
 #error "KOVRA_E2E_SHOTS must name the folder for the screenshots"
#endif

namespace
{
using MessageLoop::runFor;
using VirtualDisplay::hasProgram;
using VirtualDisplay::startXvfb;
using MessageLoop::runUntil;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// What the X server shows, read over a connection of the test's own.
class ScreenReader
{
public:
    ScreenReader() : display (XOpenDisplay (nullptr)) {}
    ~ScreenReader() { if (display != nullptr) XCloseDisplay (display); }

    bool isOpen() const { return display != nullptr; }

    // The area of the screen as an RGB image (empty when it cannot be read).
    juce::Image grab (juce::Rectangle<int> area) const
    {
        XImage* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                   (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};

        juce::Image result (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        {
            const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) XGetPixel (image, x, y) | 0xff000000u));
        }

        XDestroyImage (image);
        return result;
    }

    juce::uint32 pixelAt (juce::Point<int> position) const
    {
        const auto image = grab ({ position.x, position.y, 1, 1 });
        return image.isValid() ? image.getPixelAt (0, 0).getARGB() & 0xffffffu : 0u;
    }

private:
    Display* display;
};

// A real click of the left button at the centre of `component` on screen,
// through the X server (the component must be showing).
void clickOnScreen (juce::Component& component)
{
    const auto centre = component.getScreenBounds().getCentre();
    // (Without --sync: xdotool waits for a motion event that never comes
    // when the pointer already is there. The X server keeps the order.)
    const auto command = juce::String ("xdotool mousemove ") + juce::String (centre.x) + " " + juce::String (centre.y)
                         + " click 1";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;
    // The press and release travel through the X server back to JUCE.
    runFor (150);
}

// Keys typed through the X server into the window that has the focus.
void typeOnScreen (const juce::String& text)
{
    const auto command = "xdotool type --delay 20 '" + text + "'";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0) << command;
    runFor (150);
}

// The host's transport: playing at a fixed tempo, moving on by each block.
class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition ((double) samples / sampleRate * 2.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        return info;
    }

    bool playing = false;
    std::atomic<juce::int64> samples { 0 };
};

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
        library = juce::File::createTempFile ("").getParentDirectory()
                      .getChildFile ("kovra_e2e_library_" + juce::String (getpid()));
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
        static const char* const names[] = { "emitter", "looper", "sequencer", "settings" };
        const int before = editor().tabs.getCurrentTabIndex();

        for (int tab = 0; tab < 4; ++tab)
        {
            showTab (tab);
            const auto image = screen.grab (editor().getScreenBounds());
            ASSERT_TRUE (image.isValid());
            const auto file = shots.getChildFile ("e2e-" + stage + "-" + names[tab] + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }

        showTab (before);
    }

    // Renders `blocks` blocks on an audio thread of the test's own, as a
    // host does, while the message loop (loads, notifications, the panels'
    // timers) runs here; returns the left channel of all of them.
    std::vector<float> render (KOVRAAudioProcessor& p, int blocks)
    {
        std::vector<float> left;
        std::atomic<bool> done { false };

        std::thread audioThread ([&]
        {
            juce::AudioBuffer<float> audio (2, blockSize);
            juce::MidiBuffer midi;

            for (int b = 0; b < blocks; ++b)
            {
                audio.clear();
                midi.clear();
                p.processBlock (audio, midi);
                transport.samples += blockSize;
                left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }

            done = true;
        });

        runUntil ([&] { return done.load(); }, 60000);
        audioThread.join();
        return left;
    }

    void publish (int root, int scaleClass, int chordRoot = 0, std::uint16_t mask = 0, const char* name = "")
    {
        SharedScaleSnapshot fields;
        fields.root = root;
        fields.scaleClass = scaleClass;
        fields.chordRoot = chordRoot;
        fields.chordMask = mask;
        std::strncpy (fields.chordName, name, sizeof (fields.chordName) - 1);
        ASSERT_TRUE (record.publish (fields));
    }

    ScreenReader screen;
    Transport transport;
    const juce::String recordName { "/kovra_e2e_" + juce::String (getpid()) };
    SharedScaleState record { recordName.toRawUTF8() };
    juce::File library, shots;
    std::unique_ptr<PluginWindow> window;
};

bool allFinite (const std::vector<float>& samples)
{
    for (auto s : samples)
        if (! std::isfinite (s))
            return false;
    return true;
}

float peak (const std::vector<float>& samples)
{
    float m = 0.0f;
    for (auto s : samples)
        m = std::max (m, std::abs (s));
    return m;
}

// How the energy of `samples` (their last `length` values) spreads over the
// twelve pitch classes: Goertzel power at every equal-tempered note from C2
// to C7 under a Hann window, summed per pitch class, as fractions of the total.
std::array<double, 12> chroma (const std::vector<float>& samples, size_t length = 16384)
{
    std::array<double, 12> result {};
    const size_t start = samples.size() - std::min (length, samples.size());
    const size_t n = samples.size() - start;
    double total = 0.0;

    for (int note = 36; note <= 96; ++note)
    {
        const double frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        const double coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * frequency / sampleRate);
        double s1 = 0.0, s2 = 0.0;

        for (size_t i = 0; i < n; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) (n - 1));
            const double s0 = samples[start + i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        result[(size_t) (note % 12)] += power;
        total += power;
    }

    for (auto& value : result)
        value = total > 0.0 ? value / total : 0.0;
    return result;
}

// The share of the chroma that lies on `pitchClasses`.
double shareOn (const std::array<double, 12>& spread, const std::vector<int>& pitchClasses)
{
    double share = 0.0;
    for (int pc : pitchClasses)
        share += spread[(size_t) (pc % 12)];
    return share;
}

juce::String describeSet (const std::vector<int>& pitchClasses)
{
    juce::StringArray names;
    for (int pc : pitchClasses)
        names.add (juce::String (pc));
    return names.joinIntoString (",");
}

juce::String describe (const std::array<double, 12>& spread)
{
    juce::String text;
    for (size_t pc = 0; pc < 12; ++pc)
        text << (int) pc << ":" << juce::String (spread[pc], 3) << " ";
    return text;
}

// The SequencerLibraryPopup of an open call-out box on the desktop.
SequencerLibraryPopup* openLibraryPopup()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
            for (auto* child : box->getChildren())
                if (auto* popup = dynamic_cast<SequencerLibraryPopup*> (child))
                    return popup;
    return nullptr;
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
    editor().settingsPanel->chooserLauncher = [&answer] (juce::FileChooser&, int, std::function<void (const juce::File&)> onChosen)
    {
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
    const juce::String emitterFolders[] = { "Strings", "Glass Pads" };
    for (int row = 0; row < 2; ++row)
    {
        editor().emitterPanel->rows[(size_t) row]->folderButton->onFolderSelected (emitterFolders[row]);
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
    const juce::String padFolders[] = { "Bells", "Strings" };
    for (int pad = 0; pad < 2; ++pad)
    {
        auto& card = *editor().looperPanel->pads[(size_t) pad];
        card.folderButton->onFolderSelected (padFolders[pad]);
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
    ASSERT_TRUE (runUntil ([&] { popup = openLibraryPopup(); return popup != nullptr && popup->isShowing(); }, 5000));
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
        ASSERT_TRUE (runUntil ([&] { return processor->sequencerEngine.tracks.size() == (size_t) sample + 1; }, 5000)) << "sample " << sample;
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
    struct Change { int root, scaleClass, chordRoot; std::uint16_t mask; const char* name; const char* scaleText; const char* chordText; };
    const Change changes[] = {
        { 2, 1, 0, 0, "", "D diatonic", "Dmaj" },
        { 7, 3, 0, 0, "", "G harmonic minor", "Gmaj" },
        { 7, 3, 9, 0x291, "m7", "G harmonic minor", "A m7" },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.scaleText);
        publish (change.root, change.scaleClass, change.chordRoot, change.mask, change.name);
        const auto audio = render (*processor, 100);
        EXPECT_TRUE (allFinite (audio));
        EXPECT_GT (peak (audio), 0.01f);
        ASSERT_TRUE (runUntil ([&] { return processor->currentRoot.load() == change.root; }, 5000));
        // The sound moved onto the notes of the new chord.
        const auto chord = processor->getCurrentChordPitchClasses();
        const auto spread = chroma (audio);
        std::printf ("chroma at %s, chord %s: %s\n", change.scaleText, describeSet (chord).toRawUTF8(), describe (spread).toRawUTF8());
        EXPECT_GT (shareOn (spread, chord), 0.5) << describe (spread);
        EXPECT_GT (shareOn (spread, chord), shareOn (spread, chordBefore) + 0.2) << describe (spread);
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
    EXPECT_EQ (processor->sequencerEngine.tracks.size(), 3u);
    EXPECT_EQ (editor().sequencerPanel->activeSamplesList->listBox.getModel()->getNumRows(), 3);
    EXPECT_EQ (editor().scaleBadge->scaleText, "G harmonic minor");
    EXPECT_EQ (editor().scaleBadge->chordText, "A m7");
    EXPECT_TRUE (allFinite (render (*processor, 20)));
    screenshotTabs ("4-reopened");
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
    // Pad folders and sequencer tracks are not part of the saved state. The
    // emitters' play switches were restored before their folders, so the
    // rows show "play"; a click on each starts it again.
    for (int row = 0; row < 2; ++row)
    {
        clickOnScreen (editor().emitterPanel->rows[(size_t) row]->playButton);
        EXPECT_TRUE (editor().emitterPanel->rows[(size_t) row]->isPlaying) << "row " << row;
    }
    const auto restoredAudio = render (*restored, 100);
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

}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (! hasProgram ("Xvfb") || ! hasProgram ("xdotool"))
    {
        std::printf ("Xvfb or xdotool is missing: skipped\n");
        return 77;
    }

    // A temporary HOME: no settings file of the user's, none left behind.
    char pattern[] = "/tmp/kovra_e2e_home_XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }
    setenv ("HOME", home, 1);
    KovraTest::TestApplication::home = home;

    juce::String displayName;
    const pid_t xvfb = startXvfb (displayName);
    if (xvfb < 0)
    {
        std::fprintf (stderr, "Xvfb did not start\n");
        juce::File (home).deleteRecursively();
        return 1;
    }
    setenv ("DISPLAY", displayName.toRawUTF8(), 1);
    KovraTest::TestApplication::xvfbProcess = xvfb;
    return KovraTest::TestApplication::run ("kovra_e2e_tests", argc, argv);
}
