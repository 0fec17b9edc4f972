#pragma once

// The strip on top of the emitter page. For now it holds the accent index
// that the editor writes.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EmitterControlsBar : public juce::Component
{
public:
    explicit EmitterControlsBar (KOVRAAudioProcessor& p) : processor (p) {}
    ~EmitterControlsBar() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmitterControlsBar)
};
