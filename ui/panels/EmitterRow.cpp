/*
 * Builds and runs one emitter's row. The constructor creates every widget and binds most of them
 * to the emitter's host parameters through attachments, skipping any parameter the tree lacks. It
 * then wires the widgets' change callbacks to the summary and visibility updates. The shared timer
 * polls the engine's playing flag and the processor's folder name, which switches the play symbol,
 * the timer rate and the pulse dot; setExpanded swaps between two layouts that resized builds from
 * fixed pixel widths. A folder choice goes through the background loader, whose callback records
 * the folder, refreshes the button and shows or clears the note painted over the tube.
 */
#include "ui/panels/EmitterRow.h"

#include "ui/FolderNote.h"

#include "plugin/ParameterIDs.h"
#include "ui/FolderSummary.h"
#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ParameterChoices.h"
#include "ui/ScaleUtils.h"
#include "ui/panels/EmitterControlsBar.h"

namespace
{
// Caption text colour, also given back to the rate caption when the MIDI note returns to Off.
const juce::Colour captionColour (0xffffffff);
// Half-alpha white for the rate caption while a MIDI note is chosen and the rate combo is
// disabled.
const juce::Colour dimmedCaptionColour (0x80ffffff);
// Badge fill while the emitter is stopped; paint still passes it through rowColour, so stopped
// badges differ slightly from row to row too.
const juce::Colour stoppedBadgeColour (0xff2a2a2a);

const char* const playText = "\xe2\x96\xb6"; // ▶
const char* const stopText = "\xe2\x96\xa0"; // ■

// Ids of the combo boxes' items (a choice's index + 1).
constexpr int noMidiNoteId = 1;
// The "Chord" item of noteSourceCombo; "Scale" is item 1.
constexpr int chordSourceId = 2;

// Right-aligned, so the caption's text ends next to the widget laid out after it.
void configureCaption (juce::Label& label, const char* text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, captionColour);
    label.setJustificationType (juce::Justification::centredRight);
}

// Every slider here is horizontal, with an editable text box (not read-only) 18 pixels high.
void configureSlider (juce::Slider& slider, juce::Slider::TextEntryBoxPosition textBox, int textBoxWidth)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (textBox, false, textBoxWidth, 18);
}

// The filled triangle that stands for "▸" (pointing right) or "▾"
// (pointing down), centred in `area`.
juce::Path arrowIn (juce::Rectangle<float> area, bool pointingDown)
{
    // The arrow spans at most 6 pixels and shrinks to the smaller side of a smaller area; for
    // example, a 12×20 area gives size 6 and half 3.
    const float size = juce::jmin (6.0f, area.getWidth(), area.getHeight());
    const auto c = area.getCentre();
    const float half = size * 0.5f;
    juce::Path arrow;

    // An area with no width or height gives an empty path, so fillPath draws nothing.
    if (size <= 0.0f)
        return arrow;

    // The 0.75 factor makes the triangle three quarters as long along its pointing axis as its
    // base is wide: pointing down, the base runs across the top and the tip sits below the centre;
    // pointing right, the base is on the left.
    if (pointingDown)
        arrow.addTriangle (c.x - half, c.y - half * 0.75f, c.x + half, c.y - half * 0.75f, c.x, c.y + half * 0.75f);
    else
        arrow.addTriangle (c.x - half * 0.75f, c.y - half, c.x - half * 0.75f, c.y + half, c.x + half * 0.75f, c.y);

    return arrow;
}
}

