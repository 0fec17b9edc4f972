// The particle tube's pre-drawn pictures: a tube painted from them looks as
// its dots filled layer by layer look, at the usual scale and at a double
// one; laying a picture over the frame is the renderer's own blend, four
// pixels at a time as one by one; and the pictures stay few however many
// looks come by.

#include "tests/ui/EditorTestSupport.h"

#include "tests/support/DisplayedVoices.h"
#include "ui/panels/ParticleSprites.h"
#include "ui/panels/ParticleTube.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace KovraUiTest;

namespace
{
// The tube's picture as its dots are described: the body, then for every
// dot in order its trail circles, glow, core and highlight, each filled
// on its own.
juce::Image paintedLayerByLayer (const ParticleTube& tube, float scale)
{
    const float w = (float) tube.getWidth(), h = (float) tube.getHeight();
    juce::Image image (juce::Image::ARGB, juce::roundToInt (w * scale), juce::roundToInt (h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));

    g.setColour (juce::Colour (0xff323232));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (juce::Colour (0x1affffff));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 3.0f, 1.0f);

    const auto limit = [] (float v, float lo, float hi) { return v < lo ? lo : std::min (v, hi); };
    const auto placeX = [&] (float x) { return 4.0f + x * (w - 8.0f); };
    const auto placeY = [&] (float y) { return 3.0f + (1.0f - y) * (h - 6.0f); };

    for (const auto& p : tube.particles)
    {
        const float e = p.exitFade;
        const float f = e > 0.0f ? std::pow (1.0f - e, 1.5f) : 1.0f;
        const auto c = e > 0.0f ? p.colour.interpolatedWith (juce::Colours::black, std::min (e / 0.7f, 1.0f)) : p.colour;
        const float r = (p.level * 3.0f + 1.0f) * f, s = p.swell * r;

        if (r < 0.1f || s < 0.1f)
            continue;

        const float x = limit (placeX (p.x), 4.0f + s, w - 4.0f - s), y = limit (placeY (p.y), 3.0f + r, h - 3.0f - r);
        const float q = 0.6f * r;
        const auto k = p.trail.size();

        for (size_t i = 0; i < k; ++i)
        {
            g.setColour (c.withAlpha ((float) (i + 1) / (float) k * (1.0f - e) * 0.15f));
            g.fillEllipse (limit (placeX (p.trail[i].x), 4.0f + q, w - 4.0f - q) - q,
                           limit (placeY (p.trail[i].y), 3.0f + q, h - 3.0f - q) - q, 2.0f * q, 2.0f * q);
        }

        g.setColour (c.withAlpha ((juce::uint8) 0x40));
        g.fillEllipse (x - 1.4f * s, y - 1.4f * r, 2.8f * s, 2.8f * r);
        g.setColour (c);
        g.fillEllipse (x - s, y - r, 2.0f * s, 2.0f * r);

        if (e < 0.5f)
        {
            g.setColour (c.brighter (0.4f).withAlpha (1.0f - 2.0f * e));
            g.fillEllipse (x - 0.4f * s, y - 0.4f * r, 0.8f * s, 0.8f * r);
        }
    }

    return image;
}

// The pixels of `painted` whose value in some channel lies outside
// what `reference` has around that pixel (its 3 x 3 neighbourhood), by
// more than `tolerance`. An edge moved or grown by a fraction of a pixel
// gives values between those of its neighbours; a layer missing, added
// or of another colour gives others.
int pixelsOutsideTheirNeighbourhood (const juce::Image& painted, const juce::Image& reference, int tolerance)
{
    int outside = 0;

    for (int y = 0; y < painted.getHeight(); ++y)
    {
        for (int x = 0; x < painted.getWidth(); ++x)
        {
            const auto p = painted.getPixelAt (x, y);
            const int channels[] = { p.getRed(), p.getGreen(), p.getBlue(), p.getAlpha() };
            int lo[4] = { 255, 255, 255, 255 }, hi[4] = {};

            for (int ny = std::max (0, y - 1); ny <= std::min (painted.getHeight() - 1, y + 1); ++ny)
            {
                for (int nx = std::max (0, x - 1); nx <= std::min (painted.getWidth() - 1, x + 1); ++nx)
                {
                    const auto q = reference.getPixelAt (nx, ny);
                    const int values[] = { q.getRed(), q.getGreen(), q.getBlue(), q.getAlpha() };

                    for (int c = 0; c < 4; ++c)
                    {
                        lo[c] = std::min (lo[c], values[c]);
                        hi[c] = std::max (hi[c], values[c]);
                    }
                }
            }

            for (int c = 0; c < 4; ++c)
            {
                if (channels[c] < lo[c] - tolerance || channels[c] > hi[c] + tolerance)
                {
                    ++outside;
                    break;
                }
            }
        }
    }

    return outside;
}
}

