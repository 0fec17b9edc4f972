/*
 * Builds the folder list shown in a call-out box. The constructor lists the root's folders through
 * the library, reads each folder's summary into folderInfo once, and fills the list. After that,
 * every change to the search text, the pitch-class filter or the order goes through
 * rebuildFilteredList, which recomputes filteredFolders from allFolders and folderInfo and
 * refreshes the count label and the list. The list paints its rows from filteredFolders. A click,
 * double click or Return leads to chooseRow, which calls onFolderSelected at most once and then
 * dismisses the enclosing call-out box if the popup still exists.
 */
#include "ui/FolderSelectorPopup.h"

#include "ui/KOVRALookAndFeel.h"

namespace
{
constexpr juce::uint32 backgroundColour = KOVRAPalette::surface;
constexpr juce::uint32 outlineColour = KOVRAPalette::hairline;
constexpr juce::uint32 dimmedTextColour = KOVRAPalette::dimmedText;
constexpr juce::uint32 selectedRowColour = KOVRAPalette::pressed;
// Fill for the current folder's row when that row is not also the selected one.
constexpr juce::uint32 currentRowColour = 0x4c222222;
constexpr juce::uint32 currentFolderColour = KOVRAPalette::purple;

// Built on the first call and shared by every row painted afterwards.
const juce::String& tickText()
{
    static const juce::String tick (juce::CharPointer_UTF8 ("\xe2\x9c\x93")); // U+2713
    return tick;
}
}

void FolderSelectorPopup::setUpSearchBox (juce::TextEditor& box)
{
    // The placeholder shows in the dimmed text colour while the box is empty.
    box.setTextToShowWhenEmpty ("Search...", juce::Colour (dimmedTextColour));
    box.setColour (juce::TextEditor::backgroundColourId, juce::Colour (KOVRAPalette::widget));
    box.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    box.setColour (juce::TextEditor::outlineColourId, juce::Colour (outlineColour));
    // The box has the keyboard focus as soon as the call-out box opens:
    // Escape (and Return) go on to the box, so that Escape closes it.
    box.setEscapeAndReturnKeysConsumed (false);
}

// Each item's id is its filter value plus one, so pcFilterBox's onChange recovers pcFilter as id
// minus one: "All PCs" (1) gives 0, "1 PC" (2) gives 1, "8+ PCs" (9) gives 8.
void FolderSelectorPopup::addPitchClassFilterItems (juce::ComboBox& box)
{
    box.addItem ("All PCs", 1);
    box.addItem ("1 PC", 2);

    // Ids 3 to 8 for 2 to 7 PCs, which keeps id = count + 1.
    for (int count = 2; count <= 7; ++count)
        box.addItem (juce::String (count) + " PCs", count + 1);

    box.addItem ("8+ PCs", 9);
}

void FolderSelectorPopup::addSortItems (juce::ComboBox& box)
{
    // sortBox's onChange treats only id 2 as sorting by type.
    box.addItem ("A-Z", 1);
    box.addItem ("By Type", 2);
}

FolderSelectorPopup::FolderSelectorPopup (SampleLibrary& sampleLibrary, const juce::File& root)
    : library (sampleLibrary), rootFolder (root)
{
    setUpSearchBox (searchBox);
    searchBox.addListener (this);
    addAndMakeVisible (searchBox);

    addPitchClassFilterItems (pcFilterBox);
    // Id 1 matches the initial pcFilter of 0.
    pcFilterBox.setSelectedId (1);
    pcFilterBox.onChange = [this] {
        // The id minus one, clamped to 0 to 8. With nothing selected, getSelectedId gives 0, so
        // the value is -1, which clamps to 0 (all folders).
        pcFilter = juce::jlimit (0, 8, pcFilterBox.getSelectedId() - 1);
        rebuildFilteredList();
    };
    addAndMakeVisible (pcFilterBox);

    countLabel.setColour (juce::Label::textColourId, juce::Colour (dimmedTextColour));
    countLabel.setFont (juce::Font (10.0f));
    countLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (countLabel);

    addSortItems (sortBox);
    sortBox.setSelectedId (1);
    sortBox.onChange = [this] {
        // Any id other than 2, including 0 when nothing is selected, means A-Z.
        sortByType = sortBox.getSelectedId() == 2;
        rebuildFilteredList();
    };
    addAndMakeVisible (sortBox);

    // The popup is its own list model; the destructor detaches it again.
    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (backgroundColour));
    addAndMakeVisible (list);

    // Listed afresh at every opening: folders added to the library since
    // the last one show up.
    library.clearFolderCache();
    // Names only, in the library's order. filterAndSort sorts a copy, so allFolders keeps that
    // order.
    allFolders = library.getAvailableFolders (rootFolder);
    folderInfo.clear();

    // The only disk reads the popup makes: one summary per listed folder. A row whose name has no
    // entry paints as an empty FolderInfo.
    for (const auto& name : allFolders)
        readFolderInfo (name);

    // Fills filteredFolders and the count label before the first paint.
    rebuildFilteredList();
}

FolderSelectorPopup::~FolderSelectorPopup()
{
    // Stops text callbacks and detaches the list from this model before the members are destroyed.
    searchBox.removeListener (this);
    list.setModel (nullptr);
}

void FolderSelectorPopup::readFolderInfo (const juce::String& name)
{
    // The leading :: calls the free readFolderInfo, not this member. A name that is not a plain
    // folder name gives a default File and therefore an empty summary.
    folderInfo[name] = ::readFolderInfo (FolderSummary::folderUnderRoot (rootFolder, name));
}

