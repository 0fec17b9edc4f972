#pragma once

#include <optional>
#include <vector>

// The search for the semitone shift that maps every pitch class of a sample
// into a target set (a scale or a chord). Pure functions, safe on the audio
// thread: no locks, and findTransposition() touches no heap memory.
namespace TranspositionUtils
{
    // Shifts that are ever considered: nine semitones down to five up.
    constexpr int minShift = -9;
    constexpr int maxShift = 5;
    constexpr int numShifts = maxShift - minShift + 1;

    // A pitch class 0..11 from any int: the non-negative remainder of division by 12.
    constexpr int wrapPitchClass (int value) noexcept
    {
        const int r = value % 12;
        return r < 0 ? r + 12 : r;
    }

    // True when every pitch class of the sample, moved by `shift`, lies in the target.
    bool shiftFits (const std::vector<int>& samplePitchClasses,
                    const std::vector<int>& targetPitchClasses,
                    int shift) noexcept;

    // The preferred fitting shift: the smallest move, a move down winning over a
    // move up of the same size (0, -1, +1, -2, +2, ... +5, -6, -7, -8, -9).
    // No value when nothing fits. An empty sample set fits at 0.
    std::optional<int> findTransposition (const std::vector<int>& samplePitchClasses,
                                          const std::vector<int>& targetPitchClasses) noexcept;

    // Every fitting shift, ascending from -9 to +5.
    std::vector<int> findAllValidTranspositions (const std::vector<int>& samplePitchClasses,
                                                 const std::vector<int>& targetPitchClasses);
}
