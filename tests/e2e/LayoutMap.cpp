// Where the editor's controls lie, for the end-to-end test of the built VST3:
// that test clicks them on the plug-in's window but cannot reach the
// plug-in's objects, which live in the bundle's own copy of the code. This
// program builds the same editor (and the two popups the test opens) from the
// same code, headless, and writes one line per control:
//
//     x y width height name
//
// with the editor's controls relative to the editor's top left and the
// popups' rows relative to the popup's own top left (the call-out box puts it
// at its border inside the box's window). It also paints the scale strip as
// it looks after each change the session publishes, into badge-N.png next to
// OUTPUT (N = 1, 2, 3; badge-0.png: C diatonic). The popups list the folders
// of LIBRARY, as they will once the test has chosen it in the Settings page.
//
//     kovra_e2e_layout LIBRARY OUTPUT

#include "plugin/PluginProcessor.h"
#include "plugin/SharedScaleState.h"
#include "e2e/SessionChanges.h"
#include "support/MessageLoop.h"
#include "ui/FolderSelectorButton.h"
#include "ui/FolderSelectorPopup.h"
#include "ui/PluginEditor.h"
#include "ui/panels/SequencerLibraryPopup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
class LayoutWriter
{
public:
    void add (const juce::String& name, juce::Rectangle<int> area)
    {
        text << area.getX() << " " << area.getY() << " " << area.getWidth() << " " << area.getHeight() << " " << name << "\n";
    }

    // `component`'s bounds in `reference`'s coordinates.
    void add (const juce::String& name, juce::Component& reference, juce::Component& component)
    {
        add (name, reference.getLocalArea (&component, component.getLocalBounds()));
    }

    juce::String text;
};

void writeEditor (LayoutWriter& out, KOVRAAudioProcessorEditor& editor)
{
    auto& tabs = editor.tabs;

    for (int tab = 0; tab < tabs.getNumTabs(); ++tab)
        out.add ("tab." + juce::String (tab), editor, *tabs.getTabbedButtonBar().getTabButton (tab));

    out.add ("badge", editor, *editor.scaleBadge);

    tabs.setCurrentTabIndex (0);
    for (int row = 0; row < 8; ++row)
    {
        auto& r = *editor.emitterPanel->rows[(size_t) row];
        out.add ("emitter." + juce::String (row) + ".play", editor, r.playButton);
        out.add ("emitter." + juce::String (row) + ".folder", editor, *r.folderButton);
    }

    tabs.setCurrentTabIndex (1);
    for (size_t pad = 0; pad < editor.looperPanel->pads.size(); ++pad)
    {
        auto& card = *editor.looperPanel->pads[pad];
        out.add ("pad." + juce::String ((int) pad) + ".play", editor, card.playButton);
        out.add ("pad." + juce::String ((int) pad) + ".folder", editor, *card.folderButton);
    }

    tabs.setCurrentTabIndex (2);
    out.add ("sequencer.library", editor, editor.sequencerPanel->controlsBar.libraryButton);
    out.add ("sequencer.play", editor, editor.sequencerPanel->controlsBar.playButton);

    tabs.setCurrentTabIndex (3);
    out.add ("settings.browse", editor, editor.settingsPanel->browseButton);
    out.add ("settings.path", editor, editor.settingsPanel->pathLabel);

    tabs.setCurrentTabIndex (0);
}

// The folder popup of an emitter row's or a pad card's button, at the size
// the button gives it: one line per folder row.
void writeFolderPopup (LayoutWriter& out, SampleLibrary& library, const juce::File& root)
{
    FolderSelectorPopup popup (library, root);
    popup.setSize (FolderSelectorButton::popupWidth, FolderSelectorButton::popupHeightFor (popup.filteredFolders.size()));
    out.add ("folderPopup", popup.getLocalBounds());

    for (int row = 0; row < popup.filteredFolders.size(); ++row)
        out.add ("folderPopup.row." + popup.filteredFolders[row],
                 popup.list.getRowPosition (row, true) + popup.list.getPosition());
}

