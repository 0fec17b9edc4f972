// The particle tube over voices the test drives: where dots go, how the root
// glides round the circle, trails, spreading, the exit look, and what the tube
// does without voices.

#include "tests/ui/EditorTestSupport.h"

#include "tests/support/DisplayedVoices.h"
#include "ui/panels/ParticleTube.h"
#include "tests/support/VoiceTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace KovraUiTest;

namespace
{
using Shown = DisplayedVoices::Shown;

const juce::Colour body (0xff323232);

// Counts the tube's repaints without a window: a component with a cached
// image hands every repaint to it.
struct RepaintCounter : juce::CachedComponentImage
{
    RepaintCounter (juce::Component& c, int& n) : component (c), count (n) {}
    void paint (juce::Graphics& g) override { component.paint (g); }
    bool invalidateAll() override
    {
        ++count;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return true;
    }
    void releaseResources() override {}

    juce::Component& component;
    int& count;
};

// The tube of emitter 0 at the expanded row's size, over `pool`.
std::unique_ptr<ParticleTube> makeTube (DisplayedVoices& pool, int width = 672, int height = 40)
{
    auto tube = std::make_unique<ParticleTube> (0);
    tube->setBounds (0, 0, width, height);
    tube->voices = pool.view();
    return tube;
}

// The root dots of the last tick, in drawing order.
std::vector<const ParticleTube::Particle*> rootDots (const ParticleTube& tube)
{
    std::vector<const ParticleTube::Particle*> roots;
    for (const auto& p : tube.particles)
        if (! p.trail.empty())
            roots.push_back (&p);
    return roots;
}

// The smoothed root place of the tube's only voice, taken into 0..1.
float rootPlace (const ParticleTube& tube)
{
    const float y = tube.displayStates.begin()->second.smoothedY + 10.0f;
    return y - std::trunc (y);
}
}

//==============================================================================
TEST (ParticleTube, WithoutVoicesDrawsTheEmptyBodyAndNeverRepaints)
{
    auto tube = std::make_unique<ParticleTube> (0);
    tube->setBounds (0, 0, 420, 24);
    tube->setVisible (true);
    EXPECT_TRUE (tube->isTimerRunning());

    int repaints = 0;
    tube->setCachedComponentImage (new RepaintCounter (*tube, repaints));
    repaints = 0; // (setting the image repaints once)

    tube->timerCallback();
    pumpFor (200); // the tube's own timer ticks several times
    EXPECT_EQ (repaints, 0);
    EXPECT_TRUE (tube->particles.empty());

    const auto image = snapshot (*tube);
    EXPECT_EQ (pixel (image, 210, 12), body);
    EXPECT_TRUE (near (pixel (image, 0, 12), body.overlaidWith (juce::Colour (0x1affffff)))) << "the 1-pixel rim";
    EXPECT_EQ (pixel (image, 1, 12), body);
    EXPECT_LT (pixel (image, 0, 0).getAlpha(), 64) << "rounded corners";
    EXPECT_EQ (countPixelsNotOf (image, { 2, 2, 416, 20 }, body), 0) << "no dots";

    // With voices, none sounding, there is still nothing to repaint; a voice
    // that sounds repaints at the next tick, and its end once more.
    DisplayedVoices pool (4);
    tube->voices = pool.view();
    tube->timerCallback();
    EXPECT_EQ (repaints, 0);

    pool.show (1, DisplayedVoices::makeSample ("tone", { 0, 4 }), { 0.25 });
    tube->timerCallback();
    EXPECT_EQ (repaints, 1);
    EXPECT_EQ (tube->particles.size(), 2u);

    pool.hide (1);
    tube->timerCallback();
    EXPECT_EQ (repaints, 2);
    tube->timerCallback();
    pumpFor (200);
    EXPECT_EQ (repaints, 2);
}

