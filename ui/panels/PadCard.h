#pragma once

// The card of one looper pad. For now it keeps its pad and accent index.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PadCard : public juce::Component
{
public:
    PadCard (int index, KOVRAAudioProcessor& p) : padIndex (index), processor (p) {}
    ~PadCard() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    const int padIndex;
    int accentRoot = 0;
    KOVRAAudioProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadCard)
};
