#pragma once

// The 36-pixel strip on top of the sequencer page: play and stop, the
// sequencer's volume and glide (host parameters), the loop length in
// one-second steps, the tracks' note source (Scale or Chord) and the
// "Library" button through which samples become tracks. The loop length and
// the note source are set on the sequencer engine directly and are not saved;
// every opening of the editor switches the tracks to Chord. Message thread.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class SequencerControlsBar : public juce::Component,
                             public juce::Timer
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

    // What the Library button opens: the sample-library browser, pointing at
    // the button, with copies of onAddSample and onAddSamples. The bar passed
    // in is the one whose button was clicked; the browser must not call into
    // it after it is gone. The default opens openAudioFileChooser; the
    // browser replaces it (tests may too).
    std::function<void (SequencerControlsBar&)> openLibrary;

    // Asks for audio files in the samples root (several at once) and hands
    // those chosen, in a copy of onAddSamples taken now, to the panel. Nothing
    // arrives once this bar is gone.
    void openAudioFileChooser();

private:
    void togglePlaying();
    void stepLoopLength (double delta);
    void showLoopLength();

    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerControlsBar)
};
