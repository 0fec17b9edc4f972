// The settings page: its parts and picture, the samples-root display, the
// folder chooser (answered by a stand-in launcher, and once through JUCE's
// own zenity chooser with a stand-in zenity), the library emptied under
// sounding voices, and the controls bound to their parameters.

#include "EditorTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "plugin/WiredProcessor.h"
#include "tests/support/DemoLibrary.h"
#include "tests/support/SampleFixtures.h"
#include "ui/FolderSelectorButton.h"
#include "ui/KOVRAFonts.h"
#include "ui/ScaleUtils.h"
#include "ui/SettingsPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

using namespace KovraUiTest;

namespace
{
const juce::Colour background (KOVRAPalette::background);
const juce::Colour white (juce::Colours::white);

juce::Font regular (float height) { return KOVRAFonts::FontLoader::getInstance().getRegular (height); }
juce::Font bold (float height) { return KOVRAFonts::FontLoader::getInstance().getBold (height); }

// The folders of the demo library in the test's Music folder, as a
// folder scan lists them.
juce::StringArray demoFolders()
{
    juce::StringArray names;
    for (const auto& folder : DemoLibrary::folders())
        names.add (folder.name);
    names.sortNatural();
    return names;
}

juce::File musicFolder() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music"); }

// What the settings file in the test's HOME stores as the samples root.
juce::String storedRoot()
{
    return KovraTest::storedSamplesRoot (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                             .getChildFile (".config/Quorvane/KOVRA.settings"));
}

// How the page shows a samples root (checked on its own below).
juce::String shownAs (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    return path.length() <= 40 ? path : "..." + path.getLastCharacters (37);
}

// A library root of its own with two sample folders.
struct OtherRoot
{
    OtherRoot()
    {
        for (const char* name : { "Alpha Kit", "Beta Kit" })
        {
            SampleFixtures::Folder folder;
            folder.samples.push_back ({ "tone", { "C" } });
            EXPECT_TRUE (SampleFixtures::writeSampleFolder (root(), name, folder).isDirectory());
        }
    }

    const juce::File& root() const { return dir.getFile(); }

    SampleFixtures::TempDir dir;
};

// zenity as JUCE's native Linux chooser runs it, standing in for the real
// one: it notes its arguments, working directory and process id, then
// prints the folder in "answer" if there is one, exits without an answer
// if "cancel" exists, and otherwise waits until it is killed. It is put
// first on PATH before the process makes its first chooser (JUCE asks
// once per process whether zenity exists).
class FakeZenity
{
public:
    static FakeZenity& get()
    {
        static FakeZenity instance;
        return instance;
    }

    juce::File file (const char* name) const { return dir.getFile().getChildFile (name); }

    void reset() const
    {
        for (const char* name : { "answer", "cancel", "args", "cwd", "pid" })
            file (name).deleteFile();
    }

    bool isFirstOnPath() const { return juce::FileChooser::isPlatformDialogAvailable() && installed; }

private:
    FakeZenity()
    {
        const auto script = file ("zenity");
        installed = script.replaceWithText ("#!/bin/sh\n"
                                            "dir=\"$(dirname \"$0\")\"\n"
                                            "pwd > \"$dir/cwd.tmp\" && mv \"$dir/cwd.tmp\" \"$dir/cwd\"\n"
                                            "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
                                            "echo $$ > \"$dir/pid.tmp\" && mv \"$dir/pid.tmp\" \"$dir/pid\"\n"
                                            "if [ -f \"$dir/answer\" ]; then cat \"$dir/answer\"; exit 0; fi\n"
                                            "if [ -f \"$dir/cancel\" ]; then exit 1; fi\n"
                                            "exec sleep 600\n",
                                            false, false, "\n")
                    && script.setExecutePermission (true);

        const juce::String path (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");
        setenv ("PATH", (dir.getFile().getFullPathName() + ":" + path).toRawUTF8(), 1);
        unsetenv ("KDE_FULL_SESSION"); // JUCE would prefer kdialog there
    }

    SampleFixtures::TempDir dir;
    bool installed = false;
};

// A stand-in for the chooser's launch: it keeps what the panel asked for,
// and the test answers later, as the user would.
struct ChooserStandIn
{
    void attachTo (SettingsPanel& panel)
    {
        panel.chooserLauncher = [this] (juce::FileChooser& chooser, int flags, std::function<void (const juce::File&)> onChosen) {
            ++launches;
            launchedChooser = &chooser;
            launchedFlags = flags;
            answer = std::move (onChosen);
        };
    }

    int launches = 0;
    juce::FileChooser* launchedChooser = nullptr;
    int launchedFlags = 0;
    std::function<void (const juce::File&)> answer;
};

class SettingsPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakeZenity::get().reset();
        sampleLibrary();
        KOVRASettings::getInstance().setSamplesRoot (musicFolder());
    }

    void TearDown() override
    {
        KOVRASettings::getInstance().setSamplesRoot (musicFolder());
    }

    // Lets the last editors' deferred hides come due: JUCE leaks a
    // deferred call that is still waiting when it shuts down.
    static void TearDownTestSuite() { pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100); }

    // The page as the editor shows it: 900 by 614 below the tab bar.
    static std::unique_ptr<SettingsPanel> makePanel (KOVRAAudioProcessor& processor)
    {
        auto panel = std::make_unique<SettingsPanel> (processor);
        panel->setBounds (0, 0, 900, 614);
        panel->setVisible (true);
        return panel;
    }
};

std::string canonical (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::canonical (file.getFullPathName().toStdString(), error).string();
}

// Puts the test's working directory back, whatever happens in between.
struct WorkingDirectoryRestorer
{
    ~WorkingDirectoryRestorer() { original.setAsCurrentWorkingDirectory(); }
    const juce::File original = juce::File::getCurrentWorkingDirectory();
};

// A control's value as its parameter's plain value: a toggle 0 or 1, a
// combo box its item index.
struct Control
{
    std::function<void (float)> set;
    std::function<float()> read;
};

