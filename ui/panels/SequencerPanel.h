#pragma once

// The page of the "Sequencer" tab: controls bar, timeline and the list of
// tracks. For now its parts are empty.

#include "plugin/PluginProcessor.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/panels/ActiveSamplesList.h"
#include "ui/panels/SequencerControlsBar.h"
#include "ui/panels/TimelineCanvas.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class SequencerPanel : public juce::Component
{
public:
    explicit SequencerPanel (KOVRAAudioProcessor& p) : processor (p), controlsBar (p)
    {
        addAndMakeVisible (controlsBar);
        canvas = std::make_unique<TimelineCanvas> (processor);
        activeSamplesList = std::make_unique<ActiveSamplesList> (processor);
        addAndMakeVisible (*canvas);
        addAndMakeVisible (*activeSamplesList);
    }

    ~SequencerPanel() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (KOVRAPalette::background)); }
    void resized() override {}

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    SequencerControlsBar controlsBar;
    std::unique_ptr<TimelineCanvas> canvas;
    std::unique_ptr<ActiveSamplesList> activeSamplesList;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerPanel)
};
