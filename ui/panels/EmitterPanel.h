#pragma once

// The page of the "Emitter" tab: the controls bar on top of eight emitter
// rows stacked as an accordion, at most one of them expanded (140 pixels,
// the others 40), and the loading overlay that covers the page while a row
// loads a sample folder. Which row is expanded is kept in `expandedIndex`,
// which the editor copies into the processor for the saved state. Message
// thread only.

#include "plugin/PluginProcessor.h"
#include "ui/LoadingOverlay.h"
#include "ui/panels/EmitterControlsBar.h"
#include "ui/panels/EmitterRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class EmitterPanel : public juce::Component
{
public:
    explicit EmitterPanel (KOVRAAudioProcessor& processor);
    ~EmitterPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Makes `index` the expanded row (any other value than 0 to 7: none);
    // never collapses the row it names.
    void expandRow (int index);

    // A press on row `index`'s background: collapses it when it is the
    // expanded row, else expands it and collapses the one before.
    void toggleRow (int index);

    static constexpr int barHeight = 36;

    std::unique_ptr<EmitterControlsBar> controlsBar;
    std::array<std::unique_ptr<EmitterRow>, 8> rows;
    int expandedIndex = -1;
    LoadingOverlay loadingOverlay;

private:
    bool isRow (int index) const noexcept { return index >= 0 && index < (int) rows.size(); }
    void loadingStarted (const juce::String& folderName);
    void loadingFinished();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmitterPanel)
};