// Each widget is filled with its items before its attachment is made, so the attachment can select
// the parameter's current item; midiNoteChanged and updateComponentVisibility come last, once
// every widget exists.
EmitterRow::EmitterRow (KOVRAAudioProcessor& p, int index)
    : processor (p), emitterIndex (index)
{
    auto& tree = processor.parameters;

    // Returns null, leaving the slider unbound, when the tree has no parameter under this row's
    // ID.
    auto attachSlider = [this, &tree] (juce::Slider& slider, const char* key) {
        return tree.getParameter (parameterID (key)) != nullptr
                   ? std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterID (key), slider)
                   : nullptr;
    };

    // Same as attachSlider, for combo boxes.
    auto attachCombo = [this, &tree] (juce::ComboBox& combo, const char* key) {
        return tree.getParameter (parameterID (key)) != nullptr
                   ? std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, parameterID (key), combo)
                   : nullptr;
    };

    // The button starts on the play symbol; timerCallback swaps it whenever the engine's flag
    // changes.
    playButton.setButtonText (juce::String::fromUTF8 (playText));
    playButton.onClick = [this] { playButtonClicked(); };
    addAndMakeVisible (playButton);

    configureSlider (volumeSlider, juce::Slider::NoTextBox, 0);
    addAndMakeVisible (volumeSlider);
    configureCaption (volumeLabel, "Vol");
    addAndMakeVisible (volumeLabel);
    volumeAttachment = attachSlider (volumeSlider, "volume");

    // Voices show a whole number in a 30-pixel box on the right.
    configureSlider (voicesSlider, juce::Slider::TextBoxRight, 30);
    voicesSlider.setNumDecimalPlacesToDisplay (0);
    addAndMakeVisible (voicesSlider);
    configureCaption (voicesLabel, "Voices");
    addAndMakeVisible (voicesLabel);
    voicesAttachment = attachSlider (voicesSlider, "maxParticles");

    // Every emitter's choices read the same; a row outside the emitters
    // shows emitter 0's.
    using KovraParameters::EmitterSetting;
    auto setting = [family = isValidEmitter() ? emitterIndex : 0] (EmitterSetting key) {
        return KovraParameters::emitterSetting (family, key);
    };

    ParameterChoices::fillShort (modeCombo, setting (EmitterSetting::mode));
    addAndMakeVisible (modeCombo);
    configureCaption (orderLabel, "Order");
    addAndMakeVisible (orderLabel);
    modeAttachment = attachCombo (modeCombo, "mode");

    ParameterChoices::fillShort (rhythmCombo, setting (EmitterSetting::rhythm));
    addAndMakeVisible (rhythmCombo);
    configureCaption (rateLabel, "Rate");
    addAndMakeVisible (rateLabel);
    rhythmAttachment = attachCombo (rhythmCombo, "rhythm");

    // The button lists folders from the processor's sample library, and its selection starts the
    // background load.
    folderButton = std::make_unique<FolderSelectorButton> (processor.sampleLibrary);
    folderButton->onFolderSelected = [this] (const juce::String& name) { onFolderSelected (name); };
    addAndMakeVisible (*folderButton);

    // An index outside the emitters never asks the processor for a folder, so the button keeps its
    // initial state.
    if (isValidEmitter())
        folderButton->showFolder (processor.getEmitterFolder (emitterIndex));

    // Every emitter follows the chord whenever the editor is built; the
    // choice is not saved.
    noteSourceCombo.addItem ("Scale", 1);
    noteSourceCombo.addItem ("Chord", chordSourceId);
    // The asynchronous notification runs noteSourceChanged later; the engine is set directly just
    // below, so it follows the chord from the start.
    noteSourceCombo.setSelectedId (chordSourceId, juce::sendNotificationAsync);
    noteSourceCombo.onChange = [this] { noteSourceChanged(); };
    addAndMakeVisible (noteSourceCombo);
    processor.emitterEngine.setNoteSource (emitterIndex, NoteSource::Chord);
    configureCaption (sourceLabel, "Source");
    addAndMakeVisible (sourceLabel);

    configureSlider (glideSlider, juce::Slider::TextBoxRight, 50);
    glideSlider.setNumDecimalPlacesToDisplay (0);
    glideSlider.setTextValueSuffix (" ms");
    addAndMakeVisible (glideSlider);
    configureCaption (glideLabel, "Glide");
    addAndMakeVisible (glideLabel);
    glideAttachment = attachSlider (glideSlider, "glide");

    // The attachment gives the slider the parameter's own text, which for a
    // continuous range has seven decimals: the box shows whole milliseconds
    // with the suffix instead, and reads typed text without it.
    glideSlider.textFromValueFunction = nullptr;
    glideSlider.valueFromTextFunction = nullptr;
    glideSlider.updateText();

    // "Off" has id noMidiNoteId, note n id n + 2.
    ParameterChoices::fillShort (midiNoteCombo, setting (EmitterSetting::midiNote));
    addAndMakeVisible (midiNoteCombo);
    configureCaption (noteLabel, "Note");
    addAndMakeVisible (noteLabel);
    midiNoteAttachment = attachCombo (midiNoteCombo, "midiNote");
    // The attachment keeps its own listener on the combo, so this callback is free for the layout
    // and summary work.
    midiNoteCombo.onChange = [this] { midiNoteChanged(); };

    // The tube reads the engine's voice display view and holds a plain pointer to the engine,
    // which the processor owns.
    tube = std::make_unique<ParticleTube> (emitterIndex);
    tube->voices = processor.emitterEngine.getVoiceDisplayView();
    tube->engine = &processor.emitterEngine;
    addAndMakeVisible (*tube);

    summaryLabel.setColour (juce::Label::textColourId, captionColour);
    summaryLabel.setJustificationType (juce::Justification::centredLeft);
    // Added hidden; only the collapsed layout shows it.
    addChildComponent (summaryLabel);

    // The summary follows every setting it names, also while collapsed (the
    // host may automate them).
    modeCombo.onChange = [this] { updateSummary(); };
    rhythmCombo.onChange = [this] { updateSummary(); };
    voicesSlider.onValueChange = [this] { updateSummary(); };

    // A first short interval, which stays in force until the playing state first changes or
    // setExpanded sets the layout's rate.
    startTimer (firstTimerIntervalMs);

    // Applies the current MIDI note to the rate controls and builds the first summary and
    // visibility.
    midiNoteChanged();
    updateComponentVisibility();
}