// One dot per pitch class at its place after the transposition, plus the
// voice's jitter; only the sample's first pitch class is a root dot with a trail.
TEST (ParticleTube, PutsOneDotPerPitchClassAtItsPlace)
{
    struct Case
    {
        std::vector<int> pitchClasses;
        int transposition;
        std::vector<int> places; // in twelfths, bottom to top
    };

    const Case cases[] = {
        { {}, 2, { 2 } },
        { {}, -3, { 9 } },
        { { 0, 4, 7 }, 2, { 2, 6, 9 } },
        { { 9, 0, 4 }, 5, { 2, 5, 9 } }, // the root (9 + 5 = 2) need not be the lowest
        { { 11 }, 13, { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.pitchClasses) + " at " + juce::String (c.transposition).toStdString());
        DisplayedVoices pool (2);
        auto tube = makeTube (pool);
        const auto sample = DisplayedVoices::makeSample ("chord", c.pitchClasses);
        pool.show (0, sample, { 0.5, c.transposition });
        tube->timerCallback();

        const float jitter = ParticleTube::jitterFor ("chord");
        ASSERT_EQ (tube->particles.size(), c.places.size());

        for (size_t i = 0; i < c.places.size(); ++i)
        {
            const auto& dot = tube->particles[i];
            EXPECT_NEAR (dot.y, (float) c.places[i] / 12.0f + jitter, 1.0e-5f) << i;
            EXPECT_FLOAT_EQ (dot.x, 0.5f);
            EXPECT_EQ (dot.colour, juce::Colour (0xffe91e63));
        }

        const auto roots = rootDots (*tube);
        ASSERT_EQ (roots.size(), 1u);
        const int rootPlace12 = ((c.pitchClasses.empty() ? 0 : c.pitchClasses[0]) + c.transposition % 12 + 12) % 12;
        EXPECT_NEAR (roots[0]->y, (float) rootPlace12 / 12.0f + jitter, 1.0e-5f);
    }
}

// The jitter hashes the name's code points (not its UTF-8 bytes): h = h x 31 + c,
// then the low 16 bits of (h ^ (h >> 16)) x 51819, into -0.015..0.015.
TEST (ParticleTube, JitterComesFromTheSampleName)
{
    const struct
    {
        const char* name;
        float jitter;
    } cases[] = {
        { "", -0.015f },                                            // m = 0
        { "ab", (float) ((7115.0 / 65535.0 - 0.5) * 0.03) },        // h = 3105
        { "\xc3\xa9", (float) ((15203.0 / 65535.0 - 0.5) * 0.03) }, // U+00E9: h = 233
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ParticleTube::jitterFor (juce::String::fromUTF8 (c.name)), c.jitter, 1.0e-7f) << c.name;

    // A long name wraps h without leaving the range.
    const float longName = ParticleTube::jitterFor (juce::String::repeatedString ("Kick Drum 01 ", 40));
    EXPECT_GE (longName, -0.015f);
    EXPECT_LE (longName, 0.015f);

    // Every dot of a voice carries it, and it stays while the voice sounds.
    DisplayedVoices pool (1);
    auto tube = makeTube (pool);
    pool.show (0, DisplayedVoices::makeSample ("ab", { 0, 6 }), { 0.5, 0 });
    tube->timerCallback();
    pool.show (0, pool.voices[0]->getSample(), { 0.6, 0 });
    tube->timerCallback();
    EXPECT_FLOAT_EQ (tube->displayStates.begin()->second.jitter, ParticleTube::jitterFor ("ab"));
    ASSERT_EQ (tube->particles.size(), 2u);
    EXPECT_NEAR (tube->particles[0].y, ParticleTube::jitterFor ("ab"), 1.0e-6f);
    EXPECT_NEAR (tube->particles[1].y, 0.5f + ParticleTube::jitterFor ("ab"), 1.0e-6f);
}

