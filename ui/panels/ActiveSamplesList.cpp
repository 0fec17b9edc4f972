/*
 * Shows a list of the sequencer's named tracks. refresh() copies each track, the timeline's fit
 * for it and its sample's folder and pitch classes into items, sorts them, and asks the list box
 * to rebuild. refreshComponentForRow then copies one item into a reusable row component, which
 * paints it. A row's remove button hands its track index to onRemoveTrack through the message
 * loop. Rows never read the engine or the library themselves, so what they show is as of the last
 * refresh().
 */
#include "ui/panels/ActiveSamplesList.h"

#include "ui/KOVRAFonts.h"
#include "ui/KOVRALookAndFeel.h"
#include "ui/ScaleUtils.h"

#include <algorithm>

namespace
{
constexpr juce::uint32 headerColour = 0xff8888aa;

juce::Font regular (float height) { return KOVRAFonts::FontLoader::getInstance().getRegular (height); }
}

ActiveSamplesList::ActiveSamplesList (KOVRAAudioProcessor& p) : processor (p)
{
    header.setText ("Active Samples", juce::dontSendNotification);
    header.setColour (juce::Label::textColourId, juce::Colour (headerColour));
    header.setFont (regular (11.0f));
    addAndMakeVisible (header);

    listBox.setModel (this);
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colour (KOVRAPalette::surface));
    listBox.setRowHeight (rowHeight);
    listBox.updateContent();
    addAndMakeVisible (listBox);
}

ActiveSamplesList::~ActiveSamplesList()
{
    // The rows go before the items they were made from.
    listBox.setModel (nullptr);
}

void ActiveSamplesList::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (KOVRAPalette::surface));
    g.setColour (juce::Colour (KOVRAPalette::hairline));
    g.drawRect (getLocalBounds(), 1);
}

void ActiveSamplesList::resized()
{
    auto area = getLocalBounds().reduced (4);
    // The header takes up to 18 pixels of the padded area, less on a lower strip, and a 3-pixel
    // gap separates it from the list.
    header.setBounds (area.removeFromTop (juce::jmin (18, area.getHeight())));
    area.removeFromTop (3);
    listBox.setBounds (area);
}

int ActiveSamplesList::getNumRows()
{
    return static_cast<int> (items.size());
}

// Rows are whole components, so the model paints nothing itself and leaves clicks to the list
// box's selection.
void ActiveSamplesList::paintListBoxItem (int, juce::Graphics&, int, int, bool) {}

void ActiveSamplesList::listBoxItemClicked (int, const juce::MouseEvent&) {}

juce::Component* ActiveSamplesList::refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existing)
{
    // Slots past the end get no component. Any old component for them is deleted here, since the
    // list box hands it over.
    if (rowNumber < 0 || rowNumber >= getNumRows())
    {
        delete existing;
        return nullptr;
    }

    // A component of another type is replaced, while a row component is reused and overwritten
    // with this item's fields.
    auto* row = dynamic_cast<ActiveSampleRowComponent*> (existing);

    if (row == nullptr)
    {
        delete existing;
        row = new ActiveSampleRowComponent (*this);
    }

    const auto& item = items[static_cast<size_t> (rowNumber)];
    row->name = item.name;
    row->folder = item.folder;
    row->trackIndex = item.trackIndex;
    row->isSelected = isRowSelected;
    row->pitchText = pitchText (item.pitchClasses);
    row->transposition = item.transposition;
    row->muted = item.muted;
    // A reused row keeps no other state, so the repaint shows the new item.
    row->repaint();
    return row;
}

