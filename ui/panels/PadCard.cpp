/*
 * Draws one looper pad's card and forwards its controls to the looper. A 33 ms timer runs
 * updateFromPadState, which copies the pad's playing state, position, folder, sample name, shift
 * and loop mode into fields and repaints only what changed. paint draws the information row and
 * waveform band from those copies and reads the sample's overview only when the library's spin
 * lock is free. Clicks, the Scale/Chord choice, folder choices and drops become looper requests,
 * and folder loads finish through folderLoad callbacks that bind the pad. requestedFolder and
 * folderBeforeRequest keep a requested folder on show until the pad's folder changes.
 */
#include "ui/panels/PadCard.h"

#include "engine/TranspositionUtils.h"
#include "ui/FolderNote.h"
#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"
#include "ui/panels/LooperControlsBar.h"

#include <algorithm>
#include <cmath>

namespace
{
// Reads the bytes as UTF-8, which the multi-byte glyph constants below need.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

const char* const nextGlyph = "\xe2\x86\x92";        // →
const char* const randomGlyph = "\xf0\x9f\x8e\xb2";  // 🎲
const char* const repeatGlyph = "\xf0\x9f\x94\x82";  // 🔂
const char* const iterateGlyph = "\xf0\x9f\x94\x81"; // 🔁

const char* const repeatTooltip = "Loop mode: repeat current sample";
const char* const iterateTooltip = "Iterate mode: advance to next sample when done";

constexpr juce::uint32 playColour = 0xff4a5f4a, playTextColour = 0xffb0e0b0;
constexpr juce::uint32 stopColour = 0xff5a3a3a, stopTextColour = 0xffe0b0b0;
constexpr juce::uint32 iterateColour = 0xff4488aa;
constexpr juce::uint32 shiftUpColour = 0xff44cc44, shiftDownColour = 0xffcc4444;

juce::Font regular (float height) { return KOVRAFonts::FontLoader::getInstance().getRegular (height); }

// Valid indices run from 0 to numPads - 1, and every action checks this before touching the
// looper.
bool isValidPad (int pad) noexcept { return pad >= 0 && pad < LooperEngine::numPads; }

// The library's sample of this name, when the lock is free and it holds one.
SamplePtr tryFindSample (SampleLibrary& library, const juce::String& name, bool& lockWasBusy)
{
    // The try-lock never waits: when another thread holds the lock, the caller gets an empty
    // pointer with lockWasBusy set, and the message thread does not stall.
    const juce::SpinLock::ScopedTryLockType lock (library.lock);
    lockWasBusy = ! lock.isLocked();

    if (lockWasBusy)
        return {};

    // An unknown name also yields an empty pointer, but with lockWasBusy false, so callers can
    // tell a missing sample from a busy lock.
    const auto it = library.samples.find (name);
    return it != library.samples.end() ? it->second : SamplePtr {};
}
}

//==============================================================================
EmojiButtonLookAndFeel::EmojiButtonLookAndFeel() = default;
EmojiButtonLookAndFeel::~EmojiButtonLookAndFeel() = default;

// Worked example: a 30 px button gets an 18 pt symbol font.
juce::Font EmojiButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // JUCE 7 on Linux draws no colour emoji and has no per-glyph fallback: Symbola's outlines stand in.
    return KOVRAFonts::FontLoader::getInstance().getSymbols ((float) buttonHeight * 0.6f);
}

EmojiButtonLookAndFeel& getEmojiButtonLookAndFeel()
{
    // A function-local static, built on the first call and then shared by every caller.
    static EmojiButtonLookAndFeel instance;
    return instance;
}

