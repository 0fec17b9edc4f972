/*
 * Builds and runs the control strip above the sequencer page. The constructor wires each control
 * once: volume and glide through slider attachments to host parameters, play through a parameter
 * gesture, and loop length and note source straight to the sequencer engine. A 100 ms timer then
 * reads the engine's loop length and play state back into the bar, so changes made elsewhere show
 * up, and it reports loop-length changes through onLengthChanged just as the step buttons do. The
 * Library button goes through the replaceable openLibrary function to a call-out box, which the
 * bar tracks with a safe pointer and closes when it is destroyed.
 */
#include "ui/panels/SequencerControlsBar.h"

#include "plugin/KOVRASettings.h"
#include "ui/CallOutLaunch.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ParameterGestures.h"

#include <cmath>

namespace
{
const juce::String playSymbol = juce::String::fromUTF8 ("\xe2\x96\xb6"); // ▶
const juce::String stopSymbol = juce::String::fromUTF8 ("\xe2\x96\xa0"); // ■
const juce::String leftSymbol = juce::String::fromUTF8 ("\xe2\x97\x80"); // ◀

constexpr juce::uint32 labelTextColour = 0x80ffffff;
}

// Because loopLengthSeconds starts from the engine's value, the first timer tick finds no change
// and does not call onLengthChanged; the class default of 8.0 is never shown.
SequencerControlsBar::SequencerControlsBar (KOVRAAudioProcessor& p)
    : processor (p),
      loopLengthSeconds (p.sequencerEngine.loopLength.load())
{
    playButton.setButtonText (playSymbol);
    playButton.onClick = [this] { togglePlaying(); };
    addAndMakeVisible (playButton);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (KOVRAPalette::widget));
    addAndMakeVisible (volumeSlider);
    volumeLabel.setText ("Vol", juce::dontSendNotification);
    volumeLabel.setColour (juce::Label::textColourId, juce::Colour (labelTextColour));
    volumeLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (volumeLabel);
    volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, KovraParameters::idOf (KovraParameters::sequencerVolume), volumeSlider);

    glideSlider.setSliderStyle (juce::Slider::LinearBar);
    glideSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, true, 136, 28);
    glideSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (KOVRAPalette::background));
    glideSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    glideSlider.setColour (juce::Slider::thumbColourId, juce::Colour (KOVRAPalette::purple));
    glideSlider.setColour (juce::Slider::trackColourId, juce::Colour (KOVRAPalette::purple));
    addAndMakeVisible (glideSlider);
    glideAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, KovraParameters::idOf (KovraParameters::sequencerPortamento), glideSlider);
    // The attachment replaces both text functions with the parameter's own
    // (seven decimals for a range without a step), so they are set after it.
    glideSlider.textFromValueFunction = [] (double value) { return glideText (value); };
    glideSlider.valueFromTextFunction = [] (const juce::String& text) { return glideValue (text); };
    // Redraws the box with the new function; without this it keeps the attachment's seven-decimal
    // text until the value next changes.
    glideSlider.updateText();

    lengthDownButton.setButtonText (leftSymbol);
    lengthDownButton.onClick = [this] { stepLoopLength (-1.0); };
    addAndMakeVisible (lengthDownButton);
    lengthLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    lengthLabel.setJustificationType (juce::Justification::centred);
    showLoopLength();
    addAndMakeVisible (lengthLabel);
    lengthUpButton.setButtonText (playSymbol);
    lengthUpButton.onClick = [this] { stepLoopLength (1.0); };
    addAndMakeVisible (lengthUpButton);

    sourceBox.addItem ("Scale", 1);
    sourceBox.addItem ("Chord", 2);
    // Delivered shortly after construction: every new bar puts the tracks
    // on the chord, whatever was chosen before.
    sourceBox.setSelectedId (2, juce::sendNotificationAsync);
    // The asynchronous change from the line above arrives after this assignment, so this handler
    // is what sets the engine to chord.
    sourceBox.onChange = [this] { processor.sequencerEngine.setUseChord (sourceBox.getSelectedId() == 2); };
    addAndMakeVisible (sourceBox);
    sourceLabel.setText ("Source", juce::dontSendNotification);
    sourceLabel.setColour (juce::Label::textColourId, juce::Colour (labelTextColour));
    sourceLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (sourceLabel);

    libraryButton.setButtonText ("Library");
    // A replacement receives the bar itself; the click handler skips the call when openLibrary has
    // been set to an empty function.
    openLibrary = [] (SequencerControlsBar& bar) { bar.openLibraryPopup(); };
    libraryButton.onClick = [this] {
        if (openLibrary)
            openLibrary (*this);
    };
    addAndMakeVisible (libraryButton);

    startTimer (timerIntervalMs);
}

SequencerControlsBar::~SequencerControlsBar()
{
    stopTimer();
    // The box is its own window and can outlive the bar, so it is closed here.
    dismissLibraryPopup();
}

//==============================================================================
juce::String SequencerControlsBar::glideText (double milliseconds)
{
    // std::trunc cuts toward zero before the cast, so -0.9 also reads "0 ms".
    return juce::String (static_cast<juce::int64> (std::trunc (milliseconds))) + " ms";
}

double SequencerControlsBar::glideValue (const juce::String& text)
{
    // Text without a leading number gives 0.
    return text.getDoubleValue();
}