void ActiveSamplesList::refresh()
{
    items.clear();

    const auto tracks = processor.sequencerEngine.getTracks();
    auto& library = processor.sampleLibrary;
    // The target set is fetched once per refresh and passed to every lane lookup.
    const auto target = fitSource != nullptr ? fitSource->currentTargetSet() : std::vector<int> {};

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];

        // Unnamed tracks are skipped, but trackIndex keeps the index in the engine's list so that
        // removal addresses the right track.
        if (track.name.isEmpty())
            continue;

        SampleInfo info;
        info.name = track.name;
        info.trackIndex = static_cast<int> (i);
        info.start = track.start;
        info.transposition = track.transposition;

        if (fitSource != nullptr)
        {
            // Where the timeline draws no fit (no set, no pitch classes,
            // an unknown sample), the track's own shift stands.
            const auto lane = fitSource->lookUpLane (track, target);
            info.transposition = lane.shift.value_or (track.transposition);
            info.muted = ! lane.fits;
        }

        {
            // The try never waits on the library's lock. If the lock is held at that moment, the
            // row shows no folder and "[]" until the next refresh.
            const juce::SpinLock::ScopedTryLockType libraryTry (library.lock);

            if (libraryTry.isLocked())
            {
                if (const auto found = library.samples.find (track.name); found != library.samples.end() && found->second != nullptr)
                {
                    info.pitchClasses = found->second->pitchClasses;
                    info.folder = found->second->folder;
                }
            }
        }

        items.push_back (std::move (info));
    }

    // The sort is stable, so names that differ only in case keep the engine's order: "kick" at
    // track 2 stays above "Kick" at track 5.
    std::stable_sort (items.begin(), items.end(), [] (const SampleInfo& a, const SampleInfo& b) {
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    // The count is the number of rows, which covers named tracks only.
    header.setText ("Active Samples (" + juce::String (items.size()) + ")", juce::dontSendNotification);
    listBox.updateContent();
}

juce::String ActiveSamplesList::pitchText (const std::vector<int>& pitchClasses)
{
    juce::StringArray names;

    for (const int pitchClass : pitchClasses)
        names.add (ScaleUtils::noteName (pitchClass));

    // Two pitch classes give "[A, B]", with their note names in place of A and B.
    return "[" + names.joinIntoString (", ") + "]";
}

//==============================================================================
ActiveSampleRowComponent::ActiveSampleRowComponent (ActiveSamplesList& ownerList) : owner (ownerList)
{
    // Clicks beside the button reach the list box, which selects the row.
    setInterceptsMouseClicks (false, true);

    removeButton.setButtonText ("X");
    removeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x998b0000));
    removeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffff0000));
    removeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    removeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    // Removing the track refreshes the list, which may delete this row: the
    // removal runs from the message loop once the click is over, and finds
    // nothing to do when the list itself is gone.
    removeButton.onClick = [this] {
        // The index is copied at click time, because the later call must not touch this row, which
        // a refresh may already have deleted.
        const int index = trackIndex;

        if (index < 0)
            return;

        // The SafePointer becomes null if the list is destroyed before the call runs.
        juce::MessageManager::callAsync ([list = juce::Component::SafePointer<ActiveSamplesList> (&owner), index] {
            if (list != nullptr && list->onRemoveTrack)
                list->onRemoveTrack (index);
        });
    };
    addAndMakeVisible (removeButton);
}

ActiveSampleRowComponent::~ActiveSampleRowComponent() = default;

void ActiveSampleRowComponent::resized()
{
    // The button is 20 pixels wide with a 2-pixel margin, and is only placed once the row is
    // taller than its margins.
    if (getHeight() > 4)
        removeButton.setBounds (2, 2, 20, getHeight() - 4);
}

void ActiveSampleRowComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto accent = ScaleUtils::rootColour (owner.accentRoot % 12);

    if (isSelected)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x33));
        g.fillRect (getLocalBounds());
    }

    // The name column starts at 28, past the button, and ends 109 pixels before the right edge, 4
    // short of the pitch column at w - 105. At w = 300 the name gets 163 pixels.
    const int nameWidth = w - 137;
    const auto justification = juce::Justification::centredLeft;

    if (folder.isNotEmpty())
    {
        const auto folderFont = regular (10.0f);
        // The folder is measured with a trailing space but drawn without it, so the name starts
        // one space past the ">". With f = 60 at w = 300, the name starts at 88 and is 103 wide.
        const int f = (int) folderFont.getStringWidthFloat (folder + " > ");
        g.setFont (folderFont);
        g.setColour (juce::Colour (KOVRAPalette::dimmedText));
        // A folder wider than the column is cut at its end, leaving the name no room.
        g.drawText (folder + " >", juce::Rectangle<int> (28, 0, juce::jlimit (0, juce::jmax (0, nameWidth), f), h), justification, true);
        g.setFont (regular (11.0f));
        g.setColour (juce::Colours::white);
        g.drawText (name, juce::Rectangle<int> (28 + f, 0, juce::jmax (0, nameWidth - f), h), justification, true);
    }
    else
    {
        g.setFont (regular (11.0f));
        g.setColour (juce::Colours::white);
        g.drawText (name, juce::Rectangle<int> (28, 0, nameWidth, h), justification, true);
    }

    g.setFont (regular (10.0f));
    g.setColour (muted ? juce::Colour (KOVRAPalette::dimmedText) : accent);
    // The shift always carries a sign: 3 shows "+3st", 0 shows "+0st" and -2 shows "-2st". Muted
    // rows show "muted" in the dim colour instead.
    g.drawText (muted ? juce::String ("muted") : (transposition >= 0 ? "+" : "") + juce::String (transposition) + "st",
                juce::Rectangle<int> (w - 35, 0, 31, h), juce::Justification::centredRight, true);

    g.setColour (juce::Colour (KOVRAPalette::dimmedText));
    g.drawText (pitchText, juce::Rectangle<int> (w - 105, 0, 70, h), juce::Justification::centredRight, true);
}
