#pragma once

// One emitter's row of the emitter page. Collapsed (40 pixels) it shows a
// numbered badge, the play button, the folder button, the particle tube, a
// one-line summary of the settings and the volume; expanded (140 pixels) the
// same with captions, and below them the note source, MIDI note, rate, order,
// glide and voices. A press on the row's own background (the badge, the gaps
// between widgets) asks the panel to expand or collapse it.
//
// Most controls are attached to the emitter's host parameters
// ("emitter_<n>_volume", ...), so automation and the saved state see them;
// the note source and the folder go straight to the emitter engine. The
// folder is also recorded in the processor, which saves it with the project.
//
// Message thread only. The row reads the emitter's playing flag (an atomic of
// the engine) and the folder name through the processor, on each tick of its
// timer, so a state the host restores while the window is open shows on it.

#include "plugin/PluginProcessor.h"
#include "ui/BackgroundFolderLoad.h"
#include "ui/FolderSelectorButton.h"
#include "ui/SharedTimer.h"
#include "ui/panels/ParticleTube.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class EmitterRow : public juce::Component,
                   public SharedTimer
{
public:
    EmitterRow (KOVRAAudioProcessor& processor, int index);
    ~EmitterRow() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Switches between the 140-pixel and the 40-pixel layout.
    void setExpanded (bool shouldExpand);

    // The accent root (any int; kept as its pitch class 0..11) for the badge,
    // the pulse dot and the tube.
    void setRootNote (int root);

    // Rebuilds the summary text and shows the widgets of the current layout.
    void updateComponentVisibility();

    // A folder chosen in the folder button: shows the loading overlay and
    // loads the folder in the background; once it is in the library, makes
    // it the emitter's folder, counts its samples on the button and hides
    // the overlay. A folder that gives no sample shows why over the tube
    // ("no samples_data.json") until the next choice. A second choice while
    // one loads replaces it. An empty name, or one that names no folder
    // under the samples root, does nothing.
    void onFolderSelected (const juce::String& name);

    // Whether a folder chosen here is still loading.
    bool isLoadingFolder() const noexcept { return folderLoad.isLoading(); }

    // The note over the tube, empty when none is shown.
    const juce::String& getFolderNote() const noexcept { return folderNote; }

    void paintOverChildren (juce::Graphics&) override;

    // The row colour of `colour`: its saturation and brightness scaled by this
    // row's factors, so that neighbouring rows differ slightly.
    juce::Colour rowColour (juce::Colour colour) const;

    // The badge's rectangle in the current layout and size.
    juce::Rectangle<int> getBadgeArea() const;

    static constexpr int collapsedHeight = 40;
    static constexpr int expandedHeight = 140;
    static constexpr int firstTimerIntervalMs = 50;
    static constexpr int expandedTimerIntervalMs = 33;
    static constexpr int collapsedTimerIntervalMs = 100;

    // Set by the panel.
    std::function<void (int)> onExpandToggle;
    std::function<void (const juce::String&)> onLoadingStarted;
    std::function<void()> onLoadingFinished;

    KOVRAAudioProcessor& processor;
    const int emitterIndex;
    int rootNote = 0;
    bool isPlaying = false;
    bool pulseOn = false;
    int pulseCountdown = 0;
    bool expanded = false;

    juce::TextButton playButton;
    std::unique_ptr<ParticleTube> tube;
    juce::Slider volumeSlider;
    juce::Label volumeLabel;
    juce::ComboBox midiNoteCombo;
    juce::Label noteLabel;
    juce::Slider voicesSlider;
    juce::Label voicesLabel;
    juce::ComboBox modeCombo;
    juce::Label orderLabel;
    juce::Label summaryLabel;
    juce::ComboBox rhythmCombo;
    juce::Label rateLabel;
    std::unique_ptr<FolderSelectorButton> folderButton;
    juce::ComboBox noteSourceCombo;
    juce::Label sourceLabel;
    juce::Slider glideSlider;
    juce::Label glideLabel;

    // Declared after the widgets: destroyed before them.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> glideAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> voicesAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> rhythmAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> midiNoteAttachment;

private:
    bool isValidEmitter() const noexcept { return emitterIndex >= 0 && emitterIndex < EmitterEngine::numEmitters; }
    juce::String parameterID (const char* key) const;

    void playButtonClicked();
    void noteSourceChanged();
    void midiNoteChanged();
    void updateSummary();
    void folderLoaded (const juce::String& name, const FolderLoad::Outcome& outcome);
    void showFolderNote (const juce::String& text);
    void followEmitterFolder();

    // The pulse dot beside the badge, and its repaint when it lights or goes
    // out.
    juce::Rectangle<int> getPulseDotArea() const;
    void repaintPulseDot();

    // The folder chosen in the button while it loads (empty: none); until
    // then the button does not follow the emitter's folder.
    juce::String loadingFolder;
    juce::String folderNote;

    // Declared last: its loads stop before anything they call back into goes.
    BackgroundFolderLoad folderLoad { processor.sampleLibrary };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmitterRow)
};