EmitterRow::~EmitterRow()
{
    // Stops the ticks before the widgets and the folder load are destroyed, so no callback reaches
    // a half-destroyed row.
    stopTimer();
}

juce::String EmitterRow::parameterID (const char* key) const
{
    return KovraParameterIDs::emitter (emitterIndex, key);
}

juce::Colour EmitterRow::rowColour (juce::Colour colour) const
{
    // The factors cycle with the index: saturation takes four steps from 0.85 to 1.0 and
    // brightness three steps from 0.9 to 1.0. For example, index 5 gives 0.9 and 1.0 (5 % 4 = 1, 5
    // % 3 = 2); a negative index uses row 0's factors.
    const int n = emitterIndex < 0 ? 0 : emitterIndex;
    const float saturation = 0.85f + 0.05f * (float) (n % 4);
    const float brightness = 0.9f + 0.05f * (float) (n % 3);
    return colour.withMultipliedSaturation (saturation).withMultipliedBrightness (brightness);
}

//==============================================================================
void EmitterRow::setExpanded (bool shouldExpand)
{
    // Without this early return, the timer restart, layout and repaint would run even when nothing
    // changes.
    if (shouldExpand == expanded)
        return;

    expanded = shouldExpand;
    // The timer ticks faster while expanded: 33 ms there against 100 ms collapsed.
    startTimer (expanded ? expandedTimerIntervalMs : collapsedTimerIntervalMs);
    updateComponentVisibility();
    resized();
    repaint();
}

void EmitterRow::setRootNote (int root)
{
    // ROOT_COLOURS is indexed with this reduced value both here and in paint.
    rootNote = ScaleUtils::pitchClassIndex (root);

    if (tube != nullptr)
    {
        tube->colour = rowColour (juce::Colour (ROOT_COLOURS[rootNote]));
        tube->repaint();
    }

    repaint();
}

