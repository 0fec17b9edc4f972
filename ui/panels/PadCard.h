#pragma once

// The card of one looper pad, top to bottom: the folder button; a row with
// the current sample's name, its note names and its fitting shift ("+2st");
// the waveform band with the playback position; three small buttons (next
// fitting sample, random fitting sample, repeat or iterate) and the pad's
// Scale/Chord choice; the pad's volume; and the play/stop button. Audio
// files and folders dropped on the card load under the folder key
// "UserPad<n>" and start the pad.
//
// The card keeps no pad state of its own: every 33 ms it mirrors the pad
// through the looper's display reads (getFolder, getCurrentSampleName, the
// getPadDisplay, getCurrentVoiceDisplayState). It changes the pad through
// host parameters (volume, play), the looper's setters of what panels may
// write (setPadLoopMode, setPadNoteSource) and the looper's
// requests (folder, next, random pick, start after a drop), which the audio
// thread applies from its next block on.
//
// Message thread only. The library's lock is only tried while painting, in
// the mirror and for the random pick; a chosen folder waits for it briefly.

#include "engine/SampleLibrary.h"
#include "plugin/PluginProcessor.h"
#include "ui/BackgroundFolderLoad.h"
#include "ui/FolderSelectorButton.h"
#include "ui/SharedTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The stock look of the three small buttons of every card, with the glyphs
// drawn large (0.6 of the button's height, without JUCE's cap at 16).
class EmojiButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    EmojiButtonLookAndFeel();
    ~EmojiButtonLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};

// The one instance that every card's small buttons share, built on first use.
EmojiButtonLookAndFeel& getEmojiButtonLookAndFeel();

class PadCard : public juce::Component,
                public juce::FileDragAndDropTarget,
                public SharedTimer
{
public:
    PadCard (int padIndex, KOVRAAudioProcessor& processor);
    ~PadCard() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    // Copies what the card shows from the pad; repaints only on a change.
    void updateFromPadState();

    // Loads dropped files and folders under "UserPad<n>" in the background
    // (FolderLoad's droppedItems); when anything loaded, binds the pad to
    // that folder and starts it, else shows "Nothing loaded".
    void loadDroppedFiles (const juce::StringArray& files);

    // What the card's widgets do.
    void togglePlay();
    void pickRandomSample();
    void toggleLoopMode();
    void applyNoteSource();
    void folderChosen (const juce::String& name);

    // Texts of the information row: the name (at most 20 characters, else
    // its first 17 and "..."), the shift ("+0st", "-3st") and the note names
    // ("C, E, G"; "?" for a value outside 0..11).
    static juce::String shownName (const juce::String& name);
    static juce::String transpositionText (int semitones);
    static juce::String noteNamesText (const std::vector<int>& pitchClasses);

    // The folder key of files dropped on pad `pad`.
    static juce::String droppedFolderKey (int pad);

    static constexpr int timerIntervalMs = 33;

    // How long the note of a drop that loaded nothing stays, in mirror ticks.
    static constexpr int dropNoteTicks = 90;

    // The areas that paint() fills, in the card's coordinates.
    juce::Rectangle<int> getInfoRowArea() const;
    juce::Rectangle<float> getWaveformArea() const;

    const int padIndex;
    int accentRoot = 0;
    KOVRAAudioProcessor& processor;
    float progress = 0.0f;
    bool isPlaying = false;
    bool isDragOver = false;
    juce::String sampleName;
    int transposition = 0;
    std::vector<int> pitchClasses;
    int loopMode = 0;
    juce::TextButton playButton;
    juce::TextButton nextButton;
    juce::TextButton randomButton;
    juce::TextButton modeButton;
    juce::Slider volumeSlider;
    juce::ComboBox noteSourceCombo;
    std::unique_ptr<FolderSelectorButton> folderButton;
    juce::String currentFolder;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    // Shown over the waveform band after a drop or a chosen folder that
    // loaded nothing (why, for a folder), until the next drag or choice or
    // for dropNoteTicks ticks.
    juce::String dropNote;

    // The card's folder loads (a chosen folder, a drop): the last one wins.
    BackgroundFolderLoad folderLoad { processor.sampleLibrary };

private:
    void styleModeButton();
    void stylePlayButton();
    bool copyPitchClasses();

    // The folder this card last asked the looper to bind, and the pad's
    // folder when it asked. The mirror keeps showing the requested one until
    // the pad's folder changes (the looper took it from its next block, or
    // another assignment came after it).
    juce::String requestedFolder;
    juce::String folderBeforeRequest;
    void requestFolder (const juce::String& folder);
    void showNote (const juce::String& text);
    bool pitchClassesPending = false;
    int dropNoteTicksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PadCard)
};
