#pragma once

// The editor's typefaces: Inter Regular and Inter Bold for all text, and
// Symbola for the symbols and emoji that Inter lacks (▸ ▾ ♭ ♯ 🎲 🔂 🔁 ...),
// all three embedded in the plug-in. JUCE 7 on Linux draws a string with the
// glyphs of one typeface only, so a text that needs a symbol of Symbola draws
// that run with getSymbols().
//
// Fonts built here carry their typeface object directly. Never change their
// style afterwards (setBold, boldened, withStyle): JUCE then drops the
// typeface and looks the face up by name among the system fonts. Use getBold.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace KOVRAFonts
{
class FontLoader
{
public:
    // The loader of the process, built on first use (any thread). It is
    // released at JUCE's shutdown and built again if JUCE starts again
    // (a host that unloads and reloads the plug-in).
    static FontLoader& getInstance();

    // Builds the typefaces from font files in memory. A face that cannot
    // be made from its bytes makes both faces the platform's default
    // sans-serif typeface; Symbola falls back to the regular face.
    FontLoader (const void* regularData, size_t regularSize,
                const void* boldData, size_t boldSize,
                const void* symbolData, size_t symbolSize);
    ~FontLoader();

    // Plain fonts on the embedded faces at `height`, with an extra kerning
    // factor of -0.005. Built on each call; the typefaces are shared.
    juce::Font getRegular (float height) const;
    juce::Font getBold (float height) const;
    juce::Font getSymbols (float height) const;

    juce::Typeface::Ptr getRegularTypeface() const noexcept { return regularTypeface; }
    juce::Typeface::Ptr getBoldTypeface() const noexcept { return boldTypeface; }
    juce::Typeface::Ptr getSymbolTypeface() const noexcept { return symbolTypeface; }

    // True when both Inter faces came from the embedded files.
    bool areFontsLoaded() const noexcept { return fontsLoaded; }

private:
    static juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;
    bool fontsLoaded = false;
    juce::Typeface::Ptr symbolTypeface;

    JUCE_DECLARE_NON_COPYABLE (FontLoader)
};
}
