#include "ParticleTube.h"

#include "ui/HiddenPage.h"

#include <algorithm>
#include <cmath>

namespace
{
// Place of a pitch class on the tube's circle: (value mod 12, taken into
// 0..11) / 12.
float placeOf (int pitchClass) noexcept
{
    return (float) (((pitchClass % 12) + 12) % 12) / 12.0f;
}

// Fractional part, toward zero.
float frac (float v) noexcept
{
    return v - std::trunc (v);
}

// Within lo..hi: a value below lo takes lo, otherwise it is at most hi
// (so lo wins when the range is empty).
float limit (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : std::min (v, hi);
}

const std::vector<int> pitchClassZero { 0 };
}

ParticleTube::ParticleTube (int index) : emitterIndex (index)
{
    startTimer (tickMs);
}

ParticleTube::~ParticleTube()
{
    stopTimer();
}

//==============================================================================
float ParticleTube::followFactor (float glideMs) noexcept
{
    const double ticks = (double) glideMs / 33.3;
    const double decay = std::pow (0.05, 1.0 / (ticks >= 1.0 ? ticks : 1.0)); // NaN counts as one tick
    return (float) (1.0 - decay);
}

float ParticleTube::getGlideMs() const noexcept
{
    if (engine == nullptr)
        return 100.0f;

    const float glideMs = emitterGlideMsForDisplay (*engine, emitterIndex);
    return glideMs < 0.0f ? 500.0f : glideMs;
}

float ParticleTube::jitterFor (const juce::String& sampleName) noexcept
{
    juce::uint32 h = 0;

    for (auto p = sampleName.getCharPointer(); ! p.isEmpty();)
        h = h * 31u + (juce::uint32) p.getAndAdvance();

    const juce::uint32 m = ((h ^ (h >> 16)) * 51819u) & 0xffffu;
    return (float) (((double) m / 65535.0 - 0.5) * 0.03);
}

//==============================================================================
void ParticleTube::timerCallback()
{
    // On a hidden page the dots wait: the first tick after it is shown again
    // rebuilds them from the voices as they are then.
    if (! voices.hasVoices() || isOnHiddenPage (*this))
        return;

    // The last tick's dots stay for the comparison below; the ones before
    // them are written over (their trails keep their storage).
    std::swap (particles, previousParticles);
    dots.clear();
    seen.clear();

    const float follow = followFactor (getGlideMs());

    // Idle voices (most of the pool, most of the time) cost one atomic
    // read, not a locked copy.
    const int numVoices = voices.getNumVoices();

    for (int v = voices.nextActiveForDisplay (0); v < numVoices; v = voices.nextActiveForDisplay (v + 1))
    {
        // One copy per voice and tick; its sample share ends with the copy.
        const ::VoiceDisplayState display = voices.voiceDisplay (v);

        if (! display.active || display.ownerId != emitterIndex)
            continue;

        seen.push_back (v);

        if (display.sample != nullptr)
            addVoice (v, display, follow);
    }

    // Left to right; dots closer than 0.02 horizontally bottom to top. The
    // comparison is not a strict weak ordering (three dots can compare in a
    // circle), which a merge sort survives: it never looks outside the range.
    std::stable_sort (dots.begin(), dots.end(), [] (const Dot& a, const Dot& b) {
        return std::abs (a.x - b.x) < 0.02f ? a.y < b.y : a.x < b.x;
    });

    // Close neighbours move apart, one pass left to right.
    for (size_t i = 0; i + 1 < dots.size(); ++i)
    {
        if (std::abs (dots[i + 1].x - dots[i].x) < 0.02f && std::abs (dots[i + 1].y - dots[i].y) < 0.08f)
        {
            dots[i].y -= 0.01f;
            dots[i + 1].y += 0.01f;
        }
    }

    particles.resize (dots.size());

    for (size_t i = 0; i < dots.size(); ++i)
    {
        const auto& d = dots[i];
        auto& particle = particles[i];
        particle.x = d.x;
        particle.y = d.y;
        particle.level = d.level;
        particle.swell = d.swell;
        particle.colour = colour;
        particle.exitFade = d.exitFade;

        if (d.rootOf != nullptr)
            particle.trail = d.rootOf->trail;
        else
            particle.trail.clear();
    }

    dropUnseenVoices();

    // Dots that stand as they stood (none, most often) need no new frame;
    // a colour change repaints through setRootNote.
    if (particles != previousParticles)
        repaint();
}

