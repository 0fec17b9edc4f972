#pragma once

// The strip on top of the emitter page: one button that starts every
// emitter when none plays and stops them all otherwise. It polls the
// emitters' playing flags every 100 ms: the button then reads "Stop All" or
// "Start All", and the strip is tinted with the accent colour while any
// emitter plays. Message thread only.

#include "plugin/PluginProcessor.h"
#include "ui/SharedTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EmitterControlsBar : public juce::Component,
                           public SharedTimer
{
public:
    explicit EmitterControlsBar (KOVRAAudioProcessor& processor);
    ~EmitterControlsBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Whether the engine runs any of the eight emitters now.
    bool isAnyEmitterPlaying() const;

    static constexpr int timerIntervalMs = 100;

    // Sets an emitter's playing switch as one gesture. A switch that is on
    // while its emitter does not play (it had no folder when it was switched
    // on) is turned off first: the parameter routing hears only changes, and
    // switching it on again would never reach the emitter.
    static void switchEmitter (juce::RangedAudioParameter& playingSwitch, bool on, bool emitterPlays);

    KOVRAAudioProcessor& processor;
    // The accent's pitch class; the editor writes it and repaints the bar.
    int accentRoot = 0;
    bool anyPlaying = false;
    juce::TextButton startAllButton { "Start All" };

private:
    void startAllClicked();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmitterControlsBar)
};
