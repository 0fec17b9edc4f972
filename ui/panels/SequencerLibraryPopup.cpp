/*
 * Shows the sample library as a browser with two views: the folders under the samples root, and
 * the samples of one opened folder. currentView decides which of the two filtered vectors the list
 * box reads. The search text, the pitch-class filter and, for folders, the sort order feed
 * rebuildFilteredList, which refills that vector and the count label. Rows are components holding
 * a reference to the popup: pressing a folder row calls openFolder, which loads that folder's
 * samples and switches view, and Back returns through showFolderList. Add buttons hand files to
 * onAddSample or onAddSamples, always through copies of the callback.
 */
#include "ui/panels/SequencerLibraryPopup.h"

#include "engine/SampleFolder.h"
#include "ui/FolderNote.h"
#include "ui/FolderSelectorPopup.h"
#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"

#include <algorithm>
#include <type_traits>

namespace
{
constexpr juce::uint32 backgroundColour = KOVRAPalette::surface;
constexpr juce::uint32 outlineColour = KOVRAPalette::hairline;
constexpr juce::uint32 dimmedTextColour = KOVRAPalette::dimmedText;
constexpr juce::uint32 rowButtonColour = KOVRAPalette::pressed;
constexpr juce::uint32 selectedRowColour = 0x4c222222;

void setUpRowButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (rowButtonColour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
}

void paintRowBackground (juce::Graphics& g, bool isSelected)
{
    g.fillAll (juce::Colour (backgroundColour));

    if (isSelected)
        g.fillAll (juce::Colour (selectedRowColour));
}

// The samples' order is kept, so the callback gets the files in the order the list shows them.
std::vector<juce::File> filesOf (const std::vector<SequencerLibraryPopup::SampleInfo>& samples)
{
    std::vector<juce::File> files;
    files.reserve (samples.size());

    for (const auto& sample : samples)
        files.push_back (sample.file);

    return files;
}
}

//==============================================================================
SequencerLibraryPopup::SequencerLibraryPopup (SampleLibrary& sampleLibrary, const juce::File& root)
    : library (sampleLibrary), rootFolder (root)
{
    FolderSelectorPopup::setUpSearchBox (searchBox);
    searchBox.addListener (this);
    addAndMakeVisible (searchBox);

    FolderSelectorPopup::addPitchClassFilterItems (pcFilterBox);
    pcFilterBox.setSelectedId (1);
    pcFilterBox.onChange = [this] {
        // Item ids start at 1, so id 1 gives filter 0 (no filter) and id 9 gives 8, which
        // rebuildFilteredList reads as eight or more; other ids are clamped to 0..8.
        pcFilter = juce::jlimit (0, 8, pcFilterBox.getSelectedId() - 1);
        rebuildFilteredList();
    };
    addAndMakeVisible (pcFilterBox);

    FolderSelectorPopup::addSortItems (sortBox);
    sortBox.setSelectedId (1);
    sortBox.onChange = [this] {
        // Only the folder view uses sortByType; samples keep the natural name order they were
        // given when loaded.
        sortByType = sortBox.getSelectedId() == 2;
        rebuildFilteredList();
    };
    addAndMakeVisible (sortBox);

    countLabel.setColour (juce::Label::textColourId, juce::Colour (dimmedTextColour));
    countLabel.setFont (juce::Font (10.0f));
    countLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (countLabel);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (backgroundColour));
    addAndMakeVisible (list);

    backButton.onClick = [this] { showFolderList(); };
    addChildComponent (backButton);

    addAllButton.onClick = [this] { addAllListedSamples(); };
    addChildComponent (addAllButton);

    folderLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    // The default typeface's bold face: a bold flag on the default font
    // would draw the default look and feel's regular Inter.
    folderLabel.setFont (KOVRAFonts::FontLoader::getInstance().getBold (12.0f));
    addChildComponent (folderLabel);

    // Listed afresh at every opening: folders added to the library since
    // the last one show up.
    library.clearFolderCache();
    // Each folder's summary is read once here and kept in folderInfo, which the filtering, sorting
    // and row counts use from then on.
    allFolders = library.getAvailableFolders (rootFolder);
    folderInfo.clear();

    // The counts a load of each folder gives, as in the folder selector.
    for (const auto& name : allFolders)
        folderInfo[name] = readFolderInfo (FolderSummary::folderUnderRoot (rootFolder, name));

    rebuildFilteredList();
}

SequencerLibraryPopup::~SequencerLibraryPopup()
{
    searchBox.removeListener (this);
    list.setModel (nullptr);
}

