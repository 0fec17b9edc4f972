#pragma once

// Loading sample folders and files into the library, in two steps so that
// the slow one can run on another thread:
//
//     FolderLoad::Request request;                 // a folder of the library
//     request.folder = root.getChildFile ("Drums");
//     request.key = "Drums";
//     auto prepared = FolderLoad::prepare (library, request, &cancelled);  // any thread: reads, decodes
//     auto outcome = FolderLoad::commit (library, prepared);               // puts the samples in
//
// prepare reads and decodes every file without touching the library's maps
// (it only asks which names are known); commit enters the library's lock
// once per new sample, as a synchronous load does, and sorts the folder keys
// it filled. Until commit nothing of the load is in the library, so a
// superseded or cancelled load leaves no trace; once committed the library
// holds exactly what loadNow (prepare and commit at once, which
// SampleLibrary::loadFolder is) gives.
//
// Three kinds of request:
// - libraryFolder: the samples SampleFolder::read lists in `folder`, under `key`;
// - droppedItems: files and folders dropped on a pad, all under `key`: each
//   folder as a library folder, and when that gives nothing, the audio files
//   directly in it (sorted by path, pitch classes looked up as loadSample
//   does); each audio file on its own;
// - files: audio files, each under the key of its folder (fileKey).

#include "engine/SampleFolder.h"
#include "engine/SampleLibrary.h"

#include <atomic>
#include <vector>

namespace FolderLoad
{
struct Request
{
    enum class Kind
    {
        libraryFolder,
        droppedItems,
        files
    };

    Kind kind = Kind::libraryFolder;
    juce::File folder;             // libraryFolder
    juce::String key;              // libraryFolder, droppedItems
    std::vector<juce::File> items; // droppedItems, files
};

struct Outcome
{
    int loaded = 0;                                              // samples now in the library, known ones included
    SampleFolder::Problem problem = SampleFolder::Problem::none; // libraryFolder: why nothing loaded
    std::vector<juce::File> loadedFiles;                         // files: those whose sample is now in the library, in order
    bool cancelled = false;
};

// A load read and decoded, not yet in the library.
struct Prepared
{
    struct Item
    {
        juce::File file;
        juce::String name;
        juce::String key;
        SamplePtr sample; // nullptr: the name was known when prepared
    };

    std::vector<Item> items;
    juce::StringArray keys; // keys of the folders loaded, sorted after the commit
    SampleFolder::Problem problem = SampleFolder::Problem::none;
    bool cancelled = false;
};

// The requests as the editor's loads and the library's own make them:
// the library folder `folder` under `key`; the absolute paths among
// `paths`, in order, as items dropped under `key`; audio files, each
// under its fileKey.
Request libraryFolder (const juce::File& folder, const juce::String& key);
Request droppedItems (const juce::String& key, const juce::StringArray& paths);
Request files (std::vector<juce::File> files);

// Whether a dropped path is one that droppedItems loads something of: an
// absolute path of a folder or of an audio file.
bool isDroppable (const juce::String& path);

// Reads and decodes what `request` names. Stops between files once
// `cancelled` (may be nullptr) is set, and says so. Any thread.
Prepared prepare (const SampleLibrary& library, const Request& request, const std::atomic<bool>* cancelled = nullptr);

// Puts a prepared load into the library. Any thread, one at a time with
// other writers of the same folder key.
Outcome commit (SampleLibrary& library, Prepared& prepared);

// prepare and commit on the calling thread.
Outcome loadNow (SampleLibrary& library, const Request& request);

// The folder key of a single audio file: its folder's name, or the name
// of the folder above for a file in a "samples" sub-folder.
juce::String fileKey (const juce::File& file);

// Whether a file name has an ending the library reads.
inline bool isAudioFile (const juce::File& file) { return SampleLibrary::isAudioFileName (file.getFileName()); }
}
