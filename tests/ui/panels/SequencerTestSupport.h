#pragma once

// Helpers for the sequencer page's tests: samples put straight into the
// library, tracks placed under the engine's lock, and mouse gestures and
// keys delivered to a component as JUCE delivers them.

#include "tests/ui/EditorTestSupport.h"

#include "tests/support/TestSamples.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace SequencerTest
{
// A sample of `seconds` at 1 kHz in the library under `name`, with its
// pitch classes and folder; its 200 peaks are all `peak` (none when
// withWaveform is false).
inline SamplePtr addSample (KOVRAAudioProcessor& processor, const char* name, std::vector<int> pitchClasses,
                            double seconds = 1.0, const char* folder = "Kit", bool withWaveform = true,
                            float peak = 0.5f)
{
    const int length = juce::jmax (1, (int) (seconds * 1000.0));
    auto sample = TestSamples::make (name, 1, length, 1000.0, std::move (pitchClasses),
                                     [peak] (int, int i) { return i % 2 == 0 ? peak : -peak; });
    sample->folder = folder;

    if (withWaveform)
        sample->waveform = SampleLibrary::computeWaveform (*sample->audio);

    auto& library = processor.sampleLibrary;
    const juce::SpinLock::ScopedLockType lock (library.lock);
    library.samples[sample->name] = sample;
    return sample;
}

struct Placement
{
    const char* name;
    double start = 0.0;
    double duration = 1.0;
};

// Appends tracks with these names, starts and durations.
inline void addTracks (KOVRAAudioProcessor& processor, const std::vector<Placement>& placements)
{
    auto& engine = processor.sequencerEngine;

    for (const auto& p : placements)
    {
        SequencerTrack track (p.name);
        track.start = p.start;
        track.duration = p.duration;
        engine.addTrack (track);
    }
}

inline juce::StringArray trackNames (const KOVRAAudioProcessor& processor)
{
    juce::StringArray names;

    for (const auto& track : processor.sequencerEngine.getTracks())
        names.add (track.name);

    return names;
}

// The scale (and chord) that the engine reports to the message thread.
inline void setSets (KOVRAAudioProcessor& processor, const std::vector<int>& scale, const std::vector<int>& chord = {})
{
    processor.sequencerEngine.scaleMask.store (SequencerEngine::maskOfPitchClasses (scale));
    processor.sequencerEngine.chordMask.store (SequencerEngine::maskOfPitchClasses (chord));
}

// The mouse on `target`, in its own coordinates, as JUCE reports a
// press, the drags that follow it and the release.
class Mouse
{
public:
    explicit Mouse (juce::Component& component, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
        : target (component), mods (modifiers) {}

    void down (juce::Point<float> at)
    {
        downAt = at;
        target.mouseDown (event (at, mods));
    }
    void drag (juce::Point<float> to) { target.mouseDrag (event (to, mods)); }
    void up (juce::Point<float> at) { target.mouseUp (event (at, mods.withoutMouseButtons())); }

    // A press and release at one point.
    void click (juce::Point<float> at)
    {
        down (at);
        up (at);
    }

private:
    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys m) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, m, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, now, downAt, now, 1, false);
    }

    juce::Component& target;
    juce::ModifierKeys mods;
    juce::Point<float> downAt;
};

inline juce::ModifierKeys leftWith (int modifierFlags)
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | modifierFlags);
}
}
