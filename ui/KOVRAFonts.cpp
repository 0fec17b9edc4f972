#include "ui/KOVRAFonts.h"

#include "BinaryData.h"

#include <juce_events/juce_events.h>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace KOVRAFonts
{
namespace
{
// Whether FreeType reads the bytes as a font. JUCE 7 crashes on bytes
// that FreeType refuses (it selects a character map of the face it failed
// to make), so they never reach it.
bool isReadableFont (const void* data, size_t size)
{
    FT_Library library = nullptr;

    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    const bool readable = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0
                          && face != nullptr && face->num_glyphs > 0;

    if (face != nullptr)
        FT_Done_Face (face);

    FT_Done_FreeType (library);
    return readable;
}

// A typeface made from font bytes, or null when they are not a font: a
// typeface object whose face failed to load would have no family name and
// draw nothing.
juce::Typeface::Ptr createFromBytes (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || ! isReadableFont (data, size))
        return nullptr;

    try
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);

        if (typeface != nullptr && typeface->getName().isNotEmpty())
            return typeface;
    }
    catch (...)
    {
    }

    return nullptr;
}

// The typeface that a plain font on the platform's default sans-serif
// name resolves to on this system, asked of the platform itself so that
// a default face installed by the editor does not answer.
juce::Typeface::Ptr platformDefaultSansSerif()
{
    juce::Font font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain);
    return juce::Font::getDefaultTypefaceForFont (font);
}

// Holds the process's loader until JUCE shuts down, so that its typefaces
// and their glyph caches go before JUCE's own singletons and leak checks.
class LoaderHolder : private juce::DeletedAtShutdown
{
public:
    LoaderHolder()
        : loader (BinaryData::InterRegular_otf, (size_t) BinaryData::InterRegular_otfSize,
                  BinaryData::InterBold_otf, (size_t) BinaryData::InterBold_otfSize,
                  BinaryData::Symbola_hint_ttf, (size_t) BinaryData::Symbola_hint_ttfSize)
    {
    }

    ~LoaderHolder() override { clearSingletonInstance(); }

    FontLoader loader;

    JUCE_DECLARE_SINGLETON (LoaderHolder, false)
};

JUCE_IMPLEMENT_SINGLETON (LoaderHolder)
}

FontLoader& FontLoader::getInstance()
{
    return LoaderHolder::getInstance()->loader;
}

FontLoader::FontLoader (const void* regularData, size_t regularSize,
                        const void* boldData, size_t boldSize,
                        const void* symbolData, size_t symbolSize)
{
    regularTypeface = createFromBytes (regularData, regularSize);
    boldTypeface = createFromBytes (boldData, boldSize);
    fontsLoaded = regularTypeface != nullptr && boldTypeface != nullptr;

    if (! fontsLoaded)
    {
        regularTypeface = platformDefaultSansSerif();
        boldTypeface = regularTypeface;
    }

    if (regularTypeface == nullptr)
        regularTypeface = platformDefaultSansSerif();

    if (boldTypeface == nullptr)
        boldTypeface = regularTypeface;

    symbolTypeface = createFromBytes (symbolData, symbolSize);

    if (symbolTypeface == nullptr)
        symbolTypeface = regularTypeface;
}

FontLoader::~FontLoader()
{
    symbolTypeface = nullptr;
    boldTypeface = nullptr;
    regularTypeface = nullptr;
}

juce::Font FontLoader::makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    juce::Font font (typeface);
    font.setHeight (height);
    font.setExtraKerningFactor (-0.005f);
    return font;
}

juce::Font FontLoader::getRegular (float height) const { return makeFont (regularTypeface, height); }
juce::Font FontLoader::getBold (float height) const { return makeFont (boldTypeface, height); }
juce::Font FontLoader::getSymbols (float height) const { return makeFont (symbolTypeface, height); }
}