Control controlOf (juce::ToggleButton& b)
{
    return { [&b] (float v) { b.setToggleState (v > 0.5f, juce::sendNotificationSync); },
             [&b] { return b.getToggleState() ? 1.0f : 0.0f; } };
}

Control controlOf (juce::Slider& s)
{
    return { [&s] (float v) { s.setValue (v, juce::sendNotificationSync); }, [&s] { return (float) s.getValue(); } };
}

Control controlOf (juce::ComboBox& c)
{
    return { [&c] (float v) { c.setSelectedId ((int) v + 1, juce::sendNotificationSync); },
             [&c] { return (float) (c.getSelectedId() - 1); } };
}

bool nearPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! near (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                return false;

    return true;
}

int countPixelsOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return area.getWidth() * area.getHeight() - countPixelsNotOf (image, area, colour);
}
}

//==============================================================================
TEST_F (SettingsPanelTest, HasEveryPartWithItsTextColourAndPlace)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    auto& p = *panel;

    struct LabelCase
    {
        juce::Label& label;
        const char* text;
        juce::uint32 colour;
        juce::Rectangle<int> bounds;
    };
    const LabelCase labels[] = {
        { p.libraryTitle, "Sample Library Location", 0xffffffff, { 30, 70, 200, 20 } },
        { p.libraryNote, "(shared across all projects)", 0x80ffffff, { 30, 120, 300, 16 } },
        { p.exitTitle, "Exit Modes (when sample doesn't fit)", 0xffffffff, { 30, 160, 280, 20 } },
        { p.exitNote, "(none selected = simple fade)", 0x80ffffff, { 30, 279, 250, 18 } },
        { p.durationLabel, "Duration", 0x80ffffff, { 30, 304, 60, 20 } },
        { p.glideTitle, "Portamento / Glide", 0xffffffff, { 350, 160, 280, 20 } },
        { p.curveTypeLabel, "Curve Type", 0x80ffffff, { 350, 190, 80, 20 } },
        { p.stopTitle, "Stop Behavior", 0xffffffff, { 350, 300, 280, 20 } },
        { p.stopNote, "(loops use exit mode, one-shots complete)", 0x80ffffff, { 350, 358, 280, 18 } },
        { p.attackTitle, "Sample Attack", 0xffffffff, { 30, 380, 280, 20 } },
        { p.fadeInLabel, "Fade-In", 0x80ffffff, { 30, 410, 60, 20 } },
        { p.attackNote, "(0 = preserve transients, higher = softer attack)", 0x80ffffff, { 30, 438, 280, 18 } },
        { p.pathLabel, "", 0xff8888aa, { 30, 95, 400, 20 } },
    };

    for (const auto& c : labels)
    {
        SCOPED_TRACE (c.text);
        if (*c.text != 0)
        {
            EXPECT_EQ (c.label.getText(), c.text);
        }
        EXPECT_EQ (c.label.findColour (juce::Label::textColourId), juce::Colour (c.colour));
        EXPECT_EQ (c.label.getBounds(), c.bounds);
        EXPECT_TRUE (c.label.isVisible());
        EXPECT_EQ (c.label.getParentComponent(), &p);
    }

    struct ToggleCase
    {
        juce::ToggleButton& toggle;
        const char* text;
        juce::Rectangle<int> bounds;
    };
    const ToggleCase toggles[] = {
        { p.stutterToggle, "Stutter decay", { 30, 190, 200, 28 } },
        { p.filterToggle, "Filter sweep", { 30, 218, 200, 28 } },
        { p.dopplerToggle, "Doppler drop", { 30, 246, 200, 28 } },
        { p.gracefulStopToggle, "Allow playing audio to finish", { 350, 330, 280, 28 } },
    };

    for (const auto& c : toggles)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.toggle.getButtonText(), c.text);
        EXPECT_EQ (c.toggle.findColour (juce::ToggleButton::textColourId), white);
        EXPECT_EQ (c.toggle.findColour (juce::ToggleButton::tickColourId), juce::Colour (0xffff496d));
        EXPECT_EQ (c.toggle.getBounds(), c.bounds);
        EXPECT_TRUE (c.toggle.isVisible());
    }

    EXPECT_EQ (p.browseButton.getButtonText(), "Browse...");
    EXPECT_EQ (p.browseButton.getBounds(), juce::Rectangle<int> (440, 93, 80, 24));
    EXPECT_EQ (p.curveTypeBox.getBounds(), juce::Rectangle<int> (435, 190, 180, 24));
    EXPECT_EQ (p.durationSlider.getBounds(), juce::Rectangle<int> (95, 302, 200, 24));
    EXPECT_EQ (p.fadeInSlider.getBounds(), juce::Rectangle<int> (95, 408, 200, 24));
    EXPECT_EQ (p.fileChooser, nullptr);

    for (auto* slider : { &p.durationSlider, &p.fadeInSlider })
    {
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::LinearHorizontal);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_TRUE (slider->isTextBoxEditable());
        EXPECT_EQ (slider->getTextBoxWidth(), 60);
        EXPECT_EQ (slider->getTextBoxHeight(), 20);
        EXPECT_EQ (slider->getTextValueSuffix(), " ms");
    }

    juce::StringArray items;
    for (int i = 0; i < p.curveTypeBox.getNumItems(); ++i)
    {
        EXPECT_EQ (p.curveTypeBox.getItemId (i), i + 1);
        items.add (p.curveTypeBox.getItemText (i));
    }
    EXPECT_EQ (items, juce::StringArray ({ "Linear", "Exponential", "Logarithmic", "Stepped (Chromatic)",
                                           "Stepped (Scale)", "S-Curve", "Velmora" }));

    // Its own look and feel, not the editor's, with the accent of root 0.
    EXPECT_EQ (&p.getLookAndFeel(), &p.lookAndFeel);
    EXPECT_EQ (p.lookAndFeel.accentRoot, 0);
}

