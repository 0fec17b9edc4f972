/*
 * Gives the editor's widgets their look. The constructor fills the colour table and points both
 * this look and feel and JUCE's default one at the embedded regular typeface. The overrides draw
 * scroll bars, buttons, toggles, text editors, alerts, popup menus, combo boxes, sliders and tabs
 * as flat fills from KOVRAPalette. The accent used for focus outlines, ticks, slider fill,
 * highlighted menu items and the front tab comes from ScaleUtils::rootColour of accentRoot, so
 * changing accentRoot recolours all of them on their next repaint. Text fonts come from the shared
 * FontLoader through regular and bold, never by restyling a font.
 */
#include "ui/KOVRALookAndFeel.h"

#include "ui/KOVRAFonts.h"
#include "ui/ScaleUtils.h"

namespace
{
// Builds a new font on the loader's typeface at each call; the loader itself is built on first
// use.
juce::Font regular (float height) { return KOVRAFonts::FontLoader::getInstance().getRegular (height); }
juce::Font bold (float height) { return KOVRAFonts::FontLoader::getInstance().getBold (height); }

juce::Colour colour (juce::uint32 argb) { return juce::Colour (argb); }

// A tab's text: black on the front tab, white on the others.
void drawTabText (juce::TabBarButton& button, juce::Graphics& g)
{
    g.setColour (button.isFrontTab() ? juce::Colours::black : juce::Colours::white);
    g.setFont (regular (11.0f));
    // A single line, which drawFittedText squeezes or shortens to fit the tab.
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}
}

KOVRALookAndFeel::KOVRALookAndFeel()
{
    using namespace juce;

    // Colour ids with their ARGB values, applied by the loop below. A widget that sets its own
    // colour, as the folder popup does, overrides them.
    const std::pair<int, juce::uint32> colourTable[] = {
        { ResizableWindow::backgroundColourId, 0xff0a0a0f },
        { TextButton::buttonColourId, 0xff323232 },
        { TextButton::textColourOnId, 0xffffffff },
        { TextButton::textColourOffId, 0xffffffff },
        { ComboBox::backgroundColourId, 0xff323232 },
        { ComboBox::textColourId, 0xffffffff },
        { ComboBox::outlineColourId, 0x00000000 },
        { ComboBox::arrowColourId, 0xffffffff },
        { PopupMenu::backgroundColourId, 0xff323232 },
        { PopupMenu::textColourId, 0xffffffff },
        { PopupMenu::highlightedBackgroundColourId, 0x806496ff },
        { PopupMenu::highlightedTextColourId, 0xffffffff },
        { TextEditor::backgroundColourId, 0xff1a1a24 },
        { TextEditor::textColourId, 0xffffffff },
        { TextEditor::outlineColourId, 0x33ffffff },
        { TextEditor::focusedOutlineColourId, 0x806496ff },
        { Label::textColourId, 0xffffffff },
        { ScrollBar::thumbColourId, 0xff6d5fbf },
        { ScrollBar::trackColourId, 0x00000000 },
        { TabbedComponent::backgroundColourId, 0xff0a0a0f },
        { TabbedComponent::outlineColourId, 0x00000000 },
        { TabbedButtonBar::tabTextColourId, 0xffffffff },
        { TabbedButtonBar::frontTextColourId, 0xff000000 },
        { Slider::backgroundColourId, 0xff323232 },
        { Slider::trackColourId, 0xff323232 },
        { Slider::thumbColourId, 0xffffffff },
        { ToggleButton::textColourId, 0xffffffff },
        { ToggleButton::tickColourId, 0xffffffff },
        { ToggleButton::tickDisabledColourId, 0x80ffffff },
    };

    for (const auto& [id, argb] : colourTable)
        setColour (id, Colour (argb));

    // Text that JUCE's own widgets draw in a font of their own (a text
    // editor's, an alert's message, a tooltip) resolves the default
    // sans-serif face through the default look and feel. Both answer with
    // the embedded regular face, so no text falls back to a system face.
    const auto regularFace = KOVRAFonts::FontLoader::getInstance().getRegularTypeface();
    // The default look and feel is shared by the whole process, so this also reaches windows that
    // use no look and feel of their own, such as the folder popup's desktop window. If the
    // embedded face failed to load, both get the platform fallback FontLoader chose.
    setDefaultSansSerifTypeface (regularFace);
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (regularFace);
}

KOVRALookAndFeel::~KOVRALookAndFeel() = default;

