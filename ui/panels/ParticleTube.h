#pragma once

// The view of one emitter's sounding particles inside its emitter row: a dark
// rounded tube with one glowing dot per pitch class of every sounding voice of
// the emitter. A dot's horizontal place is how far its voice has played
// through the sample; its vertical place is the pitch class after the voice's
// transposition, C at the bottom, B near the top, on a circle (a move from B
// to C goes up through the top edge and comes back in at the bottom). The
// first pitch class of a sample (its root dot) glides to a new place over the
// emitter's glide time and draws a short trail; the others keep their
// interval to it. Dots grow with the sample's loudness at the playback
// position, swell in the middle of the sample, and darken and shrink while the
// voice is in its exit effect.
//
// What the row hands it, right after construction (message thread):
//
//     tube = std::make_unique<ParticleTube> (emitterIndex);
//     tube->voices = processor.emitterEngine.getVoiceDisplayView(); // the pool the emitters' particles sound in
//     tube->engine = &processor.emitterEngine;                      // read for the emitter's glide time
//     tube->colour = rowColour;                                     // again on every setRootNote
//
// Every 33 ms the tube takes one pass over the voices and rebuilds its dots;
// it repaints only when they differ from the last tick's (a tube without
// sounding voices repaints nothing). While `voices` is a view without voices
// it does nothing at all. Its paint puts the frame together from pictures of its dots drawn
// once and kept (ParticleSprites.h), within an eighth of a pixel of the dots'
// sizes and places; dots in an exit, and contexts at an unusual scale, are
// filled layer by layer.
//
// Message thread only. Voices are read through their VoiceDisplayView only:
// one atomic read per idle voice and one copy per sounding voice per tick, whose sample share is let go at the end
// of that tick. The glide time comes from the emitter's atomic settings.

#include "engine/VoiceDisplay.h"
#include "ui/SharedTimer.h"
#include "ui/panels/ParticleSprites.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class EmitterEngine;

class ParticleTube : public juce::Component,
                     public SharedTimer
{
public:
    // One dot, rebuilt at every tick.
    struct Particle
    {
        float x = 0.0f;                       // playback progress of the voice, 0..1 (left to right)
        float y = 0.0f;                       // pitch place, about 0..1 bottom to top, jitter and spreading included
        float level = 0.0f;                   // smoothed loudness (dot size)
        float swell = 1.0f;                   // horizontal size factor, 1..1.25
        juce::Colour colour;                  // the tube's colour when the dot was made
        std::deque<juce::Point<float>> trail; // a root dot's earlier places, oldest first, at most 4
        float exitFade = 0.0f;                // progress 0..1 of the voice's exit effect, 0 outside one

        bool operator== (const Particle& other) const
        {
            return x == other.x && y == other.y && level == other.level && swell == other.swell
                   && colour == other.colour && exitFade == other.exitFade && trail == other.trail;
        }

        bool operator!= (const Particle& other) const { return ! operator== (other); }
    };

    // What the tube keeps of one voice from tick to tick.
    struct VoiceDisplayState
    {
        float level = 0.5f;                   // smoothed loudness
        float smoothedY = 0.0f;               // smoothed place of the root dot; may lie slightly outside 0..1
        float jitter = 0.0f;                  // fixed vertical offset of the voice's dots, from its sample's name
        float progress = 0.0f;                // playback progress at the last tick
        std::deque<juce::Point<float>> trail; // earlier places of the root dot, oldest first, at most 4
    };

    static constexpr int tickMs = 33;
    static constexpr size_t maxTrailPoints = 4;

    explicit ParticleTube (int index);
    ~ParticleTube() override;

    void paint (juce::Graphics& g) override;

    // One tick: rebuilds `particles` from the voices and repaints when they
    // changed (nothing at all while `voices` has no voices).
    void timerCallback() override;

    const int emitterIndex;

    // The emitter engine's pool voices; a view without voices: no dots.
    VoiceDisplayView voices;

    // The engine whose emitter this shows; null: the default glide time.
    const EmitterEngine* engine = nullptr;

    // The colour of the dots.
    juce::Colour colour { 0xffe91e63 };

    // Written by the tick, read by paint (and by tests): the state of every
    // voice that sounded for this emitter at the last tick, keyed by the
    // voice's index in `voices` (pool voices live as long as the pool), and
    // the dots of the last tick in drawing order.
    std::map<int, VoiceDisplayState> displayStates;
    std::vector<Particle> particles;

    //==============================================================================
    // The share of a pitch move that the root place follows per tick for a
    // glide of `glideMs`: 1 - 0.05^(1 / max(ticks, 1)), so that 5 % of the
    // move is left after the glide's number of ticks.
    static float followFactor (float glideMs) noexcept;

    // The glide time this tube follows: 100 ms without an engine, 500 ms for an
    // emitter index the engine does not have, else the emitter's glide.
    float getGlideMs() const noexcept;

    // The fixed vertical offset, -0.015..0.015, of the dots of a voice that
    // plays the sample of this name.
    static float jitterFor (const juce::String& sampleName) noexcept;

private:
    // A dot while the tick sorts and spreads the dots: everything but its
    // trail, which comes from `state` for a root dot.
    struct Dot
    {
        float x, y, level, swell, exitFade;
        const VoiceDisplayState* rootOf; // the voice's state for a root dot, else null
    };

    std::vector<int> seen;                       // indices of the voices seen at this tick (kept for its capacity)
    std::vector<Dot> dots;                       // this tick's dots (kept for its capacity)
    std::vector<Particle> previousParticles;     // the last tick's dots, for the comparison
    std::vector<juce::Point<float>> trailPlaces; // paint: a dot's trail in pixels
    ParticleSprites sprites;                     // paint: pictures of the body and of the dots

    void addVoice (int voice, const ::VoiceDisplayState& display, float follow);
    void dropUnseenVoices();
    void fillLayers (juce::Graphics& g, juce::Colour c, float e, float s, float r, juce::Point<float> centre);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParticleTube)
};