// The background, the bold title and the five hairline frames, pixel for
// pixel where they belong.
TEST_F (SettingsPanelTest, DrawsTheTitleAndFiveFramesAtTheirPlaces)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    const auto image = snapshot (*panel);

    const auto title = drawInto (900, 60, background, [] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.setFont (bold (20.0f));
        g.drawText ("Settings", juce::Rectangle<int> (20, 15, 860, 30), juce::Justification::centredLeft, true);
    });
    EXPECT_TRUE (samePixels (image.getClippedImage ({ 0, 0, 900, 60 }), title));
    EXPECT_GT (countPixelsNotOf (title, { 20, 15, 100, 30 }, background), 100) << "the title is drawn at all";

    const auto hairline = background.overlaidWith (juce::Colour (0x1affffff));
    const juce::Rectangle<int> frames[] = { { 20, 60, 620, 70 }, { 20, 150, 300, 200 }, { 340, 150, 300, 120 }, { 340, 290, 300, 100 }, { 20, 370, 300, 100 } };

    for (const auto& f : frames)
    {
        SCOPED_TRACE (f.toString());
        const int midX = f.getCentreX(), midY = f.getCentreY() + 7; // clear of the labels in the middle
        for (const auto& edge : { juce::Point<int> (midX, f.getY()), juce::Point<int> (midX, f.getBottom() - 1),
                                  juce::Point<int> (f.getX(), midY), juce::Point<int> (f.getRight() - 1, midY),
                                  f.getTopLeft(), juce::Point<int> (f.getRight() - 1, f.getBottom() - 1) })
            EXPECT_TRUE (near (pixel (image, edge.x, edge.y), hairline)) << edge.toString() << " " << pixel (image, edge.x, edge.y).toString();

        // One pixel either side of the line: no fill inside, nothing outside.
        EXPECT_EQ (pixel (image, midX, f.getY() - 1), background);
        EXPECT_EQ (pixel (image, midX, f.getY() + 1), background);
        EXPECT_EQ (pixel (image, f.getX() - 1, midY), background);
        EXPECT_EQ (pixel (image, f.getRight(), midY), background);
    }

    // Outside the frames the page is bare.
    EXPECT_EQ (countPixelsNotOf (image, { 650, 60, 250, 554 }, background), 0);
    EXPECT_EQ (countPixelsNotOf (image, { 0, 480, 650, 134 }, background), 0);
}

// The Browse button, 24 pixels high, draws "Browse..." in regular 10, pixel
// for pixel; the curve-type box and the sliders' text boxes draw at 10 too.
TEST_F (SettingsPanelTest, BrowseButtonAndCurveTypeBoxDrawTheirTextAtHeight10)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    const auto image = snapshot (*panel);

    const auto buttonAt = [] (float height) {
        return drawInto (80, 24, juce::Colour (0xff323232), [height] (juce::Graphics& g) {
            g.setColour (juce::Colours::white);
            g.setFont (regular (height));
            g.drawText ("Browse...", juce::Rectangle<int> (0, 0, 80, 24), juce::Justification::centred, true);
        });
    };

    const auto drawnButton = image.getClippedImage ({ 440, 93, 80, 24 });
    EXPECT_TRUE (samePixels (drawnButton, buttonAt (10.0f)));
    EXPECT_FALSE (samePixels (drawnButton, buttonAt (13.0f)));

    for (juce::Component* owner : { (juce::Component*) &panel->curveTypeBox, (juce::Component*) &panel->durationSlider,
                                    (juce::Component*) &panel->fadeInSlider })
    {
        for (auto* child : owner->getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
            {
                const auto font = panel->lookAndFeel.getLabelFont (*label);
                EXPECT_FLOAT_EQ (font.getHeight(), 10.0f) << label->getText();
                EXPECT_EQ (font.getTypefacePtr(), KOVRAFonts::FontLoader::getInstance().getRegularTypeface());
            }
        }
    }
}

// At its default the duration bar reads "500.000 ms" over the track, in
// white regular 10, filled in the accent up to the thumb, while the text box
// on its right shows the slider's own text, the parameter's "500" and " ms".
TEST_F (SettingsPanelTest, DurationSliderShowsThreeDecimalsOnItsBarAndItsOwnTextInTheBox)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    const auto image = snapshot (*panel);

    struct Case
    {
        juce::Slider& slider;
        double value;
        const char* barText;
        const char* boxText;
    };
    const Case cases[] = { { panel->durationSlider, 500.0, "500.000 ms", "500 ms" },
                           { panel->fadeInSlider, 5.0, "5.000 ms", "5 ms" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.barText);
        EXPECT_DOUBLE_EQ (c.slider.getValue(), c.value);
        EXPECT_EQ (c.slider.getTextFromValue (c.slider.getValue()), c.boxText);

        juce::Label* box = nullptr;
        for (auto* child : c.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), c.boxText);
        EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (140, 2, 60, 20));

        // The track: the slider left of its text box, less the thumb's
        // indent on either side.
        const int left = (int) c.slider.getPositionOfValue (c.slider.getMinimum());
        const int right = (int) c.slider.getPositionOfValue (c.slider.getMaximum());
        const float thumb = (float) c.slider.getPositionOfValue (c.value);
        ASSERT_EQ (left, 12);
        ASSERT_EQ (right, 128);

        const auto expected = drawInto (right - left, 24, background, [&] (juce::Graphics& g) {
            g.setColour (juce::Colour (0xff1a1a24));
            g.fillRect (0, 0, right - left, 24);
            g.setColour (juce::Colour (ROOT_COLOURS[0]));
            g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, thumb - (float) left, 24.0f));
            g.setColour (juce::Colours::white);
            g.setFont (regular (10.0f));
            g.drawText (c.barText, 0, 0, right - left, 24, juce::Justification::centred, false);
        });

        const auto track = c.slider.getBounds().withTrimmedLeft (left).withWidth (right - left);
        // The edge of the fill lies between pixels; blending it at another
        // offset may round one level differently.
        EXPECT_TRUE (nearPixels (image.getClippedImage (track), expected));
    }
}