//==============================================================================
PadCard::PadCard (int index, KOVRAAudioProcessor& p)
    : padIndex (index), processor (p)
{
    folderButton = std::make_unique<FolderSelectorButton> (processor.sampleLibrary);
    folderButton->onFolderSelected = [this] (const juce::String& name) { folderChosen (name); };
    addAndMakeVisible (*folderButton);

    // A card rebuilt over a pad that already has a folder shows that folder at once rather than on
    // the first tick.
    if (const auto folder = processor.looperEngine.getFolder (padIndex); folder.isNotEmpty())
    {
        currentFolder = folder;
        folderButton->showFolder (folder);
    }

    stylePlayButton();
    playButton.onClick = [this] { togglePlay(); };
    addAndMakeVisible (playButton);

    // The mode button starts with the repeat glyph and tooltip, and the mirror restyles it once
    // the pad's loop mode differs from the card's initial loopMode.
    const std::pair<juce::TextButton*, const char*> smallButtons[] = {
        { &nextButton, nextGlyph },
        { &randomButton, randomGlyph },
        { &modeButton, repeatGlyph }
    };

    for (const auto& [button, glyph] : smallButtons)
    {
        button->setLookAndFeel (&getEmojiButtonLookAndFeel());
        button->setButtonText (utf8 (glyph));

        if (button == &modeButton)
            button->setTooltip (repeatTooltip);

        addAndMakeVisible (*button);
    }

    // Goes straight to the looper as a request, with no check against the card's copy of the
    // state.
    nextButton.onClick = [this] { processor.looperEngine.nextSample (padIndex); };
    randomButton.onClick = [this] { pickRandomSample(); };
    modeButton.onClick = [this] { toggleLoopMode(); };

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setRange (0.0, 1.0);
    addAndMakeVisible (volumeSlider);
    // The attachment keeps the slider and this pad's volume parameter in step in both directions.
    const auto& volumeID = KovraParameters::idOf (KovraParameters::padSetting (padIndex, KovraParameters::PadSetting::volume));
    volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, volumeID, volumeSlider);

    // These IDs are what applyNoteSource tests: 1 selects Scale and any other value selects Chord.
    noteSourceCombo.addItem ("Scale", 1);
    noteSourceCombo.addItem ("Chord", 2);
    noteSourceCombo.onChange = [this] { applyNoteSource(); };
    // Soon after it is built, every card sets its pad to follow the chord.
    noteSourceCombo.setSelectedId (2, juce::sendNotificationAsync);
    addAndMakeVisible (noteSourceCombo);

    startTimer (timerIntervalMs);
}

PadCard::~PadCard()
{
    // Detaches the shared look and feel so that no button still refers to it when the buttons are
    // destroyed.
    for (auto* button : { &nextButton, &randomButton, &modeButton })
        button->setLookAndFeel (nullptr);

    stopTimer();
}

//==============================================================================
juce::String PadCard::shownName (const juce::String& name)
{
    // Worked example: a 25-character name shows its first 17 characters plus "...", 20 in all.
    return name.length() <= 20 ? name : name.substring (0, 17) + "...";
}

juce::String PadCard::transpositionText (int semitones)
{
    // Only zero and positive values get a "+" added, because juce::String (-3) already carries its
    // minus sign.
    return (semitones >= 0 ? "+" : "") + juce::String (semitones) + "st";
}

juce::String PadCard::noteNamesText (const std::vector<int>& classes)
{
    juce::StringArray names;

    // The range check keeps NOTE_NAMES from being indexed outside 0..11.
    for (const int pitchClass : classes)
        names.add (pitchClass >= 0 && pitchClass < 12 ? NOTE_NAMES[pitchClass] : "?");

    return names.joinIntoString (", ");
}

juce::String PadCard::droppedFolderKey (int pad)
{
    // Worked example: pad 2 gives "UserPad2", the same key for every drop on that pad.
    return "UserPad" + juce::String (pad);
}

//==============================================================================
void PadCard::resized()
{
    auto area = getLocalBounds();

    folderButton->setBounds (area.removeFromTop (28).reduced (4));
    // No child goes here; paint draws this row itself in getInfoRowArea (y 28, height 20).
    area.removeFromTop (20); // information row
    // The reserved band spans y 48 to 108, and paint's waveform area (y 52 to 104) lies inside it.
    area.removeFromTop (60); // waveform band

    // Three 28 px buttons with 4 px gaps, then an 8 px gap, and the combo box takes the rest of
    // the row.
    auto buttons = area.removeFromTop (28).reduced (4, 2);
    nextButton.setBounds (buttons.removeFromLeft (28));
    buttons.removeFromLeft (4);
    randomButton.setBounds (buttons.removeFromLeft (28));
    buttons.removeFromLeft (4);
    modeButton.setBounds (buttons.removeFromLeft (28));
    buttons.removeFromLeft (8);
    noteSourceCombo.setBounds (buttons);

    volumeSlider.setBounds (area.removeFromTop (24).reduced (4, 2));
    // The play button takes all the height left below the volume slider.
    playButton.setBounds (area.reduced (4));
}

