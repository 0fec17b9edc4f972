#pragma once

// The list of sample folders that a FolderSelectorButton opens in a call-out
// box: every folder of the samples root with its sample count, pitch-class
// range and type badge, a name search, a pitch-class-count filter ("All PCs",
// "1 PC" ... "7 PCs", "8+ PCs") and the order ("A-Z" or "By Type"). A click
// on a row (or Return on the selected one) calls onFolderSelected with the
// folder's name and closes the box.
//
// The constructor lists the root afresh and reads every folder's summary
// (ui/FolderSummary.h) once;
// after that the popup touches neither the disk nor the library, so it may
// outlive the editor and the processor inside its box. It sets no look and
// feel of its own: in its desktop window it is drawn with JUCE's default one,
// apart from the colours it sets. Message thread only.
//
// The static helpers set up the search box and the two combo boxes the same
// way for the sequencer's library browser.

#include "engine/SampleLibrary.h"
#include "ui/FolderSummary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

class FolderSelectorPopup : public juce::Component,
                            public juce::ListBoxModel,
                            public juce::TextEditor::Listener
{
public:
    using FolderInfo = ::FolderInfo;

    // Lists the folders of `rootFolder` afresh through the library and reads
    // the summary of each folder, and fills the list.
    FolderSelectorPopup (SampleLibrary& library, const juce::File& rootFolder);
    ~FolderSelectorPopup() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    // Return on the list chooses the selected row, as a click would.
    void returnKeyPressed (int lastRowSelected) override;

    void textEditorTextChanged (juce::TextEditor&) override;

    // Applies the search text, the pitch-class filter and the order to
    // allFolders, updates the count label and refreshes the list.
    void rebuildFilteredList();

    // Reads the summary of the folder `name` into folderInfo.
    void readFolderInfo (const juce::String& name);

    // Chooses a row of filteredFolders (the row's click and double click):
    // calls onFolderSelected with its name and closes the enclosing call-out
    // box. Rows outside the list, and every choice after the first, do nothing.
    void chooseRow (int row);

    static constexpr int rowHeight = 24;

    // The search box's colours and "Search..." placeholder; Escape in it
    // closes the enclosing call-out box.
    static void setUpSearchBox (juce::TextEditor& box);
    // "All PCs" (id 1), "1 PC" (2), "2 PCs" (3) ... "7 PCs" (8), "8+ PCs" (9).
    static void addPitchClassFilterItems (juce::ComboBox& box);
    // "A-Z" (id 1) and "By Type" (id 2).
    static void addSortItems (juce::ComboBox& box);

    std::function<void (const juce::String&)> onFolderSelected;
    SampleLibrary& library;
    const juce::File rootFolder;

    juce::TextEditor searchBox;
    juce::ComboBox pcFilterBox;
    juce::ListBox list;
    juce::Label countLabel;

    juce::StringArray allFolders;      // getAvailableFolders order (natural)
    juce::StringArray filteredFolders; // the listed rows
    std::map<juce::String, FolderInfo> folderInfo;

    juce::String currentFolder; // marked in the list
    juce::String filterText;
    int pcFilter = 0; // 0 all, 1 to 7 that many, 8 eight or more
    bool sortByType = false;

    juce::ComboBox sortBox;

private:
    bool chosen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FolderSelectorPopup)
};
