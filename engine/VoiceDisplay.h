#pragma once

// What panels may know about voices: the display copy a voice publishes at
// the end of a block, and a read-only view of a set of voices (an engine's
// pool) that hands out those copies. Panels include this header, not the
// voice's own.

#include "engine/SampleData.h"

#include <memory>

class SampleVoice;

enum class VoiceState : int
{
    Playing = 0,     // steady
    FadingIn = 1,    // after a start, until the fade-in ramp is done
    Releasing = 2,   // after a stop; ends when the gain ramp reaches 0
    CreativeExit = 3 // ends when the exit progress reaches 1
};

// What a panel may know about a voice: a copy of the display fields that the
// voice's owner published at the end of a recent block. Holding the copy keeps
// its sample alive, so a panel keeps it for one tick only.
struct VoiceDisplayState
{
    bool active = false;
    SamplePtr sample;      // empty when idle
    double position = 0.0; // read position in source samples
    int transposition = 0;
    int state = static_cast<int> (VoiceState::Playing);
    float exitProgress = 0.0f;
    int ownerId = -1;
};

// A read-only view of a fixed set of voices for display, in their order
// (which is the same for the life of the set): how many there are, whether a
// voice's published state is active, and a copy of it. A view made without
// voices shows none. The set must outlive the view.
//
// Threads: any thread but the one rendering the voices (the reads are
// SampleVoice::isActiveForDisplay() and getDisplayState()).
class VoiceDisplayView
{
public:
    VoiceDisplayView() noexcept = default;
    VoiceDisplayView (const std::unique_ptr<SampleVoice>* firstVoice, int numVoices) noexcept
        : voices (firstVoice), count (numVoices > 0 ? numVoices : 0) {}

    // False for a view made without voices.
    bool hasVoices() const noexcept { return voices != nullptr; }
    int getNumVoices() const noexcept { return count; }

    // Whether voice `index` (0..getNumVoices()-1) published an active state:
    // one atomic read, no lock and no sample share.
    bool isActiveForDisplay (int index) const noexcept;

    // The first index from `from` on whose voice published an active state,
    // or getNumVoices() when none does: one atomic read per voice passed over,
    // for views that skip idle voices before they ask for the whole copy.
    int nextActiveForDisplay (int from) const noexcept;

    // A copy of voice `index`'s last published state (idle for an index out
    // of range). Waits at most for the short moment a publication takes.
    VoiceDisplayState voiceDisplay (int index) const;

private:
    const std::unique_ptr<SampleVoice>* voices = nullptr;
    int count = 0;
};

class EmitterEngine;

// The glide time, in milliseconds, that an emitter's particles take to a new
// shift, for views that follow their glides (any thread); -1 for an index
// outside the emitters.
float emitterGlideMsForDisplay (const EmitterEngine& engine, int emitter) noexcept;
