#pragma once

// The strip on top of the looper page: start or stop all twelve pads, the
// looper's volume and glide time, and the number of pad cards shown.
//
// - "▶ All" / "■ All" follows the pads' play flags (every 100 ms), whether a
//   card shows the pad or not. A click stops every pad when any plays and
//   otherwise asks every pad to start, through the twelve
//   "looper_pad_<n>_playing" parameters.
// - The sliders are bound to "looper_masterVolume" and "looper_glide".
// - Choosing a number of cards calls onPadCountChanged with it.
//
// Message thread only. The bar draws nothing but a hairline along its bottom
// edge; its widgets take the look and feel of the page.

#include "plugin/PluginProcessor.h"
#include "ui/SharedTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class LooperControlsBar : public juce::Component,
                          public SharedTimer
{
public:
    explicit LooperControlsBar (KOVRAAudioProcessor& p);
    ~LooperControlsBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Whether any of the looper's twelve pads plays (also while silenced).
    bool anyPadPlaying() const;

    // What a click of startStopAllButton does.
    void startOrStopAll();

    // Starts (`start`) or stops one pad through its "looper_pad_<n>_playing"
    // switch, as one gesture. A switch that already stands there changes
    // nothing for the routing, so a pad whose state differs from its switch
    // (started by a drop with the switch off, stopped by a new folder with
    // it on) is asked directly: the pad ends as the click says either way.
    static void switchPad (KOVRAAudioProcessor& processor, int pad, bool start);

    static constexpr int timerIntervalMs = 100;

    std::function<void (int)> onPadCountChanged;
    KOVRAAudioProcessor& processor;
    bool allPlaying = false;
    juce::TextButton startStopAllButton;
    juce::Slider volumeSlider;
    juce::Label volumeLabel;
    juce::Slider glideSlider;
    juce::ComboBox padCountCombo;
    juce::Label padsLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> glideAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperControlsBar)
};
