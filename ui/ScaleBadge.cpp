/*
 * Draws the editor's top badge. ScaleShape fills one figure per scale class, and ScaleBadge paints
 * the background, title, centred glyph-and-text group and sync status around it. refresh() is the
 * only method that reads the processor. It copies root, scale class, chord and sync flag into the
 * glyph and the text fields, and keeps the chord root, chord name and sync flag it saw so that
 * isOutOfDate() can compare against them later. getLayout() places the group from the current
 * texts; resized() and paint() both use it, so whenever the texts change the glyph must be
 * re-placed.
 */
#include "ui/ScaleBadge.h"

#include "ui/ChordLookup.h"
#include "ui/KOVRAFonts.h"
#include "ui/ScaleUtils.h"
#include "ui/TextWithSymbols.h"

namespace
{
constexpr int glyphSize = 36;
constexpr int glyphGap = 8;
constexpr int groupExtra = glyphSize + glyphGap + 4; // the group is W + 48 wide

constexpr juce::uint32 badgeBackground = 0xff000000;
constexpr juce::uint32 badgeOutline = 0x1affffff;
constexpr juce::uint32 titleColour = 0xffffffff;
constexpr juce::uint32 scaleColour = 0xffffffff;
constexpr juce::uint32 chordColour = 0xccffffff;
constexpr juce::uint32 syncedColour = 0xff2ecc71;
constexpr juce::uint32 notSyncedColour = 0x80ffffff;

const juce::String& syncedText()
{
    // Built once on first use and returned by reference, so each paint reuses the same string.
    static const juce::String text = juce::String::charToString (0x25cf) + " Synced";
    return text;
}

bool hasLimitedTranspositions (int scaleClass)
{
    return scaleClass == ScaleUtils::Octatonic || scaleClass == ScaleUtils::Hexatonic
           || scaleClass == ScaleUtils::WholeTone;
}

juce::Path regularPolygon (float w, float h, int sides, float startAngle)
{
    juce::Path path;
    // The radius comes from the width alone, so the figure fits its bounds only when they are
    // square, as ScaleBadge::resized makes them.
    path.addPolygon ({ w / 2.0f, h / 2.0f }, sides, w / 2.0f, startAngle);
    return path;
}

// The slanted band of the harmonic classes, 0.7 of the height thick;
// rising to the right, or mirrored.
juce::Path band (float w, float h, bool risingToTheRight)
{
    const float near = risingToTheRight ? 0.0f : w, far = w - near;
    juce::Path path;
    path.startNewSubPath (near, h);
    path.lineTo (near, h - 0.7f * h);
    path.lineTo (far, 0.0f);
    path.lineTo (far, 0.7f * h);
    path.closeSubPath();
    return path;
}
}

//==============================================================================
ScaleShape::~ScaleShape() = default;

void ScaleShape::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float fw = (float) w, fh = (float) h;
    g.setColour (colour);

    switch (scaleClass)
    {
        case ScaleUtils::Acoustic:
        {
            // A centred bar 0.7 of the height tall: with h = 36, b = 25 and the bar starts at y =
            // 5.
            const int b = (int) (h * 0.7);
            g.fillRect (0, (h - b) / 2, w, b);
            break;
        }
        case ScaleUtils::Diatonic: g.fillPath (regularPolygon (fw, fh, 6, 0.0f)); break;
        case ScaleUtils::HarmonicMajor: g.fillPath (band (fw, fh, true)); break;
        case ScaleUtils::HarmonicMinor: g.fillPath (band (fw, fh, false)); break;
        case ScaleUtils::Octatonic: g.fillPath (regularPolygon (fw, fh, 12, 0.0f)); break;
        // A start angle of minus half pi puts the first vertex at the left edge of the circle.
        case ScaleUtils::Hexatonic: g.fillPath (regularPolygon (fw, fh, 3, -juce::MathConstants<float>::halfPi)); break;
        case ScaleUtils::WholeTone:
        {
            // The acoustic bar turned upright: 0.7 of the width, centred horizontally.
            const int b = (int) (w * 0.7);
            g.fillRect ((w - b) / 2, 0, b, h);
            break;
        }
        default:
            break;
    }
}

void ScaleShape::resized() {}

//==============================================================================
ScaleBadge::ScaleBadge (KOVRAAudioProcessor& p) : processor (p)
{
    addAndMakeVisible (scaleShape);
}

ScaleBadge::~ScaleBadge() = default;

// getLayout measures with these same fonts that paint draws with, so the measured width W matches
// the drawn text.
juce::Font ScaleBadge::getScaleFont() { return KOVRAFonts::FontLoader::getInstance().getBold (11.0f); }
juce::Font ScaleBadge::getChordFont() { return KOVRAFonts::FontLoader::getInstance().getRegular (9.0f); }
juce::Font ScaleBadge::getChordSymbolFont() { return KOVRAFonts::FontLoader::getInstance().getSymbols (9.0f); }

bool ScaleBadge::isOutOfDate() const
{
    return synced != processor.syncToCorvisle.load (std::memory_order_relaxed)
           || chordRootRead != processor.currentChordRoot.load (std::memory_order_relaxed)
           || chordNameRead != processor.getCurrentChordName();
}

