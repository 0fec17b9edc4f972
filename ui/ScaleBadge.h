#pragma once

// The strip across the top of the editor: the product name in two lines on
// the left; centred, a glyph for the current scale class with the scale's and
// the chord's names beside it; on the right whether the plug-in follows the
// companion. It shows what the processor held at the last refresh(), which
// the editor calls when it is built and after every scale and chord
// notification. Message thread only.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The glyph of a scale class, one filled figure in one colour: a horizontal
// bar (acoustic), a hexagon (diatonic), a band rising to the right (harmonic
// major) or to the left (harmonic minor), a twelve-sided polygon (octatonic),
// a triangle pointing left (hexatonic), a vertical bar (whole tone); nothing
// for any other value.
class ScaleShape : public juce::Component
{
public:
    ScaleShape() = default;
    ~ScaleShape() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // A ScaleUtils::ScaleClass value, or any other int (then nothing is drawn).
    int scaleClass = 1;
    juce::Colour colour { 0x00000000 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleShape)
};

class ScaleBadge : public juce::Component
{
public:
    explicit ScaleBadge (KOVRAAudioProcessor& p);
    ~ScaleBadge() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Re-reads the processor's scale, chord and sync flag: the glyph, its
    // colour and the texts; moves the glyph when the texts' width changed.
    void refresh();

    // Whether the processor's sync flag, chord root or published chord name
    // differ from what the last refresh() read: changes that may come
    // without a notification (sync switched off, a chord renamed with its
    // mask unchanged).
    bool isOutOfDate() const;

    // Where the centred group goes, from the badge's size and texts: W is
    // the wider of the two texts in whole pixels, F the group's left edge
    // (glyph 36, gap 8, text W + 4), Y the top of the two text lines.
    struct Layout
    {
        int textWidth = 0; // W
        int left = 0;      // F
        int top = 0;       // Y
    };

    Layout getLayout() const;

    // The fonts of the scale line and of the chord line (whose ♭ and ♯ are
    // drawn in the symbol font of the same height).
    static juce::Font getScaleFont();
    static juce::Font getChordFont();
    static juce::Font getChordSymbolFont();

    static constexpr const char* titleText = "Quorvane";
    static constexpr const char* subtitleText = "Plenquor";

    KOVRAAudioProcessor& processor;
    ScaleShape scaleShape;
    juce::String scaleText;
    juce::String chordText;
    bool synced = false;

private:
    int chordRootRead = 0;
    juce::String chordNameRead;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleBadge)
};