// A move from B to C goes up through the top edge and comes back in at the
// bottom; the place itself may run past 1 and is drawn at its fraction.
TEST (ParticleTube, RootMovesRoundTheCircleTheShorterWay)
{
    const struct
    {
        int from, to;
        float step;
    } cases[] = {
        { 11, 12, +1.0f / 12.0f }, // B to C: up one step
        { 0, -1, -1.0f / 12.0f },  // C to B: down one step, below the bottom
        { 1, 7, +0.5f },           // a tritone up stays up (s = 0.5 is not folded)
        { 7, 1, -0.5f },
        { 2, 10, -4.0f / 12.0f }, // eight steps up is four down
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from).toStdString() + " to " + juce::String (c.to).toStdString());
        DisplayedVoices pool (1);
        auto tube = makeTube (pool);
        const auto sample = DisplayedVoices::makeSample ("root", { 0, 4 });
        pool.show (0, sample, { 0.1, c.from });
        tube->timerCallback();

        const float start = tube->displayStates.begin()->second.smoothedY;
        const float jitter = tube->displayStates.begin()->second.jitter;
        float last = start;

        for (int tick = 0; tick < 20; ++tick)
        {
            pool.show (0, sample, { 0.1 + 0.01 * tick, c.to });
            tube->timerCallback();

            const float now = tube->displayStates.begin()->second.smoothedY;
            EXPECT_GE ((now - last) * (c.step > 0 ? 1.0f : -1.0f), 0.0f) << "one way only, tick " << tick;
            last = now;

            // The drawn root never sweeps through the middle of the tube on the way.
            const auto roots = rootDots (*tube);
            ASSERT_EQ (roots.size(), 1u);
            const float y = roots[0]->y - jitter;
            const float from = std::fmod ((float) c.from / 12.0f + 10.0f, 1.0f);
            const float along = std::fmod ((y - from) * (c.step > 0 ? 1.0f : -1.0f) + 10.0f, 1.0f);
            EXPECT_TRUE (along <= std::abs (c.step) + 1.0e-4f || along >= 1.0f - 1.0e-4f)
                << "tick " << tick << ": y " << y << " is off the short arc";

            // The other dot keeps its interval of four steps above the root.
            ASSERT_EQ (tube->particles.size(), 2u);
            const auto& other = &tube->particles[0] == roots[0] ? tube->particles[1] : tube->particles[0];
            EXPECT_NEAR (std::fmod (other.y - roots[0]->y + 10.0f, 1.0f), 4.0f / 12.0f, 1.0e-4f);
        }

        EXPECT_NEAR (last - start, c.step, 1.0e-3f) << "arrived";
    }
}

// After the glide's number of ticks 5 % of a move is left.
TEST (ParticleTube, RootFollowsAMoveOverTheEmittersGlideTime)
{
    const struct
    {
        float glideMs;
        float follow;
    } factors[] = {
        { 1000.0f, 1.0f - 0.9051f },
        { 100.0f, 1.0f - 0.3688f },
        { 0.0f, 0.95f },
        { 33.3f, 0.95f },
        { -5.0f, 0.95f },
    };

    for (const auto& f : factors)
        EXPECT_NEAR (ParticleTube::followFactor (f.glideMs), f.follow, 1.0e-4f) << f.glideMs;

    SampleLibrary library;
    EmitterEngine engine (&library);
    engine.settings[0].glideMs = 1000.0f;
    engine.settings[3].glideMs = 0.0f;

    const struct
    {
        const EmitterEngine* engine;
        int emitter;
        int ticks;
    } cases[] = {
        { &engine, 0, 30 }, // 1000 ms
        { nullptr, 0, 3 },  // no engine: 100 ms
        { &engine, 3, 1 },  // no glide
        { &engine, 9, 15 }, // an emitter the engine does not have: 500 ms
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("emitter " + juce::String (c.emitter).toStdString() + (c.engine ? "" : " without engine"));
        DisplayedVoices pool (1);
        ParticleTube tube (c.emitter);
        tube.setSize (672, 40);
        tube.voices = pool.view();
        tube.engine = c.engine;

        const auto sample = DisplayedVoices::makeSample ("glide", { 0 });
        pool.show (0, sample, { 0.2, 0, VoiceState::Playing, 0.0f, c.emitter });
        tube.timerCallback();
        pool.show (0, sample, { 0.2, 3, VoiceState::Playing, 0.0f, c.emitter });

        // Share of the move (three steps) still left after each tick.
        std::vector<float> left;
        for (int tick = 0; tick < 40; ++tick)
        {
            tube.timerCallback();
            left.push_back (1.0f - rootPlace (tube) / 0.25f);
        }

        EXPECT_LE (left[(size_t) c.ticks - 1], 0.051f) << "after " << c.ticks << " ticks";
        if (c.ticks > 1)
        {
            EXPECT_GT (left[(size_t) c.ticks - 2], 0.051f) << "not before";
        }
    }
}

