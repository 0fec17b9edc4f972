#pragma once

// The page of the "Settings" tab. For now it holds its own look and feel and
// the four toggles whose tick colour the editor keeps at the accent; the
// controls themselves come with the settings page.

#include "plugin/PluginProcessor.h"
#include "ui/KOVRALookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class SettingsPanel : public juce::Component
{
public:
    explicit SettingsPanel (KOVRAAudioProcessor& p) : processor (p)
    {
        setLookAndFeel (&lookAndFeel);
    }

    ~SettingsPanel() override
    {
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (KOVRAPalette::background)); }
    void resized() override {}

    KOVRAAudioProcessor& processor;
    KOVRALookAndFeel lookAndFeel;
    juce::ToggleButton stutterToggle { "Stutter decay" };
    juce::ToggleButton filterToggle { "Filter sweep" };
    juce::ToggleButton dopplerToggle { "Doppler drop" };
    juce::ToggleButton gracefulStopToggle { "Allow playing audio to finish" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
