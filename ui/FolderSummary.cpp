/*
 * Computes what the folder browsers show of a sample folder. readFolderInfo loads the folder's
 * listing through SampleFolder::read with a size cap, counts its samples and their fewest and most
 * pitch classes, and takes the library type from the listing's text, falling back to the folder's
 * colour-tag attribute. The LibraryType functions turn that type into a suffix, a badge text and a
 * badge colour. describeCount, passesPitchClassFilter and filterAndSort turn a map of summaries
 * into row text and into the filtered, sorted name list. Tags are read only on macOS, Linux and
 * BSD builds; anywhere else every folder reads as untagged.
 */
#include "ui/FolderSummary.h"

#include "engine/SampleFolder.h"
#include "engine/SampleLibrary.h"
#include "plugin/SavedState.h"
#include "ui/KOVRALookAndFeel.h"

#include <algorithm>
#include <cstring>
#include <string>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
 #include <sys/xattr.h>
#endif

namespace LibraryType
{
int fromText (const juce::String& text)
{
    // Compared in lower case, so "Loop" and "LOOP" both give loop; an empty or unknown text gives
    // none.
    const auto lower = text.toLowerCase();

    if (lower == "loop")
        return loop;

    if (lower == "phrase")
        return phrase;

    if (lower == "oneshot")
        return oneshot;

    return none;
}

juce::String buttonSuffix (int type)
{
    switch (type)
    {
        case loop: return " (loop)";
        case phrase: return " (phrase)";
        case oneshot: return " (oneshot)";
        default: return {};
    }
}

juce::String badgeText (int type)
{
    switch (type)
    {
        case loop: return "LOOP";
        case phrase: return "PHRASE";
        case oneshot: return "ONESHOT";
        default: return {};
    }
}

juce::uint32 badgeColour (int type)
{
    switch (type)
    {
        case loop: return KOVRAPalette::libraryLoop;
        case phrase: return KOVRAPalette::libraryPhrase;
        case oneshot: return KOVRAPalette::libraryOneshot;
        // 0 is a fully transparent colour. The popup draws a badge only when badgeText is not
        // empty, which holds for the same three types.
        default: return 0;
    }
}
}

