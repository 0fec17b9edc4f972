// Fuzzes the chord naming of the scale badge. An input's first two bytes are
// a chord mask (little-endian) and its third a chord root; the rest is a
// chord-type text (inputs that are not valid UTF-8 are dropped: the record's
// names are checked before they reach the lookup, and the table is ours).
// formatChordName must give valid UTF-8 that starts with the root name and a
// blank and is no longer than the type text after it; findChord must find
// only an interpretation whose pitch classes are the mask's, taken from the
// root, or none for an empty mask.
//
//     kovra_fuzz_chord_name --write-seeds=<folder>
// writes the seed corpus (chord types of the embedded table with masks and
// roots) and exits.

#include "fuzz/FuzzSupport.h"
#include "plugin/Utf8.h"
#include "ui/ChordLookup.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
juce::MemoryBlock seed (std::uint16_t mask, int root, const juce::String& chordType)
{
    juce::MemoryBlock block;
    const std::uint8_t head[3] = { std::uint8_t (mask & 0xff), std::uint8_t (mask >> 8), std::uint8_t (root) };
    block.append (head, 3);
    block.append (chordType.toRawUTF8(), chordType.getNumBytesAsUTF8());
    return block;
}

void writeSeeds (const juce::File& folder)
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> seeds;
    const auto& lookup = ChordLookup::getInstance();
    int count = 0;

    // Every 40th pitch-class set of the table, with its first chord type and
    // the mask of that set above a root that moves on each time.
    for (const auto& [key, entries] : lookup.chordMap)
    {
        if (count++ % 40 != 0 || entries.empty())
            continue;

        const int root = count % 12;
        std::uint16_t mask = 0;

        for (const auto interval : entries.front().primeForm)
            mask = std::uint16_t (mask | (1u << ((interval + root) % 12)));

        seeds.emplace_back ("table-" + std::to_string (count), seed (mask, root, entries.front().chordType));
    }

    const std::pair<const char*, const char*> texts[] = {
        { "empty", "" },
        { "root-prefix", "cs_m7-13" },
        { "one-letter-prefix", "a_13#9-110" },
        { "underscore-only", "_" },
        { "dash-only", "-" },
        { "dash-at-the-start", "-12" },
        { "no-voicing-number", "_M7-x" },
        { "sharps-and-flats", "_7b9#11b13-2" },
        { "utf8-signs", "_maj\xe2\x99\xaf"
                        "11\xe2\x99\xad"
                        "9-1" },
        { "utf8-read-as-latin1", "_7\xc3\xa2\xc2\x99\xc2\xaf"
                                 "9-4" },
        { "cut-latin1-sign", "_7\xc3\xa2\xc2\x99" },
        { "non-ascii", "_\xe9\x9f\xb3-\xe2\x80\x94" },
    };

    std::uint16_t mask = 0x091;

    for (const auto& [name, text] : texts)
    {
        seeds.emplace_back (name, seed (mask, mask % 12, juce::String::fromUTF8 (text)));
        mask = std::uint16_t (mask * 7 + 0x123);
    }

    seeds.emplace_back ("all-bits", seed (0xffff, 255, "_chromatic"));
    seeds.emplace_back ("high-bits-only", seed (0xf000, 7, "_"));
    KovraFuzz::writeSeedFiles (folder, seeds);
}

std::string joined (std::vector<int> pitchClasses)
{
    std::string key;

    for (size_t i = 0; i < pitchClasses.size(); ++i)
        key += (i > 0 ? "," : "") + std::to_string (pitchClasses[i]);

    return key;
}
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    if (const auto seedFolder = KovraFuzz::argument (*argc, *argv, "write-seeds"); seedFolder.isNotEmpty())
    {
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (seedFolder));
        std::exit (0);
    }

    ChordLookup::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return -1;

    const auto* text = reinterpret_cast<const char*> (data + 3);
    const auto textBytes = size - 3;

    if (! KovraText::isValidUtf8 (text, textBytes) || std::memchr (text, 0, textBytes) != nullptr)
        return -1;

    const auto& lookup = ChordLookup::getInstance();
    const auto mask = std::uint16_t (data[0] | (data[1] << 8));
    const int root = (int) (std::int8_t) data[2];
    const auto chordType = juce::String::fromUTF8 (text, (int) textBytes);

    const auto rootName = lookup.getRootName (root);
    const auto name = lookup.formatChordName (rootName, chordType);
    const auto* utf8 = name.toRawUTF8();
    KovraFuzz::check (KovraText::isValidUtf8 (utf8, std::strlen (utf8)), "the chord name is valid UTF-8");
    KovraFuzz::check (name.startsWith (rootName + " "), "the chord name starts with the root name and a blank");
    KovraFuzz::check (name.length() <= rootName.length() + 1 + chordType.length(), "the chord name is no longer than its parts");

    const auto* entry = lookup.findChord (mask, root);
    const int wrappedRoot = ((root % 12) + 12) % 12;
    std::vector<int> intervals;

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if ((mask >> pitchClass) & 1)
            intervals.push_back ((pitchClass - wrappedRoot + 12) % 12);

    std::sort (intervals.begin(), intervals.end());

    if (intervals.empty())
    {
        KovraFuzz::check (entry == nullptr, "an empty mask names no chord");
    }
    else if (entry != nullptr)
    {
        KovraFuzz::check (joined (entry->primeForm) == joined (intervals), "the chord found has the mask's pitch classes");
        const auto found = lookup.formatChordName (lookup.getRootName (wrappedRoot), entry->chordType);
        const auto* foundUtf8 = found.toRawUTF8();
        KovraFuzz::check (KovraText::isValidUtf8 (foundUtf8, std::strlen (foundUtf8)), "the found chord's name is valid UTF-8");
    }

    return 0;
}
