/*
 * Lays out the looper page: a controls bar across the top and, below it, a grid of pad cards whose
 * columns and rows come from lookup tables indexed by the card count. The count starts from the
 * processor's stored value. A change from the controls bar clamps the new count and stores it
 * back, then rebuilds and lays out the cards under a loading overlay that a delayed callback
 * hides. resized gives the overlay the whole page, then places the bar and then each card, filling
 * rows left to right.
 */
#include "ui/panels/LooperPanel.h"

#include "ui/KOVRALookAndFeel.h"

namespace
{
// Indexed by the number of cards - 1; more than nine cards use 4 x 3.
constexpr int columnsByCount[9] = { 1, 2, 3, 2, 3, 3, 4, 4, 3 };
// Worked example: 5 cards read index 4, which gives 3 columns and 2 rows, so the last cell of the
// second row stays empty.
constexpr int rowsByCount[9] = { 1, 1, 1, 2, 2, 2, 2, 2, 3 };
}

int LooperPanel::gridColumns (int cards) noexcept
{
    // A count of 0, a negative count or one above 9 falls through to 4 columns (and 3 rows in
    // gridRows).
    return cards >= 1 && cards <= 9 ? columnsByCount[cards - 1] : 4;
}

int LooperPanel::gridRows (int cards) noexcept
{
    return cards >= 1 && cards <= 9 ? rowsByCount[cards - 1] : 3;
}

LooperPanel::LooperPanel (KOVRAAudioProcessor& p)
    : processor (p), controlsBar (p)
{
    // The number of cards the project was saved with.
    padCount = juce::jlimit (1, LooperEngine::numPads, processor.looperPadCount.load());

    // The bar reports counts here, and setPadCount clamps them and ignores the count already
    // shown.
    controlsBar.onPadCountChanged = [this] (int count) { setPadCount (count); };
    addAndMakeVisible (controlsBar);
    // Added hidden and before any card, so until toFront is called the cards sit above it in
    // z-order.
    addChildComponent (loadingOverlay);
    rebuildPadGrid();
}

LooperPanel::~LooperPanel()
{
    // The cards go the last one first.
    while (! pads.empty())
        pads.pop_back();
}

void LooperPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (KOVRAPalette::background));
}

void LooperPanel::rebuildPadGrid()
{
    while (! pads.empty())
        pads.pop_back();

    for (int k = 0; k < juce::jmin (padCount, LooperEngine::numPads); ++k)
    {
        auto card = std::make_unique<PadCard> (k, processor);
        // Each card keeps its own copy of the accent, reduced modulo 12.
        card->accentRoot = accentRoot % 12;
        card->repaint();
        addAndMakeVisible (*card);
        pads.push_back (std::move (card));
    }
}

void LooperPanel::setPadCount (int count)
{
    count = juce::jlimit (1, LooperEngine::numPads, count);

    if (count == padCount)
        return;

    loadingOverlay.show();
    padCount = count;
    processor.looperPadCount.store (count);
    rebuildPadGrid();
    // rebuildPadGrid gives the new cards no bounds, so this call lays them out.
    resized();

    // The new cards were added after the overlay: it stays on top of them
    // until it goes.
    loadingOverlay.toFront (false);

    // If the panel is deleted before the delay ends, the SafePointer is null and the callback does
    // nothing.
    juce::Timer::callAfterDelay (overlayDurationMs, [safeThis = juce::Component::SafePointer<LooperPanel> (this)] {
        if (safeThis != nullptr)
            safeThis->loadingOverlay.hide();
    });
}

void LooperPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const int bar = juce::jmin (h, barHeight);

    loadingOverlay.setBounds (0, 0, w, h);
    controlsBar.setBounds (0, 0, w, bar);

    const int cards = (int) pads.size();

    if (cards == 0)
        return;

    const int availableWidth = juce::jmax (w - 2 * margin, 0);
    const int availableHeight = juce::jmax (h - bar - 2 * margin, 0);
    const int columns = gridColumns (cards);
    const int rows = gridRows (cards);
    // Worked example: width 500 with 3 columns leaves 484 available, and (484 - 24 + 8) / 3 = 156
    // per cell, since 3 × 156 plus two 8 px gaps fill 484.
    const int cellWidth = (availableWidth - margin * columns + margin) / columns;
    const int cellHeight = (availableHeight - margin * rows + margin) / rows;

    for (int k = 0; k < cards; ++k)
    {
        // Cards fill row-major: with 3 columns, card 4 lands in row 1, column 1.
        const int row = k / columns, column = k % columns;
        pads[(size_t) k]->setBounds (margin + column * (cellWidth + margin),
                                     bar + margin + row * (cellHeight + margin),
                                     juce::jmax (0, cellWidth), juce::jmax (0, cellHeight));
    }
}
