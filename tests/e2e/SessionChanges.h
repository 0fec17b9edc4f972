#pragma once

// What the end-to-end sessions publish and choose, shared by the two test
// programs and kovra_e2e_layout (which paints the scale strip of each stage
// for the VST3 session to compare with the screen).

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace MusicianE2E
{
// The two scale changes and the chord change the session publishes, what
// the scale strip then says, and the notes the instrument then follows
// (the scale's seventh chord on its root, or the published chord).
struct Change
{
    int root, scaleClass, chordRoot;
    std::uint16_t mask;
    const char* name;
    const char* scaleText;
    const char* chordText;
    std::vector<int> chord; // the pitch classes the instrument then follows
};

inline const std::vector<Change>& changes()
{
    static const std::vector<Change> list {
        { 2, 1, 0, 0, "", "D diatonic", "Dmaj", { 1, 2, 6, 9 } },
        { 7, 3, 0, 0, "", "G harmonic minor", "Gmaj", { 2, 6, 7, 10 } },
        { 7, 3, 9, 0x291, "m7", "G harmonic minor", "A m7", { 0, 4, 7, 9 } },
    };
    return list;
}

// The demo library's folders that the session gives the two emitter rows
// and the two pads.
inline const juce::String emitterFolders[] = { "Strings", "Glass Pads" };
inline const juce::String padFolders[] = { "Bells", "Strings" };

}