juce::Rectangle<int> PadCard::getInfoRowArea() const
{
    return { 4, 28, juce::jmax (0, getWidth() - 8), 20 };
}

juce::Rectangle<float> PadCard::getWaveformArea() const
{
    return { 4.0f, 52.0f, (float) juce::jmax (0, getWidth() - 8), 52.0f };
}

void PadCard::paint (juce::Graphics& g)
{
    const auto accent = ScaleUtils::rootColour (accentRoot);
    const auto bounds = getLocalBounds().toFloat();

    // During a drag the background takes the accent at alpha 0x33 and the border thickens to 2 px.
    g.setColour (isDragOver ? accent.withAlpha ((juce::uint8) 0x33) : juce::Colour (KOVRAPalette::surface));
    g.fillRect (bounds);
    // The border shows the accent while the pad plays or a drag hovers, and the hairline colour
    // otherwise.
    g.setColour (isPlaying || isDragOver ? accent : juce::Colour (KOVRAPalette::hairline));
    g.drawRect (bounds, isDragOver ? 2.0f : 1.0f);

    // Information row, cut from the right.
    auto row = getInfoRowArea();
    g.setFont (regular (12.0f));

    if (sampleName.isNotEmpty())
    {
        // Zero counts as an upward shift and takes shiftUpColour.
        g.setColour (juce::Colour (transposition >= 0 ? shiftUpColour : shiftDownColour));
        // The shift takes the rightmost 40 px, the note names the next 80 px, and the name
        // whatever is left.
        g.drawText (transpositionText (transposition), row.removeFromRight (40), juce::Justification::centredRight, true);
    }

    if (! pitchClasses.empty())
    {
        g.setColour (juce::Colour (KOVRAPalette::dimmedText));
        g.drawText (noteNamesText (pitchClasses), row.removeFromRight (80), juce::Justification::centredRight, true);
    }

    g.setColour (juce::Colours::white);
    g.drawText (sampleName.isEmpty() ? juce::String ("No sample") : shownName (sampleName), row,
                juce::Justification::centredLeft, true);

    // Waveform band.
    const auto band = getWaveformArea();
    g.setColour (juce::Colour (KOVRAPalette::widget));
    g.fillRect (band);

    if (progress > 0.0f)
    {
        // progress lies in 0..1. Worked example: a 200 px band at 0.25 tints 50 px, with a 2 px
        // accent head at 48..50.
        const float played = progress * band.getWidth();
        g.setColour (accent.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (band.withWidth (played));
        // Capping the head at the played width keeps it inside the band in the first 2 px.
        const float head = juce::jmin (played, 2.0f);
        g.setColour (accent);
        g.fillRect (juce::Rectangle<float> (band.getX() + played - head, band.getY(), head, band.getHeight()));
    }

    const float middle = band.getCentreY();

    if (sampleName.isNotEmpty())
    {
        bool lockWasBusy = false;
        // Only tried, so a busy library falls back to the name pattern below instead of waiting.
        const auto sample = tryFindSample (processor.sampleLibrary, sampleName, lockWasBusy);

        if (sample != nullptr && ! sample->waveform.empty())
        {
            const auto& points = sample->waveform;
            // Worked example: 400 points in a 200 px band give a 0.5 px pitch and bars widened to
            // the 1 px minimum.
            const float pitch = band.getWidth() / (float) points.size();
            const float barWidth = juce::jmax (pitch - 0.5f, 1.0f);
            g.setColour (accent.withAlpha ((juce::uint8) 0x99));

            for (size_t i = 0; i < points.size(); ++i)
            {
                // Each point scales the band height minus 4 and is centred on the middle line.
                const float height = points[i] * (band.getHeight() - 4.0f);
                g.fillRect (juce::Rectangle<float> (band.getX() + (float) i * pitch, middle - height / 2.0f, barWidth, height));
            }
        }
        else
        {
            // Lock busy, sample gone from the library, or no overview: a
            // pattern that depends only on the name. The sum wraps as
            // unsigned so that no signed overflow occurs.
            const auto hash = (juce::uint32) sampleName.hashCode();
            // One 3 px bar every 5 px, so a 200 px band gets 40 bars.
            const int bars = (int) (band.getWidth() / 5.0f);
            g.setColour (accent.withAlpha ((juce::uint8) 0x80));

            for (int j = 0; j < bars; ++j)
            {
                const int sum = (int) (hash + (juce::uint32) (17 * j));
                // Adding 100 before the second modulo keeps r in 0..99 when the cast sum is
                // negative: -7 gives 93.
                const int r = ((sum % 100) + 100) % 100;
                // Heights run from 10 to 10 + 0.99 × (height - 20); in a 52 px band, r 50 gives 26
                // px.
                const float height = (float) r / 100.0f * (band.getHeight() - 20.0f) + 10.0f;
                g.fillRect (juce::Rectangle<float> (band.getX() + 5.0f * (float) j, middle - height / 2.0f, 3.0f, height));
            }
        }
    }
    else if (isDragOver)
    {
        g.setColour (accent);
        g.setFont (regular (12.0f));
        g.drawText ("Drop to load", band, juce::Justification::centred, true);
    }
    else if (dropNote.isEmpty())
    {
        g.setColour (juce::Colour (KOVRAPalette::dimmedText));
        g.setFont (regular (11.0f));
        g.drawText ("Drop sample here", band, juce::Justification::centred, true);
    }

    // Hands the band and dropNote to FolderNote::paint whenever no drag hovers.
    if (! isDragOver)
        FolderNote::paint (g, band, dropNote);
}

//==============================================================================
void PadCard::timerCallback()
{
    // The countdown runs only while ticks remain: 90 ticks of 33 ms clear the note after about 3
    // s.
    if (dropNoteTicksLeft > 0 && --dropNoteTicksLeft == 0)
    {
        dropNote.clear();
        repaint();
    }

    updateFromPadState();
}

// Returns false only for a busy lock, so the caller retries on the next tick; a missing sample
// counts as done and leaves pitchClasses empty.
bool PadCard::copyPitchClasses()
{
    bool lockWasBusy = false;
    const auto sample = tryFindSample (processor.sampleLibrary, sampleName, lockWasBusy);

    if (lockWasBusy)
        return false;

    if (sample != nullptr)
        pitchClasses = sample->pitchClasses;

    return true;
}

void PadCard::updateFromPadState()
{
    if (! isValidPad (padIndex))
        return;

    auto& engine = processor.looperEngine;
    const auto pad = engine.getPadDisplay (padIndex);
    bool repaintDue = false;
    bool progressMoved = false;

    float newProgress = 0.0f;
    {
        const auto voice = engine.getCurrentVoiceDisplayState (padIndex);

        // fmod wraps the voice position into one length. Worked example: position 150000 in a
        // 100000-sample file gives 0.5; a missing or empty file leaves 0.
        if (voice.sample != nullptr && voice.sample->audio != nullptr)
            if (const int length = voice.sample->audio->getNumSamples(); length >= 1)
                newProgress = (float) (std::fmod (voice.position, (double) length) / (double) length);
    }

    if (newProgress != progress)
    {
        progress = newProgress;
        progressMoved = true;
    }

    if (const bool playing = pad.isPlaying; playing != isPlaying)
    {
        isPlaying = playing;
        stylePlayButton();
        repaintDue = true;
    }

    const auto folder = engine.getFolder (padIndex);

    // Drops the request once the pad's folder equals it, or has moved away from the folder it had
    // before the request.
    if (requestedFolder.isNotEmpty() && (folder == requestedFolder || folder != folderBeforeRequest))
        requestedFolder.clear();

    // A folder chosen here shows while it loads.
    if (requestedFolder.isEmpty() && ! folderLoad.isLoading() && folder != currentFolder)
        currentFolder = folder;

    // Also counts again once the library's contents changed (a missing
    // folder that loaded, a library folder chosen).
    if (requestedFolder.isEmpty())
        folderButton->showFolder (currentFolder);

    // A new sample clears its note names, which are fetched again below once the library lock is
    // free.
    if (const auto name = engine.getCurrentSampleName (padIndex); name != sampleName)
    {
        sampleName = name;
        pitchClasses.clear();
        pitchClassesPending = sampleName.isNotEmpty();
        repaintDue = true;
    }

    // A busy library leaves the note names for the next tick.
    if (pitchClassesPending && copyPitchClasses())
    {
        pitchClassesPending = false;
        repaintDue = true;
    }

    if (const int shift = pad.transposition; shift != transposition)
    {
        transposition = shift;
        repaintDue = true;
    }

    // Only the mode button changes here, so repaintDue stays as it is.
    if (const int mode = pad.loopMode; mode != loopMode)
    {
        loopMode = mode;
        styleModeButton();
    }

    // The progress shows only in the waveform band.
    if (repaintDue)
        repaint();
    else if (progressMoved)
        repaint (getWaveformArea().getSmallestIntegerContainer());
}

void PadCard::stylePlayButton()
{
    playButton.setButtonText (utf8 (isPlaying ? "\xe2\x96\xa0 Stop" : "\xe2\x96\xb6 Play")); // ■ / ▶
    playButton.setColour (juce::TextButton::buttonColourId, juce::Colour (isPlaying ? stopColour : playColour));
    playButton.setColour (juce::TextButton::textColourOffId, juce::Colour (isPlaying ? stopTextColour : playTextColour));
}

void PadCard::styleModeButton()
{
    // Any value other than Iterate shows repeat and returns the button to its default colour.
    if (loopMode == static_cast<int> (LoopMode::Iterate))
    {
        modeButton.setButtonText (utf8 (iterateGlyph));
        modeButton.setTooltip (iterateTooltip);
        modeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (iterateColour));
    }
    else
    {
        modeButton.setButtonText (utf8 (repeatGlyph));
        modeButton.setTooltip (repeatTooltip);
        modeButton.removeColour (juce::TextButton::buttonColourId);
    }
}

