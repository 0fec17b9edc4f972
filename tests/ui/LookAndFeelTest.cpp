// How the look and feel draws, checked on pixels: slider fill and value
// text, menu separators and items, the tick box of a disabled toggle, and the
// fonts it hands to buttons, labels, combo boxes and slider text boxes.

#include "EditorTestSupport.h"

#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
juce::Font regular (float height) { return KOVRAFonts::FontLoader::getInstance().getRegular (height); }

const juce::Colour background (0xff0a0a0f);
const juce::Colour surface (0xff1a1a24);

struct SliderCase
{
    double minimum, maximum, interval, value;
    const char* suffix;
    const char* text;
};

const SliderCase sliderCases[] = {
    { 0.0, 2.0, 0.0, 0.5, "", "25%" },    // a quarter of the way up
    { 0.0, 2.0, 0.0, 0.0, "", "0%" },     // minimum
    { 0.0, 2.0, 0.0, 2.0, "", "100%" },   // maximum
    { 0.0, 100.0, 0.0, 12.5, "", "12%" }, // halves go to the even neighbour
    { 0.0, 100.0, 0.0, 13.5, "", "14%" },
    { -50.0, 50.0, 0.0, 0.0, "", "50%" },
    { 0.0, 1000.0, 1.0, 500.0, " ms", "500.000 ms" },
    { 0.0, 100.0, 1.0, 5.0, " ms", "5.000 ms" },
    { 0.0, 100.0, 1.0, 5.0, " MS", "5.000 MS" }, // any letter case
    { 0.0, 100.0, 1.0, 5.0, " Hz", "5 Hz" },     // the slider's own text
};

void setUp (juce::Slider& slider, const SliderCase& c)
{
    slider.setRange (c.minimum, c.maximum, c.interval);
    slider.setValue (c.value, juce::dontSendNotification);
    slider.setTextValueSuffix (c.suffix);
}
}

TEST (LookAndFeel, LinearSliderValueTextFollowsTheSuffix)
{
    for (const auto& c : sliderCases)
    {
        juce::Slider slider;
        setUp (slider, c);
        EXPECT_EQ (KOVRALookAndFeel::getLinearSliderValueText (slider), c.text) << c.value << " '" << c.suffix << "'";
    }
}

// The track in the surface colour, the part left of the thumb in the accent,
// the value text in white regular 10 centred: pixel for pixel what the test
// draws itself, for two accents.
TEST (LookAndFeel, LinearSliderFillsUpToTheThumbInTheAccentAndDrawsItsValue)
{
    for (const int accent : { 0, 3 })
    {
        for (const auto& c : sliderCases)
        {
            SCOPED_TRACE (juce::String (accent) + ": " + c.text);
            KOVRALookAndFeel lookAndFeel;
            lookAndFeel.accentRoot = accent;
            juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            setUp (slider, c);

            const float thumb = 10.0f + 180.0f * (float) ((c.value - c.minimum) / (c.maximum - c.minimum));
            const auto drawn = drawInto (200, 20, background, [&] (juce::Graphics& g) {
                lookAndFeel.drawLinearSlider (g, 10, 2, 180, 16, thumb, 10.0f, 190.0f, juce::Slider::LinearHorizontal, slider);
            });
            const auto expected = drawInto (200, 20, background, [&] (juce::Graphics& g) {
                g.setColour (surface);
                g.fillRect (10, 2, 180, 16);
                g.setColour (ScaleUtils::rootColour (accent));
                g.fillRect (juce::Rectangle<float> (10.0f, 2.0f, thumb - 10.0f, 16.0f));
                g.setColour (juce::Colours::white);
                g.setFont (regular (10.0f));
                g.drawText (c.text, 10, 2, 180, 16, juce::Justification::centred, false);
            });

            EXPECT_TRUE (samePixels (drawn, expected));

            if (thumb > 20.0f)
            {
                EXPECT_EQ (pixel (drawn, 11, 3), ScaleUtils::rootColour (accent));
            }

            EXPECT_EQ (pixel (drawn, 188, 3), thumb >= 189.0f ? ScaleUtils::rootColour (accent) : surface);
        }
    }
}

