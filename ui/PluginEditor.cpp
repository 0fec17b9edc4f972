/*
 * Builds the plug-in window and connects it to the processor. The constructor installs the look
 * and feel before building the pages, so they draw with it from the start, then adds the tabs,
 * badge, version label and a short-lived loading overlay. A 33 ms timer delivers the processor's
 * scale and chord notifications, polls the current root, and copies the expanded emitter row back
 * to the processor. updateAccentColor() pushes the root's accent index to each page and repaints
 * what it changed. The destructor detaches the look and feel and clears the callbacks that capture
 * this window.
 */
#include "ui/PluginEditor.h"

#include "ui/BuildVersion.h"
#include "ui/ScaleUtils.h"

KOVRAAudioProcessorEditor::KOVRAAudioProcessorEditor (KOVRAAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p)
{
    // Every page built below inherits the look and feel from the start.
    setLookAndFeel (&lookAndFeel);

    emitterPanel = std::make_unique<EmitterPanel> (processorRef);
    looperPanel = std::make_unique<LooperPanel> (processorRef);
    sequencerPanel = std::make_unique<SequencerPanel> (processorRef);
    scaleBadge = std::make_unique<ScaleBadge> (processorRef);
    settingsPanel = std::make_unique<SettingsPanel> (processorRef);

    // Reopens the row saved in the processor's state; a negative value means no row is expanded.
    if (const int expanded = processorRef.expandedEmitter.load(); expanded >= 0)
        emitterPanel->expandRow (expanded);

    tabs.setLookAndFeel (&lookAndFeel);

    // The tab component shows the pages but does not own them; adding the
    // first tab makes "Emitter" the current one.
    const juce::Colour tabColour (KOVRAPalette::surface);
    tabs.addTab ("Emitter", tabColour, emitterPanel.get(), false);
    tabs.addTab ("Looper", tabColour, looperPanel.get(), false);
    tabs.addTab ("Sequencer", tabColour, sequencerPanel.get(), false);
    tabs.addTab ("Settings", tabColour, settingsPanel.get(), false);

    addAndMakeVisible (tabs);
    addAndMakeVisible (*scaleBadge);

    // Both callbacks capture this, so the destructor clears them.
    processorRef.onScaleChangedCallback = [this] {
        updateAccentColor();
        scaleBadge->refresh();
    };
    processorRef.onChordChangedCallback = [this] { scaleBadge->refresh(); };

    versionLabel.setText (KovraBuild::getVersionText(), juce::dontSendNotification);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (KOVRAPalette::dimmedText));
    versionLabel.setJustificationType (juce::Justification::bottomRight);
    addAndMakeVisible (versionLabel);

    startTimer (timerIntervalMs);

    // The badge and accent are set once here, because the timer only reacts to a change of root.
    scaleBadge->refresh();
    updateAccentColor();

    // setSize calls resized() before the overlay exists, which is why resized() checks the overlay
    // for null.
    setSize (900, 700);

    loadingOverlay = std::make_unique<LoadingOverlay>();
    addAndMakeVisible (*loadingOverlay);
    // Sized here because resized() has already run.
    loadingOverlay->setBounds (getLocalBounds());
    loadingOverlay->show();

    // The SafePointer turns the delayed hide into a no-op if the window closes within the 500 ms.
    juce::Timer::callAfterDelay (overlayDurationMs, [safeThis = juce::Component::SafePointer<KOVRAAudioProcessorEditor> (this)] {
        if (safeThis != nullptr)
            safeThis->loadingOverlay->hide();
    });

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
}

KOVRAAudioProcessorEditor::~KOVRAAudioProcessorEditor()
{
    // Stopped first, so no tick arrives while the window is being taken apart.
    stopTimer();

    // An open menu keeps a reference to the look and feel it was shown with.
    juce::PopupMenu::dismissAllActiveMenus();

    // Both users drop the look and feel before the lookAndFeel member is destroyed.
    tabs.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);

    processorRef.onScaleChangedCallback = nullptr;
    processorRef.onChordChangedCallback = nullptr;
}

void KOVRAAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (KOVRAPalette::background));
}

void KOVRAAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // At the default 900 by 700: top = 56, the badge is 892 by 48 at (4, 4), the tabs are 900 by
    // 644 at y 56, and the version label sits at (670, 684).
    const int top = juce::jmin (h, 56);

    if (scaleBadge != nullptr)
        scaleBadge->setBounds (4, 4, juce::jmax (w - 8, 0), juce::jmax (top - 8, 0));

    versionLabel.setBounds (w - 230, h - 16, 225, 14);
    tabs.setBounds (0, top, w, h - top);

    // The overlay is only refitted while visible; once hidden it keeps its old bounds until shown
    // again.
    if (loadingOverlay != nullptr && loadingOverlay->isVisible())
    {
        loadingOverlay->setBounds (0, 0, w, h);
        loadingOverlay->toFront (false);
    }
}

void KOVRAAudioProcessorEditor::timerCallback()
{
    // Scale and chord changes from the audio thread, at the window's own pace.
    processorRef.deliverNotifications();

    // The root can change without a scale notification, so it is polled and compared with the last
    // root handled.
    if (const int root = processorRef.currentRoot.load(); root != lastRootSeen)
    {
        lastRootSeen = root;
        updateAccentColor();
    }

    // Turning sync off stops the notifications, so the badge would go on
    // saying "Synced"; a host that switches the parameter gets it shown here,
    // and so does a chord whose name or root alone changed (its mask, which
    // the notifications follow, stayed).
    if (scaleBadge != nullptr && scaleBadge->isOutOfDate())
        scaleBadge->refresh();

    // Stored only when it differs, so the atomic is not written on every tick.
    if (emitterPanel != nullptr)
        if (const int expanded = emitterPanel->expandedIndex; expanded != processorRef.expandedEmitter.load())
            processorRef.expandedEmitter.store (expanded);
}

void KOVRAAudioProcessorEditor::updateAccentColor()
{
    const int root = processorRef.currentRoot.load();
    // Pages take the index; emitter rows below take the raw root.
    const int accent = ScaleUtils::pitchClassIndex (root);

    lookAndFeel.accentRoot = accent;

    if (emitterPanel != nullptr)
    {
        if (emitterPanel->controlsBar != nullptr)
        {
            emitterPanel->controlsBar->accentRoot = accent;
            emitterPanel->controlsBar->repaint();
        }

        for (auto& row : emitterPanel->rows)
            if (row != nullptr)
                row->setRootNote (root);
    }

    if (looperPanel != nullptr)
    {
        looperPanel->accentRoot = accent;
        looperPanel->controlsBar.repaint();

        for (auto& card : looperPanel->pads)
        {
            if (card != nullptr)
            {
                // Cards and the sequencer views get the index modulo 12.
                card->accentRoot = looperPanel->accentRoot % 12;
                card->repaint();
            }
        }
    }

    if (sequencerPanel != nullptr)
    {
        sequencerPanel->accentRoot = accent;
        sequencerPanel->controlsBar.repaint();

        if (sequencerPanel->canvas != nullptr)
        {
            sequencerPanel->canvas->accentRoot = sequencerPanel->accentRoot % 12;
            sequencerPanel->canvas->repaint();
        }

        if (sequencerPanel->activeSamplesList != nullptr)
        {
            sequencerPanel->activeSamplesList->accentRoot = sequencerPanel->accentRoot % 12;
            sequencerPanel->activeSamplesList->listBox.repaint();
        }
    }

    if (settingsPanel != nullptr)
    {
        settingsPanel->lookAndFeel.accentRoot = accent;

        // The settings toggles keep their own tick colour, so it is set from the accent here.
        for (auto* toggle : { &settingsPanel->stutterToggle, &settingsPanel->filterToggle,
                              &settingsPanel->dopplerToggle, &settingsPanel->gracefulStopToggle })
            toggle->setColour (juce::ToggleButton::tickColourId, juce::Colour (ROOT_COLOURS[accent]));

        settingsPanel->repaint();
    }

    if (scaleBadge != nullptr)
        scaleBadge->repaint();

    // The tab bar is repainted because its buttons may draw in the accent colour.
    tabs.repaint();
}