//==============================================================================
void PadCard::togglePlay()
{
    if (! isValidPad (padIndex))
        return;

    // As the button shows it: a click on "▶ Play" starts the pad and one on
    // "■ Stop" stops it, decided by the pad itself, whose switch may stand
    // the other way (a dropped folder starts the pad without it, a new
    // folder stops it with the switch still on).
    const bool plays = processor.looperEngine.getPadDisplay (padIndex).isPlaying;
    LooperControlsBar::switchPad (processor, padIndex, ! plays);
}

void PadCard::pickRandomSample()
{
    if (! isValidPad (padIndex))
        return;

    auto& engine = processor.looperEngine;
    const auto names = engine.getSampleNames (padIndex);

    // A pad with no samples gets no request.
    if (names.isEmpty())
        return;

    const auto target = engine.getTargetPitchClasses (padIndex);
    const int current = engine.getPadDisplay (padIndex).currentIndex;
    std::vector<int> candidates;

    for (int i = 0; i < names.size(); ++i)
    {
        // Skips the current sample and any sample another pad is playing.
        if (i == current || engine.isSamplePlayingInOtherPad (padIndex, names[i]))
            continue;

        bool lockWasBusy = false;
        const auto sample = tryFindSample (processor.sampleLibrary, names[i], lockWasBusy);

        // A busy lock or an unknown sample leaves the name out; only samples that
        // findTransposition accepts for the target pitch classes stay.
        if (sample != nullptr && TranspositionUtils::findTransposition (sample->pitchClasses, target))
            candidates.push_back (i);
    }

    if (candidates.empty())
        return;

    // A request, whether the pad plays or not: the looper crossfades a
    // playing pad and only selects the sample of a stopped one, deciding by
    // the pad's state when the request applies (a host may start the pad in
    // between).
    engine.crossfadeToSample (padIndex, candidates[(size_t) engine.random.nextInt ((int) candidates.size())]);
}

