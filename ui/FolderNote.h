#pragma once

// The short note a row or card shows over its content when something it
// was asked to load gave nothing ("Nothing loaded", "no samples_data.json"):
// one dark strip, 18 pixels high across the middle of `area`, with the text
// centred in red. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace FolderNote
{
void paint (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text);
}
