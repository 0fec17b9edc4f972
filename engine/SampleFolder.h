#pragma once

// What a sample folder offers, read from its samples_data.json without
// decoding any audio: the one reading of that file that the folder load
// (engine/FolderLoad.h) and the folder browsers' summaries share, so that a
// browser's count for a folder is the number of samples loading it gives
// (short of audio files that turn out to be unreadable when decoded).
//
//     const auto listing = SampleFolder::read (folder);
//     for (const auto& entry : listing.samples)   // in the file's order
//         library.loadSample (entry.file, entry.pitchClasses, name);
//     if (listing.samples.empty())
//         note = SampleFolder::describe (listing.problem);   // "no samples_data.json"
//
// An entry is a sample of the folder when its value is an object whose
// note names (SampleLibrary::pitchClassesOfEntry) name at least one pitch class and whose
// audio file SampleLibrary::findAudioFile finds in the audio folder (the
// folder's "samples" sub-folder when there is one, else the folder itself).
// Any thread.

#include "engine/SampleLibrary.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace SampleFolder
{
// Why a folder gives no sample.
enum class Problem
{
    none,           // it gives samples
    noJson,         // no samples_data.json file
    jsonUnreadable, // the file cannot be read as a JSON object (or is too large)
    noAudioFile     // no entry with pitch classes and an audio file, or none that decodes
};

struct Entry
{
    juce::String key;                          // the entry's name in samples_data.json
    juce::File file;                           // its audio file
    std::vector<int> pitchClasses;             // as a folder load gives them to the sample
    std::vector<int> singleSamplePitchClasses; // as loading the file alone gives them
};

struct Listing
{
    Problem problem = Problem::none;
    juce::String libraryType;   // the "_library_type" text, empty when it is missing or no string
    std::vector<Entry> samples; // in the file's order
};

// The samples of `folder`; a samples_data.json larger than `maxJsonBytes`
// reads as unreadable.
Listing read (const juce::File& folder, int64_t maxJsonBytes = SampleLibrary::maxJsonFileBytes);

// Every entry of `folder` that is an object, whose key does not start
// with '_' and whose audio file is found, with pitch classes or without,
// in the file's order: the files that a load of each file on its own (as
// the sequencer adds them) can take from the folder. The problem is as
// for read(), noAudioFile when no entry has a file.
Listing readFiles (const juce::File& folder, int64_t maxJsonBytes = SampleLibrary::maxJsonFileBytes);

// The audio folder of a sample folder: its "samples" sub-folder when that
// is a directory, else the folder itself.
juce::File audioFolderOf (const juce::File& folder);

// The short note a folder that gives nothing shows: "no samples_data.json",
// "samples_data.json unreadable", "no readable audio file"; empty for none.
juce::String describe (Problem problem);

// The number of pitch classes the browsers show for an entry: those a
// load of its file alone gives ("pitch_classes", or else its note
// names), or those of a folder load when that gives none.
int countShownPitchClasses (const Entry& entry);

// The number of different pitch classes in a set.
int countDistinct (const std::vector<int>& pitchClasses);
}
