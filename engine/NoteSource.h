#pragma once

#include <vector>

// Which of the two current pitch-class sets a player (emitter, pad, sequencer)
// fits its samples to. Stored as an int in the per-player records.
enum class NoteSource : int
{
    Scale = 0,
    Chord = 1
};

// The set a player fits to: a Chord follower uses the chord while one is known
// and falls back to the scale while the chord set is empty.
inline const std::vector<int>& targetPitchClassesFor (int noteSource,
                                                      const std::vector<int>& scalePitchClasses,
                                                      const std::vector<int>& chordPitchClasses) noexcept
{
    if (noteSource == static_cast<int> (NoteSource::Chord) && ! chordPitchClasses.empty())
        return chordPitchClasses;

    return scalePitchClasses;
}
