// The scale badge and its glyph: the texts and the glyph that a refresh
// takes from the processor, the seven figures, the strip painted at its
// coordinates, the centred group moving with the texts' width, the sync
// status, and the badge in an open editor following what the companion
// publishes.

#include "EditorTestSupport.h"

#include "ui/KOVRAFonts.h"
#include "ui/ScaleBadge.h"
#include "ui/ScaleUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KovraUiTest;

namespace
{
const KOVRAFonts::FontLoader& fonts() { return KOVRAFonts::FontLoader::getInstance(); }

const juce::Colour black (0xff000000);
const juce::String flat = juce::String::charToString (0x266d);

// Published chord types, in the companion's UTF-8.
constexpr const char* halfDiminishedType = "_m7\xe2\x99\xad"
                                           "5-25";
const juce::String halfDiminishedOnDFlat = "D" + flat + " m7" + flat + "5";
const juce::String halfDiminishedOnD = "D m7" + flat + "5";

juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Rectangle<int> box;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != black)
                box = box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : box.getUnion ({ x, y, 1, 1 });

    return box;
}

bool sameInside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    area = area.getIntersection (a.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// A badge over a processor that follows a record of the test's own.
class Badge : public ::testing::Test
{
protected:
    void SetUp() override { badge.setBounds (0, 0, 892, 48); }

    void show (int root, int scaleClass, int chordRoot = 0, std::uint16_t mask = 0, const char* name = "")
    {
        companion.publish (root, scaleClass, chordRoot, mask, name);
        companion.processBlock();
        dispatchPendingMessages();
        badge.refresh();
    }

    void setSync (bool on)
    {
        auto* sync = companion.processor().parameters.getParameter ("syncToCorvisle");
        sync->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    ProcessorWithCompanion companion;
    ScaleBadge badge { companion.processor() };
};

// The widths, left edge and text top as the layout defines them, from
// the fonts themselves.
struct Expected
{
    Expected (const juce::String& scaleText, const juce::String& chordText, int w, int h)
    {
        scaleWidth = (int) fonts().getBold (11.0f).getStringWidthFloat (scaleText);
        chordWidth = (int) fonts().getRegular (9.0f).getStringWidthFloat (chordText);
        W = juce::jmax (scaleWidth, chordWidth);
        F = (w - W - 48) / 2;
        Y = (h - 32) / 2;
    }

    int scaleWidth, chordWidth, W, F, Y;
};
}

TEST_F (Badge, RefreshNamesTheScaleTheChordAndColoursTheGlyph)
{
    struct Case
    {
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        const char* name;
        juce::String scaleText, chordText;
        juce::uint32 glyphColour;
    };
    const Case cases[] = {
        { 1, 3, 0, 0, "", "C# harmonic minor", "C#maj", ROOT_COLOURS[1] },
        { 0, 1, 0, 0, "", "C diatonic", "Cmaj", ROOT_COLOURS[0] },
        { 5, 1, 0, 0, "", "F diatonic", "Fmaj", 0xffee7a3c },
        { 5, 6, 0, 0, "", "F whole tone", "Fmaj", 0xff969696 }, // 5 mod 2 = 1
        { 4, 6, 0, 0, "", "E whole tone", "Emaj", 0xffc8c8c8 }, // 4 mod 2 = 0
        { 5, 4, 0, 0, "", "F octatonic", "Fmaj", 0xff858585 },  // 5 mod 3 = 2
        { 5, 5, 0, 0, "", "F hexatonic", "Fmaj", 0xff858585 },  // 5 mod 4 = 1: the second grey, 133
        { 7, 0, 0, 0, "", "G acoustic", "Gmaj", ROOT_COLOURS[7] },
        { 10, 2, 0, 0, "", "A# harmonic major", "A#maj", ROOT_COLOURS[10] },
        // The published name wins over the mask, named on the chord root.
        { 0, 1, 1, 0x0246, halfDiminishedType, "C diatonic", halfDiminishedOnDFlat, ROOT_COLOURS[0] },
        { 0, 1, 7, 0, "_7 alt.-91", "C diatonic", "G 7 alt.", ROOT_COLOURS[0] },
        // Without a name the chord table names the mask: D, F#, A, C# above D.
        { 0, 1, 2, 0x0246, "", "C diatonic", "D M7", ROOT_COLOURS[0] },
        { 0, 1, 9, 0x0312, "", "C diatonic", "A M7", ROOT_COLOURS[0] },
        { 0, 1, 2, 0x0924, "", "C diatonic", "D dim", ROOT_COLOURS[0] },
        // No three-note chords in the table; bits 12..15 name nothing.
        { 0, 1, 0, 0x0091, "", "C diatonic", "", ROOT_COLOURS[0] },
        { 0, 1, 0, 0x1000, "", "C diatonic", "", ROOT_COLOURS[0] },
        // Published values outside the ranges: an unknown class (no glyph,
        // the root's colour), roots by their pitch class.
        { 3, 9, 3, 0, "", "D# unknown", "D#maj", ROOT_COLOURS[3] },
        { 3, -1, 3, 0, "", "D# unknown", "D#maj", ROOT_COLOURS[3] },
        { 14, 1, 14, 0, "_M7-0", "D diatonic", "D M7", ROOT_COLOURS[2] },
        { -1, 6, -10, 0x0246, "", "B whole tone", "D M7", 0xff969696 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.root) + "/" + juce::String (c.scaleClass) + "/" + juce::String (c.chordRoot)
                      + "/" + juce::String (c.mask) + "/" + juce::String::fromUTF8 (c.name));
        show (c.root, c.scaleClass, c.chordRoot, c.mask, c.name);

        EXPECT_EQ (badge.scaleText, c.scaleText);
        EXPECT_EQ (badge.chordText, c.chordText);
        EXPECT_EQ (badge.scaleShape.scaleClass, c.scaleClass);
        EXPECT_EQ (badge.scaleShape.colour, juce::Colour (c.glyphColour));
        EXPECT_TRUE (badge.synced);
    }
}