void EmitterRow::updateSummary()
{
    // Reads the combos' displayed texts, so the summary changes with them; for example "Chord",
    // the rate, the order and "8v" for eight voices, joined by the separator.
    juce::StringArray parts;
    parts.add (noteSourceCombo.getSelectedId() == chordSourceId ? "Chord" : "Scale");
    // With a MIDI note chosen, the summary shows the note in place of the rate.
    parts.add (midiNoteCombo.getSelectedId() == noMidiNoteId ? rhythmCombo.getText() : midiNoteCombo.getText());
    parts.add (modeCombo.getText());
    // The slider's value is truncated to a whole count of voices.
    parts.add (juce::String ((int) voicesSlider.getValue()) + "v");
    summaryLabel.setText (parts.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 ")), juce::dontSendNotification);
}

void EmitterRow::updateComponentVisibility()
{
    updateSummary();
    // The tube, the volume slider and the folder button show in both layouts; the captions and the
    // detail controls show only when expanded.
    tube->setVisible (true);

    const bool noteOff = midiNoteCombo.getSelectedId() == noMidiNoteId;

    summaryLabel.setVisible (! expanded);
    volumeSlider.setVisible (true);
    folderButton->setVisible (true);

    for (juce::Component* c : { (juce::Component*) &volumeLabel, (juce::Component*) &voicesSlider, (juce::Component*) &voicesLabel,
                                (juce::Component*) &modeCombo, (juce::Component*) &orderLabel, (juce::Component*) &noteSourceCombo,
                                (juce::Component*) &sourceLabel, (juce::Component*) &glideSlider, (juce::Component*) &glideLabel,
                                (juce::Component*) &midiNoteCombo, (juce::Component*) &noteLabel })
        c->setVisible (expanded);

    // The rate row also needs the MIDI note at Off, matching resized, which lays it out only then.
    rhythmCombo.setVisible (expanded && noteOff);
    rateLabel.setVisible (expanded && noteOff);
}

//==============================================================================
void EmitterRow::playButtonClicked()
{
    auto* parameter = processor.parameters.getParameter (parameterID ("playing"));

    // Without the "playing" parameter, a click does nothing.
    if (parameter == nullptr)
        return;

    // As the button shows it: a click on "▶" starts the emitter, one on "■"
    // stops it, even while the switch is on for an emitter that never
    // started (it had no folder then).
    const bool plays = isValidEmitter() && processor.emitterEngine.settings[emitterIndex].playing.load();
    EmitterControlsBar::switchEmitter (*parameter, ! plays, plays);
}

void EmitterRow::noteSourceChanged()
{
    processor.emitterEngine.setNoteSource (emitterIndex, noteSourceCombo.getSelectedId() == chordSourceId ? NoteSource::Chord
                                                                                                          : NoteSource::Scale);
    updateSummary();
}

void EmitterRow::midiNoteChanged()
{
    // Off enables the rate; any chosen note disables it and dims its caption.
    const bool off = midiNoteCombo.getSelectedId() == noMidiNoteId;
    rhythmCombo.setEnabled (off);
    rateLabel.setEnabled (off);
    rateLabel.setColour (juce::Label::textColourId, off ? captionColour : dimmedCaptionColour);

    // Only the expanded layout places the rate row, so only that layout needs redoing here.
    if (expanded)
        resized();

    updateComponentVisibility();
}

//==============================================================================
void EmitterRow::onFolderSelected (const juce::String& name)
{
    if (name.isEmpty())
        return;

    // Only a folder directly under the samples root ("~x" or "a/b" name none).
    const auto folder = FolderSummary::folderUnderRoot (processor.getSamplesRoot(), name);

    // A name that does not resolve to an existing directory is dropped before any loading state is
    // set.
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return;

    // The panel hears of the load first. Setting loadingFolder then stops followEmitterFolder from
    // overwriting the button while the load runs.
    if (onLoadingStarted)
        onLoadingStarted (name);

    loadingFolder = name;
    // Clears the note left by a previous folder.
    showFolderNote ({});

    // The callback captures the name, so folderLoaded can compare it with loadingFolder when a
    // newer choice has replaced this one.
    folderLoad.start (FolderLoad::libraryFolder (folder, name), [this, name] (const FolderLoad::Outcome& outcome) {
        folderLoaded (name, outcome);
    });
}

void EmitterRow::folderLoaded (const juce::String& name, const FolderLoad::Outcome& outcome)
{
    // A folder whose samples fail to load still becomes the emitter's folder.
    if (isValidEmitter())
        processor.setEmitterFolder (emitterIndex, name);

    // When a newer choice is still loading, its name stays, and the button keeps waiting for it.
    if (loadingFolder == name)
        loadingFolder.clear();

    // The button shows the folder now, not only at the row's next tick.
    followEmitterFolder();
    folderButton->updateSampleInfo();
    // A note appears only when no sample loaded, and then shows the described problem; one loaded
    // sample or more clears it.
    showFolderNote (outcome.loaded == 0 ? SampleFolder::describe (outcome.problem) : juce::String());

    if (onLoadingFinished)
        onLoadingFinished();
}

void EmitterRow::showFolderNote (const juce::String& text)
{
    // Repaints only when the text actually changes.
    if (folderNote == text)
        return;

    folderNote = text;
    repaint();
}

void EmitterRow::paintOverChildren (juce::Graphics& g)
{
    // Runs after the children paint, so the note lies on top of the tube, within its bounds.
    if (tube != nullptr)
        FolderNote::paint (g, tube->getBounds().toFloat(), folderNote);
}

void EmitterRow::followEmitterFolder()
{
    // A folder the host restored, or one assigned elsewhere, shows on the
    // button; a folder chosen here and still loading shows already.
    if (! isValidEmitter() || loadingFolder.isNotEmpty())
        return;

    folderButton->showFolder (processor.getEmitterFolder (emitterIndex));
}

//==============================================================================
void EmitterRow::timerCallback()
{
    // One counter for every row: rows that play together light in turns.
    static juce::uint32 pulseCounter = 0;

    // A row outside the emitters always reads as stopped.
    const bool playing = isValidEmitter() && processor.emitterEngine.settings[emitterIndex].playing.load();

    // Only a change switches the symbol and restarts the timer at the layout's rate, which also
    // ends the first 50 ms interval.
    if (playing != isPlaying)
    {
        isPlaying = playing;
        playButton.setButtonText (juce::String::fromUTF8 (playing ? stopText : playText));
        startTimer (expanded ? expandedTimerIntervalMs : collapsedTimerIntervalMs);
        updateComponentVisibility();
        repaint();
    }

    // Runs on every tick, so a folder restored by the host shows within one interval.
    followEmitterFolder();

    // The countdown holds the dot lit for 6 ticks expanded or 2 collapsed, about 200 ms either way
    // (6 × 33 = 198, 2 × 100 = 200).
    if (pulseCountdown > 0)
    {
        if (--pulseCountdown == 0)
        {
            pulseOn = false;
            repaintPulseDot();
        }
    }

    // The shared counter advances only while this row plays unlit. A single playing row lights
    // every 15 ticks expanded or 5 collapsed, about 500 ms either way (15 × 33 = 495, 5 × 100 =
    // 500).
    if (isPlaying && ! pulseOn)
    {
        ++pulseCounter;

        if (pulseCounter % (expanded ? 15u : 5u) == 0)
        {
            pulseOn = true;
            pulseCountdown = expanded ? 6 : 2;
            repaintPulseDot();
        }
    }
}

void EmitterRow::mouseDown (const juce::MouseEvent& e)
{
    auto* c = getComponentAt (e.x, e.y);

    // Toggles only when the point lies on the row itself, the tube or the summary label, not on
    // any other child.
    if ((c == nullptr || c == this || c == tube.get() || c == &summaryLabel) && onExpandToggle)
        onExpandToggle (emitterIndex);
}

//==============================================================================
juce::Rectangle<int> EmitterRow::getBadgeArea() const
{
    const int w = getWidth(), h = getHeight();
    // The width is capped at 36, the strip that resized leaves free on the left, less the 4-pixel
    // inset. For example, a 300×40 collapsed row gives {4, 8, 32, 24}, and a 140-high expanded row
    // gives {4, 6, 32, 20}.
    const int bw = juce::jmin (36, juce::jmax (w - 4, 4));

    if (expanded)
        return { 4, 6, bw - 4, juce::jmin (juce::jmax (h - 4, 8), 28) - 8 };

    return { 4, 8, bw - 4, juce::jmax (h - 4, 12) - 12 };
}

juce::Rectangle<int> EmitterRow::getPulseDotArea() const
{
    const auto badge = getBadgeArea();
    // A 6×6 square, 6 pixels right of the badge and centred on it vertically; the badge {4, 8, 32,
    // 24} gives {42, 17, 6, 6}.
    return { badge.getRight() + 6, badge.getY() + badge.getHeight() / 2 - 3, 6, 6 };
}

void EmitterRow::repaintPulseDot()
{
    // The dot shows on a collapsed row only; the rest of the row (and the
    // tube beside it) stays as it is.
    if (! expanded)
        repaint (getPulseDotArea());
}

void EmitterRow::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    // Only the expanded row fills a background; a collapsed row leaves the parent's background
    // showing.
    if (expanded)
    {
        g.setColour (rowColour (juce::Colour (KOVRAPalette::background)));
        g.fillRect (0, 0, w, h);
    }

    // A 1-pixel hairline along the bottom, or none on a row of zero height.
    const int m = juce::jmin (h, 1);
    g.setColour (juce::Colour (KOVRAPalette::hairline));
    g.fillRect (0, h - m, w, m);

    const auto badge = getBadgeArea();
    const auto badgeColour = rowColour (isPlaying ? juce::Colour (ROOT_COLOURS[rootNote]) : stoppedBadgeColour);
    g.setColour (badgeColour);
    g.fillRoundedRectangle (badge.toFloat(), 6.0f);

    // Black text only on a playing badge whose brightest channel passes half; for example, 200/255
    // ≈ 0.78 gives black, and the dark stopped badge always gets white.
    const bool darkText = isPlaying
                          && (float) juce::jmax (badgeColour.getRed(), badgeColour.getGreen(), badgeColour.getBlue()) / 255.0f > 0.5f;
    g.setColour (darkText ? juce::Colours::black : juce::Colours::white);

    // The arrow takes the badge's first 12 pixels, and the 1-based emitter number is centred in
    // the rest.
    const int arrowWidth = juce::jmin (12, badge.getWidth());
    g.fillPath (arrowIn (badge.withWidth (arrowWidth).toFloat(), expanded));

    g.setFont (KOVRAFonts::FontLoader::getInstance().getBold (11.0f));
    g.drawText (juce::String (emitterIndex + 1), badge.withTrimmedLeft (arrowWidth), juce::Justification::centred, true);

    // The dot shows only on a collapsed, playing row, and is brighter while a pulse is lit.
    if (! expanded && isPlaying)
    {
        const auto dot = juce::Colour (ROOT_COLOURS[rootNote]);
        g.setColour (pulseOn ? dot.brighter (0.3f) : dot);
        g.fillEllipse (getPulseDotArea().toFloat());
    }
}

