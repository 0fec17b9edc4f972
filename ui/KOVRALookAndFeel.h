#pragma once

// The flat dark look of the whole editor: a colour table over JUCE's dark
// V4 scheme, and drawing of buttons, toggles, menus, combo boxes, text
// editors, sliders, scrollbars, alert boxes and tabs. Several parts are drawn
// in the accent colour, the ROOT_COLOURS entry of `accentRoot`, which the
// editor keeps at the current root (it repaints what it changed; this class
// never repaints). All text uses the embedded fonts of KOVRAFonts.

#include <juce_gui_basics/juce_gui_basics.h>

namespace KOVRAPalette
{
// The literal colours the panels paint with.
constexpr juce::uint32 background = 0xff0a0a0f; // window and panel background
constexpr juce::uint32 surface = 0xff1a1a24;    // popup and list backgrounds, text editors, slider bars, alert box, tab colour
constexpr juce::uint32 widget = 0xff323232;     // buttons, combo boxes, menus, unselected tabs, slider background and track
constexpr juce::uint32 pressed = 0xff222222;    // pressed widget, selected list row
constexpr juce::uint32 hoveredButton = 0xff444444;
constexpr juce::uint32 hoveredTab = 0xff464646;    // hovered or pressed tab
constexpr juce::uint32 hairline = 0x1affffff;      // outlines, frames, separators
constexpr juce::uint32 editorOutline = 0x33ffffff; // text-editor and slider-text-box outline
constexpr juce::uint32 dimmedText = 0x80ffffff;    // dimmed text and disabled ticks
constexpr juce::uint32 text = 0xffffffff;
constexpr juce::uint32 purple = 0xff6d5fbf;        // scrollbar thumb, current folder in the folder popup
constexpr juce::uint32 menuHighlight = 0x806496ff; // menu highlight and focused outline in the colour table
constexpr juce::uint32 libraryLoop = 0xffaa66ff;
constexpr juce::uint32 libraryPhrase = 0xff66cc66;
constexpr juce::uint32 libraryOneshot = 0xffccaa44;
}

class KOVRALookAndFeel : public juce::LookAndFeel_V4
{
public:
    KOVRALookAndFeel();
    ~KOVRALookAndFeel() override;

    // ROOT_COLOURS of accentRoot, taken modulo 12.
    juce::Colour getAccentColour() const;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           const juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabButtonText (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;

    // The value text that drawLinearSlider shows for `slider`: a percentage
    // of its range without a suffix, three decimals and the suffix for a
    // suffix holding "ms", else the slider's own text.
    static juce::String getLinearSliderValueText (juce::Slider& slider);

    int accentRoot = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KOVRALookAndFeel)
};
