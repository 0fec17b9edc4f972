// The loading overlay: what it draws where, its animation, and that clicks
// go through it.

#include "EditorTestSupport.h"

#include "ui/KOVRALookAndFeel.h"
#include "ui/LoadingOverlay.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;

namespace
{
// The window colour under the overlay in these tests, used both as the snapshot background and as
// the base of the dimmed colour.
const juce::Colour background (0xff0a0a0f);
// The background under the overlay's 0x99000000 veil; the tests expect this colour wherever the
// shown overlay draws nothing else, including inside the hexagon.
const juce::Colour dimmed = background.overlaidWith (juce::Colour (0x99000000));

// Pixels brighter than the dimmed background.
int countLitPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    // Counts only pixels more than 0.1 brighter than the dimmed background, so faint blending near
    // the veil's colour does not count as drawn.
    int lit = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            lit += image.getPixelAt (x, y).getBrightness() > dimmed.getBrightness() + 0.1f ? 1 : 0;
    return lit;
}
}

// In a 900 x 700 window: the hexagon around (450, 350) with radius 30, its
// first vertex straight above the centre, and the message in the box
// (0, 400, 900, 24).
TEST (LoadingOverlay, DrawsTheHexagonAndTheMessageAtTheirPlaces)
{
    KOVRALookAndFeel lookAndFeel;
    LoadingOverlay overlay;
    overlay.setBounds (0, 0, 900, 700);
    overlay.message = "Loading Drums...";
    overlay.show();

    const auto image = snapshotWith (overlay, lookAndFeel, background);
    EXPECT_TRUE (near (pixel (image, 5, 5), dimmed));
    EXPECT_TRUE (near (pixel (image, 450, 350), dimmed)) << "the hexagon is not filled";
    // The top vertex lies one radius above the centre: 350 - 30 = 320.
    EXPECT_GT (pixel (image, 450, 320).getBrightness(), 0.8f) << "first vertex above the centre";
    // 30 × cos 30° ≈ 25.98, so column 424 lies on the left edge at mid-height.
    EXPECT_GT (pixel (image, 450 - 26, 350).getBrightness(), 0.8f) << "left edge at x = cx - 30 cos 30";
    EXPECT_GT (pixel (image, 450 + 26, 350).getBrightness(), 0.8f);
    // Rows 0 to 317 stay dark, two rows clear of the top vertex at y = 320.
    EXPECT_EQ (countLitPixels (image, { 0, 0, 900, 318 }), 0);
    // Rows 383 to 399 cover the gap between the hexagon's bottom near y = 380 and the message box
    // at y = 400.
    EXPECT_EQ (countLitPixels (image, { 0, 383, 900, 17 }), 0) << "nothing between hexagon and message";

    const juce::Rectangle<int> messageBox (0, 400, 900, 24);
    EXPECT_GT (countLitPixels (image, messageBox), 40);
    // Together with the next check, this confines the text to columns 380 to 519, a band around x
    // = 450.
    EXPECT_EQ (countLitPixels (image, messageBox.withWidth (380)), 0) << "centred";
    EXPECT_EQ (countLitPixels (image, messageBox.withLeft (520)), 0);
    // Everything from the message box's bottom edge (y = 424) down to the window's bottom (y =
    // 700) stays dark.
    EXPECT_EQ (countLitPixels (image, { 0, 424, 900, 276 }), 0);

    // hide() clears the message: shown again, the overlay draws no text.
    overlay.hide();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_FALSE (overlay.isActive());
    EXPECT_FALSE (overlay.isTimerRunning());
    EXPECT_TRUE (overlay.message.isEmpty());

    overlay.show();
    EXPECT_EQ (countLitPixels (snapshotWith (overlay, lookAndFeel, background), messageBox), 0);
}

TEST (LoadingOverlay, VisibleButNotShownDrawsNothing)
{
    KOVRALookAndFeel lookAndFeel;
    LoadingOverlay overlay;
    overlay.setBounds (0, 0, 200, 200);
    overlay.message = "Loading...";
    // Visible without show(): the overlay draws nothing, not even the veil, as the checks below
    // show.
    overlay.setVisible (true);

    const auto image = snapshotWith (overlay, lookAndFeel, background);
    EXPECT_EQ (countPixelsNotOf (image, image.getBounds(), background), 0);
    EXPECT_EQ (pixel (image, 100, 100), background);
}

TEST (LoadingOverlay, TurnsOnceIn120StepsAndRestartsOnShow)
{
    LoadingOverlay overlay;
    overlay.show();
    EXPECT_TRUE (overlay.isTimerRunning());
    EXPECT_FLOAT_EQ (overlay.getAngle(), 0.0f);

    // Each tick advances the angle by 2π / 120 (3°), so tick 30 reaches π/2 and tick 120 completes
    // one turn.
    for (int tick = 1; tick <= 120; ++tick)
    {
        overlay.timerCallback();
        ASSERT_LE (overlay.getAngle(), juce::MathConstants<float>::twoPi) << tick;
        ASSERT_GE (overlay.getAngle(), 0.0f) << tick;

        if (tick == 30)
        {
            EXPECT_NEAR (overlay.getAngle(), juce::MathConstants<float>::halfPi, 1.0e-4f);
        }
    }

    const float angle = overlay.getAngle();
    // After a full turn, float rounding may leave the angle just above 0 or just below 2π, so both
    // are accepted.
    EXPECT_TRUE (angle < 1.0e-3f || angle > juce::MathConstants<float>::twoPi - 1.0e-3f) << angle;

    // The extra tick moves the angle off zero, so the following show() visibly resets it to 0.
    overlay.timerCallback();
    overlay.show();
    EXPECT_FLOAT_EQ (overlay.getAngle(), 0.0f);
    EXPECT_TRUE (overlay.isTimerRunning());
}

TEST (LoadingOverlay, ClicksReachTheButtonBelow)
{
    juce::Component parent;
    parent.setBounds (0, 0, 300, 200);
    parent.setVisible (true);
    juce::TextButton button ("Below");
    button.setBounds (20, 20, 100, 30);
    parent.addAndMakeVisible (button);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };

    LoadingOverlay overlay;
    overlay.setBounds (parent.getLocalBounds());
    parent.addAndMakeVisible (overlay);
    overlay.show();

    // The overlay covers the whole parent and lies above the button, yet the hit test still finds
    // the button.
    EXPECT_EQ (componentAt (parent, { 50, 30 }), &button);
    click (parent, { 50, 30 });
    EXPECT_EQ (clicks, 1);
    EXPECT_EQ (componentAt (parent, { 200, 150 }), &parent) << "the overlay itself is never hit";
}
