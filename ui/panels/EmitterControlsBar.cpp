/*
 * Keeps one Start All/Stop All button in step with the emitter engine by polling its playing flags
 * on the shared 100 ms clock. A click sets every emitter's playing parameter through
 * switchEmitter. The button text, the tint and anyPlaying change together, and only when the
 * polled state flips.
 */
#include "ui/panels/EmitterControlsBar.h"

#include "plugin/ParameterIDs.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"

EmitterControlsBar::EmitterControlsBar (KOVRAAudioProcessor& p)
    : processor (p)
{
    startAllButton.onClick = [this] { startAllClicked(); };
    addAndMakeVisible (startAllButton);
    // The first poll comes within 100 ms. Until then the button keeps "Start All", with anyPlaying
    // false.
    startTimer (timerIntervalMs);
}

EmitterControlsBar::~EmitterControlsBar()
{
    stopTimer();
}

bool EmitterControlsBar::isAnyEmitterPlaying() const
{
    for (const auto& settings : processor.emitterEngine.settings)
        if (settings.playing.load())
            return true;

    return false;
}

void EmitterControlsBar::timerCallback()
{
    const bool playing = isAnyEmitterPlaying();

    // An unchanged state returns without repainting, so a steady state costs one scan of the flags
    // per tick.
    if (playing == anyPlaying)
        return;

    anyPlaying = playing;
    startAllButton.setButtonText (playing ? "Stop All" : "Start All");
    repaint();
}

void EmitterControlsBar::startAllClicked()
{
    // The engine's flags decide: an emitter whose switch is on but which has
    // no folder does not play, so a click then tries to start them all again.
    const bool on = ! isAnyEmitterPlaying();

    // An emitter whose parameter is not found is skipped.
    for (int i = 0; i < KovraParameterIDs::numEmitters; ++i)
        if (auto* parameter = processor.parameters.getParameter (KovraParameterIDs::emitterPlaying (i)))
            switchEmitter (*parameter, on, processor.emitterEngine.settings[i].playing.load());
}

void EmitterControlsBar::switchEmitter (juce::RangedAudioParameter& playingSwitch, bool on, bool emitterPlays)
{
    playingSwitch.beginChangeGesture();

    // A switch at 1 whose emitter is silent, clicked to start, goes 1 then 0 then 1 within one
    // gesture, so the change reaches the emitter.
    if (on && ! emitterPlays && playingSwitch.getValue() > 0.5f)
        playingSwitch.setValueNotifyingHost (0.0f);

    playingSwitch.setValueNotifyingHost (on ? 1.0f : 0.0f);
    playingSwitch.endChangeGesture();
}

void EmitterControlsBar::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The bottom hairline is one pixel high, or the whole height on a lower bar.
    const float m = juce::jmin (h, 1.0f);

    g.setColour (juce::Colour (KOVRAPalette::hairline));
    g.fillRect (juce::Rectangle<float> (0.0f, h - m, w, m));

    if (anyPlaying)
    {
        g.setColour (juce::Colour (ROOT_COLOURS[ScaleUtils::pitchClassIndex (accentRoot)]).withAlpha ((juce::uint8) 0x1a));
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));
    }
}

void EmitterControlsBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // The button is at most 76 pixels wide, shrinks with the bar and never goes below zero.
    startAllButton.setBounds (6, 4, juce::jmax (juce::jmin (80, w - 8) - 4, 0), juce::jmax (h - 8, 0));
}
