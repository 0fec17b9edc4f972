/*
 * Parses the embedded chord table once into a map keyed by interval lists. It then names a
 * pitch-class set above a root and formats a stored chord type for display. findChord turns a mask
 * into sorted intervals and joins them the same way parsing did, so the two keys only match while
 * both use one format.
 */
#include "ui/ChordLookup.h"

#include "BinaryData.h"

#include <algorithm>

namespace
{
// Joins values with commas and no blanks: {0,4,7} gives "0,4,7". Both the parsed table and
// findChord build keys here.
juce::String joinPitchClasses (const std::vector<int>& pitchClasses)
{
    juce::String key;

    for (size_t i = 0; i < pitchClasses.size(); ++i)
    {
        if (i > 0)
            key << ",";

        key << pitchClasses[i];
    }

    return key;
}

// Properties whose value is not an object are skipped. A missing field gives an empty chord type,
// root 0 or an empty prime form, and the last is filed under the empty key.
std::map<juce::String, std::vector<ChordLookup::ChordEntry>> parseChordTable (const juce::String& tableText)
{
    std::map<juce::String, std::vector<ChordLookup::ChordEntry>> map;

    const auto parsed = juce::JSON::parse (tableText);
    auto* table = parsed.getDynamicObject();

    if (table == nullptr)
        return map;

    for (const auto& property : table->getProperties())
    {
        auto* chord = property.value.getDynamicObject();

        if (chord == nullptr)
            continue;

        ChordLookup::ChordEntry entry;
        entry.chordType = chord->getProperty ("chord_type").toString();
        entry.root = static_cast<int> (chord->getProperty ("root"));

        if (const auto* pitchClasses = chord->getProperty ("prime_form_kinda").getArray())
            for (const auto& pitchClass : *pitchClasses)
                entry.primeForm.push_back (static_cast<int> (pitchClass));

        map[joinPitchClasses (entry.primeForm)].push_back (std::move (entry));
    }

    return map;
}

bool isLowerCaseLetter (juce::juce_wchar c)
{
    return c >= 'a' && c <= 'z';
}

bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

const ChordLookup& ChordLookup::getInstance()
{
    // A function-local static is built once, on the first call, and C++11 makes that
    // initialisation thread-safe.
    static const ChordLookup instance { juce::String::fromUTF8 (BinaryData::chords_no_supersets_json,
                                                                BinaryData::chords_no_supersets_jsonSize) };
    return instance;
}

ChordLookup::ChordLookup (const juce::String& tableText)
    : chordMap (parseChordTable (tableText))
{
}

juce::String ChordLookup::getRootName (int pitchClass) const
{
    static const juce::String flat = juce::String::charToString (0x266d);

    switch (pitchClass)
    {
        case 1: return "D" + flat;
        case 2: return "D";
        case 3: return "E" + flat;
        case 4: return "E";
        case 5: return "F";
        case 6: return "G" + flat;
        case 7: return "G";
        case 8: return "A" + flat;
        case 9: return "A";
        case 10: return "B" + flat;
        case 11: return "B";
        // Pitch class 0 and every out-of-range value, negatives included, land here.
        default: return "C";
    }
}

juce::String ChordLookup::formatChordName (const juce::String& rootName, const juce::String& chordType) const
{
    static const juce::String sharp = juce::String::charToString (0x266f);
    static const juce::String flat = juce::String::charToString (0x266d);

    auto t = chordType;

    if (t.startsWithChar ('_'))
        t = t.substring (1);

    // A root prefix as in the table's property names: "a_13#9-110", "cs_m7-13".
    if (t.length() >= 2)
    {
        const auto underscore = t.indexOfChar ('_');

        // Strips one or two lower-case letters and the "_" at the front: "cs_m7-13" becomes
        // "m7-13". "M_7" is kept because "M" is upper case.
        if ((underscore == 1 || underscore == 2)
            && isLowerCaseLetter (t[0]) && (underscore == 1 || isLowerCaseLetter (t[1])))
            t = t.substring (underscore + 1);
    }

    // The voicing number after the last "-".
    const auto dash = t.lastIndexOfChar ('-');

    if (dash > 0)
    {
        bool allDigits = true;

        for (int i = dash + 1; i < t.length(); ++i)
            allDigits = allDigits && isDigit (t[i]);

        // A suffix of digits only, or nothing at all after the dash, is dropped: "m7-13" gives
        // "m7". "m7-b9" keeps its dash, because "b9" contains a letter.
        if (allDigits)
            t = t.substring (0, dash);
    }

    juce::String result;
    const auto length = t.length();

    for (int i = 0; i < length; ++i)
    {
        const auto c = t[i];

        if (c == '#' || c == 0x266f)
        {
            result << sharp;
        }
        else if (c == 'b' && result.isNotEmpty())
        {
            result << flat;
        }
        else if (c == 0x00e2 && i + 2 < length && t[i + 1] == 0x0099 && (t[i + 2] == 0x00af || t[i + 2] == 0x00ad))
        {
            // The UTF-8 bytes of "♯" or "♭" read as single-byte characters.
            result << (t[i + 2] == 0x00af ? sharp : flat);
            i += 2;
        }
        else
        {
            result += c;
        }
    }

    return rootName + " " + result;
}

const ChordLookup::ChordEntry* ChordLookup::findChord (juce::uint16 chordMask, int chordRoot) const
{
    // Wraps any root into 0..11, negatives included: -1 gives 11 and 14 gives 2.
    const auto root = ((chordRoot % 12) + 12) % 12;
    std::vector<int> intervals;

    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if ((chordMask & (1u << pitchClass)) != 0)
            intervals.push_back ((pitchClass - root + 12) % 12);

    // No pitch class names no chord.
    if (intervals.empty())
        return nullptr;

    // Bits 0, 4 and 7 above root 0 give "0,4,7". Above root 4, the same bits give 8, 0 and 3,
    // which sort to "0,3,8".
    std::sort (intervals.begin(), intervals.end());

    const auto found = chordMap.find (joinPitchClasses (intervals));

    if (found == chordMap.end() || found->second.empty())
        return nullptr;

    // Prefers an interpretation whose stored root is 0, and otherwise takes the first one in table
    // order.
    for (const auto& entry : found->second)
        if (entry.root == 0)
            return &entry;

    return &found->second.front();
}