//==============================================================================
// 40 characters are shown whole, 41 as "..." and the last 37; characters,
// not bytes, are counted. A stored folder that is gone shows the Music folder.
TEST_F (SettingsPanelTest, PathsLongerThan40CharactersShowTheirLast37AfterDots)
{
    char pattern[] = "/tmp/kvsXXXXXX";
    ASSERT_NE (mkdtemp (pattern), nullptr);
    const juce::File base (pattern);
    const auto baseLength = base.getFullPathName().length();

    const auto folderOfLength = [&] (int length, const juce::String& ending) {
        const auto name = juce::String::repeatedString ("d", length - baseLength - 1 - ending.length()) + ending;
        const auto folder = base.getChildFile (name);
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_EQ (folder.getFullPathName().length(), length);
        return folder;
    };

    const auto umlauts = juce::String (juce::CharPointer_UTF8 ("\xc3\xa4\xc3\xb6\xc3\xbc"));
    struct Case
    {
        juce::File folder;
        juce::String shown;
    };
    const auto forty = folderOfLength (40, "x");
    const auto fortyOne = folderOfLength (41, "y");
    const auto fortyOneUmlauts = folderOfLength (41, umlauts);
    const Case cases[] = {
        { forty, forty.getFullPathName() },
        { fortyOne, "..." + fortyOne.getFullPathName().substring (4) },
        { fortyOneUmlauts, "..." + fortyOneUmlauts.getFullPathName().substring (4) },
    };

    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName());
        KOVRASettings::getInstance().setSamplesRoot (c.folder);
        panel->updateSamplesFolderDisplay();
        EXPECT_EQ (panel->pathLabel.getText(), c.shown);
        EXPECT_LE (panel->pathLabel.getText().length(), 40);

        // A new page reads it at construction.
        EXPECT_EQ (makePanel (processor)->pathLabel.getText(), c.shown);
    }

    // The last one stored is gone.
    ASSERT_LE (musicFolder().getFullPathName().length(), 40);
    ASSERT_TRUE (fortyOneUmlauts.deleteRecursively());
    panel->updateSamplesFolderDisplay();
    EXPECT_EQ (panel->pathLabel.getText(), musicFolder().getFullPathName());

    base.deleteRecursively();
}

//==============================================================================
// Choosing a folder while emitters sound: the settings file in HOME names it
// at once, the label shows it, the library is empty, the sounding voices
// play their samples to the end (the audio is freed only after they let go,
// off the audio thread), and the next folder scan reads the new root.
TEST_F (SettingsPanelTest, ChosenFolderIsStoredShownAndEmptiesTheLibraryWhileVoicesSoundOn)
{
    KovraTest::WiredProcessor host (512);
    auto& library = host.processor.sampleLibrary;
    ASSERT_TRUE (library.loadFolder (musicFolder().getChildFile ("Bells"), "Bells"));
    ASSERT_TRUE (library.loadFolder (musicFolder().getChildFile ("Marimba Phrases"), "Marimba Phrases"));
    EXPECT_EQ (library.getAvailableFolders (KOVRASettings::getInstance().getSamplesRoot()),
               demoFolders());

    host.setUpEmitter (0, "Bells", 60);
    host.setUpEmitter (1, "Marimba Phrases", 62);
    host.renderWithNotes ({ { 60, 0 }, { 62, 100 } });
    host.renderBlocks (2);

    const auto voices = host.emitterVoices();
    ASSERT_EQ (voices.size(), 2u);
    std::vector<std::weak_ptr<const SampleData>> playedSamples;
    for (auto* voice : voices)
        playedSamples.push_back (voice->getSample());

    auto panel = makePanel (host.processor);
    ChooserStandIn chooser;
    chooser.attachTo (*panel);
    const OtherRoot other;
    const auto releasedInPlace = SampleReleaseQueue::getInstance().getNumReleasedInPlace();

    panel->browseSamplesFolder();
    ASSERT_EQ (chooser.launches, 1);
    EXPECT_EQ (chooser.launchedChooser, panel->fileChooser.get());
    EXPECT_EQ (chooser.launchedFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    EXPECT_EQ (panel->fileChooser->getResult(), juce::File()) << "nothing chosen before the user answers";
    EXPECT_EQ (library.getSampleNames ("Bells").size(), 3) << "nothing happens before the user answers";

    chooser.answer (other.root());

    EXPECT_EQ (storedRoot(), other.root().getFullPathName());
    EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), other.root());
    EXPECT_EQ (panel->pathLabel.getText(), shownAs (other.root()));
    {
        const juce::SpinLock::ScopedLockType lock (library.lock);
        EXPECT_TRUE (library.samples.empty());
        EXPECT_TRUE (library.folderContents.empty());
    }

    // The voices play on to the end of their samples: 9600 frames each.
    int blocks = 0;
    for (; ! host.emitterVoices().empty() && blocks < 100; ++blocks)
    {
        const auto before = voices[0]->isActive() ? voices[0]->getPosition() : -1.0;
        host.renderBlocks (1);

        if (before >= 0.0 && voices[0]->isActive())
        {
            EXPECT_NEAR (voices[0]->getPosition() - before, 512.0, 1.0e-6);
        }
        if (blocks < 10)
        {
            EXPECT_GT (host.audio.getMagnitude (0, 0, 512), 0.01f) << "block " << blocks;
        }

        for (const auto& sample : playedSamples)
            EXPECT_FALSE (sample.expired()) << "freed while a voice may still hold it";
    }
    EXPECT_GE (blocks, 14);
    EXPECT_LT (blocks, 100) << "the voices end";

    // A new note of the old folder finds nothing to play.
    host.renderWithNotes ({ { 60, 0 } });
    EXPECT_TRUE (host.emitterVoices().empty());

    // Once the emitters get folders of the new root they let go of their
    // last samples too, which are then freed here, never on the audio thread.
    host.processor.setEmitterFolder (0, "Alpha Kit");
    host.processor.setEmitterFolder (1, "Beta Kit");
    host.renderBlocks (1);
    SampleReleaseQueue::getInstance().drain();
    for (const auto& sample : playedSamples)
        EXPECT_TRUE (sample.expired());
    EXPECT_EQ (SampleReleaseQueue::getInstance().getNumReleasedInPlace(), releasedInPlace);

    EXPECT_EQ (library.getAvailableFolders (KOVRASettings::getInstance().getSamplesRoot()),
               juce::StringArray ({ "Alpha Kit", "Beta Kit" }));
}