void PadCard::toggleLoopMode()
{
    if (! isValidPad (padIndex))
        return;

    auto& engine = processor.looperEngine;
    // Flips the pad's live mode rather than the card's copy: any non-zero value goes to Repeat,
    // and zero goes to Iterate.
    loopMode = engine.getPadDisplay (padIndex).loopMode != 0 ? static_cast<int> (LoopMode::Repeat) : static_cast<int> (LoopMode::Iterate);
    engine.setPadLoopMode (padIndex, loopMode);
    // Restyles at once instead of waiting for the mirror's next tick.
    styleModeButton();
    modeButton.repaint();
}

void PadCard::applyNoteSource()
{
    if (! isValidPad (padIndex))
        return;

    auto& engine = processor.looperEngine;
    // ID 1 means Scale; any other ID, including 0 when nothing is selected, means Chord.
    engine.setPadNoteSource (padIndex, noteSourceCombo.getSelectedId() == 1 ? NoteSource::Scale : NoteSource::Chord);

    // Only a playing pad recomputes its shift now.
    if (engine.getPadDisplay (padIndex).isPlaying)
        engine.updatePadTransposition (padIndex);
}

void PadCard::folderChosen (const juce::String& name)
{
    // An empty name or the folder already shown changes nothing.
    if (name.isEmpty() || name == currentFolder)
        return;

    currentFolder = name;
    folderButton->showFolder (name);
    dropNote.clear();
    dropNoteTicksLeft = 0;

    bool known = false;
    {
        auto& library = processor.sampleLibrary;
        // A full lock, released at the end of this block before any request is made.
        const juce::SpinLock::ScopedLockType lock (library.lock);
        known = library.folderContents.count (name) != 0;
    }

    // A folder the library holds already is not read again.
    if (known)
    {
        // Cancels any load still running for this card and binds the known folder at once.
        folderLoad.cancel();
        requestFolder (name);
        folderButton->updateSampleInfo();
        return;
    }

    // Reads the folder under the samples root in the background. On completion it binds the pad
    // even when nothing loaded, and then shows the described problem.
    folderLoad.start (FolderLoad::libraryFolder (processor.getSamplesRoot().getChildFile (name), name), [this, name] (const FolderLoad::Outcome& outcome) {
        requestFolder (name);
        folderButton->updateSampleInfo();

        if (outcome.loaded == 0)
            showNote (SampleFolder::describe (outcome.problem));
    });
}