namespace FolderSummary
{
namespace
{
#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
// The value of one extended attribute, or an empty block when it is
// absent, empty, larger than maxTagBytes or unreadable.
juce::MemoryBlock readAttribute (const char* path, const char* name)
{
 #if JUCE_MAC
    // This first call passes no buffer and only asks for the value's size. A failure returns a
    // negative size, which the check below rejects.
    const auto size = getxattr (path, name, nullptr, 0, 0, 0);
 #else
    const auto size = getxattr (path, name, nullptr, 0);
 #endif

    // Oversized values are refused before any buffer is allocated.
    if (size < 1 || size > maxTagBytes)
        return {};

    juce::MemoryBlock value ((size_t) size, true);

 #if JUCE_MAC
    const auto read = getxattr (path, name, value.getData(), value.getSize(), 0, 0);
 #else
    const auto read = getxattr (path, name, value.getData(), value.getSize());
 #endif

    // The value can change between the two calls. A failed or empty second read gives the empty
    // block, and a shorter value is trimmed below.
    if (read < 1)
        return {};

    value.setSize ((size_t) read);
    return value;
}
#endif
}

juce::MemoryBlock readTagAttribute (const juce::File& folder)
{
    // A default File, as folderUnderRoot returns for a rejected name, has no path, so nothing is
    // read.
    if (folder == juce::File())
        return {};

    const auto& path = folder.getFullPathName();

#if JUCE_MAC
    return readAttribute (path.toRawUTF8(), "com.apple.metadata:_kMDItemUserTags");
#elif JUCE_LINUX || JUCE_BSD
    // Linux keeps user attributes under "user."; the macOS name comes first
    // (a folder copied from a Mac with its attributes), then the tags that
    // Linux file managers write.
    for (const char* name : { "user.com.apple.metadata:_kMDItemUserTags", "user.xdg.tags" })
        if (auto value = readAttribute (path.toRawUTF8(), name); value.getSize() > 0)
            return value;

    // Neither attribute name held a value.
    return {};
#else
    // Other platforms have no tag reading.
    return {};
#endif
}

int tagTypeFromBytes (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return LibraryType::none;

    // The bytes up to the first zero, each one a character, searched without
    // regard to ASCII letter case (the property list is not parsed).
    const auto* bytes = static_cast<const char*> (data);
    // strnlen stays within size, so a value with no zero byte is read exactly to its end and never
    // past the block.
    std::string text (bytes, strnlen (bytes, size));

    // Only A to Z are lowered; every other byte stays as it is.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    // Checked in this order, so bytes that mention both purple and green give loop. Substrings
    // count, so any longer word containing a colour name also matches.
    if (text.find ("purple") != std::string::npos)
        return LibraryType::loop;

    if (text.find ("green") != std::string::npos)
        return LibraryType::phrase;

    if (text.find ("yellow") != std::string::npos)
        return LibraryType::oneshot;

    return LibraryType::none;
}

juce::File folderUnderRoot (const juce::File& root, const juce::String& name)
{
    // A rejected name gives the default File, which both readFolderInfo and readTagAttribute treat
    // as no folder.
    if (! SavedState::isPlainFolderName (name))
        return {};

    return SavedState::childFolder (root, name);
}

juce::String describeCount (const FolderInfo& info)
{
    // For example, 12 samples that all have 2 pitch classes give "12 (2pc)". A folder read without
    // samples has both bounds at 0 and shows only "0".
    juce::String text (info.sampleCount);

    // Both bounds are checked, because a default FolderInfo has a minimum of 99 but a maximum of
    // 0.
    if (info.minPitchClasses > 0 && info.maxPitchClasses > 0)
    {
        text << " (" << info.minPitchClasses;

        if (info.minPitchClasses != info.maxPitchClasses)
            text << "-" << info.maxPitchClasses;

        text << "pc)";
    }

    return text;
}

bool passesPitchClassFilter (const FolderInfo* info, int pcFilter)
{
    if (pcFilter == 0)
        return true;

    if (info == nullptr)
        return false;

    // Eight or more: only the largest count matters, so a folder ranging from 3 to 9 passes.
    if (pcFilter == 8)
        return info->maxPitchClasses >= 8;

    // Filter values 1 to 7 pass when the value lies within the folder's range: 4 passes a 3-5
    // folder but not a 5-9 one. Any value outside 0 to 8 passes nothing.
    return pcFilter >= 1 && pcFilter <= 7
           && info->minPitchClasses <= pcFilter && pcFilter <= info->maxPitchClasses;
}

juce::StringArray filterAndSort (const juce::StringArray& allFolders,
                                 const std::map<juce::String, FolderInfo>& summaries,
                                 const juce::String& filterText, int pcFilter, bool sortByType)
{
    // A pointer into summaries, or null for a name without a summary.
    const auto find = [&summaries] (const juce::String& name) -> const FolderInfo* {
        const auto it = summaries.find (name);
        return it != summaries.end() ? &it->second : nullptr;
    };

    // The search text is lower-cased once and each name for its own test, so the search ignores
    // case; an empty search keeps every name the pitch-class filter keeps.
    const auto wanted = filterText.toLowerCase();
    juce::StringArray kept;

    for (const auto& name : allFolders)
        if ((wanted.isEmpty() || name.toLowerCase().contains (wanted)) && passesPitchClassFilter (find (name), pcFilter))
            kept.add (name);

    // A missing summary counts as none (0), which sorts before every typed folder.
    const auto typeOf = [&find] (const juce::String& name) {
        const auto* info = find (name);
        return info != nullptr ? info->libraryType : LibraryType::none;
    };

    // With sortByType, lower type values come first: untyped, loop, phrase, oneshot. Names of the
    // same type, and every name in A-Z order, are compared ignoring case.
    std::sort (kept.begin(), kept.end(), [&] (const juce::String& a, const juce::String& b) {
        if (sortByType)
            if (const int ta = typeOf (a), tb = typeOf (b); ta != tb)
                return ta < tb;

        return a.compareIgnoreCase (b) < 0;
    });

    return kept;
}
}

int getFinderTagType (const juce::File& folder)
{
    const auto value = FolderSummary::readTagAttribute (folder);
    // An absent attribute gives an empty block, whose size of 0 makes the type none.
    return FolderSummary::tagTypeFromBytes (value.getData(), value.getSize());
}

FolderInfo readFolderInfo (const juce::File& folder)
{
    FolderInfo info;
    // Starts at 0 so that a default File or a folder without samples reports 0 rather than the
    // struct's 99.
    info.minPitchClasses = 0;

    if (folder == juce::File())
        return info;

    // The samples a load of the folder gives, counted as the load lists them.
    const auto listing = SampleFolder::read (folder, FolderSummary::maxJsonBytes);

    // The listing's own type text is tried first.
    info.libraryType = LibraryType::fromText (listing.libraryType);
    info.sampleCount = (int) listing.samples.size();

    for (const auto& entry : listing.samples)
    {
        const int size = SampleFolder::countShownPitchClasses (entry);
        // The minimum is taken from the first entry with a nonzero pitch-class count. For counts
        // 4, 2 and 6 this gives min 2 and max 6. Entries with 0 before that first nonzero count do
        // not lower the minimum, but a 0 after it does.
        info.minPitchClasses = info.maxPitchClasses == 0 ? size : std::min (info.minPitchClasses, size);
        info.maxPitchClasses = std::max (info.maxPitchClasses, size);
    }

    // Only an untyped listing consults the tag, so a type named in the JSON wins over any colour
    // tag.
    if (info.libraryType == LibraryType::none)
        info.libraryType = getFinderTagType (folder);

    return info;
}
