#pragma once

// A translucent layer with a turning hexagon and an optional line of text,
// laid over a window or panel while something is built or loaded. It never
// takes mouse clicks: they reach the components below.

#include "ui/SharedTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LoadingOverlay : public juce::Component,
                       public SharedTimer
{
public:
    LoadingOverlay();
    ~LoadingOverlay() override;

    void paint (juce::Graphics&) override;
    // One animation step: the hexagon turns by pi/60.
    void timerCallback() override;

    // Active, visible, frontmost and turning from angle 0; the message stays
    // as its owner set it.
    void show();
    // Inactive and hidden; clears the message and stops turning.
    void hide();

    bool isActive() const noexcept { return active; }
    float getAngle() const noexcept { return angle; }

    // Shown under the hexagon when not empty. Set it before show().
    juce::String message;

    static constexpr int frameIntervalMs = 16;
    static constexpr float radius = 30.0f;

private:
    bool active = false;
    float angle = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadingOverlay)
};