void EmitterRow::resized()
{
    const int w = getWidth(), h = getHeight();
    // Both layouts work inside a 2-pixel inset, clamped to zero on very small rows.
    auto area = juce::Rectangle<int> (2, 2, juce::jmax (w - 4, 0), juce::jmax (h - 4, 0));

    // In the collapsed layout, the first 36 pixels stay free for the painted badge, and fixed
    // widths follow from the left. Volume and summary take fixed widths from the right, and the
    // tube gets whatever remains, which can be empty on a narrow row.
    if (! expanded)
    {
        area.removeFromLeft (36);
        area.removeFromLeft (4);
        playButton.setBounds (area.removeFromLeft (28).reduced (2, 4));
        area.removeFromLeft (4);
        folderButton->setBounds (area.removeFromLeft (80).reduced (2, 4));
        area.removeFromLeft (4);
        volumeSlider.setBounds (area.removeFromRight (160).reduced (2, 6));
        summaryLabel.setBounds (area.removeFromRight (120).reduced (4, 4));
        tube->setBounds (area.reduced (4, 6));
        return;
    }

    // In the expanded layout, a 28-pixel strip holds the folder button, a 44-pixel band holds
    // play, tube and volume, and three columns of settings fill the rest.
    auto top = area.removeFromTop (28);
    top.removeFromLeft (36);
    top.removeFromLeft (4);
    folderButton->setBounds (top.removeFromLeft (140).reduced (2, 2));
    area.removeFromTop (4);

    auto middle = area.removeFromTop (44);
    playButton.setBounds (middle.removeFromLeft (40).reduced (4, 4));
    middle.removeFromLeft (4);
    auto volumeColumn = middle.removeFromRight (140);
    volumeLabel.setBounds (volumeColumn.removeFromTop (14));
    volumeSlider.setBounds (volumeColumn.reduced (2, 2));
    middle.removeFromRight (4);
    tube->setBounds (middle.reduced (2, 2));
    area.removeFromTop (4);

    // The third column takes the remainder, so no pixel is lost to integer division; for example,
    // a width of 400 gives 133, 133 and 134.
    const int c = area.getWidth() / 3;
    auto column1 = area.withWidth (c);
    auto column2 = area.withX (area.getX() + c).withWidth (c);
    auto column3 = area.withX (area.getX() + 2 * c).withWidth (area.getWidth() - 2 * c);

    auto sourceRow = column1.removeFromTop (24);
    sourceLabel.setBounds (sourceRow.removeFromLeft (44).reduced (0, 2));
    noteSourceCombo.setBounds (sourceRow.reduced (4, 2));

    auto noteRow = column2.removeFromTop (24);
    noteLabel.setBounds (noteRow.removeFromLeft (32).reduced (0, 2));
    midiNoteCombo.setBounds (noteRow.reduced (4, 2));

    // With a note chosen, the rate row gets empty bounds, matching its hidden state.
    if (midiNoteCombo.getSelectedId() == noMidiNoteId)
    {
        const auto rateRow = column2.removeFromTop (20);
        // Aligned with the note caption and combo above it, so the two rows line up.
        rateLabel.setBounds (noteLabel.getX(), rateRow.getY(), noteLabel.getWidth(), rateRow.getHeight());
        rhythmCombo.setBounds (midiNoteCombo.getX(), rateRow.getY(), midiNoteCombo.getWidth(), rateRow.getHeight());
    }
    else
    {
        rateLabel.setBounds ({});
        rhythmCombo.setBounds ({});
    }

    auto orderRow = column3.removeFromTop (20);
    orderLabel.setBounds (orderRow.removeFromLeft (36).reduced (0, 2));
    modeCombo.setBounds (orderRow.reduced (4, 2));

    auto glideRow = column3.removeFromTop (18);
    glideLabel.setBounds (glideRow.withWidth (juce::jmin (36, glideRow.getWidth())));
    // The glide slider lines up with the order combo above it.
    glideSlider.setBounds (modeCombo.getX(), glideRow.getY(), modeCombo.getWidth(), glideRow.getHeight());

    auto voicesRow = column3.removeFromTop (18);
    voicesLabel.setBounds (voicesRow.removeFromLeft (44));
    const int voicesLeft = voicesLabel.getRight() + 4;
    // The slider ends 4 pixels before the column's right edge; on a narrow column its width is
    // clamped to 0.
    voicesSlider.setBounds (voicesLeft, voicesRow.getY(), juce::jmax (column3.getRight() - 4 - voicesLeft, 0), voicesRow.getHeight());
}