//==============================================================================
void SequencerLibraryPopup::rebuildFilteredList()
{
    // Any pitch-class filter or search text counts as filtered, and the label then shows matches
    // over total: 3 of 12 samples reads "3/12", while no filter reads "12 samples".
    const bool filtered = pcFilter != 0 || filterText.isNotEmpty();

    if (currentView == 1)
    {
        const auto wanted = filterText.toLowerCase();
        filteredSamples.clear();

        for (const auto& sample : allSamples)
        {
            // Names match by case-insensitive substring; pcFilter 8 accepts eight or more pitch
            // classes, and any other nonzero value needs that exact count.
            const bool nameMatches = wanted.isEmpty() || sample.name.toLowerCase().contains (wanted);
            const bool countMatches = pcFilter == 0 || (pcFilter == 8 ? sample.numPitchClasses >= 8 : sample.numPitchClasses == pcFilter);

            if (nameMatches && countMatches)
                filteredSamples.push_back (sample);
        }

        const auto total = juce::String ((int) allSamples.size());
        countLabel.setText (filtered ? juce::String ((int) filteredSamples.size()) + "/" + total : total + " samples",
                            juce::dontSendNotification);
    }
    else
    {
        filteredFolders = FolderSummary::filterAndSort (allFolders, folderInfo, filterText, pcFilter, sortByType);

        const auto total = juce::String (allFolders.size());
        countLabel.setText (filtered ? juce::String (filteredFolders.size()) + "/" + total : total + " folders",
                            juce::dontSendNotification);
    }

    // updateContent asks again for every visible row, and that is where rows of the other view are
    // replaced after a switch.
    list.updateContent();
    list.repaint();
}

juce::File SequencerLibraryPopup::findAudioFile (const juce::File& audioFolder, const juce::String& key)
{
    return SampleLibrary::findAudioFile (audioFolder, key);
}

void SequencerLibraryPopup::noteWhyEmpty (const juce::String& folderName)
{
    // The folder is read a second time only when nothing was loaded, to describe why; a folder
    // with samples gets an empty note.
    const auto note = allSamples.empty() ? SampleFolder::describe (SampleFolder::read (FolderSummary::folderUnderRoot (rootFolder, folderName),
                                                                                       FolderSummary::maxJsonBytes)
                                                                       .problem)
                                         : juce::String();

    // A folder that lists samples none of which has pitch classes still
    // gives the sequencer its files: no note for it.
    if (note != folderNote)
    {
        folderNote = note;
        // The repaint happens only on a change, because the note is drawn over the list by
        // paintOverChildren.
        repaint();
    }
}

void SequencerLibraryPopup::paintOverChildren (juce::Graphics& g)
{
    // The note covers the top of the list, at most 60 pixels tall, or the list's full height if
    // the list is shorter.
    FolderNote::paint (g, list.getBounds().toFloat().withHeight (juce::jmin (60.0f, (float) list.getHeight())), folderNote);
}

void SequencerLibraryPopup::loadSamplesFromFolder (const juce::String& folderName)
{
    allSamples.clear();
    // The guard runs noteWhyEmpty on every return, including the early one when folderUnderRoot
    // gives an empty File and allSamples stays empty.
    const juce::ScopeGuard noteAfterwards { [this, folderName] { noteWhyEmpty (folderName); } };

    const auto folder = FolderSummary::folderUnderRoot (rootFolder, folderName);

    if (folder == juce::File())
        return;

    // The same bound as the folder's summary, so that the count in the folder
    // view and the list here agree. Every entry with a file: the sequencer
    // takes files whether they have pitch classes or not.
    auto listing = SampleFolder::readFiles (folder, FolderSummary::maxJsonBytes);

    for (auto& entry : listing.samples)
        allSamples.push_back ({ entry.key, std::move (entry.file), SampleFolder::countShownPitchClasses (entry) });

    // Natural order puts "kick2" before "kick10"; the stable sort keeps the listing's order for
    // names that compare equal.
    std::stable_sort (allSamples.begin(), allSamples.end(),
                      [] (const SampleInfo& a, const SampleInfo& b) { return a.name.compareNatural (b.name) < 0; });
}

//==============================================================================
void SequencerLibraryPopup::openFolder (const juce::String& folderName)
{
    // A copy: the caller's string may belong to a row that the list deletes below.
    const auto name = folderName; // NOLINT(performance-unnecessary-copy-initialization): see above

    // The view is switched before loading and rebuilding, so getNumRows and refreshComponentForRow
    // read the sample vector.
    currentView = 1;
    currentFolder = name;
    filterText.clear();
    // setText without notification does not reach textEditorTextChanged, which is why filterText
    // is cleared by hand above.
    searchBox.setText ({}, false);

    backButton.setVisible (true);
    addAllButton.setVisible (true);
    folderLabel.setVisible (true);
    folderLabel.setText (name, juce::dontSendNotification);

    loadSamplesFromFolder (name);
    rebuildFilteredList();
    // resized has to run because both the layout and the sort box's visibility depend on
    // currentView.
    resized();
}

