/*
 * Turns a root, a scale class and a 12-bit chord mask into the pitch-class lists the engines use,
 * and decides which lists a change of those values must hand over. Every list is built by
 * scaleInto from the sounding root and clamped class. The vector-returning functions wrap the fill
 * functions, which write into a caller's vector.
 */
#include "plugin/CurrentScale.h"

#include "engine/TranspositionUtils.h"

namespace CurrentScale
{
int soundingRoot (int root) noexcept
{
    return TranspositionUtils::wrapPitchClass (root);
}

int soundingScaleClass (int scaleClass) noexcept
{
    // Clamps to the table's seven rows: -3 reads as 0, 9 as 6.
    return scaleClass < 0 ? 0 : (scaleClass > 6 ? 6 : scaleClass);
}

namespace
{
// Semitones above the root for each ScaleUtils::ScaleClass; 0 ends a
// shorter row (only the first interval of a row is 0).
constexpr int maxScaleSize = 8;
constexpr int scaleClassIntervals[7][maxScaleSize] = {
    { 0, 2, 4, 6, 7, 9, 11 },    // Acoustic
    { 0, 2, 4, 5, 7, 9, 11 },    // Diatonic
    { 0, 2, 4, 5, 8, 9, 11 },    // Harmonic Major
    { 0, 2, 3, 5, 7, 8, 11 },    // Harmonic Minor
    { 0, 1, 3, 4, 6, 7, 9, 10 }, // Octatonic
    { 0, 1, 4, 5, 8, 9 },        // Hexatonic
    { 0, 2, 4, 6, 8, 10 }        // Whole Tone
};

// The scale's pitch classes in table order into `pitchClasses`; returns their count.
int scaleInto (int root, int scaleClass, int (&pitchClasses)[maxScaleSize]) noexcept
{
    const auto& row = scaleClassIntervals[soundingScaleClass (scaleClass)];
    const int wrappedRoot = soundingRoot (root);
    int count = 0;

    // Index 0 always counts; the loop stops at the first later 0, so Hexatonic's row gives 6 and
    // Octatonic's full row gives 8.
    for (int i = 0; i < maxScaleSize && (i == 0 || row[i] != 0); ++i)
        pitchClasses[count++] = (wrappedRoot + row[i]) % 12;

    return count;
}
}

void fillScalePitchClasses (int root, int scaleClass, std::vector<int>& out)
{
    int scale[maxScaleSize] {};
    const int count = scaleInto (root, scaleClass, scale);
    out.assign (scale, scale + count);
}

void fillChordPitchClasses (int root, int scaleClass, std::uint16_t chordMask, std::vector<int>& out)
{
    out.clear();

    // A set mask wins over the scale; bits 12..15 never reach the loop.
    if (chordMask != 0)
    {
        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            if ((chordMask >> pitchClass) & 1u)
                out.push_back (pitchClass);

        return;
    }

    int scale[maxScaleSize] {};
    const int count = scaleInto (root, scaleClass, scale);
    // Taking every second entry gives 1-3-5-7. Root 9 Diatonic gives 9, 1, 4, 8; a six-note scale
    // gives three, ending at index 4.
    const int degrees = count >= 7   ? 4
                        : count >= 5 ? 3
                        : count >= 3 ? 2
                        : count >= 1 ? 1
                                     : 0;

    for (int degree = 0; degree < degrees; ++degree)
        out.push_back (scale[(size_t) degree * 2]);
}

std::vector<int> scalePitchClasses (int root, int scaleClass)
{
    std::vector<int> pitchClasses;
    pitchClasses.reserve (maxScaleSize);
    fillScalePitchClasses (root, scaleClass, pitchClasses);
    return pitchClasses;
}

std::vector<int> chordPitchClasses (int root, int scaleClass, std::uint16_t chordMask)
{
    std::vector<int> pitchClasses;
    fillChordPitchClasses (root, scaleClass, chordMask, pitchClasses);
    return pitchClasses;
}

Dispatch dispatchFor (const Selection& before, const Selection& after) noexcept
{
    Dispatch dispatch;
    dispatch.scale = soundingRoot (before.root) != soundingRoot (after.root)
                     || soundingScaleClass (before.scaleClass) != soundingScaleClass (after.scaleClass);
    // The chord is rebuilt from the scale only when the scale sounds different and no mask
    // overrides it.
    dispatch.chordFromScale = dispatch.scale && after.chordMask == 0;
    dispatch.chord = before.chordMask != after.chordMask;
    // Compares the raw values, so moving from class 7 to class 8 notifies without handing over a
    // scale.
    dispatch.notifyScale = before.root != after.root || before.scaleClass != after.scaleClass;
    return dispatch;
}
}
