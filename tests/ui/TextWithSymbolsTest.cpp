// One line of text with the symbols Inter lacks drawn in Symbola: plain text
// comes out as drawText draws it, symbols sit on the text's baseline in the
// symbol face, widths add up run by run, long lines end in "...".

#include "EditorTestSupport.h"

#include "ui/KOVRAFonts.h"
#include "ui/TextWithSymbols.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
const KOVRAFonts::FontLoader& fonts() { return KOVRAFonts::FontLoader::getInstance(); }

const juce::Colour black (0xff000000);

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// The bounding box of every pixel that is not black.
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    juce::Rectangle<int> box;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != black)
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });

    return box;
}
}

TEST (TextWithSymbols, SymbolsAreTheCharactersInterLacks)
{
    const std::pair<juce::juce_wchar, bool> cases[] = {
        { 0x266d, true },
        { 0x266f, true },
        { 0x25b8, true },
        { 0x25be, true }, // ♭ ♯ ▸ ▾
        { 0x1f3b2, true },
        { 0x1f502, true },
        { 0x1f501, true }, // 🎲 🔂 🔁
        { '#', false },
        { 'b', false },
        { ' ', false },
        { 0x25cf, false }, // ●
        { 0x2026, false },
        { 0x2713, false },
        { 0x00d7, false },
        { 0x25b6, false }, // … ✓ × ▶
    };

    for (const auto& [c, symbol] : cases)
        EXPECT_EQ (TextWithSymbols::needsSymbolFont (c), symbol) << std::hex << (int) c;
}

// Without symbols the helper is drawText: same glyphs, same place, same
// ellipsis, for each justification the editor uses.
TEST (TextWithSymbols, PlainTextIsDrawnExactlyAsDrawTextDrawsIt)
{
    struct Case
    {
        const char* text;
        float height;
        juce::Rectangle<float> area;
        juce::Justification justification;
    };
    const Case cases[] = {
        { "C# harmonic minor", 11.0f, { 444.0f, 8.0f, 84.0f, 16.0f }, juce::Justification::centredLeft },
        { "C#maj", 9.0f, { 444.5f, 26.0f, 84.0f, 14.0f }, juce::Justification::centredLeft },
        { "Not connected", 9.0f, { 576.0f, 0.0f, 304.0f, 48.0f }, juce::Justification::centredRight },
        { "Cmaj 7", 9.0f, { 100.0f, 10.0f, 60.0f, 20.0f }, juce::Justification::centred },
        { "Quorvane and more", 20.0f, { 12.0f, 8.0f, 70.0f, 16.0f }, juce::Justification::centredLeft }, // cut, "..."
        { "top", 11.0f, { 20.0f, 3.0f, 60.0f, 30.0f }, juce::Justification::topLeft },
        { "bottom", 11.0f, { 20.0f, 3.0f, 60.0f, 30.0f }, juce::Justification::bottomRight },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto font = fonts().getRegular (c.height);
        const auto mine = drawInto (900, 48, black, [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::white);
            TextWithSymbols::draw (g, c.text, c.area, c.justification, font, fonts().getSymbols (c.height));
        });
        const auto theirs = drawInto (900, 48, black, [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawText (c.text, c.area, c.justification, true);
        });

        EXPECT_FALSE (inkBounds (mine).isEmpty());
        EXPECT_TRUE (samePixels (mine, theirs));
        EXPECT_FLOAT_EQ (TextWithSymbols::getWidth (c.text, font, fonts().getSymbols (c.height)), font.getStringWidthFloat (c.text));
    }
}

// "D♭ m7♭5": the flats come from Symbola, on Inter's baseline, each run
// where the one before it ends; Inter alone would draw its missing-glyph box.
TEST (TextWithSymbols, SymbolRunsAreDrawnInTheSymbolFaceOnTheTextsBaseline)
{
    const auto text = utf8 ("D\xe2\x99\xad m7\xe2\x99\xad"
                            "5");
    const juce::StringArray runs { "D", utf8 ("\xe2\x99\xad"), " m7", utf8 ("\xe2\x99\xad"), "5" };
    const auto inter = fonts().getRegular (24.0f), symbols = fonts().getSymbols (24.0f);
    const juce::Rectangle<float> area (10.0f, 4.0f, 300.0f, 40.0f);

    const auto mine = drawInto (320, 48, black, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        TextWithSymbols::draw (g, text, area, juce::Justification::centredLeft, inter, symbols);
    });

    float x = area.getX(), width = 0.0f;
    const float baseline = area.getY() + (area.getHeight() - inter.getHeight()) / 2.0f + inter.getAscent();
    const auto runByRun = drawInto (320, 48, black, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);

        for (int i = 0; i < runs.size(); ++i)
        {
            const auto& font = i % 2 == 1 ? symbols : inter;
            juce::GlyphArrangement run;
            run.addLineOfText (font, runs[i], x, baseline);
            run.draw (g);
            x += font.getStringWidthFloat (runs[i]);
            width += font.getStringWidthFloat (runs[i]);
        }
    });
    const auto interOnly = drawInto (320, 48, black, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.setFont (inter);
        g.drawText (text, area, juce::Justification::centredLeft, true);
    });

    EXPECT_TRUE (samePixels (mine, runByRun));
    EXPECT_FALSE (samePixels (mine, interOnly));
    EXPECT_FLOAT_EQ (TextWithSymbols::getWidth (text, inter, symbols), width);
}

// A line wider than its area is cut and ends in "..." inside the area;
// without the ellipsis it is only cut.
TEST (TextWithSymbols, LongLinesAreCutInsideTheirArea)
{
    const auto text = utf8 ("E\xe2\x99\xad M7(add\xe2\x99\xaf"
                            "11/6) and more");
    const auto inter = fonts().getRegular (11.0f), symbols = fonts().getSymbols (11.0f);
    const juce::Rectangle<float> area (10.0f, 0.0f, 50.0f, 20.0f);
    ASSERT_GT (TextWithSymbols::getWidth (text, inter, symbols), 2.0f * area.getWidth());

    for (const bool ellipsis : { true, false })
    {
        SCOPED_TRACE (ellipsis);
        const auto image = drawInto (200, 20, black, [&] (juce::Graphics& g) {
            g.setColour (juce::Colours::white);
            TextWithSymbols::draw (g, text, area, juce::Justification::centredLeft, inter, symbols, ellipsis);
        });

        const auto ink = inkBounds (image);
        EXPECT_GE (ink.getX(), 10);
        EXPECT_LE (ink.getRight(), 61);
        EXPECT_GT (ink.getRight(), 45);

        // Dots sit on the baseline (about y 13) with nothing above them, the
        // letters of a plain cut reach up to y 5.
        const auto dots = image.getClippedImage ({ ink.getRight() - 6, 0, 6, 10 });
        EXPECT_EQ (inkBounds (dots).isEmpty(), ellipsis);
    }
}
