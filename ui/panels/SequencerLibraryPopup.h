#pragma once

// The sequencer's browser of the sample library, opened by the controls
// bar's "Library" button in a call-out box (400 by 420). Two views:
// - folders (currentView 0): every folder of the samples root with its
//   sample count, pitch-class range and type badge, and an "Add Library"
//   button that hands all the folder's samples to onAddSamples; a click
//   elsewhere on a row opens the folder;
// - samples of one folder (currentView 1): every sample that its
//   samples_data.json lists and whose audio file exists, in natural order,
//   with its pitch-class count and an "Add Sample" button (onAddSample);
//   "<" goes back, "Add Entire Library" hands the listed samples to
//   onAddSamples and closes the box.
// A name search and a pitch-class-count filter narrow both views (the filter
// survives a view change, the search does not); the folders can be ordered
// "A-Z" or "By Type".
//
// Unlike the folder selector, a folder without samples_data.json counts 0:
// only listed samples can be opened. The popup loads no audio: the callbacks
// do (the sequencer page's add-track path). It reads the disk directly
// (folder summaries at construction, one samples_data.json when a folder is
// opened) and touches the library only for the folder list, in its
// constructor, so it may outlive the editor and the processor inside its
// box. It sets no look and feel of its own. Message thread only.

#include "engine/SampleLibrary.h"
#include "ui/FolderSummary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

class SequencerLibraryPopup : public juce::Component,
                              public juce::ListBoxModel,
                              public juce::TextEditor::Listener
{
public:
    struct SampleInfo
    {
        juce::String name;       // the key in samples_data.json, as written
        juce::File file;         // the audio file found for it
        int numPitchClasses = 0; // as the folder browser counts them (SampleFolder::countShownPitchClasses)
    };

    using FolderInfo = ::FolderInfo;

    // Lists the folders of `rootFolder` afresh through the library, reads
    // each folder's summary and fills the folder view.
    SequencerLibraryPopup (SampleLibrary& library, const juce::File& rootFolder);
    ~SequencerLibraryPopup() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow (int row, bool isRowSelected, juce::Component* existing) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    void textEditorTextChanged (juce::TextEditor&) override;

    // Applies the search text and the pitch-class filter (and in the folder
    // view the order) to the current view, updates the count label and
    // refreshes the list.
    void rebuildFilteredList();

    // allSamples = the samples of `folderName` that its samples_data.json
    // lists and whose audio file exists, in natural order ignoring case.
    void loadSamplesFromFolder (const juce::String& folderName);

    // Switches to the samples view of `folderName` (a folder row's click).
    // Deletes every row of the list, the clicked one included.
    void openFolder (const juce::String& folderName);

    // Back to the folder view ("<").
    void showFolderList();

    // The listed samples' files to onAddSamples, then closes the enclosing
    // call-out box ("Add Entire Library").
    void addAllListedSamples();

    // The audio file of the samples_data.json key `key` in `audioFolder`,
    // found as the library finds it (SampleLibrary::findAudioFile): key +
    // ".wav" (the key itself when it ends in ".wav" in any case), else the
    // key without that ending + ".wav", ".mp3", ".ogg", ".flac", ".aiff" in
    // that order; failing those, the first of these names that a file of
    // the folder matches ignoring case. Keys holding a path find nothing.
    static juce::File findAudioFile (const juce::File& audioFolder, const juce::String& key);

    static constexpr int popupWidth = 400;
    static constexpr int popupHeight = 420;
    static constexpr int rowHeight = 28;

    std::function<void (const juce::File&)> onAddSample;
    std::function<void (const std::vector<juce::File>&)> onAddSamples;
    SampleLibrary& library;
    const juce::File rootFolder;
    int currentView = 0; // 0 folders, 1 samples of currentFolder
    juce::String currentFolder;
    juce::TextEditor searchBox;
    juce::ComboBox pcFilterBox;
    juce::ListBox list;
    juce::Label countLabel;
    juce::TextButton backButton { "<" };
    juce::TextButton addAllButton { "Add Entire Library" };
    juce::Label folderLabel;
    juce::StringArray allFolders; // getAvailableFolders order (natural)
    juce::StringArray filteredFolders;
    std::map<juce::String, FolderInfo> folderInfo;
    std::vector<SampleInfo> allSamples;
    std::vector<SampleInfo> filteredSamples;
    juce::String filterText;
    int pcFilter = 0; // 0 all, 1 to 7 exactly that many, 8 eight or more
    bool sortByType = false;
    juce::ComboBox sortBox;

    // Why the folder last opened or added gives no sample ("no
    // samples_data.json"), shown over the list; empty when it gives some.
    juce::String folderNote;

    void paintOverChildren (juce::Graphics&) override;

private:
    void noteWhyEmpty (const juce::String& folderName);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerLibraryPopup)
};

// A row of the samples view: the key, its pitch-class count ("3pc") and
// "Add Sample", which hands the file to the popup's onAddSample (when it
// still exists as a file). Clicks elsewhere reach the list (selection).
class SampleRowComponent : public juce::Component
{
public:
    explicit SampleRowComponent (SequencerLibraryPopup& owner);
    ~SampleRowComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    SequencerLibraryPopup& owner;
    juce::String name;
    juce::File file;
    int numPitchClasses = 0;
    bool isSelected = false;
    juce::TextButton addButton { "Add Sample" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleRowComponent)
};

// A row of the folder view: the name, type badge and count, and "Add
// Library", which hands all the folder's samples to the popup's
// onAddSamples. A press anywhere else opens the folder.
class FolderRowComponent : public juce::Component
{
public:
    explicit FolderRowComponent (SequencerLibraryPopup& owner);
    ~FolderRowComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    SequencerLibraryPopup& owner;
    juce::String folderName;
    FolderInfo info { 0, 0, 0, 0 };
    bool isSelected = false;
    juce::TextButton addButton { "Add Library" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderRowComponent)
};
