/*
 * Keeps the user's tempo and play state in its own StandaloneTransport, loaded from the settings
 * at construction. It pushes them to whatever transport findTransport returns on every control
 * change and every 250 ms. Control changes are also written back to the settings, while the timer
 * only hands them over.
 */
#include "plugin/StandaloneTransportStrip.h"

StandaloneTransportStrip::StandaloneTransportStrip (std::function<StandaloneTransport*()> finder, juce::PropertySet* settingsToUse)
    : findTransport (std::move (finder)), settings (settingsToUse)
{
    if (settings != nullptr)
        chosen.restoreFrom (*settings);

    // Clicking does not toggle the button; onClick goes through setPlaying, so its text, toggle
    // state and the chosen transport always agree.
    playButton.setClickingTogglesState (false);
    playButton.onClick = [this] { setPlaying (! chosen.isPlaying()); };
    addAndMakeVisible (playButton);

    tempoField.setSliderStyle (juce::Slider::LinearBar);
    tempoField.setRange (StandaloneTransport::minBpm, StandaloneTransport::maxBpm, 0.01);
    tempoField.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 0, 0);
    tempoField.textFromValueFunction = [] (double bpm) {
        // "120 BPM", "92.5 BPM", "133.33 BPM"
        auto text = juce::String (bpm, 2);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text + " BPM";
    };
    // Only digits and dots are kept, so typing "95 BPM" gives 95. The slider then holds the value
    // within its range.
    tempoField.valueFromTextFunction = [] (const juce::String& text) { return text.retainCharacters ("0123456789.").getDoubleValue(); };
    tempoField.setMouseDragSensitivity (600);
    tempoField.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    tempoField.setTooltip ("The Standalone's tempo: drag to change, click to type");
    tempoField.setValue (chosen.getBpm(), juce::dontSendNotification);
    tempoField.onValueChange = [this] {
        chosen.setBpm (tempoField.getValue());
        changed();
    };
    addAndMakeVisible (tempoField);

    // This sets the button's text and state, writes the settings and hands the values over.
    setPlaying (chosen.isPlaying());
    handOver();
    startTimer (250);
}

StandaloneTransportStrip::~StandaloneTransportStrip() = default;

void StandaloneTransportStrip::resized()
{
    auto area = getLocalBounds();
    playButton.setBounds (area.removeFromLeft (56));
    area.removeFromLeft (6);
    tempoField.setBounds (area);
}

void StandaloneTransportStrip::timerCallback()
{
    handOver();
}

void StandaloneTransportStrip::setPlaying (bool shouldPlay)
{
    chosen.setPlaying (shouldPlay);
    playButton.setButtonText (shouldPlay ? "Stop" : "Play");
    playButton.setToggleState (shouldPlay, juce::dontSendNotification);
    changed();
}

void StandaloneTransportStrip::changed()
{
    handOver();

    if (settings != nullptr)
        chosen.saveTo (*settings);
}

void StandaloneTransportStrip::handOver()
{
    // Every time, not only when the processor changed: a new processor may
    // take the place of the old one at the same address.
    if (auto* transport = findTransport ? findTransport() : nullptr)
    {
        // The transport applies its own clamping again, so an out-of-range value from the settings
        // cannot reach it.
        transport->setBpm (chosen.getBpm());
        transport->setPlaying (chosen.isPlaying());
    }
}
