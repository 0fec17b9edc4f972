#pragma once

// The page of the "Looper" tab: the controls bar along the top and below it
// a grid of 1 to 12 pad cards, card k for looper pad k (four at first). The
// number of cards belongs to this view only: the twelve pads play in the
// processor's looper whether a card shows them or not, and nothing saves the
// count. Changing it rebuilds the cards under a loading overlay for 200 ms.
//
// Message thread only. The editor owns the page and writes accentRoot.

#include "plugin/PluginProcessor.h"
#include "ui/LoadingOverlay.h"
#include "ui/panels/LooperControlsBar.h"
#include "ui/panels/PadCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class LooperPanel : public juce::Component
{
public:
    explicit LooperPanel (KOVRAAudioProcessor& p);
    ~LooperPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Deletes every card (last first) and makes padCount new ones. Does not
    // lay them out. The pads themselves keep playing.
    void rebuildPadGrid();

    // Shows `count` cards (clamped to 1..12); the count shown already changes
    // nothing.
    void setPadCount (int count);

    // Columns and rows of the grid for a number of cards.
    static int gridColumns (int cards) noexcept;
    static int gridRows (int cards) noexcept;

    static constexpr int barHeight = 36;
    static constexpr int margin = 8;
    static constexpr int overlayDurationMs = 200;

    KOVRAAudioProcessor& processor;
    int accentRoot = 0;
    int padCount = 4;
    std::vector<std::unique_ptr<PadCard>> pads;
    LooperControlsBar controlsBar;
    LoadingOverlay loadingOverlay;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperPanel)
};