void PadCard::showNote (const juce::String& text)
{
    dropNote = text;
    // Each note restarts the 90-tick countdown.
    dropNoteTicksLeft = dropNoteTicks;
    repaint();
}

void PadCard::requestFolder (const juce::String& folder)
{
    // Records the pad's folder before the request so the mirror can tell when it has changed.
    const auto before = processor.looperEngine.getFolder (padIndex);

    // The request is remembered only when assignFolder accepts it; otherwise the mirror keeps
    // showing the pad's folder.
    if (processor.looperEngine.assignFolder (padIndex, folder))
    {
        requestedFolder = folder;
        folderBeforeRequest = before;
    }
}

//==============================================================================
bool PadCard::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One droppable path is enough to accept the whole drag.
    for (const auto& path : files)
        if (FolderLoad::isDroppable (path))
            return true;

    return false;
}

void PadCard::fileDragEnter (const juce::StringArray&, int, int)
{
    // A new drag clears any note and stops its countdown.
    isDragOver = true;
    dropNote.clear();
    dropNoteTicksLeft = 0;
    repaint();
}

void PadCard::fileDragExit (const juce::StringArray&)
{
    isDragOver = false;
    repaint();
}

void PadCard::filesDropped (const juce::StringArray& files, int, int)
{
    isDragOver = false;
    loadDroppedFiles (files);
    repaint();
}

void PadCard::loadDroppedFiles (const juce::StringArray& files)
{
    if (! isValidPad (padIndex))
        return;

    const auto key = droppedFolderKey (padIndex);

    folderLoad.start (FolderLoad::droppedItems (key, files), [this, key] (const FolderLoad::Outcome& outcome) {
        // When nothing loaded, the note appears and the pad is left untouched.
        if (outcome.loaded == 0)
        {
            showNote ("Nothing loaded");
            return;
        }

        dropNote.clear();
        dropNoteTicksLeft = 0;
        repaint();

        // The assignment stops a playing pad when it applies, and the start
        // queued behind it applies after it: the pad plays the dropped samples
        // whether it played before or not.
        requestFolder (key);
        processor.looperEngine.play (padIndex);
    });
}
