#pragma once

// The 36-pixel strip on top of the sequencer page: play and stop, the
// sequencer's volume and glide (host parameters), the loop length in
// one-second steps, the tracks' note source (Scale or Chord) and the
// "Library" button through which samples become tracks. The loop length and
// the note source are set on the sequencer engine directly; the project saves
// the loop length, not the note source: every opening of the editor switches
// the tracks to Chord. Message thread.

#include "plugin/PluginProcessor.h"
#include "ui/SharedTimer.h"
#include "ui/panels/SequencerLibraryPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class SequencerControlsBar : public juce::Component,
                             public SharedTimer
{
public:
    explicit SequencerControlsBar (KOVRAAudioProcessor& p);
    ~SequencerControlsBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Every 100 ms: the play button follows the engine's play state.
    void timerCallback() override;

    static constexpr int timerIntervalMs = 100;
    static constexpr double minLoopSeconds = 1.0;
    static constexpr double maxLoopSeconds = 60.0;

    // The glide value text: the whole number of milliseconds (250.7 reads
    // "250 ms"), and back from the text's leading number.
    static juce::String glideText (double milliseconds);
    static double glideValue (const juce::String& text);

    // Called after a loop-length change; the panel sets it to its zoom update.
    std::function<void (double seconds)> onLengthChanged;

    KOVRAAudioProcessor& processor;
    bool lastPlaying = false;
    juce::TextButton playButton;
    juce::Slider volumeSlider;
    juce::Label volumeLabel;
    juce::Slider glideSlider;
    juce::TextButton lengthDownButton;
    juce::Label lengthLabel;
    juce::TextButton lengthUpButton;
    double loopLengthSeconds = 8.0;
    juce::ComboBox sourceBox;
    juce::Label sourceLabel;
    juce::TextButton libraryButton;

    // Set by the panel: turn audio files into tracks. The library browser
    // gets copies of them each time it opens.
    std::function<void (const juce::File&)> onAddSample;
    std::function<void (const std::vector<juce::File>&)> onAddSamples;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> glideAttachment;

    // What the Library button opens. The default is openLibraryPopup; tests
    // may replace it. The bar passed in is the one whose button was clicked.
    std::function<void (SequencerControlsBar&)> openLibrary;

    // Opens the sample-library browser (SequencerLibraryPopup over the
    // samples root, 400 by 420) in a call-out box pointing at the Library
    // button, with copies of onAddSample and onAddSamples; a popup still open
    // from an earlier click is closed first. The box is a desktop window that
    // can outlive the bar: the bar closes it when it goes, and the copied
    // callbacks (the panel's) do nothing once the panel is gone.
    void openLibraryPopup();

    // The browser open from this bar, or nullptr once its box has closed.
    SequencerLibraryPopup* getOpenLibraryPopup() const;

    // Closes the browser's box, if any (the box goes on the next message).
    void dismissLibraryPopup();

    // Opens the browser inside the bar's top-level component (the editor)
    // instead of as a desktop window: for hosts in which a desktop call-out
    // box closes by itself, and for tests. Without a display it always opens
    // inside.
    bool libraryPopupInsideWindow = false;

private:
    void togglePlaying();
    void stepLoopLength (double delta);
    void showLoopLength();

    juce::Component::SafePointer<juce::CallOutBox> libraryBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerControlsBar)
};
