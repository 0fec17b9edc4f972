#pragma once

// The strip across the top of the editor that shows the current scale and
// chord. For now it keeps the scale's text and the sync flag; drawing them
// comes with the badge itself.

#include "plugin/PluginProcessor.h"
#include "ui/ScaleUtils.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ScaleBadge : public juce::Component
{
public:
    explicit ScaleBadge (KOVRAAudioProcessor& p) : processor (p) {}
    ~ScaleBadge() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override {}

    // Re-reads the processor's scale, chord and sync flag.
    void refresh()
    {
        const int root = processor.currentRoot.load();
        const int scaleClass = processor.currentScaleClass.load();
        const char* className = ScaleUtils::scaleClassName (scaleClass);
        scaleText = juce::String (ScaleUtils::noteName (root)) + " " + (className != nullptr ? className : "unknown");
        synced = processor.syncToCorvisle.load();
        repaint();
    }

    KOVRAAudioProcessor& processor;
    juce::String scaleText;
    juce::String chordText;
    bool synced = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleBadge)
};
