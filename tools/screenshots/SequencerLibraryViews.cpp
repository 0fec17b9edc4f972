// The sequencer's library popup, opened from the Library button over the
// demo library and a few more folders: the folder list, and one folder's
// samples.

#include "Screenshots.h"

#include "ui/panels/SequencerLibraryPopup.h"

#include <sys/xattr.h>

namespace
{
// Folders beside the demo library for the time of one picture: one
// typed by its colour tag only, one of loose audio files (counted 0
// here), and one whose long name ends in an ellipsis.
class ExtraFolders
{
public:
    explicit ExtraFolders (const juce::File& root)
    {
        const auto tagged = add (root, "Field Recordings");
        tagged.getChildFile ("samples_data.json").replaceWithText ("{ \"rain\": { \"pitch_classes\": [] }, \"birds\": { \"pitch_classes\": [2, 7] }, \"creek\": {} }");
        const char* tags = "Green";
        setxattr (tagged.getFullPathName().toRawUTF8(), "user.xdg.tags", tags, strlen (tags), 0);

        const auto loose = add (root, "Loose Takes");
        loose.getChildFile ("take1.wav").create();
        loose.getChildFile ("take2.wav").create();

        add (root, "Orchestral Swells and Long Evolving Textures").getChildFile ("samples_data.json").replaceWithText ("{ \"_library_type\": \"loop\", \"swell_1\": { \"pitch_classes\": [0, 2, 4, 5, 7, 9, 11] },"
                                                                                                                       " \"swell_2\": { \"pitch_classes\": [0, 2, 3, 5, 7, 8, 10, 11] } }");
    }

    ~ExtraFolders()
    {
        for (auto& folder : folders)
            folder.deleteRecursively();
    }

private:
    juce::File add (const juce::File& root, const char* name)
    {
        auto folder = root.getChildFile (name);
        folder.createDirectory();
        folders.push_back (folder);
        return folder;
    }

    std::vector<juce::File> folders;
};

// The popup opened from the page's Library button, inside the window,
// with `folder` opened when one is named.
juce::Image openLibrary (Screenshots::Session& s, const juce::String& folder, const std::function<void (SequencerLibraryPopup&)>& prepare)
{
    ExtraFolders extra (s.samplesRoot);
    s.showTab (2);

    auto& bar = s.editor.sequencerPanel->controlsBar;
    bar.libraryPopupInsideWindow = true;
    bar.openLibraryPopup();
    s.pumpFor (50);

    juce::Image image;

    if (auto* popup = bar.getOpenLibraryPopup())
    {
        if (folder.isNotEmpty())
            popup->openFolder (folder);

        if (prepare)
            prepare (*popup);

        s.pumpFor (100);
        image = s.snapshotEditor();
    }

    bar.dismissLibraryPopup();
    s.pumpFor (50);
    return image;
}

const Screenshots::View folders ("sequencer-library-folders",
                                 "The sequencer's library popup: every folder with its count, pitch-class range and type",
                                 [] (Screenshots::Session& s) { return openLibrary (s, {}, {}); });

const Screenshots::View samples ("sequencer-library-samples",
                                 "The sequencer's library popup with the Strings folder open, its second sample selected",
                                 [] (Screenshots::Session& s) {
                                     return openLibrary (s, "Strings", [] (SequencerLibraryPopup& popup) { popup.list.selectRow (1); });
                                 });
}