// The same under a real audio thread (the ThreadSanitizer stage runs it):
// roots chosen again and again while the audio thread renders and an
// emitter's voices play samples of the roots being replaced. The audio thread
// renders the blocks the test allows, so each voice is known to be young when
// its library is emptied, and must still sound afterwards; at the end every
// sample is freed, none of them on the audio thread.
TEST_F (SettingsPanelTest, ConcurrentChoosingRootsWhileTheAudioThreadPlaysTheirSamples)
{
    constexpr int blockSize = 256, rounds = 6;
    constexpr int blocksDuringChoice = 200, blocksToStart = 8, blocksToEnd = 1500;

    // Two roots, taken in turn; each round plays a folder of its own, of one
    // sample of four seconds (about 700 blocks here), far longer than a round
    // lets a voice play.
    const SampleFixtures::TempDir roots[2];
    const auto folderOf = [] (int round) { return "Kit " + juce::String (round); };
    const auto sampleOf = [] (int round) { return "tone" + juce::String (round); };
    for (int round = 0; round < rounds; ++round)
    {
        SampleFixtures::Folder folder;
        folder.samples.push_back ({ sampleOf (round), { "C" } });
        folder.samples.back().audio.numSamples = 4 * 44100;
        ASSERT_TRUE (SampleFixtures::writeSampleFolder (roots[round % 2].getFile(), folderOf (round), folder).isDirectory());
    }

    KovraTest::WiredProcessor host (blockSize);
    auto& processor = host.processor;
    auto& library = processor.sampleLibrary;
    host.set (KovraParameterIDs::emitter (0, "midiNote").toRawUTF8(), 61.0f);

    auto panel = makePanel (processor);
    ChooserStandIn chooser;
    chooser.attachTo (*panel);
    const auto releasedInPlace = SampleReleaseQueue::getInstance().getNumReleasedInPlace();

    std::atomic<bool> stop { false }, noteOnNext { false };
    std::atomic<int> allowed { 0 }, rendered { 0 }, nonFiniteBlocks { 0 };
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        while (! stop.load())
        {
            if (rendered.load() >= allowed.load())
            {
                std::this_thread::yield();
                continue;
            }

            midi.clear();
            if (noteOnNext.exchange (false))
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                if (! std::isfinite (buffer.getMagnitude (ch, 0, blockSize)))
                    ++nonFiniteBlocks;
            ++rendered;
        }
    });

    // Stops the audio thread however the test ends.
    struct Joiner
    {
        ~Joiner()
        {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        std::atomic<bool>& stop;
        std::thread& thread;
    } joiner { stop, audioThread };

    const auto renderMore = [&] (int blocks) { allowed += blocks; };
    const auto waitForTheBlocks = [&] { return pumpUntil ([&] { return rendered.load() == allowed.load(); }); };

    // The pool's voices now sounding the sample named `name`.
    const auto voicesPlaying = [&] (const juce::String& name) {
        std::vector<std::weak_ptr<const SampleData>> found;
        for (auto& voice : processor.emitterEngine.voicePool.voices)
        {
            const auto state = voice->getDisplayState();
            if (state.active && state.sample != nullptr && state.sample->name == name)
                found.push_back (state.sample);
        }
        return found;
    };

    std::vector<std::weak_ptr<const SampleData>> everyPlayedSample, playedBefore;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        const auto& root = roots[round % 2].getFile();

        // The root is chosen while the audio thread renders and, after the
        // first round, the last round's voices sound.
        renderMore (blocksDuringChoice);
        panel->browseSamplesFolder();
        chooser.answer (root);

        EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), root);
        EXPECT_EQ (panel->pathLabel.getText(), shownAs (root));
        {
            const juce::SpinLock::ScopedLockType lock (library.lock);
            EXPECT_TRUE (library.samples.empty());
            EXPECT_TRUE (library.folderContents.empty());
        }

        ASSERT_TRUE (waitForTheBlocks());
        if (round > 0)
        {
            EXPECT_EQ (voicesPlaying (sampleOf (round - 1)).size(), 1u) << "the voice sounds on";
            for (const auto& sample : playedBefore)
                EXPECT_FALSE (sample.expired());
        }

        // The emitter gets a folder of the new root and plays its sample.
        juce::StringArray expectedFolders;
        for (int r = round % 2; r < rounds; r += 2)
            expectedFolders.add (folderOf (r));
        EXPECT_EQ (library.getAvailableFolders (root), expectedFolders);
        ASSERT_TRUE (library.loadFolder (root.getChildFile (folderOf (round)), folderOf (round)));
        ASSERT_TRUE (processor.emitterEngine.setFolder (0, folderOf (round)));

        noteOnNext = true;
        renderMore (blocksToStart);
        ASSERT_TRUE (waitForTheBlocks());
        EXPECT_FALSE (noteOnNext.load());

        playedBefore = voicesPlaying (sampleOf (round));
        ASSERT_EQ (playedBefore.size(), 1u);
        everyPlayedSample.insert (everyPlayedSample.end(), playedBefore.begin(), playedBefore.end());
    }

    // Once the last library is emptied too, every voice ends and lets go,
    // and the emitter lets go of the sample it spawned last when it gets a
    // folder of the new root.
    renderMore (blocksDuringChoice);
    panel->browseSamplesFolder();
    chooser.answer (roots[0].getFile());
    processor.emitterEngine.setFolder (0, folderOf (0));
    renderMore (blocksToEnd);
    ASSERT_TRUE (waitForTheBlocks());

    stop = true;
    audioThread.join();

    for (int round = 0; round < rounds; ++round)
        EXPECT_TRUE (voicesPlaying (sampleOf (round)).empty());
    SampleReleaseQueue::getInstance().drain();
    for (const auto& sample : everyPlayedSample)
        EXPECT_TRUE (sample.expired());
    EXPECT_EQ (SampleReleaseQueue::getInstance().getNumReleasedInPlace(), releasedInPlace);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
}