void ParticleTube::addVoice (int voice, const ::VoiceDisplayState& display, float follow)
{
    const SampleData& sample = *display.sample;

    // Progress through the sample; 0 without audio.
    const int length = sample.audio != nullptr ? sample.audio->getNumSamples() : 0;
    const float p = length > 0 ? (float) (std::fmod (display.position, (double) length) / (double) length) : 0.0f;

    auto& st = displayStates[voice];

    // The level moves a quarter of the way to 0.125 + 1.375 x the peak at
    // the playback position (0.5 without peaks) per tick.
    const auto& peaks = sample.waveform;

    if (peaks.empty())
    {
        st.level = st.level * 0.75f + 0.125f;
    }
    else
    {
        const int k = (int) peaks.size();
        const int i = juce::jlimit (0, k - 1, (int) ((float) (k - 1) * p));
        st.level = st.level * 0.75f + (1.375f * peaks[(size_t) i] + 0.125f) * 0.25f;
    }

    const float exitFade = display.state == static_cast<int> (VoiceState::CreativeExit) ? display.exitProgress : 0.0f;
    const float swell = 1.0f + 0.25f * std::sin (3.14159f * p);
    const int t = display.transposition;
    const auto& pcs = sample.pitchClasses.empty() ? pitchClassZero : sample.pitchClasses;

    // A new entry: its jitter, from the sample's name.
    if (st.jitter == 0.0f && st.smoothedY == 0.0f)
        st.jitter = jitterFor (sample.name);

    // The trail gets the root dot's place of the last tick (the first tick:
    // its place now), before this tick's smoothing.
    const float r0 = placeOf (pcs[0] + t);
    juce::Point<float> point { st.progress, 0.0f };

    if (st.trail.empty())
    {
        st.smoothedY = r0;
        point.x = p;
    }

    point.y = frac (st.smoothedY + 10.0f);
    st.trail.push_back (point);

    while (st.trail.size() > maxTrailPoints)
        st.trail.pop_front();

    st.progress = p;

    // The root dot (the sample's first pitch class; a repeat of it later in
    // the list is an ordinary dot) follows its place round the circle by the
    // shorter way; the others keep their interval above it.
    for (size_t j = 0; j < pcs.size(); ++j)
    {
        const float f = placeOf (pcs[j] + t);
        float y;

        if (j == 0)
        {
            float s = f - st.smoothedY;

            if (s > 0.5f)
                s -= 1.0f;

            if (s < -0.5f)
                s += 1.0f;

            st.smoothedY += s * follow;
            y = st.smoothedY + 10.0f;
        }
        else
        {
            y = f - r0 + frac (st.smoothedY + 10.0f) + 1.0f;
        }

        dots.push_back ({ p, frac (y) + st.jitter, st.level, swell, exitFade, j == 0 ? &st : nullptr });
    }
}

void ParticleTube::dropUnseenVoices()
{
    // `seen` and the map are both in pool order.
    for (auto it = displayStates.begin(); it != displayStates.end();)
    {
        if (std::binary_search (seen.begin(), seen.end(), it->first))
            ++it;
        else
            it = displayStates.erase (it);
    }
}

//==============================================================================
void ParticleTube::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    // Usually the frame is put together from pictures and blitted once; at
    // an unusual scale everything is filled as it is.
    const bool pictures = ParticleSprites::drawsAt (g);

    if (pictures)
        sprites.beginFrame (g, getWidth(), getHeight());
    else
        ParticleSprites::fillBody (g, w, h);

    const float spanX = juce::jmax (w - 8.0f, 0.0f), spanY = juce::jmax (h - 6.0f, 0.0f);
    const auto placeX = [&] (float x) { return 4.0f + x * spanX; };
    const auto placeY = [&] (float y) { return 3.0f + (1.0f - y) * spanY; };

    for (const auto& particle : particles)
    {
        const float e = particle.exitFade;
        float f = 1.0f;
        juce::Colour c = particle.colour;

        if (e > 0.0f)
        {
            f = std::pow (1.0f - e, 1.5f);
            c = c.interpolatedWith (juce::Colours::black, juce::jmin (e / 0.7f, 1.0f));
        }

        const float r = (particle.level * 3.0f + 1.0f) * f;

        if (! (r >= 0.1f)) // NaN too (an exit beyond its end)
            continue;

        const float s = particle.swell * r;

        if (! (s >= 0.1f))
            continue;

        const juce::Point<float> centre { limit (placeX (particle.x), 4.0f + s, w - 4.0f - s),
                                          limit (placeY (particle.y), 3.0f + r, h - 3.0f - r) };

        const float q = 0.6f * r;
        trailPlaces.clear();

        for (const auto& point : particle.trail)
            trailPlaces.push_back ({ limit (placeX (point.x), 4.0f + q, w - 4.0f - q),
                                     limit (placeY (point.y), 3.0f + q, h - 3.0f - q) });

        if (! pictures)
        {
            fillLayers (g, c, e, s, r, centre);
        }
        else if (e > 0.0f)
        {
            fillLayers (sprites.frameGraphics(), c, e, s, r, centre);
        }
        else
        {
            // The newest trail point is the most opaque, at 15 %.
            for (size_t i = 0, k = trailPlaces.size(); i < k; ++i)
                sprites.addTrailPoint (c, (float) (i + 1) / (float) k * 0.15f, q, trailPlaces[i]);

            sprites.addDot (c, s, r, centre);
        }
    }

    if (pictures)
        sprites.endFrame (g);
}

void ParticleTube::fillLayers (juce::Graphics& g, juce::Colour c, float e, float s, float r, juce::Point<float> centre)
{
    // A dot in its exit changes at every tick, so a picture of it would be
    // used once, and a context at an unusual scale gets no pictures: the
    // layers and the trail are filled as they are. The renderer's cost of a
    // fill grows with the clip's height, so they are filled inside a clip
    // around the glow and trail (a pixel wider on every side, so nothing
    // that would be drawn is cut).
    const float q = 0.6f * r;
    auto area = juce::Rectangle<float> (centre.x - 1.4f * s, centre.y - 1.4f * r, 2.8f * s, 2.8f * r);

    for (const auto& place : trailPlaces)
        area = area.getUnion ({ place.x - q, place.y - q, 2.0f * q, 2.0f * q });

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer().expanded (1));

    const float a = (1.0f - e) * 0.15f;

    for (size_t i = 0, k = trailPlaces.size(); i < k; ++i)
    {
        g.setColour (c.withAlpha ((float) (i + 1) / (float) k * a));
        g.fillEllipse (trailPlaces[i].x - q, trailPlaces[i].y - q, 2.0f * q, 2.0f * q);
    }

    ParticleSprites::fillDotLayers (g, c, e < 0.5f ? c.brighter (0.4f).withAlpha (1.0f - 2.0f * e) : juce::Colours::transparentBlack,
                                    s, r, centre);
}
