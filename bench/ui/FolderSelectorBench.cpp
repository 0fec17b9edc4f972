// The folder selector's popup over a samples root of 2,000 folders: the
// work of one click before the popup shows (the folder list, every folder's
// samples_data.json or audio files, and its colour tag), the first time and
// once the library has the folder list, and one change of the search text.

#include "engine/SampleLibrary.h"
#include "ui/FolderSelectorPopup.h"

#include <benchmark/benchmark.h>

#include <sys/xattr.h>

namespace
{
// 2,000 folders as a large library has them: most with a samples_data.json
// of 16 samples with note names and pitch classes, every tenth with 16 audio
// files and no JSON, every seventh tagged (where the file system takes user
// attributes).
class LargeLibrary
{
public:
    static constexpr int numFolders = 2000;
    static constexpr int samplesPerFolder = 16;

    LargeLibrary()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kovra_folder_bench", ""))
    {
        root.createDirectory();
        const char* types[] = { "", "loop", "phrase", "oneshot" };
        const char* tags[] = { "Purple", "Green", "Yellow" };
        const char* notes[] = { "C", "D", "E", "F", "G", "A", "B" };

        for (int f = 0; f < numFolders; ++f)
        {
            const auto folder = root.getChildFile ("Library " + juce::String (f));
            folder.createDirectory();

            if (f % 10 == 9)
            {
                for (int s = 0; s < samplesPerFolder; ++s)
                    folder.getChildFile ("sample " + juce::String (s) + ".wav").create();
            }
            else
            {
                juce::String json ("{ \"_library_type\": \"");
                json << types[f % 4] << "\"";

                for (int s = 0; s < samplesPerFolder; ++s)
                {
                    const int size = 1 + (f + s) % 7;
                    juce::StringArray names, classes;

                    for (int n = 0; n < size; ++n)
                    {
                        names.add ("\"" + juce::String (notes[n]) + "\"");
                        classes.add (juce::String ((n * 2) % 12));
                    }

                    json << ", \"sample " << s << "\": { \"note_names\": [" << names.joinIntoString (", ")
                         << "], \"pitch_classes\": [" << classes.joinIntoString (", ") << "] }";
                }

                json << " }";
                folder.getChildFile ("samples_data.json").replaceWithText (json);
            }

            if (f % 7 == 0)
            {
                const char* tag = tags[f % 3];
                tagged += setxattr (folder.getFullPathName().toRawUTF8(), "user.xdg.tags", tag, strlen (tag), 0) == 0 ? 1 : 0;
            }
        }
    }

    ~LargeLibrary() { root.deleteRecursively(); }

    static LargeLibrary& get()
    {
        static LargeLibrary library;
        return library;
    }

    const juce::File root;
    int tagged = 0;
};

// One click on a folder button: the popup lists the root afresh (so that
// folders added meanwhile show) and reads every folder's summary.
void BM_FolderPopupOpen (benchmark::State& state)
{
    auto& large = LargeLibrary::get();
    SampleLibrary library;
    int rows = 0;

    for (auto _ : state)
    {
        FolderSelectorPopup popup (library, large.root);
        popup.setSize (300, 396);
        rows = popup.getNumRows();
        benchmark::DoNotOptimize (rows);
    }

    state.counters["folders"] = rows;
    state.counters["tagged"] = large.tagged;
}
BENCHMARK (BM_FolderPopupOpen)->Unit (benchmark::kMillisecond)->UseRealTime();

// One character typed into the search box: filter and order the 2,000
// folders again.
void BM_FolderPopupSearch (benchmark::State& state)
{
    auto& large = LargeLibrary::get();
    SampleLibrary library;
    FolderSelectorPopup popup (library, large.root);
    popup.setSize (300, 396);
    int i = 0;

    for (auto _ : state)
    {
        popup.filterText = juce::String (i++ % 10);
        popup.rebuildFilteredList();
        benchmark::DoNotOptimize (popup.filteredFolders.size());
    }
}
BENCHMARK (BM_FolderPopupSearch)->Unit (benchmark::kMillisecond)->UseRealTime();
}
