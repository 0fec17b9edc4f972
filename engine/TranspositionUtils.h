#pragma once

#include <array>
#include <cstdint>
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

// A sample's pitch-class set as a 12-bit mask: bit p for every pitch
// class p of the set, each value wrapped into 0..11 first (as the shifts
// above wrap it).
uint16_t maskOfSample (const std::vector<int>& samplePitchClasses) noexcept;

// findTransposition for one target set and any sample, by one look-up of
// the sample's mask: the preferred fitting shift of every mask, made
// again by setTarget when the target's pitch classes changed (a few
// thousand stores, no allocation).
class FitTable
{
public:
    FitTable() noexcept;

    void setTarget (const std::vector<int>& targetPitchClasses) noexcept;

    // findTransposition (s, target) for any s with maskOfSample (s) == sampleMask.
    std::optional<int> find (uint16_t sampleMask) const noexcept
    {
        const auto shift = shifts[sampleMask & 0xfff];
        return shift == none ? std::nullopt : std::optional<int> (shift);
    }

    bool fits (uint16_t sampleMask) const noexcept { return shifts[sampleMask & 0xfff] != none; }

    // Whether any of `sampleMasks` fits.
    bool fitsAny (const std::vector<uint16_t>& sampleMasks) const noexcept
    {
        for (const auto mask : sampleMasks)
            if (fits (mask))
                return true;

        return false;
    }

private:
    static constexpr int8_t none = 127;
    std::array<int8_t, 4096> shifts;
    uint16_t target = 0xffff; // the target's mask; none yet
};

// Every fitting shift, ascending from -9 to +5.
std::vector<int> findAllValidTranspositions (const std::vector<int>& samplePitchClasses,
                                             const std::vector<int>& targetPitchClasses);
}
