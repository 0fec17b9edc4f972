#include "engine/TranspositionUtils.h"

#include <algorithm>
#include <array>

namespace TranspositionUtils
{
namespace
{
    // The order in which shifts win: cost |s| for s <= 0 and |s| + 0.5 for s > 0,
    // written out so the search can stop at the first fit.
    constexpr std::array<int, numShifts> preferenceOrder { 0, -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, -7, -8, -9 };
}

bool shiftFits (const std::vector<int>& samplePitchClasses,
                const std::vector<int>& targetPitchClasses,
                int shift) noexcept
{
    for (const int pitchClass : samplePitchClasses)
    {
        const int moved = wrapPitchClass (pitchClass + shift);

        if (std::find (targetPitchClasses.begin(), targetPitchClasses.end(), moved) == targetPitchClasses.end())
            return false;
    }

    return true;
}

std::optional<int> findTransposition (const std::vector<int>& samplePitchClasses,
                                      const std::vector<int>& targetPitchClasses) noexcept
{
    for (const int shift : preferenceOrder)
        if (shiftFits (samplePitchClasses, targetPitchClasses, shift))
            return shift;

    return std::nullopt;
}

std::vector<int> findAllValidTranspositions (const std::vector<int>& samplePitchClasses,
                                             const std::vector<int>& targetPitchClasses)
{
    std::vector<int> shifts;
    shifts.reserve (numShifts);

    for (int shift = minShift; shift <= maxShift; ++shift)
        if (shiftFits (samplePitchClasses, targetPitchClasses, shift))
            shifts.push_back (shift);

    return shifts;
}
}