void FolderSelectorPopup::rebuildFilteredList()
{
    filteredFolders = FolderSummary::filterAndSort (allFolders, folderInfo, filterText, pcFilter, sortByType);

    // For example, with 40 folders and a search that keeps 12, the label reads "12/40"; with no
    // search and "All PCs" it reads "40 folders".
    const bool filtered = pcFilter != 0 || filterText.isNotEmpty();
    countLabel.setText (filtered ? juce::String (filteredFolders.size()) + "/" + juce::String (allFolders.size())
                                 : juce::String (allFolders.size()) + " folders",
                        juce::dontSendNotification);

    // updateContent asks getNumRows again; repaint also redraws rows whose count stayed the same
    // but whose names changed.
    list.updateContent();
    list.repaint();
}

void FolderSelectorPopup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    g.setColour (juce::Colour (outlineColour));
    g.drawRect (getLocalBounds(), 1);
}

void FolderSelectorPopup::resized()
{
    // For example, in a popup 300 pixels wide the top strip is 292 wide: search 100, gap 4, filter
    // 70, gap 4, sort 65, gap 4, and the count label gets the remaining 45.
    auto area = getLocalBounds().reduced (4);
    auto top = area.removeFromTop (24);

    searchBox.setBounds (top.removeFromLeft (100));
    top.removeFromLeft (4);
    pcFilterBox.setBounds (top.removeFromLeft (70));
    top.removeFromLeft (4);
    sortBox.setBounds (top.removeFromLeft (65));
    top.removeFromLeft (4);
    countLabel.setBounds (top);

    // A 4-pixel gap between the controls and the list.
    area.removeFromTop (4);
    list.setBounds (area);
}

int FolderSelectorPopup::getNumRows()
{
    return filteredFolders.size();
}

void FolderSelectorPopup::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // The list can ask for a row after filteredFolders has shrunk; such rows stay blank.
    if (row < 0 || row >= filteredFolders.size())
        return;

    const auto name = filteredFolders[row];
    const bool current = name == currentFolder;

    // The selection fill takes precedence over the current-folder fill.
    if (rowIsSelected)
        g.fillAll (juce::Colour (selectedRowColour));
    else if (current)
        g.fillAll (juce::Colour (currentRowColour));

    const auto found = folderInfo.find (name);
    // A name without a summary paints with count "0" and no badge.
    const auto info = found != folderInfo.end() ? found->second : FolderInfo {};

    g.setColour (juce::Colour (dimmedTextColour));
    g.setFont (juce::Font (10.0f));
    // The count is right-aligned in the 70 pixels from width - 74 to width - 4.
    g.drawText (FolderSummary::describeCount (info), width - 74, 0, 70, height, juce::Justification::centredRight, true);

    const auto badge = LibraryType::badgeText (info.libraryType);

    if (badge.isNotEmpty())
    {
        g.setColour (juce::Colour (LibraryType::badgeColour (info.libraryType)));
        g.setFont (juce::Font (9.0f));
        // The badge takes the 50 pixels from width - 128 to width - 78, just left of the count.
        g.drawText (badge, width - 128, 0, 50, height, juce::Justification::centredRight, true);
    }

    int x = 4;

    if (current)
    {
        // In the font of the text drawn last: the badge's, else the count's.
        g.setColour (juce::Colour (currentFolderColour));
        // The tick fills pixels 2 to 16, so the name moves from x 4 to x 18.
        g.drawText (tickText(), 2, 0, 14, height, juce::Justification::centred, true);
        x = 18;
    }
    else
    {
        g.setColour (juce::Colours::white);
    }

    // For example, the current folder in a 300-wide row with a badge gets 300 - 18 - 82 - 50 = 150
    // pixels for its name, which then ends at 168, before the badge starts at 172.
    const int nameWidth = width - x - 82 - (badge.isNotEmpty() ? 50 : 0);
    g.setFont (juce::Font (12.0f));
    g.drawText (name, x, 0, nameWidth, height, juce::Justification::centredLeft, true);
}

void FolderSelectorPopup::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    chooseRow (row);
}

void FolderSelectorPopup::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    chooseRow (row);
}

void FolderSelectorPopup::returnKeyPressed (int lastRowSelected)
{
    // With no row selected the row is negative, and chooseRow ignores it.
    chooseRow (lastRowSelected);
}

void FolderSelectorPopup::chooseRow (int row)
{
    // A double click reaches here up to three times (press, release, double
    // click) before the box has closed: the folder is chosen once.
    if (chosen || row < 0 || row >= filteredFolders.size())
        return;

    // Set before the callback, so any choice made again from inside the callback also returns at
    // once.
    chosen = true;
    // A copy of the name, because the callback may destroy the popup and filteredFolders with it.
    const auto name = filteredFolders[row];
    // Becomes null if the callback deletes the popup, for example by closing its box.
    const SafePointer<FolderSelectorPopup> safeThis (this);

    if (onFolderSelected)
    {
        // Copied so the function object stays alive while it runs, even if the popup and
        // onFolderSelected are deleted meanwhile.
        const auto callback = onFolderSelected;
        callback (name);
    }

    // Once the popup is gone, no member may be touched.
    if (safeThis == nullptr)
        return;

    // Outside a call-out box nothing is closed.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void FolderSelectorPopup::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor != &searchBox)
        return;

    // The raw text is kept here; filterAndSort lower-cases it.
    filterText = searchBox.getText();
    rebuildFilteredList();
}
