#pragma once

// The strip on top of the sequencer page.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class SequencerControlsBar : public juce::Component
{
public:
    explicit SequencerControlsBar (KOVRAAudioProcessor& p) : processor (p) {}
    ~SequencerControlsBar() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    KOVRAAudioProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerControlsBar)
};
