#pragma once

// The button that picks one sample folder of the library, for an emitter row
// or a looper pad card.
//
//     FolderSelectorButton folderButton { processor.sampleLibrary };
//     folderButton.onFolderSelected = [this] (const juce::String& name)
//     {
//         // The button already shows `name`; load it, then count again:
//         processor.sampleLibrary.loadFolder (folder of name, name);
//         folderButton.updateSampleInfo();
//     };
//     folderButton.currentFolder = restoredName;   // the owner may set it directly,
//     folderButton.updateSampleInfo();             // then counts and labels it
//
// - Text: "Select folder..." while `currentFolder` is empty; otherwise the
//   folder's name, its colour tag's type (" (loop)", " (phrase)",
//   " (oneshot)") and, when the library holds samples of it, their number:
//   "Drums (loop) (12)". An orange dot at the top right marks a folder with a
//   loaded sample that has no pitch classes. Both come from the last
//   updateSampleInfo(); nothing refreshes them on its own.
// - A folder that the library holds no samples of and that is not under the
//   samples root (a project opened while its library is away) shows as
//   "Kit A (missing)", its text dimmed; it plays nothing until it loads.
// - A click opens a FolderSelectorPopup over the samples root
//   (KOVRASettings) in a juce::CallOutBox pointing at the button: a desktop
//   window of its own (with popupInsideWindow, a child of the editor), 300
//   wide and 24 per listed folder (6 to 15 rows) plus 36 high. Choosing a
//   row sets `currentFolder`, calls updateSampleInfo(), then
//   onFolderSelected with the name, and closes the box.
// - The box may outlive the button (and the editor): the button closes it
//   when it is deleted, and a row chosen after that changes nothing.
//
// Message thread only. The library's lock is entered once per
// updateSampleInfo() and otherwise only tried, one look-up at a time.

#include "engine/SampleLibrary.h"
#include "ui/FolderSelectorPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class FolderSelectorButton : public juce::TextButton
{
public:
    explicit FolderSelectorButton (SampleLibrary& library);
    ~FolderSelectorButton() override;

    // Recomputes sampleCount, hasUnpitchedSample and the text from
    // currentFolder, and repaints.
    void updateSampleInfo();

    // Makes `name` the current folder and updates the sample info, when it is
    // not the current folder already or the library's contents changed since
    // the last update: what an owner that follows a folder kept elsewhere
    // calls on its timer.
    void showFolder (const juce::String& name);

    // The popup open from this button, or nullptr once its box has closed.
    FolderSelectorPopup* getOpenPopup() const;

    // Closes the open popup's box, if any (the box goes on the next message).
    void dismissPopup();

    static constexpr int popupWidth = 300;

    // The popup's height for `listedFolders` rows: 6 to 15 rows of 24, plus 36.
    static int popupHeightFor (int listedFolders);

    static constexpr juce::uint32 unpitchedDotColour = 0xffff9800;

    std::function<void (const juce::String&)> onFolderSelected;
    SampleLibrary& library;
    juce::String currentFolder;
    int sampleCount = 0;
    bool hasUnpitchedSample = false;
    bool missing = false;

    static constexpr float missingTextAlpha = 0.45f;

    // Opens the box inside the button's top-level component (the editor)
    // instead of as a desktop window: for hosts in which a desktop call-out
    // box closes by itself, and for tests, which open no windows. A process
    // without a display always opens it inside.
    bool popupInsideWindow = false;

protected:
    void paint (juce::Graphics&) override;
    void clicked() override;

private:
    juce::Component::SafePointer<juce::CallOutBox> popupBox;
    uint32_t contentsVersionShown = 0;
    std::optional<juce::Colour> ownTextColour; // the text colour set before the folder went missing

    void setMissing (bool isMissing);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderSelectorButton)
};