//==============================================================================
void SequencerControlsBar::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (KOVRAPalette::hairline));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void SequencerControlsBar::resized()
{
    // The controls are laid out left to right in fixed widths, with a 5-pixel gap after each; any
    // width left past the Library button stays empty.
    auto area = getLocalBounds().reduced (4);
    const auto gap = [&area] { area.removeFromLeft (5); };

    playButton.setBounds (area.removeFromLeft (36));
    gap();

    auto volume = area.removeFromLeft (100);
    // The volume label takes 28 of the 100 pixels and the slider starts at 30, taking 68 of the
    // remaining 70; if fewer than 5 pixels remain, the slider gets empty bounds.
    volumeLabel.setBounds (volume.withWidth (juce::jmin (28, volume.getWidth())));
    const auto volumeRest = volume.withTrimmedLeft (30);
    volumeSlider.setBounds (volumeRest.getWidth() >= 5 ? volumeRest.withWidth (juce::jmin (68, volumeRest.getWidth()))
                                                       : juce::Rectangle<int>());
    gap();

    glideSlider.setBounds (area.removeFromLeft (140).reduced (2, 0));
    gap();

    // The 90 pixels split into 24 for each arrow at the ends, a 2-pixel gap and 38 for the label,
    // which leaves 2 pixels before the up button.
    auto length = area.removeFromLeft (90);
    lengthDownButton.setBounds (length.removeFromLeft (24));
    lengthUpButton.setBounds (length.removeFromRight (24));
    length.removeFromLeft (2);
    lengthLabel.setBounds (length.removeFromLeft (38));
    gap();

    auto source = area.removeFromLeft (120);
    sourceLabel.setBounds (source.withWidth (juce::jmin (42, source.getWidth())));
    const auto boxArea = source.withTrimmedLeft (44);
    sourceBox.setBounds (boxArea.withWidth (juce::jmin (74, boxArea.getWidth())));
    gap();

    libraryButton.setBounds (area.removeFromLeft (70));
}

void SequencerControlsBar::timerCallback()
{
    // A project restored while the page is open brings its own loop length.
    if (const double length = processor.sequencerEngine.loopLength.load(); length != loopLengthSeconds)
    {
        // The comparison is exact, so any change is copied, relabelled and passed on, a fractional
        // 8.5 included (it shows as "8s").
        loopLengthSeconds = length;
        showLoopLength();

        if (onLengthChanged)
            onLengthChanged (loopLengthSeconds);
    }

    const bool playing = processor.sequencerEngine.isPlaying.load();

    // The text changes only when the state changes; lastPlaying starts false, matching the play
    // symbol set in the constructor.
    if (playing != lastPlaying)
    {
        lastPlaying = playing;
        playButton.setButtonText (playing ? stopSymbol : playSymbol);
    }
}

//==============================================================================
void SequencerControlsBar::togglePlaying()
{
    // Play is toggled through the host parameter, not through the engine, and the timer then reads
    // the result back from isPlaying; if the id finds no parameter, the click does nothing.
    auto* parameter = processor.parameters.getParameter (KovraParameters::idOf (KovraParameters::sequencerPlaying));

    if (parameter != nullptr)
        ParameterGestures::toggle (*parameter);
}

void SequencerControlsBar::stepLoopLength (double delta)
{
    const double next = loopLengthSeconds + delta;

    // A step that would leave the 1-to-60-second range is dropped, not clamped: at 60 the up
    // button does nothing, and from 1.5 a down step to 0.5 is refused.
    if (next < minLoopSeconds || next > maxLoopSeconds)
        return;

    loopLengthSeconds = next;
    showLoopLength();
    // The engine has the new length before onLengthChanged runs, so the next timer tick finds the
    // two equal and does not report it again.
    processor.sequencerEngine.setLoopLength (juce::jmax (loopLengthSeconds, minLoopSeconds));

    if (onLengthChanged)
        onLengthChanged (loopLengthSeconds);
}

void SequencerControlsBar::showLoopLength()
{
    lengthLabel.setText (juce::String (static_cast<juce::int64> (std::trunc (loopLengthSeconds))) + "s", juce::dontSendNotification);
}

void SequencerControlsBar::openLibraryPopup()
{
    // The popup takes copies of the callbacks as they are now, so assigning onAddSample later does
    // not reach a popup that is already open.
    auto popup = std::make_unique<SequencerLibraryPopup> (processor.sampleLibrary, KOVRASettings::getInstance().getSamplesRoot());
    popup->onAddSample = onAddSample;
    popup->onAddSamples = onAddSamples;
    popup->setSize (SequencerLibraryPopup::popupWidth, SequencerLibraryPopup::popupHeight);

    dismissLibraryPopup();
    // libraryBox is a SafePointer, so it becomes null by itself once the box deletes itself.
    libraryBox = CallOutLaunch::launch (std::move (popup), libraryButton, libraryPopupInsideWindow);
}

SequencerLibraryPopup* SequencerControlsBar::getOpenLibraryPopup() const
{
    return CallOutLaunch::contentOf<SequencerLibraryPopup> (libraryBox.getComponent());
}

void SequencerControlsBar::dismissLibraryPopup()
{
    CallOutLaunch::dismiss (libraryBox);
}
