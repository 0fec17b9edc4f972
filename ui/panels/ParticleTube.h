#pragma once

// The view of one emitter's sounding particles inside its emitter row: a dark
// rounded tube. For now it draws only the tube's empty body; the dots come
// with the tube's own animation.
//
// What the row hands it, right after construction (message thread):
//
//     tube = std::make_unique<ParticleTube> (emitterIndex);
//     tube->voices = &processor.emitterEngine.voicePool.voices; // the pool the emitters' particles sound in
//     tube->engine = &processor.emitterEngine;                  // read for the emitter's glide time
//     tube->colour = rowColour;                                 // again on every setRootNote
//
// Message thread only. Voices are to be read through
// SampleVoice::getDisplayState() only.

#include "engine/EmitterEngine.h"
#include "engine/SampleVoice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class ParticleTube : public juce::Component,
                     public juce::Timer
{
public:
    explicit ParticleTube (int index) : emitterIndex (index) {}
    ~ParticleTube() override { stopTimer(); }

    void paint (juce::Graphics& g) override
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        g.setColour (juce::Colour (0xff323232));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
        g.setColour (juce::Colour (0x1affffff));
        g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f, 1.0f);
    }

    void timerCallback() override {}

    const int emitterIndex;

    // The emitter engine's pool voices; null: no dots.
    const std::vector<std::unique_ptr<SampleVoice>>* voices = nullptr;

    // The engine whose emitter this shows; null: the default glide time.
    const EmitterEngine* engine = nullptr;

    // The colour of the dots.
    juce::Colour colour { 0xffe91e63 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParticleTube)
};
