#pragma once

// The plug-in's window, 900 by 700: the scale badge above four tabs
// (Emitter, Looper, Sequencer, Settings), the version text in the lower right
// corner and, for the first half second, the loading overlay. It owns the
// look and feel of every page, keeps the pages' accent colour at the root of
// the current scale, and copies the expanded emitter row into the processor
// for the saved state. Everything here runs on the message thread.

#include "plugin/PluginProcessor.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/LoadingOverlay.h"
#include "ui/ScaleBadge.h"
#include "ui/SettingsPanel.h"
#include "ui/SharedTimer.h"
#include "ui/panels/EmitterPanel.h"
#include "ui/panels/LooperPanel.h"
#include "ui/panels/SequencerPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class KOVRAAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public SharedTimer
{
public:
    explicit KOVRAAudioProcessorEditor (KOVRAAudioProcessor& p);
    ~KOVRAAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Gives every page the accent colour of the processor's current root.
    void updateAccentColor();

    static constexpr int timerIntervalMs = 33;
    static constexpr int overlayDurationMs = 500;
    static constexpr int tabBarDepth = 30;

    // The editor's parts, public for the pages' tests and the screenshots.
    KOVRAAudioProcessor& processorRef;
    KOVRALookAndFeel lookAndFeel;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    std::unique_ptr<EmitterPanel> emitterPanel;
    std::unique_ptr<LooperPanel> looperPanel;
    std::unique_ptr<SequencerPanel> sequencerPanel;
    std::unique_ptr<SettingsPanel> settingsPanel;
    std::unique_ptr<ScaleBadge> scaleBadge;
    int lastRootSeen = 0;
    juce::Label versionLabel;
    std::unique_ptr<LoadingOverlay> loadingOverlay;

private:
    // Shows the tooltips of the pages (a plug-in editor needs one of its own).
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    // The window's frames drive the shared clocks of every periodic view
    // while the editor is on screen (see SharedTimer::frameArrived).
    juce::VBlankAttachment frames { this, [] { SharedTimer::frameArrived(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KOVRAAudioProcessorEditor)
};
