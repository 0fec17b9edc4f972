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

uint16_t maskOfSample (const std::vector<int>& samplePitchClasses) noexcept
{
    uint16_t mask = 0;

    for (const int pitchClass : samplePitchClasses)
        mask = static_cast<uint16_t> (mask | (1u << wrapPitchClass (pitchClass)));

    return mask;
}

FitTable::FitTable() noexcept
{
    shifts.fill (none);
}

void FitTable::setTarget (const std::vector<int>& targetPitchClasses) noexcept
{
    // Only pitch classes 0..11 of the target can hold a moved pitch class.
    uint16_t mask = 0;

    for (const int pitchClass : targetPitchClasses)
        if (pitchClass >= 0 && pitchClass < 12)
            mask = static_cast<uint16_t> (mask | (1u << pitchClass));

    if (mask == target)
        return;

    target = mask;
    shifts.fill (none);

    // A sample fits at `shift` when its mask lies within the target moved
    // back by `shift`: every subset of that gets the shift, the least
    // preferred shift first, so that the preferred one is written last.
    for (auto it = preferenceOrder.rbegin(); it != preferenceOrder.rend(); ++it)
    {
        const int shift = *it;
        unsigned allowed = 0;

        for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
            if ((target >> wrapPitchClass (pitchClass + shift)) & 1u)
                allowed |= 1u << pitchClass;

        for (unsigned subset = allowed;; subset = (subset - 1) & allowed)
        {
            shifts[subset] = static_cast<int8_t> (shift);

            if (subset == 0)
                break;
        }
    }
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