// A bar shows its value in its text box, which lies over the whole bar: the
// bar draws no text of its own under it, and the box is see-through so that
// the fill shows.
TEST (LookAndFeel, SliderTextBoxes)
{
    KOVRALookAndFeel lookAndFeel;

    struct Case
    {
        juce::Slider::SliderStyle style;
        juce::Colour boxBackground;
    };
    const Case cases[] = { { juce::Slider::LinearHorizontal, surface }, { juce::Slider::LinearBar, juce::Colours::transparentBlack } };

    for (const auto& c : cases)
    {
        juce::Slider slider (c.style, juce::Slider::TextBoxLeft);
        std::unique_ptr<juce::Label> box (lookAndFeel.createSliderTextBox (slider));
        EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colours::white);
        EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), c.boxBackground);
        EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colour (0x33ffffff));
        EXPECT_FLOAT_EQ (box->getFont().getHeight(), 10.0f);
        EXPECT_EQ (box->getFont().getTypefacePtr(), KOVRAFonts::FontLoader::getInstance().getRegularTypeface());
    }

    juce::Slider bar (juce::Slider::LinearBar, juce::Slider::TextBoxLeft);
    bar.setRange (0.0, 1.0);
    bar.setValue (0.25);
    const auto drawn = drawInto (100, 20, background, [&] (juce::Graphics& g) {
        lookAndFeel.drawLinearSlider (g, 0, 0, 100, 20, 25.0f, 0.0f, 100.0f, juce::Slider::LinearBar, bar);
    });
    EXPECT_EQ (countPixelsNotOf (drawn, { 25, 0, 75, 20 }, surface), 0) << "no text under the text box";
    EXPECT_EQ (countPixelsNotOf (drawn, { 0, 0, 25, 20 }, ScaleUtils::rootColour (0)), 0);
}

// A separator is a hairline (h - 1) / 2 pixels below the item's top, 5 pixels
// in from either side; an item of height 9 gets it 4 pixels down.
TEST (LookAndFeel, PopupMenuSeparatorIsAHairline)
{
    KOVRALookAndFeel lookAndFeel;
    const auto black = juce::Colours::black;
    const auto line = black.overlaidWith (juce::Colour (0x1affffff));

    struct Case
    {
        int height;
        int lineRow;
    };
    const Case cases[] = { { 9, 4 }, { 20, 9 }, { 2, 0 }, { 1, 0 }, { 0, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        const auto drawn = drawInto (120, 24, black, [&] (juce::Graphics& g) {
            lookAndFeel.drawPopupMenuItem (g, { 10, 2, 100, c.height }, true, true, false, false, false,
                                           "ignored", "", nullptr, nullptr);
        });

        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const bool onLine = c.lineRow >= 0 && y == 2 + c.lineRow && x >= 15 && x < 105;
                ASSERT_EQ (pixel (drawn, x, y), onLine ? line : black) << x << ", " << y;
            }
    }
}

TEST (LookAndFeel, PopupMenuItemHighlightTickAndSubMenuArrow)
{
    KOVRALookAndFeel lookAndFeel;
    lookAndFeel.accentRoot = 3;
    const auto menu = juce::Colour (0xff323232);
    const auto accent = ScaleUtils::rootColour (3);

    auto item = [&] (bool active, bool highlighted, bool ticked, bool subMenu) {
        return drawInto (200, 24, menu, [&] (juce::Graphics& g) {
            lookAndFeel.drawPopupMenuBackground (g, 200, 24);
            lookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, active, highlighted, ticked, subMenu,
                                           "Shuffle", "Ctrl+S", nullptr, nullptr);
        });
    };

    EXPECT_TRUE (near (pixel (item (true, true, false, false), 2, 2), menu.overlaidWith (accent.withAlpha ((juce::uint8) 0x4c))));
    EXPECT_EQ (pixel (item (false, true, false, false), 2, 2), menu) << "an inactive item is not highlighted";
    EXPECT_EQ (pixel (item (true, false, false, false), 2, 2), menu);

    // The tick mark sits in (6, 6, 12, 12), in the accent.
    const auto ticked = item (true, false, true, false);
    const auto plain = item (true, false, false, false);
    int accentPixels = 0;
    for (int y = 6; y < 18; ++y)
        for (int x = 6; x < 18; ++x)
            accentPixels += pixel (ticked, x, y) != menu && std::abs (pixel (ticked, x, y).getHue() - accent.getHue()) < 0.02f ? 1 : 0;
    EXPECT_GT (accentPixels, 3);
    EXPECT_EQ (countPixelsNotOf (plain, { 0, 0, 16, 24 }, menu), 0);

    // The arrow fills the triangle (184, 8), (184, 16), (192, 12) in the text colour.
    const auto withArrow = item (true, false, false, true);
    EXPECT_EQ (pixel (withArrow, 186, 12), juce::Colours::white);
    EXPECT_EQ (pixel (withArrow, 196, 12), menu);
    EXPECT_EQ (countPixelsNotOf (plain, { 185, 0, 15, 24 }, menu), 0);
}

