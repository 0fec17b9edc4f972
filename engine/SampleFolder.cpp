/*
 * Reads a sample folder's samples_data.json, without decoding audio, into a Listing of entries,
 * each with its audio file and pitch classes. read() and readFiles() share readEntries(), which
 * differ only in which JSON entries they keep. Every failure is reported through the listing's
 * problem rather than thrown, and describe() turns it into a short note.
 */
#include "engine/SampleFolder.h"

#include <bitset>
#include <filesystem>
#include <system_error>

namespace SampleFolder
{
namespace
{
bool isRegularFile (const juce::File& file)
{
    // The error_code overload makes a missing or inaccessible path read as false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::u8path (file.getFullPathName().toStdString()), error);
}
}

juce::File audioFolderOf (const juce::File& folder)
{
    const auto samplesFolder = folder.getChildFile ("samples");
    return samplesFolder.isDirectory() ? samplesFolder : folder;
}

namespace
{
// The entries of samples_data.json with an audio file: those whose note
// names name pitch classes, or with `everyObject` every object entry
// whose key does not start with '_'.
Listing readEntries (const juce::File& folder, int64_t maxJsonBytes, bool everyObject)
{
    Listing listing;

    // A default-constructed File has no path, so there is no JSON to look for.
    if (folder == juce::File())
    {
        listing.problem = Problem::noJson;
        return listing;
    }

    const auto jsonFile = folder.getChildFile (SampleLibrary::folderJsonFileName);

    if (! isRegularFile (jsonFile))
    {
        listing.problem = Problem::noJson;
        return listing;
    }

    const auto json = SampleLibrary::readFolderJson (jsonFile, maxJsonBytes);

    if (json == nullptr)
    {
        listing.problem = Problem::jsonUnreadable;
        return listing;
    }

    if (const auto* type = json->find ("_library_type"); type != nullptr && type->isString())
        listing.libraryType = type->toString();

    const auto audioFolder = audioFolderOf (folder);
    // One listing serves every entry's lookup, so the directory is scanned at most once, on the
    // first lookup that needs it.
    SampleLibrary::CaseBlindListing files (audioFolder);

    for (const auto& property : json->getProperties())
    {
        auto pitchClasses = SampleLibrary::pitchClassesOfEntry (property.value);

        // With `everyObject`, underscore keys and non-object values are skipped; without it, any
        // entry whose note names give no pitch class is skipped.
        if (everyObject ? property.name.startsWithChar ('_') || FolderJson::Object::of (property.value) == nullptr
                        : pitchClasses.empty())
            continue;

        auto file = SampleLibrary::findAudioFile (audioFolder, property.name, files);

        if (file == juce::File())
            continue;

        listing.samples.push_back ({ property.name, std::move (file), std::move (pitchClasses),
                                     SampleLibrary::pitchClassesOfSingleSample (property.value) });
    }

    // This also covers a readable JSON with no qualifying entry, not only entries whose files are
    // missing.
    if (listing.samples.empty())
        listing.problem = Problem::noAudioFile;

    return listing;
}
}

Listing read (const juce::File& folder, int64_t maxJsonBytes)
{
    return readEntries (folder, maxJsonBytes, false);
}

Listing readFiles (const juce::File& folder, int64_t maxJsonBytes)
{
    return readEntries (folder, maxJsonBytes, true);
}

juce::String describe (Problem problem)
{
    switch (problem)
    {
        case Problem::noJson: return "no samples_data.json";
        case Problem::jsonUnreadable: return "samples_data.json unreadable";
        case Problem::noAudioFile: return "no readable audio file";
        case Problem::none: break;
    }

    return {};
}

int countShownPitchClasses (const Entry& entry)
{
    // Falls back to the folder-load set when loading the file alone would give none.
    return countDistinct (entry.singleSamplePitchClasses.empty() ? entry.pitchClasses : entry.singleSamplePitchClasses);
}

int countDistinct (const std::vector<int>& pitchClasses)
{
    std::bitset<12> seen;

    // Out-of-range values are ignored and repeats count once: {0, 4, 4, 13} gives 2.
    for (const int pc : pitchClasses)
        if (pc >= 0 && pc < 12)
            seen.set ((size_t) pc);

    return (int) seen.count();
}
}