juce::Colour KOVRALookAndFeel::getAccentColour() const
{
    return ScaleUtils::rootColour (accentRoot);
}

//==============================================================================
void KOVRALookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                      bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    // The track stays transparent; only the thumb shows.
    g.setColour (juce::Colours::transparentBlack);
    g.fillRect (x, y, width, height);

    // The thumb is inset by 1 pixel on each side across the bar, so the 6-pixel bar gets a 4-pixel
    // thumb that is thumbSize long.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<float> ((float) x + 1.0f, (float) thumbStartPosition, (float) width - 2.0f, (float) thumbSize)
                           : juce::Rectangle<float> ((float) thumbStartPosition, (float) y + 1.0f, (float) thumbSize, (float) height - 2.0f);
    g.setColour (colour (KOVRAPalette::purple));
    // The radius exceeds half the thumb's width, so the ends come out fully rounded.
    g.fillRoundedRectangle (thumb, 10.0f);
}

// Also the width the thumb inset above is measured from.
int KOVRALookAndFeel::getDefaultScrollbarWidth() { return 6; }

//==============================================================================
void KOVRALookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto fill = backgroundColour;

    // Pressed takes precedence over hovered, and hovered over disabled. A disabled button keeps
    // its own colour at half alpha; an idle, enabled one keeps its given colour.
    if (shouldDrawButtonAsDown)
        fill = colour (KOVRAPalette::pressed);
    else if (shouldDrawButtonAsHighlighted)
        fill = colour (KOVRAPalette::hoveredButton);
    else if (! button.isEnabled())
        fill = fill.withAlpha ((juce::uint8) 0x80);

    g.setColour (fill);
    // Square corners, with no outline.
    g.fillRect (button.getLocalBounds());
}

juce::Font KOVRALookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Buttons taller than 24 pixels get 13-pixel text and all others 10, so a button exactly 24
    // high gets 10.
    return regular (buttonHeight > 24 ? 13.0f : 10.0f);
}

void KOVRALookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));

    // The toggle state picks the on or off colour, and the table sets both to white.
    auto textColour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                                 : juce::TextButton::textColourOffId);
    if (! button.isEnabled())
        textColour = textColour.withAlpha ((juce::uint8) 0x80);

    g.setColour (textColour);
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void KOVRALookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // For example, in a 24-high button the box spans y 3.75 to 20.25 and x 4 to 20.5, and the text
    // starts at x 26.
    const float boxSize = 16.5f;
    drawTickBox (g, button, 4.0f, ((float) button.getHeight() - boxSize) / 2.0f, boxSize, boxSize,
                 button.getToggleState(), button.isEnabled(), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (regular (11.0f));
    // jmax keeps the text width from going negative on buttons narrower than 26.
    g.drawText (button.getButtonText(), juce::Rectangle<int> (26, 0, juce::jmax (0, button.getWidth() - 26), button.getHeight()),
                juce::Justification::centredLeft, true);
}

void KOVRALookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                    bool ticked, bool isEnabled, bool, bool)
{
    const juce::Rectangle<float> box (x, y, w, h);
    const auto disabled = colour (KOVRAPalette::dimmedText);

    // The 2-pixel outline is white when enabled and dimmed when disabled.
    g.setColour (isEnabled ? juce::Colours::white : disabled);
    g.drawRect (box, 2.0f);

    if (ticked)
    {
        // The mark takes the accent colour, or the dimmed colour on a disabled box.
        g.setColour (isEnabled ? getAccentColour() : disabled);
        g.setFont (bold (14.0f));
        // The mark is drawn as bold text centred in the box, not as a path.
        g.drawText (juce::String::fromUTF8 ("\xc3\x97"), box, juce::Justification::centred, false);
    }
}

//==============================================================================
void KOVRALookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                     juce::TextLayout& textLayout)
{
    // Draws only a flat panel, a 1-pixel outline and the layout JUCE prepared; no icon is painted
    // here.
    g.setColour (colour (KOVRAPalette::surface));
    g.fillRect (alert.getLocalBounds());
    g.setColour (colour (KOVRAPalette::hairline));
    g.drawRect (alert.getLocalBounds(), 1);
    textLayout.draw (g, textArea.toFloat());
}

void KOVRALookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Reads the editor's own colour, so per-editor colours such as the search box's apply.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

void KOVRALookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Focus on the editor or any of its children turns the 2-pixel outline to the accent colour.
    g.setColour (editor.hasKeyboardFocus (true) ? getAccentColour()
                                                : editor.findColour (juce::TextEditor::outlineColourId));
    g.drawRect (0, 0, width, height, 2);
}