// Each figure at 36 x 36: pixels well inside it in the glyph's colour,
// pixels outside it untouched; classes outside 0..6 draw nothing.
TEST (ScaleGlyph, EachClassFillsItsFigure)
{
    struct Case
    {
        int scaleClass;
        std::vector<juce::Point<int>> inside, outside;
    };
    const Case cases[] = {
        { 0, { { 0, 5 }, { 35, 29 }, { 18, 18 } }, { { 18, 4 }, { 18, 30 }, { 0, 0 } } },                          // bar (0, 5, 36, 25)
        { 1, { { 18, 2 }, { 4, 18 }, { 31, 18 }, { 18, 33 } }, { { 1, 18 }, { 34, 18 }, { 2, 2 }, { 33, 33 } } },  // hexagon
        { 2, { { 1, 30 }, { 34, 2 }, { 18, 18 } }, { { 2, 2 }, { 33, 33 } } },                                     // rising to the right
        { 3, { { 34, 30 }, { 1, 2 }, { 18, 18 } }, { { 33, 2 }, { 2, 33 } } },                                     // rising to the left
        { 4, { { 1, 18 }, { 34, 18 }, { 18, 1 }, { 18, 34 } }, { { 2, 2 }, { 33, 2 }, { 2, 33 }, { 33, 33 } } },   // twelve sides
        { 5, { { 2, 18 }, { 25, 5 }, { 25, 30 }, { 20, 18 } }, { { 28, 18 }, { 2, 10 }, { 2, 26 }, { 34, 18 } } }, // pointing left
        { 6, { { 5, 0 }, { 29, 35 }, { 18, 18 } }, { { 4, 18 }, { 30, 18 } } },                                    // bar (5, 0, 25, 36)
    };

    const juce::Colour colour (0xffee7a3c);
    ScaleShape shape;
    shape.setBounds (0, 0, 36, 36);
    shape.colour = colour;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scaleClass);
        shape.scaleClass = c.scaleClass;
        const auto image = drawInto (36, 36, black, [&] (juce::Graphics& g) { shape.paint (g); });

        for (const auto& p : c.inside)
            EXPECT_EQ (pixel (image, p.x, p.y), colour) << p.toString();
        for (const auto& p : c.outside)
            EXPECT_EQ (pixel (image, p.x, p.y), black) << p.toString();
    }

    // The bars are whole pixels: exactly their rectangles.
    for (const auto& [scaleClass, bar] : { std::pair { 0, juce::Rectangle<int> (0, 5, 36, 25) },
                                           std::pair { 6, juce::Rectangle<int> (5, 0, 25, 36) } })
    {
        shape.scaleClass = scaleClass;
        const auto image = drawInto (36, 36, black, [&] (juce::Graphics& g) { shape.paint (g); });
        EXPECT_EQ (countPixelsNotOf (image, bar, colour), 0);
        EXPECT_EQ (countPixelsNotOf (image, image.getBounds(), black), bar.getWidth() * bar.getHeight());
    }

    for (const int unknown : { 7, 9, -1 })
    {
        shape.scaleClass = unknown;
        const auto image = drawInto (36, 36, black, [&] (juce::Graphics& g) { shape.paint (g); });
        EXPECT_EQ (countPixelsNotOf (image, image.getBounds(), black), 0) << unknown;
    }
}

