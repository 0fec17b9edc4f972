#pragma once

#include <cstdint>
#include <vector>

// The current scale (a root and a scale class) and chord (a 12-bit mask) as
// the pitch-class sets that the engines fit samples to, and which of them a
// change of the three values has to hand over.
namespace CurrentScale
{
// The processor keeps the root and scale class as the companion published
// them (the editor names a class outside 0..6 "unknown"); what sounds is
// the root reduced to 0..11 (13 reads as 1, -1 as 11) and the scale class
// clamped to 0..6 (below 0 reads as Acoustic, above 6 as Whole Tone).
int soundingRoot (int root) noexcept;
int soundingScaleClass (int scaleClass) noexcept;

// The scale's pitch classes in interval-table order from the sounding
// root, for the sounding scale class. Root 9 Diatonic: 9, 11, 1, 2, 4, 6, 8.
std::vector<int> scalePitchClasses (int root, int scaleClass);

// The chord's pitch classes: the set bits 0..11 of the mask in ascending
// order (bits 12..15 are ignored); for mask 0 the scale's first, third,
// fifth and seventh degrees (three for six-note scales).
std::vector<int> chordPitchClasses (int root, int scaleClass, std::uint16_t chordMask);

// The same two sets written into `out`, which keeps its allocation: with
// room for 12 reserved they never allocate (the audio thread's way).
void fillScalePitchClasses (int root, int scaleClass, std::vector<int>& out);
void fillChordPitchClasses (int root, int scaleClass, std::uint16_t chordMask, std::vector<int>& out);

// The three values that decide the two sets.
struct Selection
{
    int root = 0;
    int scaleClass = 1;
    std::uint16_t chordMask = 0;
};

// What a new record makes the processor do, in this order: hand the scale
// to the engines when the sounding root or scale class changed; then, when
// the mask is 0, the chord taken from that scale; then post the scale
// notification, which follows the published values (class 6 to 9 sounds
// the same but shows "unknown"). Separately: hand over the chord and post
// the chord notification when the mask changed. A record that keeps root,
// scale class and mask (only the chord root or the chord name differ)
// does nothing.
struct Dispatch
{
    bool scale = false;
    bool chordFromScale = false;
    bool chord = false;
    bool notifyScale = false;
};

Dispatch dispatchFor (const Selection& before, const Selection& after) noexcept;
}
