#pragma once

// The page of the "Emitter" tab: a controls bar above eight emitter rows, of
// which at most one is expanded. For now the rows are empty.

#include "plugin/PluginProcessor.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/LoadingOverlay.h"
#include "ui/panels/EmitterControlsBar.h"
#include "ui/panels/EmitterRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class EmitterPanel : public juce::Component
{
public:
    explicit EmitterPanel (KOVRAAudioProcessor& processor)
    {
        controlsBar = std::make_unique<EmitterControlsBar> (processor);
        addAndMakeVisible (*controlsBar);

        for (int i = 0; i < (int) rows.size(); ++i)
        {
            rows[(size_t) i] = std::make_unique<EmitterRow> (processor, i);
            addAndMakeVisible (*rows[(size_t) i]);
        }

        addChildComponent (loadingOverlay);
    }

    ~EmitterPanel() override = default;

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (KOVRAPalette::background)); }
    void resized() override { loadingOverlay.setBounds (getLocalBounds()); }

    // Makes `index` the expanded row (-1: none); never collapses the row it names.
    void expandRow (int index)
    {
        if (index == expandedIndex)
            return;

        if (expandedIndex >= 0 && expandedIndex < (int) rows.size())
            rows[(size_t) expandedIndex]->setExpanded (false);

        expandedIndex = index;

        if (index >= 0 && index < (int) rows.size())
            rows[(size_t) index]->setExpanded (true);

        resized();
    }

    std::unique_ptr<EmitterControlsBar> controlsBar;
    std::array<std::unique_ptr<EmitterRow>, 8> rows;
    int expandedIndex = -1;
    LoadingOverlay loadingOverlay;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmitterPanel)
};