// The whole strip for C# harmonic minor without a chord: the black rounded
// field with its hairline, the two title lines, the glyph, the two text
// lines and the sync status, each where the layout puts it. The texts are
// compared with drawText at those rectangles.
TEST_F (Badge, PaintsTheStripAtItsCoordinates)
{
    show (1, 3);
    const Expected e ("C# harmonic minor", "C#maj", 892, 48);
    const auto layout = badge.getLayout();
    EXPECT_EQ (layout.textWidth, e.W);
    EXPECT_EQ (layout.left, e.F);
    EXPECT_EQ (layout.top, 8);
    EXPECT_EQ (badge.scaleShape.getBounds(), juce::Rectangle<int> (e.F, 6, 36, 36));

    const auto image = snapshot (badge);
    const auto reference = drawInto (892, 48, black, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.setFont (fonts().getRegular (20.0f));
        g.drawText ("Quorvane", juce::Rectangle<float> (12.0f, 8.0f, (float) (e.F - 16), 16.0f), juce::Justification::centredLeft, true);
        g.setFont (fonts().getBold (20.0f));
        g.drawText ("Plenquor", juce::Rectangle<float> (12.0f, 24.0f, (float) (e.F - 16), 16.0f), juce::Justification::centredLeft, true);

        g.setFont (fonts().getBold (11.0f));
        g.drawText ("C# harmonic minor", juce::Rectangle<float> ((float) (e.F + 44), 8.0f, (float) (e.W + 4), 16.0f),
                    juce::Justification::centredLeft, true);
        g.setColour (juce::Colour (0xccffffff));
        g.setFont (fonts().getRegular (9.0f));
        g.drawText ("C#maj", juce::Rectangle<float> ((float) (e.F + 44), 26.0f, (float) (e.W + 4), 14.0f),
                    juce::Justification::centredLeft, true);

        const int syncLeft = e.F + e.W + 48;
        g.setColour (juce::Colour (0xff2ecc71));
        g.drawText (juce::String::charToString (0x25cf) + " Synced",
                    juce::Rectangle<float> ((float) syncLeft, 0.0f, (float) (892 - syncLeft - 12), 48.0f),
                    juce::Justification::centredRight, true);
    });

    // Inside the hairline and its rounded corners, away from the glyph, the
    // picture is the texts on black.
    const juce::Rectangle<int> inner (7, 2, 878, 44);
    const juce::Rectangle<int> glyph (e.F, 6, 36, 36);
    EXPECT_TRUE (sameInside (image, reference, inner.withRight (glyph.getX())));
    EXPECT_TRUE (sameInside (image, reference, inner.withLeft (glyph.getRight())));
    EXPECT_FALSE (inkBounds (image, { 12, 8, e.F - 16, 32 }).isEmpty());                 // title lines
    EXPECT_FALSE (inkBounds (image, { e.F + 44, 8, e.W + 4, 16 }).isEmpty());            // scale line
    EXPECT_FALSE (inkBounds (image, { e.F + 44, 26, e.W + 4, 14 }).isEmpty());           // chord line
    EXPECT_LE (inkBounds (image, inner.withLeft (e.F + e.W + 48)).getRight(), 892 - 12); // sync status

    // The field, its hairline and the rounded corners.
    EXPECT_EQ (pixel (image, e.F - 2, 24), black);
    EXPECT_EQ (pixel (image, 6, 42), black);
    for (const auto& p : { juce::Point<int> (446, 0), juce::Point<int> (446, 47), juce::Point<int> (0, 24), juce::Point<int> (891, 24) })
        EXPECT_TRUE (near (pixel (image, p.x, p.y), juce::Colour (0xff1a1a1a))) << p.toString() << " " << pixel (image, p.x, p.y).toString();
    EXPECT_LT (pixel (image, 0, 0).getAlpha(), 0x80);
    EXPECT_LT (pixel (image, 891, 47).getAlpha(), 0x80);

    // The glyph: the band rising to the left in C#'s colour.
    const juce::Colour accent (ROOT_COLOURS[1]);
    EXPECT_EQ (pixel (image, e.F + 1, 6 + 2), accent);
    EXPECT_EQ (pixel (image, e.F + 34, 6 + 30), accent);
    EXPECT_EQ (pixel (image, e.F + 33, 6 + 2), black);
    EXPECT_EQ (pixel (image, e.F + 2, 6 + 33), black);
}

