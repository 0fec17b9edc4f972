#include "plugin/CurrentScale.h"

#include "engine/TranspositionUtils.h"

#include <array>

namespace CurrentScale
{
    int soundingRoot (int root) noexcept
    {
        return TranspositionUtils::wrapPitchClass (root);
    }

    int soundingScaleClass (int scaleClass) noexcept
    {
        return scaleClass < 0 ? 0 : (scaleClass > 6 ? 6 : scaleClass);
    }

    std::vector<int> scalePitchClasses (int root, int scaleClass)
    {
        // Semitones above the root for each ScaleUtils::ScaleClass.
        static const std::array<std::vector<int>, 7> scaleClassIntervals {{
            { 0, 2, 4, 6, 7, 9, 11 },    // Acoustic
            { 0, 2, 4, 5, 7, 9, 11 },    // Diatonic
            { 0, 2, 4, 5, 8, 9, 11 },    // Harmonic Major
            { 0, 2, 3, 5, 7, 8, 11 },    // Harmonic Minor
            { 0, 1, 3, 4, 6, 7, 9, 10 }, // Octatonic
            { 0, 1, 4, 5, 8, 9 },        // Hexatonic
            { 0, 2, 4, 6, 8, 10 }        // Whole Tone
        }};

        const auto row = static_cast<std::size_t> (soundingScaleClass (scaleClass));
        const int wrappedRoot = soundingRoot (root);

        std::vector<int> pitchClasses;
        pitchClasses.reserve (scaleClassIntervals[row].size());

        for (const int interval : scaleClassIntervals[row])
            pitchClasses.push_back ((wrappedRoot + interval) % 12);

        return pitchClasses;
    }

    std::vector<int> chordPitchClasses (int root, int scaleClass, std::uint16_t chordMask)
    {
        std::vector<int> pitchClasses;

        if (chordMask != 0)
        {
            for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
                if ((chordMask >> pitchClass) & 1u)
                    pitchClasses.push_back (pitchClass);

            return pitchClasses;
        }

        const auto scale = scalePitchClasses (root, scaleClass);
        const std::size_t degrees = scale.size() >= 7 ? 4
                                  : scale.size() >= 5 ? 3
                                  : scale.size() >= 3 ? 2
                                  : scale.size() >= 1 ? 1
                                  : 0;

        for (std::size_t degree = 0; degree < degrees; ++degree)
            pitchClasses.push_back (scale[degree * 2]);

        return pitchClasses;
    }

    Dispatch dispatchFor (const Selection& before, const Selection& after) noexcept
    {
        Dispatch dispatch;
        dispatch.scale = soundingRoot (before.root) != soundingRoot (after.root)
                      || soundingScaleClass (before.scaleClass) != soundingScaleClass (after.scaleClass);
        dispatch.chordFromScale = dispatch.scale && after.chordMask == 0;
        dispatch.chord = before.chordMask != after.chordMask;
        dispatch.notifyScale = before.root != after.root || before.scaleClass != after.scaleClass;
        return dispatch;
    }
}
