#pragma once

// One emitter's row of the emitter page. For now it keeps its accent root and
// whether it is expanded.

#include "plugin/PluginProcessor.h"
#include "ui/ScaleUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

class EmitterRow : public juce::Component
{
public:
    EmitterRow (KOVRAAudioProcessor& p, int index) : processor (p), emitterIndex (index) {}
    ~EmitterRow() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    // The accent root, reduced to 0..11.
    void setRootNote (int root)
    {
        rootNote = ScaleUtils::pitchClassIndex (root);
        repaint();
    }

    void setExpanded (bool shouldBeExpanded) { expanded = shouldBeExpanded; }
    bool isExpanded() const noexcept { return expanded; }

    KOVRAAudioProcessor& processor;
    const int emitterIndex;
    int rootNote = 0;

private:
    bool expanded = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmitterRow)
};