// The sync status at the right edge, in its text and colour.
TEST_F (Badge, SyncStatusTextAndColour)
{
    struct Case
    {
        bool sync;
        juce::String text;
        juce::uint32 colour;
    };
    const Case cases[] = {
        { true, juce::String::charToString (0x25cf) + " Synced", 0xff2ecc71 },
        { false, "Not connected", 0x80ffffff },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        setSync (c.sync);
        badge.refresh();
        EXPECT_EQ (badge.synced, c.sync);

        const auto layout = badge.getLayout();
        const int syncLeft = layout.left + layout.textWidth + 48;
        const auto image = snapshot (badge);
        const auto reference = drawInto (892, 48, black, [&] (juce::Graphics& g) {
            g.setColour (juce::Colour (c.colour));
            g.setFont (fonts().getRegular (9.0f));
            g.drawText (c.text, juce::Rectangle<float> ((float) syncLeft, 0.0f, (float) (892 - syncLeft - 12), 48.0f),
                        juce::Justification::centredRight, true);
        });

        const juce::Rectangle<int> area (syncLeft, 2, 892 - syncLeft - 7, 44);
        EXPECT_TRUE (sameInside (image, reference, area));

        // The brightest pixel of the status is the colour itself (the dot's
        // inside), or for the dimmed text no brighter than it.
        juce::Colour brightest = black;
        const auto ink = inkBounds (image, area);
        ASSERT_FALSE (ink.isEmpty());
        EXPECT_GE (ink.getRight(), 892 - 14);

        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            for (int x = ink.getX(); x < ink.getRight(); ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > brightest.getPerceivedBrightness())
                    brightest = image.getPixelAt (x, y);

        if (c.sync)
            EXPECT_EQ (brightest, juce::Colour (c.colour));
        else
            EXPECT_TRUE (brightest.getRed() == brightest.getGreen() && brightest.getGreen() == brightest.getBlue()
                         && brightest.getRed() <= 0x80 && brightest.getRed() >= 0x60)
                << brightest.toString();
    }
}

// A longer chord text widens the text column; the group of glyph and texts
// stays centred, so glyph and texts move left and the title column narrows.
// In a narrow badge the title gives way and ends in dots before the glyph.
TEST_F (Badge, ALongerChordTextMovesTheCentredGroupLeft)
{
    struct Case
    {
        int width;
        std::uint16_t mask;
        const char* name;
        const char* chordText;
    };
    const Case cases[] = {
        { 892, 0, "", "Cmaj" },
        { 892, 0x0891, "_maj13 add9 add11 sus4 (no 3)-7", "C maj13 add9 add11 sus4 (no 3)" },
        { 300, 0x0891, "_maj13 add9 add11 sus4 (no 3)-7", "C maj13 add9 add11 sus4 (no 3)" },
    };

    int previousLeft = 0, previousWidth = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " " + c.chordText);
        badge.setSize (c.width, 48);
        show (0, 4, 0, c.mask, c.name);
        ASSERT_EQ (badge.chordText, c.chordText);

        const Expected e ("C octatonic", c.chordText, c.width, 48);
        const auto layout = badge.getLayout();
        EXPECT_EQ (layout.textWidth, e.W);
        EXPECT_EQ (layout.left, e.F);
        EXPECT_EQ (badge.scaleShape.getX(), e.F);
        EXPECT_LE (std::abs (2 * e.F + e.W + 48 - c.width), 1) << "centred";

        if (c.width == 892 && previousWidth != 0)
        {
            EXPECT_GT (e.W, previousWidth);
            EXPECT_LT (e.F, previousLeft);
            EXPECT_LE (std::abs ((previousLeft - e.F) - (e.W - previousWidth) / 2), 1);
        }

        previousLeft = e.F;
        previousWidth = e.W;

        const auto image = snapshot (badge);
        const auto chordInk = inkBounds (image, juce::Rectangle<int> (e.F + 36, 26, e.W + 12, 14));
        EXPECT_GE (chordInk.getX(), e.F + 44);
        EXPECT_LE (chordInk.getRight(), e.F + 48 + e.W);
        EXPECT_GE (chordInk.getRight(), e.F + 40 + e.chordWidth);

        // The title lines end before the title column's right edge, F - 4.
        const auto titleInk = inkBounds (image, { 7, 2, e.F - 7, 44 });
        EXPECT_FALSE (titleInk.isEmpty());
        EXPECT_LE (titleInk.getRight(), e.F - 4 + 1);
    }
}

