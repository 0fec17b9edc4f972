/*
 * Builds the looper page's top strip and keeps it in step with the processor. The volume and glide
 * sliders are bound to their parameters through attachments, the pad-count combo reports choices
 * through onPadCountChanged, and the start/stop-all button drives every pad's play switch through
 * switchPad. A 100 ms timer pulls the stored pad count and the pads' play state back into the
 * combo and the button text, so a project restored while the page is open shows on the bar.
 */
#include "ui/panels/LooperControlsBar.h"

#include "ui/KOVRALookAndFeel.h"
#include "ui/ParameterGestures.h"

namespace
{
const juce::Colour sliderBackground (KOVRAPalette::widget);
const juce::Colour captionColour (KOVRAPalette::dimmedText);

juce::String startAllText() { return juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6 All")); } // ▶ All
juce::String stopAllText() { return juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xa0 All")); }  // ■ All

const juce::String& padSwitchID (int pad) { return KovraParameters::idOf (KovraParameters::padPlaying (pad)); }
}

LooperControlsBar::LooperControlsBar (KOVRAAudioProcessor& p)
    : processor (p)
{
    startStopAllButton.setButtonText (startAllText());
    startStopAllButton.onClick = [this] { startOrStopAll(); };
    addAndMakeVisible (startStopAllButton);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setColour (juce::Slider::backgroundColourId, sliderBackground);
    addAndMakeVisible (volumeSlider);

    volumeLabel.setText ("Vol", juce::dontSendNotification);
    volumeLabel.setColour (juce::Label::textColourId, captionColour);
    volumeLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (volumeLabel);

    volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, KovraParameters::idOf (KovraParameters::looperMasterVolume), volumeSlider);

    glideSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    glideSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 18);
    glideSlider.setTextValueSuffix (" ms");
    glideSlider.setNumDecimalPlacesToDisplay (0);
    glideSlider.setColour (juce::Slider::backgroundColourId, sliderBackground);
    addAndMakeVisible (glideSlider);

    glideAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, KovraParameters::idOf (KovraParameters::looperGlide), glideSlider);

    // The attachment put the parameter's own text in place, which prints
    // seven decimals for this parameter: whole milliseconds instead.
    glideSlider.textFromValueFunction = [] (double value) { return juce::String (juce::roundToInt (value)); };
    // Typed text is trimmed and read as a number; getDoubleValue ignores a trailing " ms".
    glideSlider.valueFromTextFunction = [] (const juce::String& text) { return text.trim().getDoubleValue(); };
    glideSlider.updateText();

    // Item ids equal the counts 1 to 12, so the selected id is the count itself.
    for (int count = 1; count <= 12; ++count)
        padCountCombo.addItem (juce::String (count), count);

    // The stored count is clamped to 1..12 first. Because the notification is asynchronous, it
    // arrives after onChange is set just below, so the panel hears the stored count.
    padCountCombo.setSelectedId (juce::jlimit (1, 12, processor.looperPadCount.load()), juce::sendNotificationAsync);
    padCountCombo.onChange = [this] {
        if (onPadCountChanged)
            onPadCountChanged (padCountCombo.getSelectedId());
    };
    addAndMakeVisible (padCountCombo);

    padsLabel.setText ("Pads", juce::dontSendNotification);
    padsLabel.setColour (juce::Label::textColourId, captionColour);
    padsLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (padsLabel);

    startTimer (timerIntervalMs);
}

LooperControlsBar::~LooperControlsBar()
{
    // The timer stops first, so no tick runs during teardown, and the attachments go before the
    // sliders they hold.
    stopTimer();
    glideAttachment.reset();
    volumeAttachment.reset();
}

void LooperControlsBar::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (KOVRAPalette::hairline));
    g.fillRect (0, getHeight() - 1, getWidth(), juce::jmin (1, getHeight()));
}

void LooperControlsBar::resized()
{
    // Groups take fixed widths from the left inside a 4-pixel inset; on a bar narrower than their
    // sum, the last groups shrink to nothing.
    auto area = juce::Rectangle<int> (4, 4, juce::jmax (0, getWidth() - 8), juce::jmax (0, getHeight() - 8));

    startStopAllButton.setBounds (area.removeFromLeft (55));
    area.removeFromLeft (5);

    auto volumeGroup = area.removeFromLeft (100);
    volumeLabel.setBounds (volumeGroup.removeFromLeft (28));
    volumeSlider.setBounds (volumeGroup.reduced (2, 0));
    area.removeFromLeft (5);

    glideSlider.setBounds (area.removeFromLeft (140).reduced (2, 0));
    area.removeFromLeft (5);

    auto padsGroup = area.removeFromLeft (100);
    padsLabel.setBounds (padsGroup.removeFromLeft (35));
    padCountCombo.setBounds (padsGroup.reduced (2, 0));
}

bool LooperControlsBar::anyPadPlaying() const
{
    // Reads the engine's display state rather than the switches, so a pad started with its switch
    // off still counts.
    for (int pad = 0; pad < LooperEngine::numPads; ++pad)
        if (processor.looperEngine.getPadDisplay (pad).isPlaying)
            return true;

    return false;
}

void LooperControlsBar::timerCallback()
{
    // A project restored while the page is open brings its own pad count.
    if (const int count = juce::jlimit (1, LooperEngine::numPads, processor.looperPadCount.load());
        count != padCountCombo.getSelectedId())
        padCountCombo.setSelectedId (count, juce::sendNotificationSync);

    const bool playing = anyPadPlaying();

    // The text changes and repaints only when the state flips.
    if (playing == allPlaying)
        return;

    allPlaying = playing;
    startStopAllButton.setButtonText (playing ? stopAllText() : startAllText());
    repaint();
}

void LooperControlsBar::startOrStopAll()
{
    // Read from the pads at the moment of the click, not from the button.
    const bool start = ! anyPadPlaying();

    // Every pad is sent the same direction, whether a card shows it or not.
    for (int pad = 0; pad < LooperEngine::numPads; ++pad)
        switchPad (processor, pad, start);
}

void LooperControlsBar::switchPad (KOVRAAudioProcessor& processor, int pad, bool start)
{
    if (pad < 0 || pad >= LooperEngine::numPads)
        return;

    auto* parameter = processor.parameters.getParameter (padSwitchID (pad));

    if (parameter == nullptr)
        return;

    // Reads the normalised switch as on above 0.5.
    const bool alreadyThere = (parameter->getValue() > 0.5f) == start;

    // Always set as one gesture, even when the switch already stands there.
    ParameterGestures::set (*parameter, start ? 1.0f : 0.0f);

    auto& engine = processor.looperEngine;

    // Only when setting the switch changed nothing and the pad still differs is the engine asked
    // directly.
    if (alreadyThere && engine.getPadDisplay (pad).isPlaying != start)
    {
        if (start)
            engine.play (pad);
        else
            engine.stop (pad);
    }
}