// A disabled toggle: box outline and cross in 0x80ffffff, text unchanged.
TEST (LookAndFeel, DisabledToggleDimsItsTickBoxButNotItsText)
{
    KOVRALookAndFeel lookAndFeel;
    lookAndFeel.accentRoot = 3;
    juce::ToggleButton toggle ("Stutter decay");
    toggle.setBounds (0, 0, 200, 24);
    toggle.setToggleState (true, juce::dontSendNotification);

    const auto enabled = snapshotWith (toggle, lookAndFeel);
    toggle.setEnabled (false);
    const auto disabled = snapshotWith (toggle, lookAndFeel);

    const auto dimmed = background.overlaidWith (juce::Colour (0x80ffffff));
    // The box is (4, 3.75, 16.5, 16.5) with a 2-pixel outline.
    EXPECT_EQ (pixel (enabled, 4, 12), juce::Colours::white);
    EXPECT_TRUE (near (pixel (disabled, 4, 12), dimmed));
    EXPECT_TRUE (near (pixel (disabled, 19, 12), dimmed));

    // The cross: accent when enabled, dimmed white when disabled.
    const auto enabledCross = pixel (enabled, 12, 12);
    const auto disabledCross = pixel (disabled, 12, 12);
    EXPECT_NEAR (enabledCross.getHue(), ScaleUtils::rootColour (3).getHue(), 0.02f);
    EXPECT_GT (enabledCross.getSaturation(), 0.5f);
    EXPECT_LT (disabledCross.getSaturation(), 0.05f) << "grey, not the accent";
    EXPECT_GT (disabledCross.getBrightness(), background.getBrightness() + 0.2f);

    const juce::Rectangle<int> textArea (26, 0, 174, 24);
    EXPECT_TRUE (samePixels (enabled.getClippedImage (textArea), disabled.getClippedImage (textArea)));
    EXPECT_GT (countPixelsNotOf (enabled, textArea, background), 20);
}

TEST (LookAndFeel, FontsOfButtonsLabelsAndComboBoxes)
{
    KOVRALookAndFeel lookAndFeel;
    const auto face = KOVRAFonts::FontLoader::getInstance().getRegularTypeface();

    juce::TextButton button;
    for (const auto& [height, fontHeight] : { std::pair { 24, 10.0f }, std::pair { 25, 13.0f }, std::pair { 40, 13.0f } })
    {
        const auto font = lookAndFeel.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), fontHeight) << height;
        EXPECT_EQ (font.getTypefacePtr(), face);
    }

    // A label draws in regular 11 whatever font it was given ...
    juce::Label label;
    label.setFont (juce::Font (20.0f));
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (label).getHeight(), 11.0f);
    EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr(), face);

    // ... but the text of a combo box and a slider's text box keep regular 10.
    auto childLabel = [] (juce::Component& parent) -> juce::Label* {
        for (auto* child : parent.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                return l;
        return nullptr;
    };

    juce::ComboBox box;
    box.setBounds (0, 0, 120, 24);
    box.setLookAndFeel (&lookAndFeel);
    auto* boxLabel = childLabel (box);
    ASSERT_NE (boxLabel, nullptr);
    EXPECT_EQ (boxLabel->getBounds(), juce::Rectangle<int> (4, 0, 92, 24));
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (*boxLabel).getHeight(), 10.0f);
    box.setLookAndFeel (nullptr);

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    slider.setLookAndFeel (&lookAndFeel);
    auto* sliderBox = childLabel (slider);
    ASSERT_NE (sliderBox, nullptr);
    EXPECT_FLOAT_EQ (lookAndFeel.getLabelFont (*sliderBox).getHeight(), 10.0f);
    slider.setLookAndFeel (nullptr);

    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 11.0f);
    EXPECT_EQ (lookAndFeel.getDefaultScrollbarWidth(), 6);
}
