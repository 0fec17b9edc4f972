/*
 * Keeps a button's label in step with one library folder and opens the folder picker.
 * updateSampleInfo counts the folder's samples under the library lock, looks for an unpitched one,
 * and then sets the text and the missing state. showFolder reruns it only when the name or the
 * library's contents version changed. clicked builds a popup whose callback reaches back through a
 * SafePointer.
 */
#include "ui/FolderSelectorButton.h"

#include "plugin/KOVRASettings.h"
#include "ui/CallOutLaunch.h"

namespace
{
const char* const noFolderText = "Select folder...";
}

FolderSelectorButton::FolderSelectorButton (SampleLibrary& sampleLibrary)
    : library (sampleLibrary)
{
    setButtonText (noFolderText);
}

FolderSelectorButton::~FolderSelectorButton()
{
    dismissPopup();
}

int FolderSelectorButton::popupHeightFor (int listedFolders)
{
    // The row count is clamped to 6..15: 3 folders give 6 rows of rowHeight plus 36, and 40
    // folders give 15 rows plus 36.
    return juce::jlimit (6, 15, listedFolders) * FolderSelectorPopup::rowHeight + 36;
}

FolderSelectorPopup* FolderSelectorButton::getOpenPopup() const
{
    return CallOutLaunch::contentOf<FolderSelectorPopup> (popupBox.getComponent());
}

void FolderSelectorButton::dismissPopup()
{
    CallOutLaunch::dismiss (popupBox);
}

void FolderSelectorButton::showFolder (const juce::String& name)
{
    if (name == currentFolder && library.getContentsVersion() == contentsVersionShown)
        return;

    currentFolder = name;
    updateSampleInfo();
}

void FolderSelectorButton::updateSampleInfo()
{
    // Recorded first, so showFolder skips further updates until the library's contents change
    // again.
    contentsVersionShown = library.getContentsVersion();

    if (currentFolder.isEmpty())
    {
        setButtonText (noFolderText);
        sampleCount = 0;
        hasUnpitchedSample = false;
        setMissing (false);
        repaint();
        return;
    }

    {
        const juce::SpinLock::ScopedLockType sl (library.lock);
        const auto it = library.folderContents.find (currentFolder);
        // A folder the library has not loaded counts 0.
        sampleCount = it != library.folderContents.end() ? it->second.size() : 0;
    }

    // The audio thread shares the lock: each look-up only tries it, and a
    // name whose try fails is passed over.
    hasUnpitchedSample = false;

    for (const auto& name : library.getSampleNames (currentFolder))
    {
        const juce::SpinLock::ScopedTryLockType tl (library.lock);

        if (! tl.isLocked())
            continue;

        const auto it = library.samples.find (name);

        if (it != library.samples.end() && it->second != nullptr && it->second->pitchClasses.empty())
        {
            hasUnpitchedSample = true;
            break;
        }
    }

    const auto root = KOVRASettings::getInstance().getSamplesRoot();
    const auto folder = FolderSummary::folderUnderRoot (root, currentFolder);
    // Missing needs both no loaded samples and no directory under the root. An existing empty
    // folder shows only its name and type.
    setMissing (sampleCount == 0 && ! folder.isDirectory());

    auto text = currentFolder + LibraryType::buttonSuffix (getFinderTagType (folder));

    if (sampleCount > 0)
        text << " (" << sampleCount << ")";
    else if (missing)
        text << " (missing)";

    if (text != getButtonText())
        setButtonText (text);

    repaint();
}

void FolderSelectorButton::setMissing (bool isMissing)
{
    if (isMissing == missing)
        return;

    missing = isMissing;

    if (missing)
    {
        // Saves an explicitly set colour so it returns when the folder reappears. Without one, the
        // colour is later removed and the look-and-feel default shows again.
        if (isColourSpecified (juce::TextButton::textColourOffId))
            ownTextColour = findColour (juce::TextButton::textColourOffId);

        setColour (juce::TextButton::textColourOffId,
                   findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (missingTextAlpha));
    }
    else if (ownTextColour.has_value())
    {
        setColour (juce::TextButton::textColourOffId, *ownTextColour);
        ownTextColour.reset();
    }
    else
    {
        removeColour (juce::TextButton::textColourOffId);
    }
}

void FolderSelectorButton::paint (juce::Graphics& g)
{
    juce::TextButton::paint (g);

    if (hasUnpitchedSample)
    {
        g.setColour (juce::Colour (unpitchedDotColour));
        // An 8-pixel dot, 4 pixels in from the top and right edges.
        g.fillEllipse ((float) (getWidth() - 12), 4.0f, 8.0f, 8.0f);
    }
}

void FolderSelectorButton::clicked()
{
    auto popup = std::make_unique<FolderSelectorPopup> (library, KOVRASettings::getInstance().getSamplesRoot());
    // Tells the popup which row is current, and the repaint marks it.
    popup->currentFolder = currentFolder;
    popup->list.repaint();

    // The SafePointer reads null once the button is deleted, so the check below ends any later
    // choice.
    popup->onFolderSelected = [safeThis = SafePointer<FolderSelectorButton> (this)] (const juce::String& name) {
        if (safeThis == nullptr)
            return;

        safeThis->currentFolder = name;
        safeThis->updateSampleInfo();

        if (safeThis->onFolderSelected)
        {
            // The callback is copied before it is called, so it stays alive even if it replaces or
            // clears onFolderSelected while running.
            const auto callback = safeThis->onFolderSelected;
            callback (name);
        }
    };

    popup->setSize (popupWidth, popupHeightFor (popup->filteredFolders.size()));

    // A box still open from an earlier click is closed before popupBox is overwritten, so at most
    // one box stays tied to the button.
    dismissPopup();
    popupBox = CallOutLaunch::launch (std::move (popup), *this, popupInsideWindow);
}
