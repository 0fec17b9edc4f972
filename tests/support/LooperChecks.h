#pragma once

#include "engine/LooperEngine.h"

#include <string>

// Checks of the looper's state for the engine tests.
namespace LooperChecks
{
// The pads that say they play and are not silenced, yet have neither a
// sounding current voice nor a start waiting for the next block, each
// with what its voice does; empty when there is none. Called on the
// thread that renders, right after a block, so that the play states and
// the voice status are those of the same moment.
inline std::string padsPlayingWithoutSound (const LooperEngine& engine)
{
    using Status = LooperEngine::VoiceStatus;
    std::string faults;

    for (int p = 0; p < LooperEngine::numPads; ++p)
    {
        const auto& pad = engine.pads[(size_t) p];

        if (! pad.isPlaying.load() || pad.silenced.load())
            continue;

        const auto status = engine.getCurrentVoiceStatus (p);

        if (status == Status::sounding || status == Status::startPending)
            continue;

        faults += "pad " + std::to_string (p) + (status == Status::ending ? ": its voice is ending; " : ": no voice; ");
    }

    return faults;
}
}