// The sequencer's library popup: its search box, the folder rows left by
// the search "stri", and the first three "Add Sample" buttons of the folder
// "Strings".
void writeLibraryPopup (LayoutWriter& out, SampleLibrary& library, const juce::File& root)
{
    SequencerLibraryPopup popup (library, root);
    popup.setSize (SequencerLibraryPopup::popupWidth, SequencerLibraryPopup::popupHeight);
    out.add ("libraryPopup", popup.getLocalBounds());
    out.add ("libraryPopup.search", popup, popup.searchBox);

    popup.searchBox.setText ("stri", false);
    popup.textEditorTextChanged (popup.searchBox);
    for (int row = 0; row < popup.filteredFolders.size(); ++row)
        out.add ("libraryPopup.folder." + popup.filteredFolders[row],
                 popup.list.getRowPosition (row, true) + popup.list.getPosition());

    popup.openFolder ("Strings");
    popup.list.updateContent();
    for (int row = 0; row < 3; ++row)
        if (auto* sample = dynamic_cast<SampleRowComponent*> (popup.list.getComponentForRowNumber (row)))
            out.add ("libraryPopup.add." + juce::String (row), popup, sample->addButton);
}

// The scale strip after C diatonic and after each change, painted into
// badge-N.png in `folder`, through a shared record of this program's own.
bool writeBadges (const juce::File& folder)
{
    const auto recordName = "/kovra_e2e_layout_" + juce::String (getpid());
    bool written = true;
    {
        SharedScaleState record (recordName.toRawUTF8());
        KOVRAAudioProcessor processor;
        processor.setSharedScaleStateSource ([&record]() -> SharedScaleState& { return record; });
        processor.prepareToPlay (48000.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto& badge = *dynamic_cast<KOVRAAudioProcessorEditor*> (editor.get())->scaleBadge;
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;

        std::vector<MusicianE2E::Change> stages { { 0, 1, 0, 0, "", "C diatonic", "Cmaj", {} } };
        stages.insert (stages.end(), MusicianE2E::changes().begin(), MusicianE2E::changes().end());

        for (size_t n = 0; n < stages.size(); ++n)
        {
            SharedScaleSnapshot fields;
            fields.root = stages[n].root;
            fields.scaleClass = stages[n].scaleClass;
            fields.chordRoot = stages[n].chordRoot;
            fields.chordMask = stages[n].mask;
            std::strncpy (fields.chordName, stages[n].name, sizeof (fields.chordName) - 1);
            written = written && record.publish (fields);
            processor.processBlock (audio, midi);
            MessageLoop::runFor (300);
            written = written && badge.scaleText == stages[n].scaleText;

            const auto image = badge.createComponentSnapshot (badge.getLocalBounds(), true, 1.0f);
            const auto file = folder.getChildFile ("badge-" + juce::String ((int) n) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            written = written && out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
        }

        editor.reset();
        processor.releaseResources();
    }
    shm_unlink (recordName.toRawUTF8());
    return written;
}
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: kovra_e2e_layout LIBRARY OUTPUT\n");
        return 2;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const juce::File library (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

        if (! library.isDirectory())
        {
            std::fprintf (stderr, "kovra_e2e_layout: %s is not a folder\n", argv[1]);
            result = 1;
        }
        else
        {
            LayoutWriter out;
            {
                KOVRAAudioProcessor processor;
                std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
                writeEditor (out, *dynamic_cast<KOVRAAudioProcessorEditor*> (editor.get()));
                writeFolderPopup (out, processor.sampleLibrary, library);
                writeLibraryPopup (out, processor.sampleLibrary, library);
            }

            const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
            if (! output.replaceWithText (out.text) || ! writeBadges (output.getParentDirectory()))
            {
                std::fprintf (stderr, "kovra_e2e_layout: cannot write %s or the scale strips\n", argv[2]);
                result = 1;
            }
        }
    }

    return result;
}
