#pragma once

// The page of the "Settings" tab: the sample-library folder of the user's
// settings file (shared by every project), and the playback settings the
// three play modes share (exit effects and their duration, the glide curve,
// whether playing audio may finish on stop, the sample fade-in). Every
// control but the folder chooser is bound to its host parameter, so the page
// holds no playback state of its own. It has a fixed layout for the editor's
// 900 by 700 window and its own look and feel, whose accent the editor keeps
// at the current root. Everything here runs on the message thread.

#include "plugin/PluginProcessor.h"
#include "ui/KOVRALookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class SettingsPanel : public juce::Component
{
public:
    explicit SettingsPanel (KOVRAAudioProcessor& processor);
    ~SettingsPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Shows the samples root of the settings file in pathLabel; a path longer
    // than 40 characters shows as "..." and its last 37.
    void updateSamplesFolderDisplay();

    // Opens the folder chooser, starting at the samples root. A folder chosen
    // becomes the samples root and empties the sample library; a cancelled
    // chooser changes nothing.
    void browseSamplesFolder();

    // What the chooser's callback does with its result: an existing folder
    // is stored as the samples root and shown, and the library and its
    // folder list are emptied (samples that voices still play stay valid
    // until those voices end). Anything else is ignored.
    void folderChosen (const juce::File& result);

    static constexpr int maxPathCharacters = 40;

    // Flags the folder chooser is opened with: one existing folder, no files.
    static constexpr int chooserFlags = juce::FileBrowserComponent::openMode
                                        | juce::FileBrowserComponent::canSelectDirectories;

    // Opens `chooser` with `flags` and calls `onChosen` with its result
    // (an empty File when cancelled) once the user has answered. The panel
    // starts with launchAsynchronously; tests put a stand-in here that answers
    // without a dialog. It must not call `onChosen` before it returns.
    using ChooserLauncher = std::function<void (juce::FileChooser& chooser, int flags,
                                                std::function<void (const juce::File&)> onChosen)>;
    static void launchAsynchronously (juce::FileChooser& chooser, int flags,
                                      std::function<void (const juce::File&)> onChosen);

    // The page's parts, public for the editor's accent update and the tests.
    KOVRAAudioProcessor& processor;
    KOVRALookAndFeel lookAndFeel;
    juce::Label libraryTitle { {}, "Sample Library Location" };
    juce::Label pathLabel;
    juce::TextButton browseButton { "Browse..." };
    juce::Label libraryNote { {}, "(shared across all projects)" };
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Label exitTitle { {}, "Exit Modes (when sample doesn't fit)" };
    juce::ToggleButton stutterToggle { "Stutter decay" };
    juce::ToggleButton filterToggle { "Filter sweep" };
    juce::ToggleButton dopplerToggle { "Doppler drop" };
    juce::Label exitNote { {}, "(none selected = simple fade)" };
    juce::Label durationLabel { {}, "Duration" };
    juce::Slider durationSlider;
    juce::Label glideTitle { {}, "Portamento / Glide" };
    juce::Label curveTypeLabel { {}, "Curve Type" };
    juce::ComboBox curveTypeBox;
    juce::Label stopTitle { {}, "Stop Behavior" };
    juce::ToggleButton gracefulStopToggle { "Allow playing audio to finish" };
    juce::Label stopNote { {}, "(loops use exit mode, one-shots complete)" };
    juce::Label attackTitle { {}, "Sample Attack" };
    juce::Label fadeInLabel { {}, "Fade-In" };
    juce::Slider fadeInSlider;
    juce::Label attackNote { {}, "(0 = preserve transients, higher = softer attack)" };

    // Declared after the widgets, so they are destroyed first.
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    std::unique_ptr<ButtonAttachment> stutterAttachment, filterAttachment, dopplerAttachment;
    std::unique_ptr<SliderAttachment> durationAttachment;
    std::unique_ptr<ComboBoxAttachment> curveTypeAttachment;
    std::unique_ptr<ButtonAttachment> gracefulStopAttachment;
    std::unique_ptr<SliderAttachment> fadeInAttachment;

    // How browseSamplesFolder opens its chooser.
    ChooserLauncher chooserLauncher { launchAsynchronously };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
