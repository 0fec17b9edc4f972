#include "ui/panels/EmitterPanel.h"

#include "ui/KOVRALookAndFeel.h"

EmitterPanel::EmitterPanel (KOVRAAudioProcessor& processor)
{
    controlsBar = std::make_unique<EmitterControlsBar> (processor);
    addAndMakeVisible (*controlsBar);

    for (int i = 0; i < (int) rows.size(); ++i)
    {
        auto& row = rows[(size_t) i];
        row = std::make_unique<EmitterRow> (processor, i);
        row->onExpandToggle = [this] (int index) { toggleRow (index); };
        row->onLoadingStarted = [this] (const juce::String& name) { loadingStarted (name); };
        row->onLoadingFinished = [this] { loadingFinished(); };
        addAndMakeVisible (*row);
    }

    // Added last: it lies above the bar and the rows.
    addChildComponent (loadingOverlay);
}

EmitterPanel::~EmitterPanel() = default;

void EmitterPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (KOVRAPalette::background));
}

void EmitterPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    loadingOverlay.setBounds (0, 0, w, h);

    const int b = juce::jmin (h, barHeight);
    controlsBar->setBounds (0, 0, w, b);

    // The rows touch each other; on a page too low for them all, the last
    // ones get what is left, down to nothing.
    const int rowWidth = juce::jmax (w - 16, 0);
    int free = juce::jmax (h - b - 8, 0);
    int y = b + 4;

    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const int preferred = i == expandedIndex ? EmitterRow::expandedHeight : EmitterRow::collapsedHeight;
        const int rowHeight = juce::jmin (preferred, free);
        rows[(size_t) i]->setBounds (8, y, rowWidth, rowHeight);
        y += rowHeight;
        free -= rowHeight;
    }
}

void EmitterPanel::expandRow (int index)
{
    if (index == expandedIndex)
        return;

    if (isRow (expandedIndex))
        rows[(size_t) expandedIndex]->setExpanded (false);

    expandedIndex = index;

    if (isRow (index))
        rows[(size_t) index]->setExpanded (true);

    resized();
}

void EmitterPanel::toggleRow (int index)
{
    // Another row: it is expanded and the one before collapses.
    if (index != expandedIndex)
    {
        expandRow (index);
        return;
    }

    if (index == -1)
        return;

    if (isRow (index))
        rows[(size_t) index]->setExpanded (false);

    expandedIndex = -1;
    resized();
}

void EmitterPanel::loadingStarted (const juce::String& folderName)
{
    loadingOverlay.message = "Loading " + folderName + "...";
    loadingOverlay.show();
}

void EmitterPanel::loadingFinished()
{
    // Rows load side by side: the overlay stays while any of them loads.
    for (const auto& row : rows)
        if (row != nullptr && row->isLoadingFolder())
            return;

    loadingOverlay.hide();
}