// Choosing the folder that already is the root keeps every loaded sample
// (what plays goes on playing), loads what the project names and was missing
// but is there now, and rescans the folder list. Choosing another root gives
// every emitter and pad what that root holds of its folder: a row's button
// shows a folder the new root lacks as missing.
TEST_F (SettingsPanelTest, ChoosingTheCurrentRootAgainKeepsWhatPlaysAndAnotherLoadsWhatItHolds)
{
    const OtherRoot other;
    KOVRASettings::getInstance().setSamplesRoot (other.root());

    KOVRAAudioProcessor processor;
    auto& library = processor.sampleLibrary;
    ASSERT_TRUE (library.loadFolder (other.root().getChildFile ("Alpha Kit"), "Alpha Kit"));
    EXPECT_EQ (library.getAvailableFolders (other.root()).size(), 2);
    processor.setEmitterFolder (0, "Alpha Kit");
    processor.setEmitterFolder (1, "Gamma Kit");
    ASSERT_TRUE (processor.looperEngine.assignFolder (2, "Gamma Kit"));
    const auto sampleBefore = [&] { const juce::SpinLock::ScopedLockType lock (library.lock); return library.samples.at ("tone"); }();

    // A button as a row holds it, showing what the emitter will play.
    FolderSelectorButton button (library);
    button.showFolder (processor.getEmitterFolder (1));
    EXPECT_EQ (button.getButtonText(), "Gamma Kit (missing)");

    SampleFixtures::Folder added;
    added.samples.push_back ({ "gamma tone", { "D" } });
    ASSERT_TRUE (SampleFixtures::writeSampleFolder (other.root(), "Gamma Kit", added).isDirectory());

    auto panel = makePanel (processor);
    ChooserStandIn chooser;
    chooser.attachTo (*panel);
    panel->browseSamplesFolder();
    chooser.answer (other.root());

    EXPECT_EQ (storedRoot(), other.root().getFullPathName());
    {
        const juce::SpinLock::ScopedLockType lock (library.lock);
        EXPECT_EQ (library.samples.at ("tone"), sampleBefore) << "the same sample, never loaded again";
    }
    EXPECT_EQ (library.getSampleNames ("Gamma Kit"), juce::StringArray ("gamma tone"));
    EXPECT_EQ (library.getAvailableFolders (other.root()), juce::StringArray ({ "Alpha Kit", "Beta Kit", "Gamma Kit" }));
    button.showFolder (processor.getEmitterFolder (1));
    EXPECT_EQ (button.getButtonText(), "Gamma Kit (1)");

    // Another root, which has an Alpha Kit of its own and no Gamma Kit.
    SampleFixtures::TempDir another;
    SampleFixtures::Folder alpha;
    alpha.samples.push_back ({ "other tone", { "E" } });
    ASSERT_TRUE (SampleFixtures::writeSampleFolder (another.getFile(), "Alpha Kit", alpha).isDirectory());
    panel->browseSamplesFolder();
    chooser.answer (another.getFile());

    EXPECT_EQ (library.getSampleNames ("Alpha Kit"), juce::StringArray ("other tone"));
    EXPECT_TRUE (library.getSampleNames ("Gamma Kit").isEmpty());
    EXPECT_EQ (processor.getEmitterFolder (1), "Gamma Kit");
    EXPECT_EQ (processor.looperEngine.getAssignedFolder (2), "Gamma Kit");
    button.showFolder (processor.getEmitterFolder (1));
    EXPECT_EQ (button.getButtonText(), "Gamma Kit (missing)");
}

// After a choice, the next click on a folder button lists the chosen root's
// folders as they are now: a new root's, and the same root's again with a
// folder added on disk since its last listing.
TEST_F (SettingsPanelTest, NextFolderButtonClickAfterAChoiceListsTheChosenRoot)
{
    const OtherRoot other;
    KOVRAAudioProcessor processor;
    auto editor = openEditor (processor);
    auto& panel = *editor->settingsPanel;
    ChooserStandIn chooser;
    chooser.attachTo (panel);

    // A button as an emitter row holds it.
    FolderSelectorButton button (processor.sampleLibrary);
    button.popupInsideWindow = true;
    editor->emitterPanel->addAndMakeVisible (button);
    button.setBounds (10, 40, 200, 24);

    const auto listedOnClick = [&] {
        click (button, button.getLocalBounds().getCentre());
        auto* popup = button.getOpenPopup();
        EXPECT_NE (popup, nullptr);
        const auto listed = popup != nullptr ? popup->allFolders : juce::StringArray();

        juce::Component::SafePointer<juce::Component> box (popup != nullptr ? popup->findParentComponentOfClass<juce::CallOutBox>() : nullptr);
        button.dismissPopup();
        EXPECT_TRUE (pumpUntil ([&] { return box == nullptr; }));
        return listed;
    };

    EXPECT_EQ (listedOnClick(), demoFolders());

    struct Case
    {
        const char* what;
        std::function<void()> beforeChoosing;
        juce::StringArray listed;
    };
    const Case cases[] = {
        { "a new root", [] {}, { "Alpha Kit", "Beta Kit" } },
        { "the same root, a folder added", [&] {
             SampleFixtures::Folder added;
             added.samples.push_back ({ "tone", { "D" } });
             ASSERT_TRUE (SampleFixtures::writeSampleFolder (other.root(), "Gamma Kit", added).isDirectory());
             EXPECT_EQ (listedOnClick(), juce::StringArray ({ "Alpha Kit", "Beta Kit", "Gamma Kit" })) << "each click lists the root afresh";
         },
          { "Alpha Kit", "Beta Kit", "Gamma Kit" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.beforeChoosing();
        panel.browseSamplesFolder();
        chooser.answer (other.root());
        EXPECT_EQ (listedOnClick(), c.listed);
    }

    editor->emitterPanel->removeChildComponent (&button);
}

// No answer, a file, or a folder gone by the time the user answers: nothing
// changes, neither the settings, the label, the library nor its folder list.
TEST_F (SettingsPanelTest, CancelledChooserOrAnAnswerThatIsNoFolderChangesNothing)
{
    const OtherRoot other;
    const auto vanished = other.root().getChildFile ("Vanished");
    ASSERT_TRUE (vanished.createDirectory());
    const auto file = other.root().getChildFile ("Alpha Kit/tone.wav");
    ASSERT_TRUE (file.existsAsFile());

    KOVRAAudioProcessor processor;
    auto& library = processor.sampleLibrary;
    ASSERT_TRUE (library.loadFolder (musicFolder().getChildFile ("Bells"), "Bells"));
    const auto folders = library.getAvailableFolders (musicFolder());

    auto panel = makePanel (processor);
    const auto shownBefore = panel->pathLabel.getText();
    const auto storedBefore = storedRoot();
    ChooserStandIn chooser;
    chooser.attachTo (*panel);

    for (const auto& [answer, what] : { std::pair { juce::File(), "cancelled" }, std::pair { file, "a file" },
                                        std::pair { vanished, "a folder that vanished" } })
    {
        SCOPED_TRACE (what);
        panel->browseSamplesFolder();
        if (answer == vanished)
        {
            ASSERT_TRUE (vanished.deleteRecursively());
        }
        chooser.answer (answer);

        EXPECT_EQ (storedRoot(), storedBefore);
        EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), musicFolder());
        EXPECT_EQ (panel->pathLabel.getText(), shownBefore);
        EXPECT_EQ (library.getSampleNames ("Bells").size(), 3);
        EXPECT_EQ (library.cachedRoot, musicFolder());
        EXPECT_EQ (library.cachedFolders, folders);
    }
    EXPECT_EQ (chooser.launches, 3);
}