// The trail: the first point at the first tick, four from the fourth tick
// on, the oldest dropped at each tick; while the voice plays through its
// sample the points lie left of the dot, at its places of the previous ticks.
TEST (ParticleTube, RootTrailGrowsToFourPointsOfThePreviousTicks)
{
    DisplayedVoices pool (1);
    auto tube = makeTube (pool);
    const auto sample = DisplayedVoices::makeSample ("trail", { 5, 9 });

    for (int tick = 0; tick < 8; ++tick)
    {
        SCOPED_TRACE (tick);
        const double progress = 0.1 + 0.05 * tick;
        pool.show (0, sample, { progress, 0 });
        tube->timerCallback();

        const auto roots = rootDots (*tube);
        ASSERT_EQ (roots.size(), 1u);
        const auto& trail = roots[0]->trail;
        ASSERT_EQ (trail.size(), (size_t) std::min (tick + 1, 4));

        if (tick == 0)
        {
            EXPECT_FLOAT_EQ (trail[0].x, roots[0]->x) << "the first point is the dot's own place";
            EXPECT_NEAR (trail[0].y, 5.0f / 12.0f, 1.0e-6f);
            continue;
        }

        for (size_t i = 0; i < trail.size(); ++i)
        {
            // Oldest first: point i is the place of tick (tick - k + i).
            const int at = tick - (int) trail.size() + (int) i;
            EXPECT_NEAR (trail[i].x, (float) (0.1 + 0.05 * std::max (at, 0)), 1.0e-6f) << i;
            EXPECT_LT (trail[i].x, roots[0]->x);
        }

        // The other dot has no trail.
        EXPECT_EQ (tube->particles.size(), 2u);
    }
}

// Two dots 0.01 apart horizontally move 0.01 further apart vertically when
// they are closer than 0.08; farther apart (or far apart horizontally) they
// stay. The second voice glides from C toward C# or D so that it lies a
// known fraction of a step above the first (same sample: same jitter).
TEST (ParticleTube, SpreadsCloseNeighboursApart)
{
    const float follow = ParticleTube::followFactor (100.0f); // no engine
    const struct
    {
        int steps;
        double secondProgress;
        bool spread;
    } cases[] = {
        { 1, 0.31, true },  // 0.053 apart
        { 2, 0.31, false }, // 0.105 apart
        { 1, 0.35, false }, // 0.05 horizontally
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.steps);
        DisplayedVoices pool (2);
        auto tube = makeTube (pool);
        const auto sample = DisplayedVoices::makeSample ("spread", { 0 });
        pool.show (0, sample, { 0.30, 0 });
        pool.show (1, sample, { c.secondProgress, 0 });
        tube->timerCallback();
        pool.show (1, sample, { c.secondProgress, c.steps });
        tube->timerCallback();

        const float jitter = ParticleTube::jitterFor ("spread");
        const float lower = jitter;
        const float upper = (float) c.steps / 12.0f * follow + jitter;
        ASSERT_EQ (tube->particles.size(), 2u);
        EXPECT_NEAR (tube->particles[0].y, lower - (c.spread ? 0.01f : 0.0f), 1.0e-5f);
        EXPECT_NEAR (tube->particles[1].y, upper + (c.spread ? 0.01f : 0.0f), 1.0e-5f);
    }
}