//==============================================================================
// A tube of many sounding voices (chords and single notes, every size of
// swell, trails of four points, dots at all sorts of sub-pixel places, one
// voice half through its exit) painted from pictures, against the same dots
// filled layer by layer: sizes and places in quarter-pixel steps move an edge
// pixel a little, nothing more.
TEST (ParticleSprites, TubePaintedFromPicturesLooksAsItsLayers)
{
    const struct
    {
        int width, height;
        float scale;
        juce::uint32 colour;
    } cases[] = {
        { 420, 24, 1.0f, 0xffe91e63 },
        { 672, 40, 1.0f, 0xff40c4ff },
        { 420, 24, 2.0f, 0xffffeb3b },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.scale));
        DisplayedVoices pool (24);
        ParticleTube tube (0);
        tube.stopTimer();
        tube.setBounds (0, 0, c.width, c.height);
        tube.voices = pool.view();
        tube.colour = juce::Colour (c.colour);

        const std::vector<std::vector<int>> chords { { 0, 4, 7 }, { 2 }, { 9, 0, 4, 7 }, { 5, 11 }, {} };
        std::vector<SamplePtr> samples;

        for (size_t i = 0; i < chords.size(); ++i)
            samples.push_back (DisplayedVoices::makeSample ("s" + juce::String ((int) i), chords[i], 48000,
                                                            [i] (int p) { return 0.1f + 0.9f * (float) ((p * 7 + (int) i * 31) % 200) / 199.0f; }));

        for (int tick = 0; tick < 6; ++tick)
        {
            for (int v = 0; v < 24; ++v)
            {
                const bool exiting = v == 5;
                pool.show (v, samples[(size_t) v % samples.size()],
                           { 0.013 + 0.0417 * v + 0.0071 * tick, (v * 5) % 12 - 4,
                             exiting ? VoiceState::CreativeExit : VoiceState::Playing, exiting ? 0.3f + 0.05f * (float) tick : 0.0f });
            }

            tube.timerCallback();
        }

        ASSERT_GE (tube.particles.size(), 40u);
        const auto painted = tube.createComponentSnapshot (tube.getLocalBounds(), true, c.scale);
        const auto layered = paintedLayerByLayer (tube, c.scale);
        ASSERT_EQ (painted.getBounds(), layered.getBounds());

        // Sizes and places are off by up to an eighth of a pixel, so every
        // pixel lies within the range of the layers' pixels around it.
        EXPECT_EQ (pixelsOutsideTheirNeighbourhood (painted, layered, 10), 0);
    }
}

// The four-at-a-time blend gives what the renderer's blend gives, bit for
// bit, for every opacity the blit uses and any count (the leftover pixels go
// one by one).
TEST (ParticleSprites, LayingOverIsTheRenderersBlend)
{
    juce::Random random (11);
    const auto anyPixel = [&random] {
        const auto a = (juce::uint8) (random.nextInt (4) == 0 ? 0xff : random.nextInt (256));
        juce::PixelARGB p;
        p.setARGB (a, (juce::uint8) random.nextInt (a + 1), (juce::uint8) random.nextInt (a + 1), (juce::uint8) random.nextInt (a + 1));
        return p;
    };

    for (const juce::uint32 extraAlpha : { 256u, 0xfeu, 0xfdu, 129u, 39u, 1u })
    {
        for (int count = 0; count <= 11; ++count)
        {
            std::vector<juce::PixelARGB> src, dest;

            for (int i = 0; i < count; ++i)
            {
                src.push_back (anyPixel());
                dest.push_back (anyPixel());
            }

            auto expected = dest;

            for (int i = 0; i < count; ++i)
            {
                if (extraAlpha < 0xfe)
                    expected[(size_t) i].blend (src[(size_t) i], extraAlpha);
                else
                    expected[(size_t) i].blend (src[(size_t) i]);
            }

            ParticleSprites::layOver (dest.data(), src.data(), count, extraAlpha);

            for (int i = 0; i < count; ++i)
                EXPECT_EQ (dest[(size_t) i].getNativeARGB(), expected[(size_t) i].getNativeARGB())
                    << "opacity " << extraAlpha << ", pixel " << i << " of " << count;
        }
    }
}

// One look over and over is one picture; thousands of looks keep at most the
// capacity; a dot drawn after them looks as it did before them.
TEST (ParticleSprites, PicturesStayFewAndComeBackTheSame)
{
    ParticleSprites sprites;
    juce::Image target (juce::Image::ARGB, 420, 24, true);
    juce::Graphics g (target);
    const juce::Colour colour (0xff8bc34a);

    const auto frameWithOneDot = [&] (float s, juce::Point<float> centre) {
        target.clear (target.getBounds());
        sprites.beginFrame (g, 420, 24);
        sprites.addDot (colour, s, 4.0f, centre);
        sprites.endFrame (g);
        return target.createCopy();
    };

    const auto first = frameWithOneDot (4.5f, { 100.3f, 12.6f });

    for (int i = 0; i < 20; ++i)
        frameWithOneDot (4.5f, { 100.3f, 12.6f });

    EXPECT_EQ (sprites.size(), 1u);

    sprites.beginFrame (g, 420, 24);

    for (int i = 0; i < 4000; ++i)
    {
        sprites.addDot (colour, 1.0f + 0.25f * (float) (i % 97), 3.0f, { 10.0f + 0.1f * (float) i, 12.0f + 0.25f * (float) (i % 7) });
        EXPECT_LE (sprites.size(), ParticleSprites::capacity);
    }

    sprites.endFrame (g);
    EXPECT_GT (sprites.size(), ParticleSprites::capacity / 2);

    EXPECT_TRUE (samePixels (frameWithOneDot (4.5f, { 100.3f, 12.6f }), first));
}