// Each Browse makes a new chooser, starting at the current root; the old one
// is gone.
TEST_F (SettingsPanelTest, BrowseButtonOpensANewChooserEachTime)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    ChooserStandIn chooser;
    chooser.attachTo (*panel);

    EXPECT_EQ (click (*panel, { 480, 105 }), &panel->browseButton);
    ASSERT_EQ (chooser.launches, 1);
    const auto* first = panel->fileChooser.get();

    EXPECT_EQ (chooser.launchedChooser, first);

    click (*panel, { 480, 105 });
    ASSERT_EQ (chooser.launches, 2);
    EXPECT_EQ (chooser.launchedChooser, panel->fileChooser.get());
}

// The editor closed while the chooser is still open: a late answer does
// nothing (the page's chooser has gone with it).
TEST_F (SettingsPanelTest, PanelDeletedWhileTheChooserIsOpenIsNeverTouched)
{
    const OtherRoot other;
    KOVRAAudioProcessor processor;
    ASSERT_TRUE (processor.sampleLibrary.loadFolder (musicFolder().getChildFile ("Bells"), "Bells"));

    auto editor = openEditor (processor);
    ChooserStandIn chooser;
    chooser.attachTo (*editor->settingsPanel);
    editor->settingsPanel->browseSamplesFolder();
    ASSERT_TRUE (chooser.answer != nullptr);

    editor.reset();
    chooser.answer (other.root());

    EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), musicFolder());
    EXPECT_EQ (processor.sampleLibrary.getSampleNames ("Bells").size(), 3);
}

//==============================================================================
// The panel's own launcher, through JUCE's native Linux chooser (zenity, here
// a stand-in): a folder chooser titled "Select Samples Folder" that starts at
// the root, answers asynchronously, and leaves the host's working directory
// as it was. Closing the editor while zenity is open kills it.
TEST_F (SettingsPanelTest, NativeChooserAnswersAsynchronouslyAndKeepsTheWorkingDirectory)
{
    auto& zenity = FakeZenity::get();
    ASSERT_TRUE (zenity.isFirstOnPath()) << "a chooser was made before the stand-in zenity was on PATH";

    const OtherRoot other;
    const SampleFixtures::TempDir elsewhere;
    const WorkingDirectoryRestorer restorer;
    ASSERT_TRUE (elsewhere.getFile().setAsCurrentWorkingDirectory());
    ASSERT_TRUE (zenity.file ("answer").replaceWithText (other.root().getFullPathName(), false, false, "\n"));

    KOVRAAudioProcessor processor;
    ASSERT_TRUE (processor.sampleLibrary.loadFolder (musicFolder().getChildFile ("Bells"), "Bells"));
    auto editor = openEditor (processor);
    auto& panel = *editor->settingsPanel;

    panel.browseSamplesFolder();
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), elsewhere.getFile());
    EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), musicFolder()) << "the answer comes later";

    ASSERT_TRUE (pumpUntil ([] { return KOVRASettings::getInstance().getSamplesRoot() != musicFolder(); }));
    EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), other.root());
    EXPECT_EQ (storedRoot(), other.root().getFullPathName());
    EXPECT_TRUE (processor.sampleLibrary.getSampleNames ("Bells").isEmpty());
    EXPECT_EQ (panel.pathLabel.getText(), shownAs (other.root()));
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), elsewhere.getFile());

    EXPECT_EQ (canonical (zenity.file ("cwd").loadFileAsString().trim()), canonical (musicFolder())) << "zenity starts at the root";
    juce::StringArray args;
    args.addLines (zenity.file ("args").loadFileAsString().trim());
    EXPECT_TRUE (args.contains ("--file-selection")) << args.joinIntoString (" ");
    EXPECT_TRUE (args.contains ("--directory"));
    EXPECT_TRUE (args.contains ("--title=Select Samples Folder"));
    EXPECT_FALSE (args.contains ("--multiple"));
    EXPECT_FALSE (args.contains ("--save"));

    // Open again (starting at the new root), this time without an answer,
    // and close the editor while zenity waits.
    zenity.reset();
    panel.browseSamplesFolder();
    ASSERT_TRUE (pumpUntil ([&] { return zenity.file ("pid").existsAsFile(); }));
    const auto pid = (pid_t) zenity.file ("pid").loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    EXPECT_EQ (canonical (zenity.file ("cwd").loadFileAsString().trim()), canonical (other.root()));

    editor.reset();

    int status = 0;
    ASSERT_TRUE (pumpUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
    EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), other.root());
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), elsewhere.getFile());
}

