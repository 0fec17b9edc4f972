#pragma once

// What the folder browsers show of each sample folder without loading it:
// its library type, a summary of its samples_data.json, and its colour tag.
// Shared by the folder selector popup and the sequencer's library popup; the
// header needs juce_core only.
//
//     const auto folder = FolderSummary::folderUnderRoot (root, "Drums");
//     const FolderInfo info = readFolderInfo (folder);
//     row.text = FolderSummary::describeCount (info);          // "24 (3-5pc)"
//     row.badge = LibraryType::badgeText (info.libraryType);    // "LOOP"
//
// Reading is bounded, so that a huge, damaged or unreadable folder never
// stalls the message thread: samples_data.json files above maxJsonBytes read
// as empty, and so does anything that cannot be read (the sequencer's
// browser lists no folder of more than maxListedEntries entries by letter case). Everything here may run on any thread.

#include <juce_core/juce_core.h>

#include <map>

// The kind of material in a folder: from the "_library_type" text of its
// samples_data.json, else from its colour tag.
namespace LibraryType
{
enum : int
{
    none = 0,   // any other "_library_type", no tag of the three
    loop = 1,   // "loop", tag "Purple"
    phrase = 2, // "phrase", tag "Green"
    oneshot = 3 // "oneshot", tag "Yellow"
};

// The type a "_library_type" text names, in any letter case.
int fromText (const juce::String& text);

// " (loop)", " (phrase)", " (oneshot)", or "" for any other value.
juce::String buttonSuffix (int type);

// "LOOP", "PHRASE", "ONESHOT", or "" for any other value (no badge).
juce::String badgeText (int type);

// The badge's colour (0xffaa66ff, 0xff66cc66, 0xffccaa44), 0 for no badge.
juce::uint32 badgeColour (int type);
}

// The summary of one sample folder.
struct FolderInfo
{
    int sampleCount = 0;      // samples a load of the folder gives
    int minPitchClasses = 99; // fewest pitch classes of one of them; 0 after reading when none
    int maxPitchClasses = 0;  // most pitch classes of one of them
    int libraryType = 0;      // LibraryType
};

// The folder's type from its colour tags: the first of "Purple", "Green",
// "Yellow" (in that order, ignoring case) found in the tag attribute's bytes,
// read as text up to the first zero byte. LibraryType::none without the
// attribute or any of the three words.
int getFinderTagType (const juce::File& folder);

namespace FolderSummary
{
// samples_data.json files larger than this read as empty in a summary
// (about 80,000 entries; the folder loader reads files up to
// SampleLibrary::maxJsonFileBytes).
constexpr juce::int64 maxJsonBytes = juce::int64 (8) << 20;

// A folder of more entries than this is not listed to find a file by
// its name in another letter case.
constexpr int maxListedEntries = 20000;

// Tag attributes larger than this are not read.
constexpr int maxTagBytes = 64 * 1024;

// The raw bytes of the folder's colour-tag attribute, or an empty block
// without one: on macOS "com.apple.metadata:_kMDItemUserTags"; on Linux
// the same name as a user attribute ("user.com.apple.metadata:
// _kMDItemUserTags"), else "user.xdg.tags" (the comma-separated tag names
// that Linux file managers write). Links are followed.
juce::MemoryBlock readTagAttribute (const juce::File& folder);

// The type of a tag attribute's bytes (see getFinderTagType).
int tagTypeFromBytes (const void* data, size_t size);

// root/name for a name that can only be a folder directly under root
// (not empty, no separator, neither "." nor ".."), else a default File.
juce::File folderUnderRoot (const juce::File& root, const juce::String& name);

// The count text of a browser row: "24" alone, or with the pitch-class
// range when both bounds are above 0: "24 (3pc)", "24 (3-5pc)".
juce::String describeCount (const FolderInfo& info);

// Whether a folder passes the pitch-class filter `pcFilter` (0 all, 1 to
// 7 that many within the range, 8 a largest count of 8 or more). A folder
// without a summary (nullptr) passes only when no filter is set.
bool passesPitchClassFilter (const FolderInfo* info, int pcFilter);

// The names of `allFolders` whose lower-case form contains the lower-case
// `filterText` and that pass `pcFilter`, ordered by name ignoring case
// (characters, not numbers: "Kit 10" before "Kit 2"), or with
// `sortByType` by library type first (a folder without a summary counts
// as untyped), then by name.
juce::StringArray filterAndSort (const juce::StringArray& allFolders,
                                 const std::map<juce::String, FolderInfo>& summaries,
                                 const juce::String& filterText, int pcFilter, bool sortByType);
}

// The summary of one sample folder (see FolderInfo), from the samples a load
// of it gives (SampleFolder::read, with samples_data.json files above
// maxJsonBytes read as unreadable): their number, the smallest and largest
// number of different pitch classes among them (from "pitch_classes" where an
// entry has them, else from its note names; both 0 without samples), and
// the type its "_library_type" text names; a folder without samples_data.json
// or whose file is unreadable has no samples, however many audio files it
// holds. A folder still without a type takes it from its colour tag.
FolderInfo readFolderInfo (const juce::File& folder);