// The sort order is tangled for dots in a chain 0.015 apart (each close to
// its neighbours, not to the next but one): the sort keeps every dot.
TEST (ParticleTube, SortKeepsEveryDotWhenTheOrderIsTangled)
{
    DisplayedVoices pool (64);
    auto tube = makeTube (pool);
    std::vector<float> expectedX;

    for (int i = 0; i < 64; ++i)
    {
        const auto sample = DisplayedVoices::makeSample ("s" + juce::String (i), { (i * 5) % 12 }, 4800);
        pool.show (i, sample, { 0.015 * (63 - i), 0 });
        expectedX.push_back ((float) (0.015 * (63 - i)));
    }

    tube->timerCallback();
    ASSERT_EQ (tube->particles.size(), 64u);

    std::vector<float> xs;
    for (const auto& p : tube->particles)
        xs.push_back (p.x);

    std::sort (xs.begin(), xs.end());
    std::sort (expectedX.begin(), expectedX.end());
    for (size_t i = 0; i < xs.size(); ++i)
        EXPECT_NEAR (xs[i], expectedX[i], 1.0e-6f);
}

// A sample that repeats its first pitch class (an octave doubled) still has
// one root dot, gliding at the emitter's rate.
TEST (ParticleTube, RepeatedFirstPitchClassIsNoSecondRoot)
{
    DisplayedVoices pool (2);
    auto tube = makeTube (pool);
    const auto doubled = DisplayedVoices::makeSample ("doubled", { 0, 4, 0 });
    const auto single = DisplayedVoices::makeSample ("single", { 0, 4 });
    pool.show (0, doubled, { 0.2, 0 });
    pool.show (1, single, { 0.7, 0 });
    tube->timerCallback();
    pool.show (0, doubled, { 0.2, 2 });
    pool.show (1, single, { 0.7, 2 });
    tube->timerCallback();

    ASSERT_EQ (tube->particles.size(), 5u);
    EXPECT_EQ (rootDots (*tube).size(), 2u);
    const auto& a = tube->displayStates.at (0);
    const auto& b = tube->displayStates.at (1);
    EXPECT_NEAR (a.smoothedY, b.smoothedY, 1.0e-6f);
    EXPECT_NEAR (a.smoothedY, 2.0f / 12.0f * ParticleTube::followFactor (100.0f), 1.0e-6f);
}