// zenity closed without an answer: nothing changes.
TEST_F (SettingsPanelTest, NativeChooserCancelledChangesNothing)
{
    auto& zenity = FakeZenity::get();
    ASSERT_TRUE (zenity.isFirstOnPath()) << "a chooser was made before the stand-in zenity was on PATH";
    ASSERT_TRUE (zenity.file ("cancel").create());

    KOVRAAudioProcessor processor;
    ASSERT_TRUE (processor.sampleLibrary.loadFolder (musicFolder().getChildFile ("Bells"), "Bells"));
    bool answered = false;
    auto panel = makePanel (processor);
    panel->chooserLauncher = [&] (juce::FileChooser& chooser, int flags, std::function<void (const juce::File&)> onChosen) {
        SettingsPanel::launchAsynchronously (chooser, flags, [&answered, onChosen] (const juce::File& result) {
            answered = true;
            onChosen (result);
        });
    };

    panel->browseSamplesFolder();
    ASSERT_TRUE (pumpUntil ([&] { return answered; }));
    EXPECT_EQ (KOVRASettings::getInstance().getSamplesRoot(), musicFolder());
    EXPECT_EQ (processor.sampleLibrary.getSampleNames ("Bells").size(), 3);
}

//==============================================================================
// Each control moves its parameter, and the parameter moves the control.
TEST_F (SettingsPanelTest, EveryControlIsBoundToItsParameter)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    auto& p = *panel;

    struct Case
    {
        const char* id;
        Control control;
        float initial, changed;
    };
    const Case cases[] = {
        { "exit_stutter", controlOf (p.stutterToggle), 0.0f, 1.0f },
        { "exit_filter", controlOf (p.filterToggle), 0.0f, 1.0f },
        { "exit_doppler", controlOf (p.dopplerToggle), 0.0f, 1.0f },
        { "exit_duration", controlOf (p.durationSlider), 500.0f, 1250.0f },
        { "glide_type", controlOf (p.curveTypeBox), 5.0f, 2.0f },
        { "gracefulStop", controlOf (p.gracefulStopToggle), 1.0f, 0.0f },
        { "fade_in", controlOf (p.fadeInSlider), 5.0f, 120.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.parameters.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);

        EXPECT_FLOAT_EQ (c.control.read(), c.initial) << "the control starts at the parameter's value";
        c.control.set (c.changed);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (c.id)->load(), c.changed) << "the control moves the parameter";

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.initial));
        EXPECT_FLOAT_EQ (c.control.read(), c.initial) << "the parameter moves the control";
    }
}

// Automation of "glide_type" to 6 selects "Velmora", from the message thread
// and from a host's own thread (delivered on the message thread).
TEST_F (SettingsPanelTest, ConcurrentHostAutomationOfTheCurveTypeSelectsItsItem)
{
    KOVRAAudioProcessor processor;
    auto panel = makePanel (processor);
    auto* parameter = processor.parameters.getParameter ("glide_type");

    const auto automate = [parameter] (float index) { parameter->setValueNotifyingHost (parameter->convertTo0to1 (index)); };

    automate (6.0f);
    EXPECT_EQ (panel->curveTypeBox.getSelectedId(), 7);
    EXPECT_EQ (panel->curveTypeBox.getText(), "Velmora");

    automate (0.0f);
    EXPECT_EQ (panel->curveTypeBox.getText(), "Linear");

    std::thread hostThread (automate, 6.0f);
    hostThread.join();
    ASSERT_TRUE (pumpUntil ([&] { return panel->curveTypeBox.getSelectedId() == 7; }));
    EXPECT_EQ (panel->curveTypeBox.getText(), "Velmora");
}

//==============================================================================
// The root moves from C to G: the ticks and the slider fills of the page
// take entry 7 of ROOT_COLOURS at the next repaint.
TEST_F (SettingsPanelTest, TicksAndSliderFillsFollowTheRoot)
{
    ProcessorWithCompanion companion;
    auto& processor = companion.processor();
    processor.parameters.getParameter ("exit_stutter")->setValueNotifyingHost (1.0f);

    auto editor = openEditor (processor);
    auto& panel = *editor->settingsPanel;
    const juce::Rectangle<int> stutterBox (34, 195, 17, 18), gracefulBox (354, 335, 17, 18);
    const juce::Point<int> durationFill (110, 306), fadeInFill (108, 412);

    for (const int root : { 0, 7 })
    {
        SCOPED_TRACE (root);
        if (root != 0)
        {
            companion.publish (root, 1);
            companion.processBlock();
            KovraTest::deliverNotifications (processor);
        }

        const auto accent = juce::Colour (ROOT_COLOURS[root]);
        const auto other = juce::Colour (ROOT_COLOURS[root == 0 ? 7 : 0]);
        EXPECT_EQ (panel.lookAndFeel.accentRoot, root);

        for (auto* toggle : { &panel.stutterToggle, &panel.filterToggle, &panel.dopplerToggle, &panel.gracefulStopToggle })
            EXPECT_EQ (toggle->findColour (juce::ToggleButton::tickColourId), accent);

        const auto image = snapshot (panel);
        for (const auto& ticked : { stutterBox, gracefulBox })
        {
            EXPECT_GE (countPixelsOf (image, ticked, accent), 3) << ticked.toString();
            EXPECT_EQ (countPixelsOf (image, ticked, other), 0) << ticked.toString();
        }
        EXPECT_EQ (countPixelsOf (image, stutterBox.withY (223), accent), 0) << "the filter toggle is off";
        EXPECT_EQ (pixel (image, durationFill.x, durationFill.y), accent);
        EXPECT_EQ (pixel (image, fadeInFill.x, fadeInFill.y), accent);
    }
}
