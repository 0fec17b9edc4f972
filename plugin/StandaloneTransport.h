#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The transport of the Standalone application, which has no host to report
// one: a tempo and a play state, playing at 120 BPM from start-up unless the
// Standalone's own settings remember otherwise. The processor installs it as
// its play head in the Standalone only (a plug-in in a host reads the host's
// play head); the strip in the Standalone window's title bar changes it.
//
// Threads: getPosition on the audio thread (it reads two atomics); the rest
// on the message thread, or any thread.
class StandaloneTransport final : public juce::AudioPlayHead
{
public:
    static constexpr double defaultBpm = 120.0;
    static constexpr double minBpm = 20.0;
    static constexpr double maxBpm = 300.0;

    // The keys under which the Standalone's settings keep the transport.
    static constexpr const char* bpmKey = "transportBpm";
    static constexpr const char* playingKey = "transportPlaying";

    juce::Optional<PositionInfo> getPosition() const override;

    // A tempo outside minBpm to maxBpm is brought into it; one that is not
    // a finite number is ignored.
    void setBpm (double newBpm) noexcept;
    double getBpm() const noexcept { return bpm.load (std::memory_order_relaxed); }

    void setPlaying (bool shouldPlay) noexcept { playing.store (shouldPlay, std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }

    // The tempo and play state kept in `settings`; the defaults for keys it
    // does not hold.
    void restoreFrom (const juce::PropertySet& settings) noexcept;
    void saveTo (juce::PropertySet& settings) const;

private:
    std::atomic<double> bpm { defaultBpm };
    std::atomic<bool> playing { true };
};