void SequencerLibraryPopup::showFolderList()
{
    currentView = 0;
    // The note belongs to the opened folder; allSamples is left alone and is read again only after
    // the next load.
    folderNote.clear();
    currentFolder.clear();
    filterText.clear();
    searchBox.setText ({}, false);

    backButton.setVisible (false);
    addAllButton.setVisible (false);
    folderLabel.setVisible (false);

    rebuildFilteredList();
    resized();
}

void SequencerLibraryPopup::addAllListedSamples()
{
    // The callback may delete this popup, so the safe pointer is checked before the box is looked
    // up.
    const SafePointer<SequencerLibraryPopup> safeThis (this);

    // Only samples passing the current filter are sent: with "3/12" shown, three files go out. The
    // box is dismissed even when nothing was sent.
    if (onAddSamples && ! filteredSamples.empty())
    {
        const auto callback = onAddSamples;
        callback (filesOf (filteredSamples));
    }

    if (safeThis == nullptr)
        return;

    // The box deletes itself (and this popup) on its next message.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

//==============================================================================
void SequencerLibraryPopup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    g.setColour (juce::Colour (outlineColour));
    g.drawRect (getLocalBounds(), 1);
}

void SequencerLibraryPopup::resized()
{
    // The sample view puts two 24-pixel rows above the list and the folder view one; at a height
    // of 420 the list gets 356 or 384 pixels (412 after the margin, minus each row and its 4-pixel
    // gap).
    auto area = getLocalBounds().reduced (4);
    const auto gap = [] (juce::Rectangle<int>& row) { row.removeFromLeft (4); };

    if (currentView == 1)
    {
        auto top = area.removeFromTop (24);
        backButton.setBounds (top.removeFromLeft (30));
        gap (top);
        addAllButton.setBounds (top.removeFromRight (100));
        top.removeFromRight (4);
        folderLabel.setBounds (top);
        area.removeFromTop (4);

        auto second = area.removeFromTop (24);
        searchBox.setBounds (second.removeFromLeft (120));
        gap (second);
        pcFilterBox.setBounds (second.removeFromLeft (70));
        gap (second);
        countLabel.setBounds (second);
        sortBox.setVisible (false);
    }
    else
    {
        auto top = area.removeFromTop (24);
        searchBox.setBounds (top.removeFromLeft (100));
        gap (top);
        pcFilterBox.setBounds (top.removeFromLeft (70));
        gap (top);
        sortBox.setBounds (top.removeFromLeft (65));
        gap (top);
        countLabel.setBounds (top);
        sortBox.setVisible (true);
    }

    area.removeFromTop (4);
    list.setBounds (area);
}

//==============================================================================
int SequencerLibraryPopup::getNumRows()
{
    // This must agree with refreshComponentForRow, which returns nullptr for any row past the
    // current view's vector.
    return currentView == 1 ? (int) filteredSamples.size() : filteredFolders.size();
}

void SequencerLibraryPopup::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
    // Rows are components.
}

juce::Component* SequencerLibraryPopup::refreshComponentForRow (int row, bool isRowSelected, juce::Component* existing)
{
    // The list hands `existing` over and owns what is returned: a row of the
    // other view is deleted here and replaced.
    const auto reuseOrMake = [this, existing] (auto* reused) {
        using Row = std::remove_pointer_t<decltype (reused)>;

        // The dynamic_cast fails both when there is no row and when the row belongs to the other
        // view; either way existing is deleted (a null pointer is ignored by delete) and a new row
        // of the wanted type is made.
        if (reused == nullptr)
        {
            delete existing;
            reused = new Row (*this);
        }

        return reused;
    };

    if (currentView == 1 && row >= 0 && row < (int) filteredSamples.size())
    {
        auto* sampleRow = reuseOrMake (dynamic_cast<SampleRowComponent*> (existing));
        const auto& sample = filteredSamples[(size_t) row];
        sampleRow->name = sample.name;
        sampleRow->file = sample.file;
        sampleRow->numPitchClasses = sample.numPitchClasses;
        sampleRow->isSelected = isRowSelected;
        sampleRow->repaint();
        return sampleRow;
    }

    if (currentView == 0 && row >= 0 && row < filteredFolders.size())
    {
        auto* folderRow = reuseOrMake (dynamic_cast<FolderRowComponent*> (existing));
        folderRow->folderName = filteredFolders[row];
        const auto found = folderInfo.find (folderRow->folderName);
        // A folder missing from folderInfo shows all-zero counts.
        folderRow->info = found != folderInfo.end() ? found->second : FolderInfo { 0, 0, 0, 0 };
        folderRow->isSelected = isRowSelected;
        folderRow->repaint();
        return folderRow;
    }

    delete existing;
    return nullptr;
}

