#pragma once

// The page of the "Looper" tab: a controls bar above a grid of pad cards,
// four at first. For now the cards are empty.

#include "plugin/PluginProcessor.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/LoadingOverlay.h"
#include "ui/panels/LooperControlsBar.h"
#include "ui/panels/PadCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class LooperPanel : public juce::Component
{
public:
    explicit LooperPanel (KOVRAAudioProcessor& p) : processor (p), controlsBar (p)
    {
        addAndMakeVisible (controlsBar);
        addChildComponent (loadingOverlay);

        for (int k = 0; k < padCount; ++k)
        {
            auto card = std::make_unique<PadCard> (k, processor);
            card->accentRoot = accentRoot % 12;
            addAndMakeVisible (*card);
            pads.push_back (std::move (card));
        }
    }

    ~LooperPanel() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (KOVRAPalette::background)); }
    void resized() override { loadingOverlay.setBounds (getLocalBounds()); }

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    int padCount = 4;
    std::vector<std::unique_ptr<PadCard>> pads;
    LooperControlsBar controlsBar;
    LoadingOverlay loadingOverlay;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperPanel)
};
