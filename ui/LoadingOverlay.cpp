/*
 * Draws a translucent veil with a turning hexagon outline and an optional caption over its parent;
 * show() and hide() switch it on and off. show() resets the angle and starts the timer, each tick
 * advances the angle and repaints, and paint() draws from the current angle only while active.
 * Mouse clicks pass through to the components below.
 */
#include "ui/LoadingOverlay.h"

#include "ui/KOVRAFonts.h"

LoadingOverlay::LoadingOverlay()
{
    // Neither the overlay nor any child takes clicks, so the UI below stays usable while it is
    // shown.
    setInterceptsMouseClicks (false, false);
}

LoadingOverlay::~LoadingOverlay()
{
    stopTimer();
}

void LoadingOverlay::show()
{
    active = true;
    // Each show starts with a vertex straight up: at angle 0 the first vertex is at (cx, cy -
    // radius).
    angle = 0.0f;
    setVisible (true);
    // Brought to the front without taking keyboard focus.
    toFront (false);
    startTimer (frameIntervalMs);
    repaint();
}

void LoadingOverlay::hide()
{
    active = false;
    message.clear();
    setVisible (false);
    stopTimer();
}

void LoadingOverlay::timerCallback()
{
    // 16 ms per tick and pi/60 per tick give a full turn in 120 ticks, about 1.9 s. The hexagon
    // looks the same after pi/3, so one visible cycle is 20 ticks.
    angle += juce::MathConstants<float>::pi / 60.0f;

    // Wrapping keeps the angle within 0 to 2 pi.
    if (angle > juce::MathConstants<float>::twoPi)
        angle -= juce::MathConstants<float>::twoPi;

    repaint();
}

void LoadingOverlay::paint (juce::Graphics& g)
{
    if (! active)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0x99000000));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    const float cx = w * 0.5f, cy = h * 0.5f;
    juce::Path hexagon;

    for (int k = 0; k < 6; ++k)
    {
        const float a = angle - juce::MathConstants<float>::halfPi + (float) k * juce::MathConstants<float>::pi / 3.0f;
        const juce::Point<float> vertex (cx + radius * std::cos (a), cy + radius * std::sin (a));

        if (k == 0)
            hexagon.startNewSubPath (vertex);
        else
            hexagon.lineTo (vertex);
    }

    hexagon.closeSubPath();
    g.setColour (juce::Colours::white);
    g.strokePath (hexagon, juce::PathStrokeType (2.5f));

    if (message.isNotEmpty())
    {
        g.setFont (KOVRAFonts::FontLoader::getInstance().getRegular (11.0f));
        // The caption sits 50 px below the centre, 20 px under the lowest possible vertex at
        // radius 30.
        g.drawText (message, juce::Rectangle<float> (0.0f, cy + 50.0f, w, 24.0f), juce::Justification::centredTop, true);
    }
}
