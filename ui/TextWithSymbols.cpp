/*
 * Splits a line into runs of characters drawn by the symbol font and runs drawn by the text font,
 * then measures each run in its own font. getWidth sums those widths; draw lays the glyphs out end
 * to end on one baseline. Layout stops at the first glyph whose right edge passes the width by
 * more than a pixel, and a cut line may then have its tail replaced by three dots of the text
 * font. draw then moves the whole arrangement once, as the justification says, into the area.
 */
#include "ui/TextWithSymbols.h"

namespace TextWithSymbols
{
namespace
{
// Besides the library's whitespace, three more code points are flagged as whitespace on their
// glyphs.
bool isWhitespace (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::isWhitespace (c) || c == 0x00a0 || c == 0x2007 || c == 0x202f;
}

// Calls `addRun` for each stretch of characters that one of the fonts draws.
template <typename Callback>
void forEachRun (const juce::String& text, Callback&& addRun)
{
    auto t = text.getCharPointer();

    while (! t.isEmpty())
    {
        const auto runStart = t;
        const bool symbols = needsSymbolFont (*t);

        // Each run is the longest stretch with the same font choice, so "D♭m" gives three runs:
        // "D", "♭" and "m".
        while (! t.isEmpty() && needsSymbolFont (*t) == symbols)
            ++t;

        // A callback that returns false ends the walk, and later runs are never visited.
        if (! addRun (juce::String (runStart, t), symbols))
            return;
    }
}

// Replaces the glyphs at the end by "..." in `font` so that the line ends
// before maxX, as juce::GlyphArrangement does for one font.
void insertEllipsis (juce::GlyphArrangement& line, const juce::Font& font, float maxX)
{
    juce::Array<int> dotGlyphs;
    juce::Array<float> dotOffsets;
    // Measuring two dots gives the offset of the second, which is one dot's advance. An empty
    // result means the font has no dot glyph, and the line is left as cut.
    font.getGlyphPositions ("..", dotGlyphs, dotOffsets);

    if (dotGlyphs.isEmpty())
        return;

    const float dotWidth = dotOffsets[1];
    float x = 0.0f;

    // Glyphs are dropped from the end until three dots, starting at the left edge of the last
    // dropped glyph, fit before maxX. With maxX 50 and dots 4 wide, that left edge must be at most
    // 38. If none fits, every glyph goes.
    for (int end = line.getNumGlyphs(); end > 0;)
    {
        x = line.getGlyph (--end).getLeft();
        line.removeRangeOfGlyphs (end, 1);

        if (x + dotWidth * 3.0f <= maxX)
            break;
    }

    for (int i = 0; i < 3; ++i, x += dotWidth)
        line.addGlyph (juce::PositionedGlyph (font, '.', dotGlyphs.getFirst(), x, 0.0f, dotWidth, false));
}

// The line from x = 0 on the baseline y = 0, cut where it passes maxWidth.
juce::GlyphArrangement layOut (const juce::String& text, const juce::Font& textFont, const juce::Font& symbolFont,
                               float maxWidth, bool useEllipsis)
{
    juce::GlyphArrangement line;
    float x = 0.0f;
    bool curtailed = false;

    forEachRun (text, [&] (const juce::String& run, bool symbols) {
        const auto& font = symbols ? symbolFont : textFont;
        juce::Array<int> glyphNumbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (run, glyphNumbers, offsets);

        auto character = run.getCharPointer();

        // offsets holds one more entry than there are glyphs, so offsets[i + 1] is the right edge
        // of glyph i. The character pointer advances in step with the glyph index.
        for (int i = 0; i < glyphNumbers.size() && ! character.isEmpty(); ++i)
        {
            const float left = x + offsets[i], right = x + offsets[i + 1];

            // One pixel of slack lets a line that overshoots only by rounding still draw whole.
            if (right > maxWidth + 1.0f)
            {
                curtailed = true;
                return false;
            }

            const auto c = character.getAndAdvance();
            line.addGlyph (juce::PositionedGlyph (font, c, glyphNumbers[i], left, 0.0f, right - left, isWhitespace (c)));
        }

        // The run's last offset is its full advance, which is where the next run starts.
        x += offsets[glyphNumbers.size()];
        return true;
    });

    // The ellipsis is only tried on a text of more than three characters whose cut line still
    // holds at least three glyphs.
    if (curtailed && useEllipsis && text.length() > 3 && line.getNumGlyphs() >= 3)
        insertEllipsis (line, textFont, maxWidth);

    return line;
}
}

bool needsSymbolFont (juce::juce_wchar c) noexcept
{
    return (c >= 0x2669 && c <= 0x266f)  // musical signs, among them ♭ and ♯
           || c == 0x25b8 || c == 0x25be // ▸ ▾
           || c >= 0x1f000;              // emoji and other pictographs
}

float getWidth (const juce::String& text, const juce::Font& textFont, const juce::Font& symbolFont)
{
    float width = 0.0f;

    forEachRun (text, [&] (const juce::String& run, bool symbols) {
        width += (symbols ? symbolFont : textFont).getStringWidthFloat (run);
        return true;
    });

    return width;
}

void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
           juce::Justification justification, const juce::Font& textFont, const juce::Font& symbolFont,
           bool useEllipsis)
{
    // Does nothing for empty text or an area wholly outside the clip.
    if (text.isEmpty() || ! g.getClipBounds().intersects (area.getSmallestIntegerContainer()))
        return;

    auto line = layOut (text, textFont, symbolFont, area.getWidth(), useEllipsis);

    if (line.getNumGlyphs() == 0)
        return;

    // Horizontally as drawText places a line; vertically by the text font's
    // own line box, so that symbols of a taller face do not move the baseline.
    const bool centred = justification.testFlags (juce::Justification::horizontallyCentred);
    // The box counts whitespace glyphs except when centring, so trailing spaces take part in left
    // and right placement but not in centring.
    const auto box = line.getBoundingBox (0, -1, ! centred);

    float dx = area.getX();

    if (centred)
        dx += (area.getWidth() - box.getWidth()) * 0.5f - box.getX();
    else if (justification.testFlags (juce::Justification::right))
        dx += area.getWidth() - box.getRight();
    else
        dx -= box.getX();

    // The baseline comes from the text font's metrics only. With an area 20 high and a font 12
    // high, centred text sits at ascent plus 4.
    float baseline = area.getY() + textFont.getAscent();

    if (justification.testFlags (juce::Justification::bottom))
        baseline = area.getBottom() - textFont.getDescent();
    else if (! justification.testFlags (juce::Justification::top))
        baseline += (area.getHeight() - textFont.getHeight()) * 0.5f;

    line.moveRangeOfGlyphs (0, -1, dx, baseline);
    line.draw (g);
}
}
