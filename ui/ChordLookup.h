#pragma once

// Names a chord for the scale badge: formats chord-type texts for display and
// finds the chord type of a pitch-class set in the embedded chord table.
// Uses juce_core only, so it can be tested without the GUI modules.

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

class ChordLookup
{
public:
    // One interpretation of a pitch-class set in the chord table.
    struct ChordEntry
    {
        juce::String chordType;     // as stored, e.g. "_M7-0"; empty when missing
        int root = 0;               // pitch class of the chord's root
        std::vector<int> primeForm; // the chord's pitch classes, in stored order
    };

    // The process-wide lookup over the embedded table, built on the first call.
    static const ChordLookup& getInstance();

    // Builds a lookup from chord-table JSON text. Text that does not parse, or
    // whose top level is not an object, gives an empty map.
    explicit ChordLookup (const juce::String& tableText);

    // Flat-spelled name of a pitch class 0..11 ("D♭", "E♭" ...); any other
    // value gives "C".
    juce::String getRootName (int pitchClass) const;

    // The displayed chord name: rootName, a blank and the cleaned-up chord type
    // (leading "_", root prefix and voicing number removed, sharps and flats
    // shown as "♯" and "♭").
    juce::String formatChordName (const juce::String& rootName, const juce::String& chordType) const;

    // The interpretation that names the chord of chordMask (bit i = pitch class
    // i; bits 12 to 15 are ignored) above chordRoot, or nullptr when the table
    // has none.
    const ChordEntry* findChord (juce::uint16 chordMask, int chordRoot) const;

    // Interpretations by pitch-class set: the primeForm values joined by ","
    // (e.g. "0,4,7,11"), each vector in table order.
    const std::map<juce::String, std::vector<ChordEntry>> chordMap;

private:
    JUCE_DECLARE_NON_COPYABLE (ChordLookup)
};