// A chord text with flats draws them in the symbol face: no Inter
// missing-glyph boxes, and the column is as wide as what is drawn.
TEST_F (Badge, FlatsAndSharpsOfTheChordTextAreDrawnInTheSymbolFace)
{
    show (1, 1, 1, 0, halfDiminishedType);
    ASSERT_EQ (badge.chordText, halfDiminishedOnDFlat);

    const auto layout = badge.getLayout();
    const auto image = snapshot (badge);
    const juce::Rectangle<float> line ((float) (layout.left + 44), 26.0f, (float) (layout.textWidth + 4), 14.0f);
    const auto runByRun = drawInto (892, 48, black, [&] (juce::Graphics& g) {
        const auto inter = fonts().getRegular (9.0f), symbols = fonts().getSymbols (9.0f);
        const float baseline = 26.0f + (14.0f - inter.getHeight()) / 2.0f + inter.getAscent();
        float x = line.getX();
        g.setColour (juce::Colour (0xccffffff));

        const std::vector<std::pair<juce::String, juce::Font>> runs {
            { "D", inter },
            { flat, symbols },
            { " m7", inter },
            { flat, symbols },
            { "5", inter }
        };

        for (const auto& [run, font] : runs)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, run, x, baseline);
            glyphs.draw (g);
            x += font.getStringWidthFloat (run);
        }
    });

    EXPECT_TRUE (sameInside (image, runByRun, line.getSmallestIntegerContainer().expanded (2, 0)));
}

//==============================================================================
// The badge of an open editor, fed through the companion's record and the
// processor's notifications.
class BadgeInEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = openEditor (companion.processor());
        ASSERT_NE (editor, nullptr);
        editor->loadingOverlay->hide();
    }

    void TearDown() override
    {
        editor.reset();
        dispatchPendingMessages();
    }

    static void TearDownTestSuite() { pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100); }

    ProcessorWithCompanion companion;
    std::unique_ptr<KOVRAAudioProcessorEditor> editor;
};

