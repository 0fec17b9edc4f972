#pragma once

#include <juce_core/juce_core.h>

// The samples_data.json text of a folder of `entries` samples, each entry as
// a sample folder holds it:
//   "sample 123": { "note_names": ["C", "E", "G"], "pitch_classes": [0, 4, 7] },
// about 80 bytes, so that 100,000 entries make 8 MB.
inline juce::String folderJsonText (int entries)
{
    juce::MemoryOutputStream out;
    out << "{ \"_library_type\": \"loop\"";

    for (int i = 0; i < entries; ++i)
        out << ",\n  \"sample " << i << "\": { \"note_names\": [\"C\", \"E\", \"G\"], \"pitch_classes\": [0, 4, " << (i % 12) << "] }";

    out << "\n}\n";
    return out.toString();
}
