/*
 * Answers panel queries about a fixed set of voices by range-checking each index against count and
 * skipping null entries before reading the voice's published display state.
 */
#include "engine/VoiceDisplay.h"

#include "engine/SampleVoice.h"

bool VoiceDisplayView::isActiveForDisplay (int index) const noexcept
{
    if (index < 0 || index >= count)
        return false;

    const auto& voice = voices[index];
    return voice != nullptr && voice->isActiveForDisplay();
}

int VoiceDisplayView::nextActiveForDisplay (int from) const noexcept
{
    // A negative `from` starts the scan at 0; returning count, not -1, lets callers loop until the
    // result reaches getNumVoices().
    for (int i = juce::jmax (from, 0); i < count; ++i)
        if (voices[i] != nullptr && voices[i]->isActiveForDisplay())
            return i;

    return count;
}

VoiceDisplayState VoiceDisplayView::voiceDisplay (int index) const
{
    if (index < 0 || index >= count || voices[index] == nullptr)
        return {};

    return voices[index]->getDisplayState();
}