//==============================================================================
void KOVRALookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (colour (KOVRAPalette::widget));
}

void KOVRALookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                          bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                          bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable*, const juce::Colour* textColour)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth();
    // Clamped so a negative height is treated as 0.
    const int h = juce::jmax (0, area.getHeight());

    if (isSeparator)
    {
        // For example, a separator 100 wide and 9 high becomes a 90-wide strip, and removing (9 -
        // 1) / 2 = 4 rows puts its 1-pixel line at y + 4.
        auto line = juce::Rectangle<int> (x, y, w, h).reduced (5, 0);
        line.removeFromTop (juce::jlimit (0, h, (h - 1) / 2));
        g.setColour (colour (KOVRAPalette::hairline));
        // jmin draws nothing when the item has no height.
        g.fillRect (line.removeFromTop (juce::jmin (1, line.getHeight())));
        return;
    }

    // Inactive items are never highlighted.
    if (isHighlighted && isActive)
    {
        g.setColour (getAccentColour().withAlpha ((juce::uint8) 0x4c));
        g.fillRect (x, y, w, h);
    }

    // The item's own text colour wins; otherwise white, or dimmed for inactive items.
    const auto itemColour = textColour != nullptr ? *textColour
                                                  : (isActive ? juce::Colours::white : colour (0x4cffffff));
    g.setFont (getPopupMenuFont());
    g.setColour (itemColour);

    // Leaves 16 pixels on each side for the tick and the submenu arrow; a shortcut right-aligns
    // within the same area.
    const juce::Rectangle<int> textArea (x + 16, y, juce::jmax (0, w - 32), h);
    g.drawText (text, textArea, juce::Justification::centredLeft, true);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (itemColour.withAlpha ((juce::uint8) 0x80));
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }

    // The side of a square at the item's end, used for the tick and the arrow.
    const int side = juce::jmin (w, h);

    if (isTicked)
    {
        g.setColour (getAccentColour());
        g.setFont (regular (10.0f));
        // For example, in a 24-high item the tick is centred in a 12 by 12 box at x + 6, y + 6.
        g.drawText (juce::String::fromUTF8 ("\xe2\x9c\x93"),
                    juce::Rectangle<int> (x + 6, y + 6, juce::jmax (0, side - 12), juce::jmax (0, h - 12)),
                    juce::Justification::centred, false);
    }

    if (hasSubMenu)
    {
        // For example, in an item 200 wide and 24 high the arrow starts at x + 184 and is an 8 by
        // 8 triangle pointing right.
        const float s = (float) (x + w - side + 8);
        const float t = (float) (y + 8);
        const float arrowWidth = (float) juce::jmax (0, side - 16);
        const float arrowHeight = (float) juce::jmax (0, h - 16);

        juce::Path arrow;
        arrow.addTriangle (s, t, s, t + arrowHeight, s + arrowWidth, t + arrowHeight / 2.0f);
        g.setColour (itemColour);
        g.fillPath (arrow);
    }
}

juce::Font KOVRALookAndFeel::getPopupMenuFont() { return regular (11.0f); }

