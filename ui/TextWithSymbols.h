#pragma once

// One line of text in which the symbols that Inter lacks (♭ ♯ ▸ ▾ and
// emoji) are drawn in a second font, Symbola, and everything else in the
// text's own font. JUCE 7 draws a string with the glyphs of a single
// typeface, so a chord name such as "D♭ m7♭5" drawn with Inter alone shows
// Inter's filled boxes for the flats.
//
//     const auto& fonts = KOVRAFonts::FontLoader::getInstance();
//     g.setColour (juce::Colours::white);
//     TextWithSymbols::draw (g, chordText, area, juce::Justification::centredLeft,
//                            fonts.getRegular (9.0f), fonts.getSymbols (9.0f));
//
// Both fonts should have the same height. The symbol runs sit on the text
// font's baseline, so a text without symbols comes out exactly as
// juce::Graphics::drawText draws it.

#include <juce_graphics/juce_graphics.h>

namespace TextWithSymbols
{
// Whether a character is drawn with the symbol font.
bool needsSymbolFont (juce::juce_wchar character) noexcept;

// The width of the whole line as draw() lays it out (each run measured in
// its own font), in fractional pixels.
float getWidth (const juce::String& text, const juce::Font& textFont, const juce::Font& symbolFont);

// Draws the line in the current colour, placed in `area` by
// `justification` (vertically centred, top or bottom; horizontally left,
// centred or right). A line wider than the area is cut and ends in "..."
// when useEllipsis is set, as drawText does.
void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
           juce::Justification justification, const juce::Font& textFont, const juce::Font& symbolFont,
           bool useEllipsis = true);
}
