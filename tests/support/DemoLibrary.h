#pragma once

// Small sample libraries written as a user's library would be (one folder per
// kit, each with its samples_data.json, with "note_names" and the matching
// "pitch_classes"):
// - the tests' and screenshots' library (writeTo): a few folders of short
//   synthesized tones with pitch classes and library types;
// - the starter library of the kovra_demo_library tool (writeStarterLibrary):
//   a few folders of samples that sound the notes they list, all in C major,
//   one folder typed by its colour tag instead of "_library_type".

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace DemoLibrary
{
struct FolderSpec
{
    const char* name;
    const char* libraryType;                                                // "_library_type", empty for none
    std::vector<std::pair<const char*, std::vector<juce::String>>> samples; // name and note names
    const char* colourTag = "";                                             // the folder's colour tag, empty for none
    bool notesInTurn = false;                                               // starter library: the notes one after another (a phrase)
    double seconds = 0.2;                                                   // starter library: each sample's length
};

// The folders that writeTo writes, in order.
const std::vector<FolderSpec>& folders();

// Writes every folder of folders() under `root` (created if needed).
// Returns false when any file could not be written.
bool writeTo (const juce::File& root);

// The folders that writeStarterLibrary writes, in order.
const std::vector<FolderSpec>& starterFolders();

// Writes every folder of starterFolders() under `root` (created if
// needed): 48 kHz stereo WAVs whose tones are the listed notes from C4
// up. Returns false when any file could not be written. A colour tag
// goes into the folder's user attribute "user.xdg.tags", where the file
// system keeps such attributes; `tagsWritten` (when given) tells whether
// every tag was written.
bool writeStarterLibrary (const juce::File& root, bool* tagsWritten = nullptr);

// Writes `tag` as the colour tag of `folder` (Linux: the user attribute
// "user.xdg.tags" that file managers write); false where that failed.
bool writeColourTag (const juce::File& folder, const juce::String& tag);
}
