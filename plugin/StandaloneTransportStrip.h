#pragma once

#include "plugin/StandaloneTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The Standalone window's transport controls, in its title bar beside
// "Options": a play/stop button ("Stop" while the transport plays, "Play"
// while it stands) and a tempo field ("120 BPM": drag to change, click to
// type). The strip keeps what the user chose in the Standalone's settings and
// hands it to the transport of the processor of the moment, also to a new
// one after "Reset to default state".
class StandaloneTransportStrip final : public juce::Component,
                                       private juce::Timer
{
public:
    // `findTransport` gives the current processor's transport, or null;
    // `settings` (may be null) keeps the tempo and play state.
    StandaloneTransportStrip (std::function<StandaloneTransport*()> findTransport, juce::PropertySet* settings);
    ~StandaloneTransportStrip() override;

    void resized() override;

    static constexpr int preferredWidth = 150;

    juce::TextButton playButton;
    juce::Slider tempoField;

private:
    void timerCallback() override;
    void setPlaying (bool shouldPlay);
    void changed(); // hands over and remembers
    void handOver();

    std::function<StandaloneTransport*()> findTransport;
    juce::PropertySet* settings;
    // What the user chose, handed to every processor's transport.
    StandaloneTransport chosen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneTransportStrip)
};