//==============================================================================
void KOVRALookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                     int, int, int, int, juce::ComboBox& box)
{
    // The fill switches to the pressed colour while the box is held down.
    g.setColour (colour (isButtonDown ? KOVRAPalette::pressed : KOVRAPalette::widget));
    g.fillRect (0, 0, width, height);

    // The accent outline appears while the box or its text label has focus.
    if (box.hasKeyboardFocus (true))
    {
        g.setColour (getAccentColour());
        g.drawRect (0, 0, width, height, 2);
    }

    // For example, in a box 24 high the arrow starts at width - 16 with a size of 8 and a middle
    // of 12, so the downward triangle is 8 wide and spans y 9 to 15.
    const float arrowX = (float) (width - height + 8);
    const float size = (float) juce::jmax (0, height - 16);
    const float middle = 8.0f + size / 2.0f;

    juce::Path arrow;
    arrow.addTriangle (arrowX, middle - 3.0f, arrowX + size, middle - 3.0f, arrowX + size / 2.0f, middle + 3.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font KOVRALookAndFeel::getComboBoxFont (juce::ComboBox&) { return regular (10.0f); }

void KOVRALookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label starts 4 pixels in and leaves a square as wide as the box's height at the right
    // for the arrow.
    label.setBounds (4, 0, box.getWidth() - box.getHeight() - 4, box.getHeight());
    // Set here because getLabelFont returns a combo box label's own font.
    label.setFont (getComboBoxFont (box));
}

juce::Font KOVRALookAndFeel::getLabelFont (juce::Label& label)
{
    // JUCE draws every label with this font, also the text of a combo box
    // and a slider's text box: those keep the size their owner gave them.
    if (auto* parent = label.getParentComponent())
        if (dynamic_cast<juce::ComboBox*> (parent) != nullptr || dynamic_cast<juce::Slider*> (parent) != nullptr)
            return label.getFont();

    // Every other label gets 11-pixel regular text.
    return regular (11.0f);
}

//==============================================================================
juce::String KOVRALookAndFeel::getLinearSliderValueText (juce::Slider& slider)
{
    const auto suffix = slider.getTextValueSuffix();
    const double value = slider.getValue();

    // With no suffix the value shows as a percentage of the range: a minimum of 0, a maximum of 2
    // and a value of 0.5 give "25%". An empty or inverted range shows "0%".
    if (suffix.isEmpty())
    {
        const double minimum = slider.getMinimum();
        const double range = juce::jmax (slider.getMaximum(), minimum) - minimum;
        const int percent = range > 0.0 ? juce::roundToInt (100.0 * (value - minimum) / range) : 0;
        return juce::String (percent) + "%";
    }

    // Any suffix containing "ms", in any letter case, shows the value with three decimal places
    // followed by the suffix.
    if (suffix.containsIgnoreCase ("ms"))
        return juce::String (value, 3) + suffix;

    // Other suffixes use the slider's own value text.
    return slider.getTextFromValue (value);
}

void KOVRALookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float, float, const juce::Slider::SliderStyle,
                                         juce::Slider& slider)
{
    // The whole area is the track, with no thumb.
    const juce::Rectangle<float> track ((float) x, (float) y, (float) width, (float) height);
    g.setColour (colour (KOVRAPalette::surface));
    g.fillRect (track);

    // The accent runs from x to sliderPos, so a slider at its minimum shows no accent.
    if (sliderPos - (float) x > 0.0f)
    {
        g.setColour (getAccentColour());
        g.fillRect (juce::Rectangle<float> ((float) x, (float) y, sliderPos - (float) x, (float) height));
    }

    // A bar with a text box shows its value there, over the whole bar.
    if (slider.isBar() && slider.getTextBoxPosition() != juce::Slider::NoTextBox)
        return;

    // Without a text box, the value text is drawn centred over the bar.
    g.setColour (juce::Colours::white);
    g.setFont (regular (10.0f));
    g.drawText (getLinearSliderValueText (slider), juce::Rectangle<int> (x, y, width, height),
                juce::Justification::centred, false);
}

juce::Label* KOVRALookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the label; only its colours and font are changed here.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setColour (juce::Label::textColourId, juce::Colours::white);
    // A bar's text box covers the whole bar: an opaque box would hide the fill.
    label->setColour (juce::Label::backgroundColourId, slider.isBar() ? juce::Colours::transparentBlack
                                                                      : colour (KOVRAPalette::surface));
    // The box's outline colour comes from the palette.
    label->setColour (juce::Label::outlineColourId, colour (KOVRAPalette::editorOutline));
    // A fixed 10-pixel regular font.
    label->setFont (regular (10.0f));
    return label;
}

//==============================================================================
void KOVRALookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const bool front = button.isFrontTab();
    // The front tab is filled with the accent; the others use the hover colour under the mouse and
    // the widget colour otherwise.
    const auto fill = front ? getAccentColour()
                            : colour (isMouseOver || isMouseDown ? KOVRAPalette::hoveredTab : KOVRAPalette::widget);

    g.setColour (fill);
    g.fillRect (button.getLocalBounds());
    g.setColour (colour (KOVRAPalette::hairline));
    g.drawRect (button.getLocalBounds(), 1);
    // The text is drawn as part of the button's paint, using the same helper as drawTabButtonText.
    drawTabText (button, g);
}

void KOVRALookAndFeel::drawTabButtonText (juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    // The same helper as drawTabButton, so both ways of drawing the text look alike.
    drawTabText (button, g);
}

void KOVRALookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics& g, int w, int h)
{
    g.setColour (colour (KOVRAPalette::hairline));
    // A 1-pixel hairline along the bottom edge of the tab bar.
    g.fillRect (0, h - 1, w, 1);
}
