// The embedded typefaces: what the loader hands out, that text drawn with it
// is the embedded face's and not a system face, that JUCE's own widget texts
// resolve to it too, and the fallback when a face cannot be read.

#include "EditorTestSupport.h"

#include "BinaryData.h"
#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
const KOVRAFonts::FontLoader& fonts() { return KOVRAFonts::FontLoader::getInstance(); }

juce::Image textImage (const juce::Font& font, const juce::String& text)
{
    return drawInto (400, 60, juce::Colours::black, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, 0, 0, 400, 60, juce::Justification::centredLeft, false);
    });
}

// The same bytes as the loader's, made into a typeface by the test itself.
juce::Font rawEmbeddedFont (const void* data, int size, float height)
{
    juce::Font font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
    font.setHeight (height);
    font.setExtraKerningFactor (-0.005f);
    return font;
}

juce::Typeface::Ptr platformSansSerif()
{
    return juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain));
}
}

TEST (Fonts, LoaderGivesTheEmbeddedInterAndSymbolaFaces)
{
    EXPECT_TRUE (fonts().areFontsLoaded());

    struct Case
    {
        juce::Font font;
        juce::Typeface::Ptr face;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        { fonts().getRegular (11.0f), fonts().getRegularTypeface(), "Inter", "Regular" },
        { fonts().getBold (14.0f), fonts().getBoldTypeface(), "Inter", "Bold" },
        { fonts().getSymbols (12.0f), fonts().getSymbolTypeface(), "Symbola", "Regular" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.style);
        EXPECT_EQ (c.font.getTypefacePtr(), c.face) << "the font carries the loader's own typeface object";
        EXPECT_EQ (c.face->getName(), c.family);
        EXPECT_EQ (c.face->getStyle(), c.style);
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), -0.005f);
    }

    EXPECT_FLOAT_EQ (fonts().getRegular (11.0f).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (fonts().getBold (14.0f).getHeight(), 14.0f);
}

// Pixels of a text drawn with the loader's font equal those drawn with a face
// made from the embedded bytes directly, and differ from the system's default
// face, which a font that lost its typeface silently falls back to.
TEST (Fonts, TextDrawnWithTheLoaderIsTheEmbeddedFace)
{
    struct Case
    {
        const char* what;
        juce::Font loaderFont;
        const void* data;
        int size;
        juce::String text;
    };
    const Case cases[] = {
        { "regular", fonts().getRegular (24.0f), BinaryData::InterRegular_otf, BinaryData::InterRegular_otfSize, "Quorvane 0123 Rg" },
        { "bold", fonts().getBold (24.0f), BinaryData::InterBold_otf, BinaryData::InterBold_otfSize, "Plenquor 4567 Bd" },
        { "symbols", fonts().getSymbols (24.0f), BinaryData::Symbola_hint_ttf, BinaryData::Symbola_hint_ttfSize,
          juce::String::fromUTF8 ("\xf0\x9f\x8e\xb2 \xe2\x99\xad \xe2\x96\xb8") }, // die, flat, small triangle
    };

    juce::Font platformFont (platformSansSerif());
    platformFont.setHeight (24.0f);
    platformFont.setExtraKerningFactor (-0.005f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto drawn = textImage (c.loaderFont, c.text);
        EXPECT_TRUE (samePixels (drawn, textImage (rawEmbeddedFont (c.data, c.size, 24.0f), c.text)));
        EXPECT_FALSE (samePixels (drawn, textImage (platformFont, c.text))) << "the platform's face draws differently";
        EXPECT_GT (countPixelsNotOf (drawn, drawn.getBounds(), juce::Colours::black), 50) << "something is drawn";
    }
}

// JUCE's own widgets draw in fonts of their own, by the default sans-serif
// name; once a look and feel of the editor exists they resolve to Inter.
TEST (Fonts, DefaultFontsResolveToTheEmbeddedRegularFace)
{
    KOVRALookAndFeel lookAndFeel;

    for (const auto style : { juce::Font::plain, juce::Font::bold })
    {
        const juce::Font widgetFont (14.0f, style);
        EXPECT_EQ (widgetFont.getTypefacePtr()->getName(), "Inter") << style;
    }

    EXPECT_EQ (lookAndFeel.getTypefaceForFont (juce::Font (14.0f)), fonts().getRegularTypeface());

    juce::TextEditor editor;
    editor.setText ("text", false);
    EXPECT_EQ (editor.getFont().getTypefacePtr()->getName(), "Inter");
}

TEST (Fonts, UnreadableFacesFallBackToThePlatformSansSerifForBoth)
{
    const char garbage[] = "not a font at all, just some bytes that FreeType refuses";
    const auto* regular = BinaryData::InterRegular_otf;
    const auto* bold = BinaryData::InterBold_otf;
    const auto regularSize = (size_t) BinaryData::InterRegular_otfSize;
    const auto boldSize = (size_t) BinaryData::InterBold_otfSize;

    struct Case
    {
        const char* what;
        const void* regular;
        size_t regularSize;
        const void* bold;
        size_t boldSize;
    };
    const Case cases[] = {
        { "both unreadable", garbage, sizeof (garbage), garbage, sizeof (garbage) },
        { "bold unreadable", regular, regularSize, garbage, sizeof (garbage) },
        { "regular unreadable", garbage, sizeof (garbage), bold, boldSize },
        { "both missing", nullptr, 0, nullptr, 0 },
    };

    const auto platform = platformSansSerif();
    ASSERT_NE (platform, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const KOVRAFonts::FontLoader loader (c.regular, c.regularSize, c.bold, c.boldSize, garbage, sizeof (garbage));

        EXPECT_FALSE (loader.areFontsLoaded());
        EXPECT_EQ (loader.getRegularTypeface(), loader.getBoldTypeface()) << "one face for both";
        EXPECT_EQ (loader.getRegular (11.0f).getTypefacePtr(), loader.getBold (11.0f).getTypefacePtr());
        EXPECT_EQ (loader.getRegularTypeface()->getName(), platform->getName());
        EXPECT_EQ (loader.getRegularTypeface()->getStyle(), platform->getStyle());
        EXPECT_EQ (loader.getSymbolTypeface(), loader.getRegularTypeface()) << "no Symbola: the regular face";

        const auto drawn = textImage (loader.getBold (20.0f), "Fallback");
        EXPECT_GT (countPixelsNotOf (drawn, drawn.getBounds(), juce::Colours::black), 50) << "the fallback draws";
    }

    const KOVRAFonts::FontLoader good (regular, regularSize, bold, boldSize, garbage, sizeof (garbage));
    EXPECT_TRUE (good.areFontsLoaded());
    EXPECT_EQ (good.getBoldTypeface()->getStyle(), "Bold");
}
