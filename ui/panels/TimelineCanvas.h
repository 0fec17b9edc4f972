#pragma once

// The sequencer's timeline lanes. For now it keeps the accent index.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TimelineCanvas : public juce::Component
{
public:
    explicit TimelineCanvas (KOVRAAudioProcessor& p) : processor (p) {}
    ~TimelineCanvas() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineCanvas)
};