void ScaleBadge::refresh()
{
    // One field after another; a field that changes in between is picked up
    // by the refresh of the notification that change posts.
    const int root = processor.currentRoot.load (std::memory_order_relaxed);
    const int scaleClass = processor.currentScaleClass.load (std::memory_order_relaxed);
    chordRootRead = processor.currentChordRoot.load (std::memory_order_relaxed);
    // The raw value is kept for isOutOfDate, which compares it with the atomic as stored; only the
    // wrapped copy indexes the chord table.
    const int chordRoot = ScaleUtils::pitchClassIndex (chordRootRead);
    const auto chordMask = processor.currentChordMask.load (std::memory_order_relaxed);

    scaleShape.scaleClass = scaleClass;
    // Root is passed unwrapped: rootColour wraps it, and the grey tables take it modulo their own
    // length.
    scaleShape.colour = hasLimitedTranspositions (scaleClass)
                            ? ScaleUtils::getLimitedTranspositionColour (root, static_cast<ScaleUtils::ScaleClass> (scaleClass))
                            : ScaleUtils::rootColour (root);
    scaleShape.repaint();

    const char* className = ScaleUtils::scaleClassName (scaleClass);
    // A class outside 0..6 has no name and shows as, for example, "C unknown".
    scaleText = juce::String (ScaleUtils::noteName (root)) + " " + (className != nullptr ? className : "unknown");

    // The published chord type names the chord; without one, the chord
    // table names the mask; without a chord, the scale's own major triad.
    const auto chordName = processor.getCurrentChordName();
    chordNameRead = chordName;

    // A published name wins even when a mask is also set.
    if (chordName.isNotEmpty())
    {
        const auto& lookup = ChordLookup::getInstance();
        chordText = lookup.formatChordName (lookup.getRootName (chordRoot), chordName);
    }
    else if (chordMask != 0)
    {
        const auto& lookup = ChordLookup::getInstance();
        const auto* entry = lookup.findChord (chordMask, chordRoot);
        // A mask the table does not know leaves the chord line empty.
        chordText = entry != nullptr ? lookup.formatChordName (lookup.getRootName (chordRoot), entry->chordType)
                                     : juce::String();
    }
    else
    {
        // With no chord at all, root 2 gives "Dmaj".
        chordText = juce::String (ScaleUtils::noteName (root)) + "maj";
    }

    synced = processor.syncToCorvisle.load (std::memory_order_relaxed);

    repaint();
    // The glyph's x depends on the text width through getLayout, so it must be re-placed whenever
    // the texts change.
    resized();
}

ScaleBadge::Layout ScaleBadge::getLayout() const
{
    // Truncated to whole pixels, so W can be up to a pixel narrower than the text; the 4-pixel
    // slack in the text rectangle covers this.
    const int scaleWidth = (int) getScaleFont().getStringWidthFloat (scaleText);
    const int chordWidth = (int) TextWithSymbols::getWidth (chordText, getChordFont(), getChordSymbolFont());

    Layout layout;
    layout.textWidth = juce::jmax (scaleWidth, chordWidth);
    // Centres the whole group: on a 900-wide badge with W = 100, left = (900 - 100 - 48) / 2 =
    // 376.
    layout.left = (getWidth() - layout.textWidth - groupExtra) / 2;
    // The two text lines take 32 pixels: the scale line is 16 tall and the chord line starts at Y
    // + 18 and is 14 tall. On a 60-high badge this gives Y = 14.
    layout.top = (getHeight() - 32) / 2;
    return layout;
}

void ScaleBadge::resized()
{
    const auto layout = getLayout();
    // The glyph is centred vertically on its own: with height 60 it sits at y = 12, two pixels
    // above the text block.
    scaleShape.setBounds (layout.left, (getHeight() - glyphSize) / 2, glyphSize, glyphSize);
}

void ScaleBadge::paint (juce::Graphics& g)
{
    const auto& fonts = KOVRAFonts::FontLoader::getInstance();
    const auto layout = getLayout();
    const int w = getWidth(), h = getHeight();
    const int W = layout.textWidth, F = layout.left, Y = layout.top;
    // Widths are clamped at zero, so a group pushed far left (F below 16) or right yields empty
    // rectangles rather than negative ones.
    const auto rect = [] (int x, int y, int width, int height) {
        return juce::Rectangle<float> ((float) x, (float) y, (float) juce::jmax (0, width), (float) height);
    };

    g.setColour (juce::Colour (badgeBackground));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    g.setColour (juce::Colour (badgeOutline));
    // The half-pixel inset puts the 1-pixel stroke on whole pixels inside the bounds.
    g.drawRoundedRectangle ({ 0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1) }, 6.0f, 1.0f);

    g.setColour (juce::Colour (titleColour));
    g.setFont (fonts.getRegular (20.0f));
    // The title area ends 4 pixels before the glyph, and text longer than it is cut off.
    g.drawText (titleText, rect (12, Y, F - 16, 16), juce::Justification::centredLeft, true);
    g.setFont (fonts.getBold (20.0f));
    g.drawText (subtitleText, rect (12, Y + 16, F - 16, 16), juce::Justification::centredLeft, true);

    // The status starts right after the group and ends 12 pixels from the right edge,
    // right-aligned within it.
    const int syncLeft = F + W + groupExtra;
    g.setColour (juce::Colour (synced ? syncedColour : notSyncedColour));
    g.setFont (fonts.getRegular (9.0f));
    g.drawText (synced ? syncedText() : juce::String ("Not connected"),
                rect (syncLeft, 0, w - syncLeft - 12, h), juce::Justification::centredRight, true);

    const int textLeft = F + glyphSize + glyphGap;
    g.setColour (juce::Colour (scaleColour));
    g.setFont (getScaleFont());
    g.drawText (scaleText, rect (textLeft, Y, W + 4, 16), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (chordColour));
    TextWithSymbols::draw (g, chordText, rect (textLeft, Y + 18, W + 4, 14), juce::Justification::centredLeft,
                           getChordFont(), getChordSymbolFont());
}