// Level: a quarter of the way per tick toward 0.125 + 1.375 x the peak at
// the playback position, 0.5 without peaks. Swell: 1 + 0.25 sin(pi p).
TEST (ParticleTube, LevelFollowsThePeakAndTheDotSwellsMidSample)
{
    const struct
    {
        bool peaks;
        double progress;
        float target;
        float swell;
    } cases[] = {
        { true, 0.0, 0.125f, 1.0f },                               // peak 0 at the start
        { true, 0.5, 0.125f + 1.375f * 99.0f / 199.0f, 1.25f },    // index int(199 x 0.5) = 99
        { true, 0.9999, 0.125f + 1.375f * 198.0f / 199.0f, 1.0f }, // int(199 x 0.9999) = 198
        { false, 0.5, 0.5f, 1.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        DisplayedVoices pool (1);
        auto tube = makeTube (pool);
        const auto sample = DisplayedVoices::makeSample (
            "level", { 0 }, 48000, [] (int i) { return (float) i / 199.0f; }, c.peaks);
        pool.show (0, sample, { c.progress, 0 });

        float expected = 0.5f;
        for (int tick = 0; tick < 3; ++tick)
        {
            tube->timerCallback();
            expected = expected * 0.75f + c.target * 0.25f;
            EXPECT_NEAR (tube->particles[0].level, expected, 1.0e-5f) << tick;
        }

        EXPECT_NEAR (tube->particles[0].swell, c.swell, 1.0e-3f);
    }
}

// A sample of length 0, or one without audio, stays at the left edge.
TEST (ParticleTube, SampleOfNoLengthStaysAtTheLeftEdge)
{
    const struct
    {
        int length;
        bool audio;
    } cases[] = { { 0, true }, { 1000, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        DisplayedVoices pool (1);
        auto tube = makeTube (pool, 420, 24);
        tube->colour = juce::Colour (0xff40c4ff);
        const auto sample = DisplayedVoices::makeSample ("empty", { 0 }, c.length, {}, true, c.audio);
        pool.show (0, sample, { 0.0, 0 });
        VoiceTestAccess::position (*pool.voices[0]) = 777.0; // wherever the read position says
        pool.voices[0]->setTransposition (0);
        pool.voices[0]->publishDisplayState();
        tube->timerCallback();

        ASSERT_EQ (tube->particles.size(), 1u);
        EXPECT_EQ (tube->particles[0].x, 0.0f);
        EXPECT_EQ (tube->particles[0].swell, 1.0f);

        // Drawn against the left end: the core colour near x = 4 + radius.
        const auto image = snapshot (*tube);
        const float r = tube->particles[0].level * 3.0f + 1.0f;
        const int x = (int) (4.0f + r), y = 24 - 3 - (int) std::ceil (r);
        EXPECT_GT (pixel (image, x, y).getBrightness(), body.getBrightness() + 0.2f) << "the dot is at the left";
        EXPECT_EQ (countPixelsNotOf (image, { 40, 2, 376, 20 }, body), 0) << "nothing elsewhere";
    }
}

// The exit look, painted 8 times larger: half-way to black with radius factor
// 0.52 and a highlight of alpha 0.3 at e = 0.35; no highlight from 0.5 on;
// black from 0.7 on; nothing at 1.
TEST (ParticleTube, VoiceInItsExitDarkensAndShrinks)
{
    constexpr float scale = 8.0f;
    const juce::Colour colour (0xff40c4ff);

    const struct
    {
        float e;
        float towardBlack;
        bool highlight;
        bool drawn;
    } cases[] = {
        { 0.0f, 0.0f, true, true },
        { 0.35f, 0.5f, true, true },
        { 0.5f, 0.5f / 0.7f, false, true },
        { 0.7f, 1.0f, false, true },
        { 1.0f, 1.0f, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.e);
        DisplayedVoices pool (1);
        auto tube = makeTube (pool, 100, 40);
        tube->colour = colour;
        pool.show (0, DisplayedVoices::makeSample ("exit", { 6 }), { 0.5, 0, VoiceState::CreativeExit, c.e });
        tube->timerCallback();
        ASSERT_EQ (tube->particles.size(), 1u);
        const auto& dot = tube->particles[0];
        EXPECT_EQ (dot.exitFade, c.e);

        const auto image = tube->createComponentSnapshot (tube->getLocalBounds(), true, scale);

        if (! c.drawn)
        {
            const auto empty = std::make_unique<ParticleTube> (0);
            empty->setSize (100, 40);
            EXPECT_TRUE (samePixels (image, empty->createComponentSnapshot (empty->getLocalBounds(), true, scale)));
            continue;
        }

        const auto core = colour.interpolatedWith (juce::Colours::black, c.towardBlack);
        const int cx = juce::roundToInt ((4.0f + 0.5f * 92.0f) * scale);
        const int cy = juce::roundToInt ((3.0f + (1.0f - dot.y) * 34.0f) * scale);
        const auto centre = pixel (image, cx, cy);

        if (c.highlight)
            EXPECT_TRUE (near (centre, core.overlaidWith (core.brighter (0.4f).withAlpha (1.0f - 2.0f * c.e)), 3))
                << centre.toDisplayString (true);
        else
            EXPECT_TRUE (near (centre, core, 2)) << centre.toDisplayString (true);

        // The core's height: 2 R with R = (3 level + 1)(1 - e)^1.5. Its
        // colour reaches from the top edge to the bottom edge of the core
        // (the highlight lies inside it, the glow is fainter).
        const float radius = (dot.level * 3.0f + 1.0f) * std::pow (1.0f - c.e, 1.5f) * scale;
        int top = cy, bottom = cy;
        while (top > 0 && (near (pixel (image, cx, top - 1), core, 12) || top > cy - radius * 0.4f))
            --top;
        while (bottom < image.getHeight() - 1 && (near (pixel (image, cx, bottom + 1), core, 12) || bottom < cy + radius * 0.4f))
            ++bottom;
        EXPECT_NEAR ((float) (bottom - top + 1), 2.0f * radius, 3.0f);
    }
}

// A voice's state lives while it sounds for this emitter: dropped at the
// first tick at which it does not, kept when it ends and starts again between
// two ticks. Voices of other emitters are not shown.
TEST (ParticleTube, KeepsStatesOfSoundingVoicesOnly)
{
    DisplayedVoices pool (4);
    auto tube = makeTube (pool);
    const auto a = DisplayedVoices::makeSample ("a", { 0 });
    const auto b = DisplayedVoices::makeSample ("b", { 3, 7 });

    pool.show (0, a, { 0.1, 0 });
    pool.show (1, b, { 0.2, 0 });
    pool.show (2, a, { 0.3, 0, VoiceState::Playing, 0.0f, 1 }); // emitter 1
    tube->timerCallback();
    EXPECT_EQ (tube->displayStates.size(), 2u);
    EXPECT_EQ (tube->particles.size(), 3u);

    // Voice 0 ends; voice 1 ends and starts another sample before the next tick.
    pool.hide (0);
    pool.hide (1);
    pool.show (1, a, { 0.05, 4 });
    tube->timerCallback();

    ASSERT_EQ (tube->displayStates.size(), 1u);
    const auto& kept = tube->displayStates.at (1);
    EXPECT_EQ (kept.trail.size(), 2u) << "the trail goes on";
    EXPECT_FLOAT_EQ (kept.jitter, ParticleTube::jitterFor ("b")) << "the jitter stays";
    EXPECT_EQ (tube->particles.size(), 1u);

    pool.hide (1);
    tube->timerCallback();
    EXPECT_TRUE (tube->displayStates.empty());
    EXPECT_TRUE (tube->particles.empty());

    // A later start of the same voice begins afresh.
    pool.show (1, b, { 0.5, 0 });
    tube->timerCallback();
    EXPECT_EQ (tube->displayStates.at (1).trail.size(), 1u);
}

// On a hidden page (a parent not visible, as a tab that is not the current
// one) the tube leaves its dots as they were and asks for no frame; the first
// tick after the page is shown again shows the voices as they are then.
TEST (ParticleTube, OnAHiddenPageWaitsAndCatchesUpWhenShown)
{
    DisplayedVoices pool (4);
    juce::Component page;
    page.setBounds (0, 0, 672, 40);
    auto tube = makeTube (pool);
    page.addAndMakeVisible (*tube);

    int repaints = 0;
    tube->setCachedComponentImage (new RepaintCounter (*tube, repaints));
    page.setVisible (false);
    repaints = 0;

    pool.show (1, DisplayedVoices::makeSample ("tone", { 0, 4, 7 }), { 0.25 });
    tube->timerCallback();
    EXPECT_TRUE (tube->particles.empty());
    EXPECT_TRUE (tube->displayStates.empty());
    EXPECT_EQ (repaints, 0);

    page.setVisible (true);
    tube->timerCallback();
    EXPECT_EQ (tube->particles.size(), 3u);
    EXPECT_EQ (repaints, 1);
}
