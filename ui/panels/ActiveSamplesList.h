#pragma once

// The list of the sequencer's tracks. For now it keeps the accent index and
// an empty list box.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ActiveSamplesList : public juce::Component
{
public:
    explicit ActiveSamplesList (KOVRAAudioProcessor& p) : processor (p)
    {
        addAndMakeVisible (listBox);
    }

    ~ActiveSamplesList() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override { listBox.setBounds (getLocalBounds()); }

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    juce::ListBox listBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActiveSamplesList)
};