void SequencerLibraryPopup::listBoxItemClicked (int, const juce::MouseEvent&)
{
}

void SequencerLibraryPopup::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    // A double-click is handled exactly like a single click.
    listBoxItemClicked (row, e);
}

void SequencerLibraryPopup::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor != &searchBox)
        return;

    // The search filters whichever view is showing; openFolder and showFolderList clear it.
    filterText = searchBox.getText();
    rebuildFilteredList();
}

//==============================================================================
SampleRowComponent::SampleRowComponent (SequencerLibraryPopup& popup)
    : owner (popup)
{
    setUpRowButton (addButton);
    addButton.onClick = [this] {
        // Files that no longer exist are ignored. The callback and the file are copied first, so
        // the call does not depend on this row or its fields afterwards.
        if (file.existsAsFile() && owner.onAddSample)
        {
            const auto callback = owner.onAddSample;
            const auto chosen = file;
            callback (chosen);
        }
    };
    addAndMakeVisible (addButton);

    // Clicks beside the button reach the list, which selects the row.
    setInterceptsMouseClicks (false, true);
}

SampleRowComponent::~SampleRowComponent() = default;

void SampleRowComponent::resized()
{
    // The 75-pixel button has 4 pixels to its right and 2 above and below.
    addButton.setBounds (getWidth() - 79, 2, 75, getHeight() - 4);
}

void SampleRowComponent::paint (juce::Graphics& g)
{
    paintRowBackground (g, isSelected);

    const int w = getWidth(), h = getHeight();

    // The count fills the 30 pixels ending 4 pixels before the button and is left out for samples
    // with no pitch classes; the name runs from x 4 to 4 pixels before the count's column.
    if (numPitchClasses > 0)
    {
        g.setColour (juce::Colour (dimmedTextColour));
        g.setFont (juce::Font (10.0f));
        g.drawText (juce::String (numPitchClasses) + "pc", w - 113, 0, 30, h, juce::Justification::centredRight, true);
    }

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (12.0f));
    g.drawText (name, 4, 0, w - 121, h, juce::Justification::centredLeft, true);
}

//==============================================================================
FolderRowComponent::FolderRowComponent (SequencerLibraryPopup& popup)
    : owner (popup)
{
    setUpRowButton (addButton);
    addButton.onClick = [this] {
        if (folderName.isEmpty())
            return;

        // Lists the folder as opening it would, in the folder view.
        owner.loadSamplesFromFolder (folderName);

        if (owner.onAddSamples && ! owner.allSamples.empty())
        {
            const auto callback = owner.onAddSamples;
            callback (filesOf (owner.allSamples));
        }
    };
    addAndMakeVisible (addButton);
}

FolderRowComponent::~FolderRowComponent() = default;

void FolderRowComponent::mouseDown (const juce::MouseEvent& e)
{
    // A press inside the add button's area does not open the folder; anywhere else in the row, the
    // folder opens on mouse down.
    if (addButton.getBounds().contains (e.getPosition()))
        return;

    // Opening the folder deletes this row: nothing of it is touched after.
    auto& popup = owner;
    const auto name = folderName;
    popup.openFolder (name);
}

void FolderRowComponent::resized()
{
    addButton.setBounds (getWidth() - 74, 2, 70, getHeight() - 4);
}

void FolderRowComponent::paint (juce::Graphics& g)
{
    paintRowBackground (g, isSelected);

    const int w = getWidth(), h = getHeight();

    // From the right edge: the 70-pixel add button at w-74, the counts in the 50 pixels before it,
    // the type badge 50 pixels further left when there is one, and the name from x 4 to 4 pixels
    // before the badge column.
    g.setColour (juce::Colour (dimmedTextColour));
    g.setFont (juce::Font (10.0f));
    g.drawText (FolderSummary::describeCount (info), w - 128, 0, 50, h, juce::Justification::centredRight, true);

    if (const auto badge = LibraryType::badgeText (info.libraryType); badge.isNotEmpty())
    {
        g.setColour (juce::Colour (LibraryType::badgeColour (info.libraryType)));
        g.setFont (juce::Font (9.0f));
        g.drawText (badge, w - 182, 0, 50, h, juce::Justification::centredRight, true);
    }

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (12.0f));
    g.drawText (folderName, 4, 0, w - 190, h, juce::Justification::centredLeft, true);
}
