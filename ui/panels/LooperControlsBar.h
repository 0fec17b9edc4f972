#pragma once

// The strip on top of the looper page.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LooperControlsBar : public juce::Component
{
public:
    explicit LooperControlsBar (KOVRAAudioProcessor& p) : processor (p) {}
    ~LooperControlsBar() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    std::function<void (int)> onPadCountChanged;
    KOVRAAudioProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperControlsBar)
};
