// The folder selector: its button in three states, and the popup that a
// click opens over the demo library.

#include "Screenshots.h"

#include "ui/FolderSelectorButton.h"

#include <sys/xattr.h>

namespace
{
// Three buttons on the window's background, as a row or card shows them:
// no folder; a loop folder (tagged purple) with its two samples loaded;
// a folder tagged yellow whose one loaded sample has no pitch classes.
class ButtonStage : public juce::Component
{
public:
    // Every button reads the processor's sample library. The Glass Pads folder is loaded whole,
    // while from Noise only hiss.wav is loaded, filed under the name "Noise". The empty button is
    // given no folder.
    explicit ButtonStage (Screenshots::Session& s)
        : empty (s.processor.sampleLibrary), pads (s.processor.sampleLibrary), noise (s.processor.sampleLibrary)
    {
        auto& library = s.processor.sampleLibrary;
        // The tags are written to the folders in the session's samples root before the library
        // loads them. The result of setxattr is not checked.
        tag (s.samplesRoot.getChildFile ("Glass Pads"), "Purple");
        tag (s.samplesRoot.getChildFile ("Noise"), "Yellow");

        library.loadFolder (s.samplesRoot.getChildFile ("Glass Pads"), "Glass Pads");
        library.loadSample (s.samplesRoot.getChildFile ("Noise").getChildFile ("hiss.wav"), {}, "Noise");

        pads.currentFolder = "Glass Pads";
        noise.currentFolder = "Noise";

        // The buttons are 200 wide with a 220 step, so they start at x = 20, 240 and 460. The last
        // one ends at 660, inside the 680-wide stage.
        int x = 20;

        for (auto* button : { &empty, &pads, &noise })
        {
            button->popupInsideWindow = true;
            button->updateSampleInfo();
            addAndMakeVisible (*button);
            button->setBounds (x, 16, 200, 24);
            x += 220;
        }

        // Children that have no look-and-feel of their own inherit the stage's, so the buttons
        // draw with the editor's. The destructor clears it again before the stage goes.
        setLookAndFeel (&s.editor.lookAndFeel);
    }

    // Any popup that a click opened is closed while the buttons still exist.
    ~ButtonStage() override
    {
        for (auto* button : { &empty, &pads, &noise })
            button->dismissPopup();

        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (KOVRAPalette::background)); }

    static void tag (const juce::File& folder, const char* tags)
    {
        // The value is stored without a terminating null. Flags 0 creates the attribute or
        // replaces it.
        setxattr (folder.getFullPathName().toRawUTF8(), "user.xdg.tags", tags, strlen (tags), 0);
    }

    FolderSelectorButton empty, pads, noise;
};

// A left-button press and release at the button's centre are built and handed straight to its
// handlers. The release uses the same time and is not a drag, so it acts as a single click. Then
// the whole stage is painted, not just the button.
juce::Image clickAndSnapshot (Screenshots::Session& s, juce::Component& stage, juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent down (source, centre, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &button, &button, now, centre, now, 1, false);
    // Component declares mouseDown and mouseUp public and virtual, so calls through this reference
    // reach the button's overrides.
    juce::Component& target = button; // as a click reaches it
    target.mouseDown (down);
    target.mouseUp (down.withNewPosition (centre));
    return s.snapshot (stage);
}
}

static const Screenshots::View buttons ("folder-selector-buttons",
                                        "Folder selector buttons: no folder, a loop folder with two samples, a folder with an unpitched sample",
                                        [] (Screenshots::Session& s) {
                                            ButtonStage stage (s);
                                            stage.setSize (680, 56);
                                            return s.snapshot (stage);
                                        });

static const Screenshots::View popup ("folder-selector-popup",
                                      "The folder popup opened from the Glass Pads button",
                                      [] (Screenshots::Session& s) {
                                          ButtonStage stage (s);
                                          // The stage is taller than the 56 used for the buttons
                                          // alone, which leaves room below them for the popup.
                                          stage.setSize (680, 260);
                                          return clickAndSnapshot (s, stage, stage.pads);
                                      });
