/*
 * Paints a mostly opaque dark strip, at most 18 pixels high, across the vertical middle of the
 * area, with red text centred in it and cut with an ellipsis when too long. Empty text paints
 * nothing.
 */
#include "ui/FolderNote.h"

#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"

namespace FolderNote
{
void paint (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
{
    if (text.isEmpty())
        return;

    constexpr juce::uint32 noteColour = 0xffcc4444;
    const auto strip = area.withSizeKeepingCentre (area.getWidth(), juce::jmin (18.0f, area.getHeight()));
    g.setColour (juce::Colour (KOVRAPalette::widget).withAlpha ((juce::uint8) 0xe6));
    g.fillRect (strip);
    g.setColour (juce::Colour (noteColour));
    g.setFont (KOVRAFonts::FontLoader::getInstance().getRegular (11.0f));
    g.drawText (text, strip, juce::Justification::centred, true);
}
}
