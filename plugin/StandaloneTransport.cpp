/*
 * Implements the Standalone's play head: getPosition reports only the tempo, the play state and a
 * default time signature, with no position. restoreFrom and saveTo carry both values through a
 * PropertySet under bpmKey and playingKey.
 */
#include "plugin/StandaloneTransport.h"

#include <cmath>

juce::Optional<juce::AudioPlayHead::PositionInfo> StandaloneTransport::getPosition() const
{
    PositionInfo info;
    info.setBpm (getBpm());
    info.setIsPlaying (isPlaying());
    info.setTimeSignature (TimeSignature {});
    return info;
}

void StandaloneTransport::setBpm (double newBpm) noexcept
{
    // For example, 500 becomes 300 and 5 becomes 20, while NaN or infinity keeps the previous
    // tempo.
    if (std::isfinite (newBpm))
        bpm.store (juce::jlimit (minBpm, maxBpm, newBpm), std::memory_order_relaxed);
}

void StandaloneTransport::restoreFrom (const juce::PropertySet& settings) noexcept
{
    setBpm (settings.getDoubleValue (bpmKey, defaultBpm));
    setPlaying (settings.getBoolValue (playingKey, true));
}

void StandaloneTransport::saveTo (juce::PropertySet& settings) const
{
    settings.setValue (bpmKey, getBpm());
    settings.setValue (playingKey, isPlaying());
}