TEST_F (BadgeInEditor, ShowsWhatTheCompanionPublishesAfterEachNotification)
{
    struct Step
    {
        const char* what;
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        const char* name;
        juce::String scaleText, chordText;
        int glyphClass;
        juce::uint32 glyphColour; // 0: nothing drawn
        bool byTimer = false;     // no notification: the editor's timer shows it
    };
    const Step steps[] = {
        { "a new scale", 5, 6, 5, 0, "", "F whole tone", "Fmaj", 6, 0xff969696 },
        { "a chord from its mask", 5, 6, 2, 0x0246, "", "F whole tone", "D M7", 6, 0xff969696 },
        // Only the name and chord root differ: no notification, the editor's
        // timer shows the new name.
        { "a name without a new mask", 5, 6, 1, 0x0246, halfDiminishedType, "F whole tone", halfDiminishedOnDFlat, 6, 0xff969696, true },
        { "a root without a new mask or name", 5, 6, 2, 0x0246, halfDiminishedType, "F whole tone", halfDiminishedOnD, 6, 0xff969696, true },
        { "scale and chord at once", 1, 3, 1, 0x0891, halfDiminishedType, "C# harmonic minor", halfDiminishedOnDFlat, 3, ROOT_COLOURS[1] },
        { "a class the editor does not know", 3, 9, 3, 0, "", "D# unknown", "D#maj", 9, 0 },
        { "a root outside 0..11", 14, 9, 3, 0, "", "D unknown", "Dmaj", 9, 0 },
        { "back to a known class", 14, 0, 3, 0, "", "D acoustic", "Dmaj", 0, ROOT_COLOURS[2] },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        companion.publish (step.root, step.scaleClass, step.chordRoot, step.mask, step.name);
        companion.processBlock();
        KovraTest::deliverNotifications (companion.processor());

        auto& badge = *editor->scaleBadge;

        if (step.byTimer)
        {
            EXPECT_TRUE (pumpUntil ([&] { return badge.chordText == step.chordText; })) << badge.chordText;
        }

        EXPECT_EQ (badge.scaleText, step.scaleText);
        EXPECT_EQ (badge.chordText, step.chordText);
        EXPECT_EQ (badge.scaleShape.scaleClass, step.glyphClass);

        // The glyph's middle lies inside every figure.
        const auto image = snapshot (*editor);
        const auto glyph = editor->getLocalArea (&badge.scaleShape, badge.scaleShape.getLocalBounds());
        EXPECT_EQ (glyph.getWidth(), 36);
        EXPECT_EQ (glyph.getHeight(), 36);
        const auto middle = pixel (image, glyph.getCentreX(), glyph.getCentreY());

        if (step.glyphColour != 0)
            EXPECT_EQ (middle, juce::Colour (step.glyphColour));
        else
            EXPECT_EQ (countPixelsNotOf (image, glyph, black), 0);

        // The scale line is drawn beside the glyph, the group centred in the badge.
        EXPECT_FALSE (inkBounds (image, { glyph.getRight() + 8, glyph.getY() + 2, 60, 16 }).isEmpty());
        const auto layout = badge.getLayout();
        EXPECT_EQ (glyph.getX(), 4 + layout.left);
    }
}

// Sync switched off (as a host or the settings do) stops the notifications;
// the editor's timer shows the new state all the same.
TEST_F (BadgeInEditor, FollowsTheSyncSwitchWithoutANotification)
{
    auto* sync = companion.processor().parameters.getParameter ("syncToCorvisle");
    ASSERT_TRUE (editor->scaleBadge->synced);

    for (const bool on : { false, true })
    {
        sync->setValueNotifyingHost (on ? 1.0f : 0.0f);
        EXPECT_TRUE (pumpUntil ([&] { return editor->scaleBadge->synced == on; })) << on;
    }
}

// Refreshes on the message thread while the audio thread copies records:
// every text the badge shows is one that some mix of the two records gives
// (the fields are read one after another), and nothing waits on the audio
// thread. The ThreadSanitizer stage runs this.
TEST (ConcurrentScaleBadge, RefreshesWhileTheAudioThreadCopiesRecords)
{
    ProcessorWithCompanion companion;
    ScaleBadge badge (companion.processor());
    badge.setBounds (0, 0, 892, 48);
    companion.publish (1, 3, 1, 0x0246, halfDiminishedType);
    companion.processBlock();

    std::atomic<bool> stop { false };
    std::thread audioThread ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            if (i % 2 == 0)
                companion.publish (1, 3, 1, 0x0246, halfDiminishedType);
            else
                companion.publish (5, 6, 1, 0x0246, "_7 alt.-91");

            companion.processBlock();
            std::this_thread::yield();
        }
    });

    const juce::StringArray scaleTexts { "C# harmonic minor", "C# whole tone", "F harmonic minor", "F whole tone" };
    const juce::StringArray chordTexts { halfDiminishedOnDFlat, "D" + flat + " 7 alt." };

    for (int i = 0; i < 2000; ++i)
    {
        badge.refresh();
        ASSERT_TRUE (scaleTexts.contains (badge.scaleText)) << badge.scaleText;
        ASSERT_TRUE (chordTexts.contains (badge.chordText)) << badge.chordText;

        if (i % 100 == 0)
            snapshot (badge);
    }

    stop.store (true);
    audioThread.join();
    dispatchPendingMessages();
}
